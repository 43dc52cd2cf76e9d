// Object-file record of Rectangle (type version 0).
#include <cstdlib>
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_stream.h"
#include "geometry/rectangle.h"

namespace rindle {

namespace {

// The fields carry no names, so their order here is the format, and rectangle_from_tsr must read
// them in the same order.
bool rectangle_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Rectangle>& rectangle,
                      ErrorHandler& error) {
    stream.write_type_header(out, *rectangle, 0, error);
    write_tsr_int(out, rectangle->center[0]);
    write_tsr_int(out, rectangle->center[1]);
    write_tsr_int(out, rectangle->size[0]);
    write_tsr_int(out, rectangle->size[1]);
    // A zero rotation costs one flag byte and no double. Negative zero compares equal to zero, so
    // it is read back as plain 0.0.
    if (rectangle->rotation == 0.0) {
        write_tsr_byte(out, 0);
    } else {
        write_tsr_byte(out, 1);
        write_tsr_double(out, rectangle->rotation);
    }
    return true;
}

std::shared_ptr<Rectangle> rectangle_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    // The header comes first and also yields the properties, which are held until the rectangle
    // exists; if it fails, nothing further is read.
    if (!stream.read_type_header(ObjectKind::Rectangle, 0, properties, error)) return nullptr;
    Vector2i center, size;
    center[0] = stream.read_int();
    center[1] = stream.read_int();
    // Stored values never reach the most negative integer, so negating them is safe.
    size[0] = std::abs(stream.read_int());
    size[1] = std::abs(stream.read_int());
    // The double may be read only when the flag is set, or later reads from the stream would be
    // out of step.
    double rotation = stream.read_byte() != 0 ? stream.read_double() : 0.0;
    auto rectangle = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{0, 0}, rotation);
    rectangle->center = center;
    rectangle->size = size;
    rectangle->properties = properties;
    return rectangle;
}

// Constructed during static initialization, this ties the two stream functions above and the JSON
// pair declared in rectangle.h to one object kind.
RecordRegistration<Rectangle> records({.kind = ObjectKind::Rectangle,
                                       .to_tsr = rectangle_to_tsr,
                                       .from_tsr = rectangle_from_tsr,
                                       .to_json = rectangle_to_json,
                                       .from_json = rectangle_from_json,
                                       .json_rewritable = true});

}  // namespace

}  // namespace rindle
