// Legacy records of 2D structures, paths, 3D solids and labels.
#include "legacy/tsr6_geometry.h"

#include <algorithm>
#include <cstdlib>

#include "core/rounding.h"
#include "geometry/circle.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "legacy/tsr6_stream.h"
#include "paths/path.h"
#include "solids/constructive_solid.h"
#include "solids/extruded.h"
#include "solids/polyhedron.h"
#include "technology/medium.h"

namespace rindle {

namespace {

// The texts for sections, interpolators, triangles and anchors are recorded on the error handler.
// The ones for too few points and too deep nesting are thrown as Tsr6FormatError and end the read
// at once.
const char* const kBadSection = "Unexpected PathSection type: invalid or corrupted file.";
const char* const kBadInterpolator = "Unexpected PathInterpolator type: invalid or corrupted file.";
const char* const kTooFewPoints = "Path section with too few points: invalid or corrupted file.";
const char* const kTooDeep = "Path profile nested too deeply: invalid or corrupted file.";
const char* const kBadTriangle = "Invalid polyhedron triangle index: invalid or corrupted file.";
const char* const kBadAnchor = "Unexpected label anchor: invalid or corrupted file.";
// Slice interpolators contain another interpolator, so the file decides how deep the recursion
// goes. The outermost is at depth 0: 64 slices around a plain profile pass, and a 65th throws.
constexpr int kMaxInterpolatorDepth = 64;

Vector2d read_pair(Tsr6Input& input) {
    const double x = input.read_double();
    return {x, input.read_double()};
}

// The record holds a center and a size, which are assigned after construction. A stored size of
// (-40, 10) becomes (40, 10).
std::shared_ptr<BaseType> read_rectangle(Tsr6Stream& stream) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    const Vector2i center = input.read_vector();
    Vector2i size = input.read_vector();
    // Stored magnitudes stay below 2^63, so negating them is safe.
    size = Vector2i{std::abs(size[0]), std::abs(size[1])};
    const double rotation = (flags & 1) ? input.read_double() : 0.0;
    auto rectangle = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{0, 0}, rotation);
    rectangle->center = center;
    rectangle->size = size;
    read_tsr6_properties(*rectangle, input, stream.version);
    return rectangle;
}

// The flag bits mark optional fields, and the inner radius, when present, comes before the outer
// one. Flags 5 gives inner radius, radius and rotation, while the sector and min_evals stay zero
// and take no bytes.
std::shared_ptr<BaseType> read_circle(Tsr6Stream& stream) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    const Vector2i center = input.read_vector();
    const Vector2i inner_radius = (flags & 1) ? input.read_vector() : Vector2i{0, 0};
    const Vector2i radius = input.read_vector();
    const Vector2d sector = (flags & 2) ? read_pair(input) : Vector2d{0.0, 0.0};
    const double rotation = (flags & 4) ? input.read_double() : 0.0;
    const uint32_t min_evals = (flags & 8) ? input.read_uint32() : 0;
    // The constructor orders the sector angles.
    auto circle = std::make_shared<Circle>(radius, inner_radius, center, sector, rotation, min_evals);
    read_tsr6_properties(*circle, input, stream.version);
    return circle;
}

std::shared_ptr<BaseType> read_polygon(Tsr6Stream& stream) {
    Tsr6Input& input = stream.input;
    // Only a leading 0 is accepted; any other value gives null before a point is read.
    if (input.read_byte() != 0) return nullptr;
    Ring outer = input.read_points();
    // A hole takes at least the byte of its own point count, so the reserve below is limited by
    // the bytes left.
    const uint64_t hole_count = input.read_count(1);
    std::vector<Ring> holes;
    holes.reserve(hole_count);
    // Each ring starts its running sum at (0, 0) again, so the first point of a hole is absolute
    // and not relative to the outer ring.
    for (uint64_t i = 0; i < hole_count; ++i) holes.push_back(input.read_points());
    auto polygon = std::make_shared<Polygon>(std::move(outer), std::move(holes));
    read_tsr6_properties(*polygon, input, stream.version);
    return polygon;
}

// Reads one type byte and the fields of that type. The result is not null even for an unknown
// type, so read_section can pass it on unchecked; problems show in the error handler or as an
// exception.
PathInterpolatorPointer read_interpolator(Tsr6Input& input, uint16_t version, ErrorHandler& error, int depth = 0) {
    if (depth > kMaxInterpolatorDepth) throw Tsr6FormatError(kTooDeep);
    const uint8_t type = input.read_byte();
    switch (type) {
        // The value passes through an integer, so a fraction is lost: 2.5 is kept as 2.
        case 0: return std::make_shared<ConstantPathInterpolator>(double(truncate_to_int64(input.read_double())));
        case 1: {
            const Vector2d values = read_pair(input);
            return std::make_shared<LinearPathInterpolator>(values[0], values[1]);
        }
        case 2: {
            const Vector2d values = read_pair(input);
            return std::make_shared<SmoothPathInterpolator>(values[0], values[1]);
        }
        case 3: {
            Expression expression = read_tsr6_expression(input, error);
            const double scaling = input.read_double();
            // The offset is stored from version 5 on. Reading it from an older file would consume
            // the first 8 bytes of the next field.
            const double offset = version >= 5 ? input.read_double() : 0.0;
            return std::make_shared<ParametricPathInterpolator>(expression, scaling, offset);
        }
        case 4: {
            // The inner profile is stored whole before the two limits, so it has to be read first.
            // Passing depth + 1 is what makes the nesting limit work.
            PathInterpolatorPointer inner = read_interpolator(input, version, error, depth + 1);
            const Vector2d limits = read_pair(input);
            return std::make_shared<SlicePathInterpolator>(*inner, limits[0], limits[1]);
        }
        // The constant 0 only stands in so that the callers have an object. The recorded error
        // later makes read_path drop the whole path.
        default: error.set_error(kBadInterpolator); return std::make_shared<ConstantPathInterpolator>(0.0);
    }
}

// Used for segment vertices and Bezier controls, where a list of 0 or 1 points ends the read with
// an exception.
std::vector<Vector2i> read_section_points(Tsr6Input& input) {
    std::vector<Vector2i> points = input.read_points();
    if (points.size() < 2) throw Tsr6FormatError(kTooFewPoints);
    return points;
}

// Null (with the error recorded) for an unknown section type.
PathSectionPointer read_section(Tsr6Input& input, uint16_t version, ErrorHandler& error) {
    // The type comes first, but its own fields come last, after the evaluation limits and both
    // interpolators that all section types share.
    const uint8_t type = input.read_byte();
    // Files before version 6 do not store the limits and get these values.
    uint32_t min_evals = 0, max_evals = 10000;
    if (version >= 6) {
        min_evals = input.read_uint32();
        max_evals = input.read_uint32();
        // Keeps the minimum below a nonzero maximum: a stored pair of 500 and 200 becomes 0 and
        // 200.
        if (min_evals >= max_evals) min_evals = 0;
    }
    // Width is stored before offset. Separate statements fix that order; as calls inside one
    // argument list they could run in either order, since C++ leaves it open. The same holds for
    // the locals in the cases below.
    PathInterpolatorPointer width = read_interpolator(input, version, error);
    PathInterpolatorPointer offset = read_interpolator(input, version, error);
    switch (type) {
        // The stored order is vertices, join limit, round flag, which differs from the order of
        // the constructor's arguments.
        case 0: {
            std::vector<Vector2i> vertices = read_section_points(input);
            const double join_limit = input.read_double();
            const bool round_joins = input.read_flag();
            return std::make_shared<SegmentPathSection>(std::move(vertices), round_joins, min_evals, max_evals, width,
                                                        join_limit, offset);
        }
        case 1: {
            const Vector2d endpoint_delta = read_pair(input);
            const Vector2d radius = read_pair(input);
            const Vector2d center = read_pair(input);
            const double initial_angle = input.read_double();
            const double final_angle = input.read_double();
            const double rotation = input.read_double();
            return std::make_shared<ArcPathSection>(min_evals, max_evals, width, offset, endpoint_delta, radius, center,
                                                    initial_angle, final_angle, rotation);
        }
        case 2: {
            const Vector2d endpoint_delta = read_pair(input);
            const Vector2d origin = read_pair(input);
            // The effective radius is stored as a real but held as an integer, so its fraction is
            // dropped. The constructor below also gets the error handler, and an error recorded
            // there makes read_path return null.
            const int64_t radius_eff = truncate_to_int64(input.read_double());
            const double initial_angle = input.read_double();
            const double final_angle = input.read_double();
            const double euler_fraction = input.read_double();
            return std::make_shared<EulerPathSection>(radius_eff, min_evals, max_evals, width, offset, endpoint_delta,
                                                      origin, initial_angle, final_angle, euler_fraction, error);
        }
        case 3: {
            std::vector<Vector2i> controls = read_section_points(input);
            return std::make_shared<BezierPathSection>(std::move(controls), min_evals, max_evals, width, offset);
        }
        case 4: {
            // An expression that fails to compile still yields a section here. The error stays
            // recorded, and read_path turns it into a null result at the end.
            Expression expression = read_tsr6_expression(input, error);
            const Vector2d origin = read_pair(input);
            const double rotation = input.read_double();
            const double scaling = input.read_double();
            const bool x_reflection = input.read_flag();
            return std::make_shared<ParametricPathSection>(expression, x_reflection, min_evals, max_evals, width,
                                                           offset, origin, rotation, scaling);
        }
        default: error.set_error(kBadSection); return nullptr;
    }
}

// The path starts from neutral values and is filled field by field. In the flags, bit 1 says that
// cap extensions are stored, bits 2 and 4 are the two round caps, and bit 8 is scale_profile.
// Flags 6 means two round caps and no stored extensions.
std::shared_ptr<BaseType> read_path(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    auto path = std::make_shared<Path>(Vector2i{0, 0}, 0, 0, Vector2d{0, 0}, false, false, false);
    const uint8_t flags = input.read_byte();
    path->end_position = input.read_vector();
    path->end_width = input.read_int();
    path->end_offset = input.read_int();
    if (flags & 1) path->cap_extensions = read_pair(input);
    path->round_caps[0] = (flags & 2) != 0;
    path->round_caps[1] = (flags & 4) != 0;
    path->scale_profile = (flags & 8) != 0;
    // A section takes at least its type byte and two interpolators of a type byte and a real.
    const uint64_t count = input.read_count(stream.version >= 6 ? 21 : 19);
    // The floor of 19 bytes is 1 + 2 * (1 + 8), and version 6 adds one byte for each evaluation
    // limit, giving 21. With 100 bytes left in a version 6 file, at most 4 sections are reserved.
    path->path_sections.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        PathSectionPointer section = read_section(input, stream.version, error);
        if (section) path->path_sections.push_back(std::move(section));
        // An unknown section type leaves its body unread: nothing after it can be found.
        else return nullptr;
    }
    read_tsr6_properties(*path, input, stream.version);
    // Any error so far, this path's or an earlier one's, drops the path.
    if (error.has_error()) return nullptr;
    return path;
}

// All 2D shapes share one record kind, and the first byte selects the layout. Only the path reader
// takes the error handler; the other three report a problem by returning null or throwing.
std::shared_ptr<BaseType> read_structure(Tsr6Stream& stream, ErrorHandler& error) {
    switch (stream.input.read_byte()) {
        case 0: return read_rectangle(stream);
        case 1: return read_circle(stream);
        case 2: return read_polygon(stream);
        case 3: return read_path(stream, error);
        default: error.set_error("Unexpected structure type: invalid or currupted file."); return nullptr;
    }
}

std::shared_ptr<BaseType> read_polyhedron(Tsr6Stream& stream, std::shared_ptr<Medium> medium, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    if (input.read_byte() != 0) return nullptr;
    // A vertex is three varints of at least one byte each; the same floor applies to the triangles
    // below.
    const uint64_t vertex_count = input.read_count(3);
    std::vector<Vector3i> vertices;
    vertices.reserve(vertex_count);
    Vector3i vertex{0, 0, 0};
    for (uint64_t i = 0; i < vertex_count; ++i) {
        const Vector3i delta = input.read_point3();
        // Vertices are stored as differences: (5, 0, 0) then (-2, 0, 3) gives the points (5, 0, 0)
        // and (3, 0, 3). The sum is done unsigned because signed overflow is undefined in C++,
        // while unsigned sums wrap.
        for (int k = 0; k < 3; ++k)
            vertex[k] = static_cast<int64_t>(static_cast<uint64_t>(vertex[k]) + static_cast<uint64_t>(delta[k]));
        vertices.push_back(vertex);
    }
    const uint64_t triangle_count = input.read_count(3);
    std::vector<Triangle> triangles;
    triangles.reserve(triangle_count);
    Triangle triangle{0, 0, 0};
    // A bad index is only noted here, so the remaining triangles and the properties are still read
    // before the record is refused.
    bool in_range = true;
    for (uint64_t i = 0; i < triangle_count; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Each corner adds a non-negative difference to the same corner of the previous
            // triangle. Differences (0, 1, 2) then (1, 1, 1) give the triangles (0, 1, 2) and (1,
            // 2, 3).
            triangle[k] += input.read_uint();
            if (triangle[k] >= vertex_count) in_range = false;
        }
        triangles.push_back(triangle);
    }
    auto polyhedron = std::make_shared<Polyhedron>(std::move(vertices), std::move(triangles), std::move(medium));
    read_tsr6_properties(*polyhedron, input, stream.version);
    // With no vertices, any triangle counts as out of range, because every index is then at or
    // above vertex_count.
    if (!in_range) {
        error.set_error(kBadTriangle);
        return nullptr;
    }
    return polyhedron;
}

// The face is a 2D structure reference stored right after the flags. Bit 1 marks stored dilations,
// which otherwise are zero, and the axis byte follows in both cases.
std::shared_ptr<BaseType> read_extruded(Tsr6Stream& stream, std::shared_ptr<Medium> medium, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    auto face = stream.read_reference<Structure>(Tsr6Kind::Structure, error);
    if (!face) return nullptr;
    const Vector2i limits = input.read_vector();
    const Vector2i dilations = (flags & 1) ? input.read_vector() : Vector2i{0, 0};
    const uint8_t axis = input.read_byte();
    // The axis must be 0, 1 or 2; a larger value is thrown before the solid is built.
    if (axis > 2) throw Tsr6FormatError("Unexpected extrusion axis: invalid or corrupted file.");
    auto extruded =
        std::make_shared<Extruded>(face, std::array<int64_t, 2>{limits[0], limits[1]},
                                   std::array<int64_t, 2>{dilations[0], dilations[1]}, axis, std::move(medium));
    read_tsr6_properties(*extruded, input, stream.version);
    return extruded;
}

// An operand is itself a 3D structure, so constructive solids can nest. On false the set may be
// partly filled, and the caller discards it.
bool read_operands(Tsr6Stream& stream, OperandSet& operands, ErrorHandler& error) {
    const uint64_t count = stream.input.read_count(1);
    for (uint64_t i = 0; i < count; ++i) {
        auto operand = stream.read_reference<Structure3D>(Tsr6Kind::Structure3D, error);
        if (!operand) return false;
        operands.insert(std::move(operand));
    }
    return true;
}

std::shared_ptr<BaseType> read_constructive_solid(Tsr6Stream& stream, std::shared_ptr<Medium> medium,
                                                  ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    if (input.read_byte() != 0) return nullptr;
    OperandSet first, second;
    // The two sets follow each other in the stream, and || guarantees that the first is read
    // completely before the second begins.
    if (!read_operands(stream, first, error) || !read_operands(stream, second, error)) return nullptr;
    // The operation is stored after the operands, so a value above 3 is only noticed once both
    // sets are read.
    const uint8_t operation = input.read_byte();
    if (operation > 3) throw Tsr6FormatError("Unexpected solid operation: invalid or corrupted file.");
    auto solid = std::make_shared<ConstructiveSolid>(std::move(first), std::move(second), operation, std::move(medium));
    read_tsr6_properties(*solid, input, stream.version);
    return solid;
}

// The medium is stored between the type byte and the body for every kind of solid, so it is read
// here once and handed on. An unknown type is therefore reported only after the medium was read.
std::shared_ptr<BaseType> read_structure3d(Tsr6Stream& stream, ErrorHandler& error) {
    const uint8_t type = stream.input.read_byte();
    auto medium = stream.read_reference<Medium>(Tsr6Kind::Medium, error);
    if (!medium) return nullptr;
    switch (type) {
        case 0: return read_polyhedron(stream, std::move(medium), error);
        case 1: return read_extruded(stream, std::move(medium), error);
        case 2: return read_constructive_solid(stream, std::move(medium), error);
        default: error.set_error("Unexpected structure3d type: invalid or currupted file."); return nullptr;
    }
}

std::shared_ptr<BaseType> read_label(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    const uint8_t flags = input.read_byte();
    std::string text = input.read_string();
    const Vector2i origin = input.read_vector();
    const double rotation = (flags & 2) ? input.read_double() : 0.0;
    const double scaling = (flags & 4) ? input.read_double() : 1.0;
    // Without bit 8 no anchor byte is stored, and index 0 selects NW.
    const uint8_t anchor = (flags & 8) ? input.read_byte() : 0;
    // This bound protects the lookup in the nine-entry table below.
    if (anchor > 8) {
        error.set_error(kBadAnchor);
        return nullptr;
    }
    // The stored number runs row by row, as 3 * row + column: 5 is row 1, column 2, which is E,
    // and 4 is the middle entry O. Reordering the table would change the anchors of existing
    // files.
    static const LabelAnchor anchors[9] = {LabelAnchor::NW, LabelAnchor::N, LabelAnchor::NE,
                                           LabelAnchor::W,  LabelAnchor::O, LabelAnchor::E,
                                           LabelAnchor::SW, LabelAnchor::S, LabelAnchor::SE};
    auto label = std::make_shared<Label>(std::move(text), origin, anchors[anchor], rotation, scaling, (flags & 1) != 0);
    read_tsr6_properties(*label, input, stream.version);
    return label;
}

// Constructed during static initialization, these make the three readers available by record kind.
// The individual shape and solid readers have no entry, since they are reached through
// read_structure and read_structure3d.
Tsr6ReaderRegistration structures(Tsr6Kind::Structure, read_structure);
Tsr6ReaderRegistration solids(Tsr6Kind::Structure3D, read_structure3d);
Tsr6ReaderRegistration labels(Tsr6Kind::Label, read_label);

}  // namespace

// Reads parameter names, then named expressions with their values, straight from the current
// position. It serves both the parametric interpolator and the parametric section.
Expression read_tsr6_expression(Tsr6Input& input, ErrorHandler& error) {
    Expression expression;
    const uint64_t parameters = input.read_count(1);
    for (uint64_t i = 0; i < parameters; ++i) expression.add_parameter(input.read_string());
    // Ten bytes is the least an expression takes: one length byte for each of the two strings and
    // 8 for the value.
    const uint64_t expressions = input.read_count(10);
    for (uint64_t i = 0; i < expressions; ++i) {
        std::string name = input.read_string();
        std::string text = input.read_string();
        const double value = input.read_double();
        expression.add_expression(std::move(name), std::move(text), value);
    }
    // Compiling needs all parameters and expressions in place. A failure does not stop the return,
    // so the caller has to look at the error handler.
    expression.compile(error);
    return expression;
}

}  // namespace rindle
