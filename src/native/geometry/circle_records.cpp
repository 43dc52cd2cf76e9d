// Object-file record of Circle (type version 0): a flag byte tells which optional fields follow.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_stream.h"
#include "geometry/circle.h"

namespace rindle {

namespace {

// The bits are part of the stored record: with a changed value, records already written would be
// read back wrongly. A circle with an inner radius and a min_evals but no sector or rotation gets
// 1 | 8 = 9.
enum CircleFlags : uint8_t { kInnerRadius = 1, kSector = 2, kRotation = 4, kMinEvals = 8 };

bool circle_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Circle>& circle, ErrorHandler& error) {
    stream.write_type_header(out, *circle, 0, error);
    uint8_t flags = 0;
    // One nonzero component sets the flag for the pair, so an inner radius of (0, 5) stores both
    // numbers, the zero included.
    if (circle->inner_radius[0] != 0 || circle->inner_radius[1] != 0) flags |= kInnerRadius;
    if (circle->sector[0] != 0 || circle->sector[1] != 0) flags |= kSector;  // NaN counts as set
    if (circle->rotation != 0) flags |= kRotation;
    if (circle->min_evals != 0) flags |= kMinEvals;
    // The flags go out ahead of the fields because circle_from_tsr needs them to know which ones
    // follow. Both functions must keep the same field order, as nothing in the record names a
    // field.
    write_tsr_byte(out, flags);
    write_tsr_int(out, circle->center[0]);
    write_tsr_int(out, circle->center[1]);
    write_tsr_int(out, circle->radius[0]);
    write_tsr_int(out, circle->radius[1]);
    if (flags & kInnerRadius) {
        write_tsr_int(out, circle->inner_radius[0]);
        write_tsr_int(out, circle->inner_radius[1]);
    }
    if (flags & kSector) {
        write_tsr_double(out, circle->sector[0]);
        write_tsr_double(out, circle->sector[1]);
    }
    if (flags & kRotation) write_tsr_double(out, circle->rotation);
    if (flags & kMinEvals) write_tsr_uint(out, circle->min_evals);
    return true;
}

// Gives null when the type header cannot be read, before any field is taken from the stream.
std::shared_ptr<Circle> circle_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Circle, 0, properties, error)) return nullptr;
    uint8_t flags = stream.read_byte();
    // A field whose flag is clear stays at zero, the value for which circle_to_tsr leaves it out;
    // the sector, rotation and min_evals below follow the same rule.
    Vector2i center, radius, inner_radius{0, 0};
    center[0] = stream.read_int();
    center[1] = stream.read_int();
    radius[0] = stream.read_int();
    radius[1] = stream.read_int();
    if (flags & kInnerRadius) {
        inner_radius[0] = stream.read_int();
        inner_radius[1] = stream.read_int();
    }
    Vector2d sector{0.0, 0.0};
    if (flags & kSector) {
        sector[0] = stream.read_double();
        sector[1] = stream.read_double();
    }
    double rotation = flags & kRotation ? stream.read_double() : 0.0;
    uint32_t min_evals = flags & kMinEvals ? stream.read_uint32() : 0;
    auto circle = std::make_shared<Circle>(radius, inner_radius, center, sector, rotation, min_evals);
    circle->properties = properties;
    return circle;
}

RecordRegistration<Circle> records({.kind = ObjectKind::Circle,
                                    .to_tsr = circle_to_tsr,
                                    .from_tsr = circle_from_tsr,
                                    .to_json = circle_to_json,
                                    .from_json = circle_from_json,
                                    .json_rewritable = true});

}  // namespace

}  // namespace rindle
