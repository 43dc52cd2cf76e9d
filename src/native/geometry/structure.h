#pragma once
// The interface every 2D shape fulfils: Rectangle, Circle, Polygon and Path.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/vector.h"
#include "geometry/exact_area.h"

namespace rindle {

class Polygon;

using Ring = std::vector<Vector2i>;

// Bounds of an empty shape (a default Box2i is the inverted empty box instead).
inline constexpr Box2i kZeroBox{Vector2i{0, 0}, Vector2i{0, 0}};

enum class StructureType : int32_t { Rectangle = 0, Circle = 1, Polygon = 2, Path = 3 };

// One interval (low, high) of a cross-section along the line.
using SliceInterval = std::pair<long long, long long>;
using SliceProfile = std::vector<SliceInterval>;

class Structure : public BaseType {
public:
    Structure(ObjectKind kind, StructureType type) : BaseType(kind), structure_type(type) {}
    Structure(const Structure&) = default;
    Structure(Structure&&) noexcept = default;
    Structure& operator=(const Structure&) = default;
    Structure& operator=(Structure&&) noexcept = default;
    ~Structure() override = default;

    // A new object of the same class with equal geometry and a deep copy of the properties.
    virtual std::shared_ptr<Structure> copy() const = 0;
    // The outline as a polygon carrying a copy of this shape's properties.
    virtual Polygon to_polygon(ErrorHandler& error) = 0;
    virtual ExactArea area(ErrorHandler& error) = 0;
    virtual int64_t perimeter(ErrorHandler& error) = 0;
    virtual Box2i bounds(ErrorHandler& error) = 0;
    virtual bool is_empty(ErrorHandler& error) = 0;
    // Scale, then mirror (negate y), then rotate (degrees, counter-clockwise), then translate.
    virtual void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                           ErrorHandler& error) = 0;
    virtual void translate(const Vector2i& vector, ErrorHandler& error) = 0;
    virtual void rotate(double angle, const Vector2i& center, ErrorHandler& error);
    virtual void scale(double factor, const Vector2i& center, ErrorHandler& error);
    // Reflection across the line through axis_origin and axis_end.
    virtual void mirror(const Vector2i& axis_end, const Vector2i& axis_origin, ErrorHandler& error);
    // Intervals of the other coordinate where the shape meets x = coordinate (axis 0)
    // or y = coordinate (axis 1).
    virtual SliceProfile slice_profile(unsigned axis, long long coordinate, ErrorHandler& error) = 0;
    virtual std::string to_svg(const std::string& class_name, bool fragment, ErrorHandler& error) = 0;

    StructureType structure_type;
};

// The copy recorded for this source in the memo, or a new one recorded first.
std::shared_ptr<Structure> clone_structure_cached(const Structure* source, DeepCopyMap& map);

// The rotation angle of a shape after a transform. Only the reflection reverses orientation and
// negates the angle; a negative magnification scales by |m| and turns the shape by 180 degrees
// (the point transform maps p to -|m| p), so it adds 180 instead.
double transformed_rotation(double rotation, double transform_rotation, double magnification, bool x_reflection);

// Little-endian bytes of a value, for content keys.
template <class T>
void append_bytes(std::string& key, T value) {
    const char* p = reinterpret_cast<const char*>(&value);
    key.append(p, sizeof(T));
}

}  // namespace rindle
