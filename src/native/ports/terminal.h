#pragma once
// An electrical connection point of a component: a 2D shape where a wire may attach and the
// layer on which routing from it starts. It draws no layout geometry and connects nothing by
// itself; extraction, electrical routing and the terminal matrices read it.
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "geometry/structure.h"

namespace rindle {

class Store;

// Text of the error that measuring, moving or drawing a terminal without a shape records.
inline constexpr const char* kTerminalWithoutStructure = "Terminal has no structure.";

class Terminal : public BaseType {
public:
    Terminal() : BaseType(ObjectKind::Terminal) {}
    Terminal(const Layer& routing_layer, std::shared_ptr<Structure> structure)
        : BaseType(ObjectKind::Terminal), structure(std::move(structure)), routing_layer(routing_layer) {}
    // Copies the base part (properties deeply, no identifier) and shares the structure.
    Terminal(const Terminal& other) = default;
    ~Terminal() override = default;

    bool content_key(std::string& key, ContentKeyTable& table) const override;
    std::string to_string(bool repr) const override;

    // The terminal placed by a transform: same routing layer, a transformed copy of the shape,
    // no properties and no identifier.
    static Terminal transformed_copy(const Terminal& terminal, const Vector2i& translation, bool x_reflection,
                                     ErrorHandler& error, double rotation = 0.0, double magnification = 1.0);

    // The shape's bounds; kTerminalWithoutStructure recorded (and a zero box) without a shape.
    Box2i bounds(ErrorHandler& error) const;
    // The element of the terminal in a component picture, or a whole document without fragment.
    std::string to_svg(bool fragment, const std::string& name, bool own_terminal, ErrorHandler& error) const;

    // Empty only in a terminal read from a JSON record whose structure is null.
    std::shared_ptr<Structure> structure;
    Layer routing_layer;
};

// The copy recorded in the memo, or a new terminal recorded there whose shape is copied through
// the same memo (a shape shared in the source stays shared in the copy).
std::shared_ptr<Terminal> deep_copy_terminal(const std::shared_ptr<Terminal>& terminal, DeepCopyMap& map);

// Whether two terminals hold the same content: equal routing layers and equal shapes (or none).
bool terminals_equal(const Terminal& a, const Terminal& b);

// The JSON record, with the shape's record embedded (null without one; terminal_json.cpp);
// terminal_records.cpp holds the object-file record.
nlohmann::json terminal_to_json(Store& store, const std::shared_ptr<Terminal>& terminal, ErrorHandler& error);
std::shared_ptr<Terminal> terminal_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
