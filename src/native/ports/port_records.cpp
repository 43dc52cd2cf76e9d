// Object-file record of Port (type version 0): a flag byte (bit 0 extended, bit 1 inverted,
// bit 2 a bend radius follows), the center, the direction, the bend radius when not 0, and the
// location of the spec, which ports sharing it store once.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_stream.h"
#include "ports/port.h"

namespace rindle {

namespace {

enum PortFlags : uint8_t {
    kExtended = 1,
    kInverted = 2,
    kHasBendRadius = 4,
};

constexpr uint8_t kPortTsrVersion = 0;

bool port_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Port>& object, ErrorHandler& error) {
    const Port& port = *object;
    stream.write_type_header(out, port, kPortTsrVersion, error);
    const uint8_t flags = (port.extended ? kExtended : 0) | (port.inverted ? kInverted : 0) |
                          (port.bend_radius != 0 ? kHasBendRadius : 0);
    write_tsr_byte(out, flags);
    write_tsr_int(out, port.center[0]);
    write_tsr_int(out, port.center[1]);
    write_tsr_double(out, port.input_direction);
    if (flags & kHasBendRadius) write_tsr_int(out, port.bend_radius);
    // Written before this record is complete; the stream appends it as its own record.
    const uint64_t location = stream.write_object(port.spec, false, error);
    if (location == 0) return false;
    write_tsr_uint(out, location);
    return true;
}

std::shared_ptr<Port> port_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Port, kPortTsrVersion, properties, error)) return nullptr;
    const uint8_t flags = stream.read_byte();
    const int64_t x = stream.read_int();
    const int64_t y = stream.read_int();
    const double direction = stream.read_double();
    const int64_t bend_radius = (flags & kHasBendRadius) ? stream.read_int() : 0;
    const uint64_t location = stream.read_uint();
    auto spec = stream.read_object<PortSpec>(location, true, "PortSpec", error);
    if (!spec) {
        // Null without an error: the object at that location is of another kind.
        error.set_error("PortSpec not found in tsr stream: corrupted or invalid file.");
        return nullptr;
    }
    // The constructor snaps the stored center for the stored direction.
    auto port = std::make_shared<Port>(Vector2i{x, y}, direction, bend_radius, std::move(spec),
                                       (flags & kExtended) != 0, (flags & kInverted) != 0);
    port->properties = std::move(properties);
    return port;
}

RecordRegistration<Port> records({.kind = ObjectKind::Port,
                                  .to_tsr = port_to_tsr,
                                  .from_tsr = port_from_tsr,
                                  .to_json = port_to_json,
                                  .from_json = port_from_json});

}  // namespace

}  // namespace rindle
