// Object-file record of Terminal (type version 0): the routing layer and the location of the
// shape, which a shape shared with layer geometry or other terminals has once. Location 0 stands
// for no shape: only a JSON record with a null structure makes such a terminal, and it travels
// through object files as it is.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_layer.h"
#include "core/tsr_stream.h"
#include "ports/terminal.h"

namespace rindle {

namespace {

constexpr uint8_t kTerminalTsrVersion = 0;

bool terminal_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Terminal>& object,
                     ErrorHandler& error) {
    const Terminal& terminal = *object;
    stream.write_type_header(out, terminal, kTerminalTsrVersion, error);
    write_tsr_layer(out, terminal.routing_layer);
    uint64_t location = 0;
    if (terminal.structure) {
        location = stream.write_object(terminal.structure, false, error);
        if (location == 0) return false;
    }
    write_tsr_uint(out, location);
    return true;
}

std::shared_ptr<Terminal> terminal_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto terminal = std::make_shared<Terminal>();
    if (!stream.read_type_header(ObjectKind::Terminal, kTerminalTsrVersion, terminal->properties, error))
        return nullptr;
    terminal->routing_layer = read_tsr_layer(stream);
    const uint64_t location = stream.read_uint();
    if (location == 0) return terminal;
    terminal->structure = stream.read_object<Structure>(location, true, "Structure", error);
    if (!terminal->structure) {
        // Null without an error: the object at that location is no 2D structure.
        error.set_error("Structure not found in tsr stream: corrupted or invalid file.");
        return nullptr;
    }
    return terminal;
}

RecordRegistration<Terminal> records({.kind = ObjectKind::Terminal,
                                      .to_tsr = terminal_to_tsr,
                                      .from_tsr = terminal_from_tsr,
                                      .to_json = terminal_to_json,
                                      .from_json = terminal_from_json});

}  // namespace

}  // namespace rindle
