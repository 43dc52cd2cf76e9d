#pragma once
// A text placed in a layout, with its anchor, rotation, magnification and mirroring.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"

namespace rindle {

class Store;

// Horizontal part: code mod 4 (0 west, 1 centre, 2 east); vertical part: code - code mod 4
// (0 north, 4 middle, 8 south).
enum class LabelAnchor : int32_t {
    NW = 0,
    N = 1,
    NE = 2,
    W = 4,
    O = 5,
    E = 6,
    SW = 8,
    S = 9,
    SE = 10,
};

// The anchor's name; empty for a code outside the table.
const char* label_anchor_name(LabelAnchor anchor);
// Case-insensitive lookup of the nine names; false when the name is none of them.
bool parse_label_anchor(const std::string& name, LabelAnchor& anchor);

class Label : public BaseType {
public:
    explicit Label(std::string text = std::string());
    Label(std::string text, const Vector2i& origin, LabelAnchor anchor, double rotation, double scaling,
          bool x_reflection);
    Label(const Label& other) = default;
    ~Label() override = default;

    std::string to_string(bool repr) const override;

    // Scale by magnification, mirror across the x axis when x_reflection, rotate (degrees), translate.
    void transform(const Vector2i& translation, bool x_reflection, double rotation, double magnification);
    void translate(const Vector2i& translation) { origin += translation; }
    void rotate(double rotation, const Vector2i& center);
    void scale(double magnification, const Vector2i& center);
    // Reflection across the line through axis_origin and axis_end.
    void mirror(const Vector2i& axis_end, const Vector2i& axis_origin);
    std::string to_svg(const Layer& layer) const;

    bool operator==(const Label& other) const;

    std::string text;
    Vector2i origin{};
    double rotation = 0.0;
    double scaling = 1.0;
    LabelAnchor anchor = LabelAnchor::NW;
    bool x_reflection = false;
};

std::shared_ptr<Label> make_label(std::string text);
bool labels_equal(const Label& a, const Label& b);
std::shared_ptr<Label> clone_label_cached(const Label* label, DeepCopyMap& map);

// The JSON record (label_json.cpp); label_records.cpp holds the object-file record and registers both.
nlohmann::json label_to_json(Store& store, const std::shared_ptr<Label>& label, ErrorHandler& error);
std::shared_ptr<Label> label_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
