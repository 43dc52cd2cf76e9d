#pragma once
// A placement of one component inside another: the placed component (shared with every other
// holder, never copied by placing it), a transform (scale, mirror across the x axis, rotate,
// translate, in this order), a regular array of copies and optional update dictionaries.
// Repetition offsets are added in the parent's coordinates: the transform never acts on them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/repetition.h"
#include "core/base_type.h"
#include "core/error_handler.h"
#include "core/vector.h"

namespace rindle {

class Component;
class UpdateKwargs;
struct DeepCopyMap;
struct SvgSymbolTable;

class Reference : public BaseType {
public:
    Reference(std::shared_ptr<Component> component, Vector2i origin, double rotation, double scaling,
              bool x_reflection);
    Reference(std::shared_ptr<Component> component, Vector2i origin, double rotation, double scaling, bool x_reflection,
              const Repetition& repetition);

    // "Reference(component=\"name\", origin=(x, y), ...)" or "Reference to \"name\" at (x, y)".
    std::string to_string(bool repr) const override;

    // Composes translate(dx, dy) · rotate(rotation) · scale(scaling) · mirror(x_reflection) after
    // the current placement. Turns by whole quarter turns at scaling 1 are exact in integers.
    // A result beyond the coordinate range throws CoordinateRangeError and changes nothing.
    void transform(int64_t dx, int64_t dy, bool x_reflection, double rotation, double scaling);
    // Reflects the placement across the line through both points (nothing when they coincide).
    void mirror(const Vector2i& axis_end, const Vector2i& axis_origin);
    // Turns or scales the placement about a centre; translate adds to the origin.
    void rotate(double rotation, const Vector2i& center);
    void scale(double scaling, const Vector2i& center);
    void translate(const Vector2i& translation);

    // A copy through the memo of one copy operation (a reference met twice is copied once). With
    // `deep` the placed component is copied too; the update dictionaries are always copied deeply.
    // Null without a component or when a part cannot be copied.
    std::shared_ptr<Reference> copy(bool deep, bool copy_technology, DeepCopyMap& map) const;

    // An unrepeated reference for one repetition index, with the update dictionaries of that
    // instance; an index out of range records the error and places the copy at the origin.
    std::shared_ptr<Reference> get_repetition(uint64_t index, ErrorHandler& error) const;
    // Appends one unrepeated reference per index, in index order.
    void expand_repetition(std::vector<std::shared_ptr<Reference>>& out) const;
    std::vector<std::shared_ptr<Reference>> get_all_repetitions() const;

    // Equal placement, repetition, placed component and update dictionaries; rotations agree
    // modulo 360 degrees. Properties do not take part.
    bool operator==(const Reference& other) const;

    // Use elements of the placed component's symbol, one per repetition element, or at depth 0
    // one box per element; without `fragment_only` a whole document with the symbol definitions
    // (reference_svg.cpp). Nothing without a component or an element.
    std::string to_svg(SvgSymbolTable& table, bool fragment_only, int64_t depth, ErrorHandler& error) const;

    // The placed component's name; empty without a component.
    std::string component_name() const;

    std::shared_ptr<Component> component;
    Vector2i origin{};
    // Degrees, counter-clockwise, never normalised.
    double rotation = 0.0;
    double scaling = 1.0;
    bool x_reflection = false;
    Repetition repetition;
    // Null when the reference has no update dictionaries.
    std::shared_ptr<UpdateKwargs> update_kwargs;
};

}  // namespace rindle
