// Port services of the circuit matrices.
#include "circuit/port_links.h"

#include <nlohmann/json.hpp>

#include "core/tsr_stream.h"
#include "ports/port.h"
#include "ports/port3d.h"

namespace rindle {

uint32_t port_mode_count(const Port& port) { return port.spec ? port.spec->num_modes : 0; }
uint32_t port3d_mode_count(const Port3D& port) { return port.mode ? uint32_t(port.mode->num_modes()) : 0; }

std::string port_repr(const Port& port) { return port.to_string(true); }
std::string port3d_repr(const Port3D& port) { return port.to_string(true); }

template <class Map, class Equal>
static bool maps_equal(const Map& a, const Map& b, Equal equal) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        if (i->second == j->second) continue;
        if (!i->second || !j->second || !equal(*i->second, *j->second)) return false;
    }
    return true;
}

bool port_maps_equal(const PortMap& a, const PortMap& b) { return maps_equal(a, b, ports_equal); }
bool port3d_maps_equal(const Port3DMap& a, const Port3DMap& b) { return maps_equal(a, b, ports3d_equal); }

uint64_t write_port_reference(TsrStream& stream, const std::shared_ptr<Port>& port, ErrorHandler& error) {
    return port ? stream.write_object(port, false, error) : 0;
}

uint64_t write_port3d_reference(TsrStream& stream, const std::shared_ptr<Port3D>& port, ErrorHandler& error) {
    return port ? stream.write_object(port, false, error) : 0;
}

std::shared_ptr<Port> read_port_reference(TsrStream& stream, uint64_t location, ErrorHandler& error) {
    if (location == 0) return nullptr;
    auto port = stream.read_object<Port>(location, true, "Port", error);
    // Null without an error: the object at that location is of another kind.
    if (!port) error.set_error("Port not found in tsr stream: corrupted or invalid file.");
    return port;
}

std::shared_ptr<Port3D> read_port3d_reference(TsrStream& stream, uint64_t location, ErrorHandler& error) {
    if (location == 0) return nullptr;
    auto port = stream.read_object<Port3D>(location, true, "Port3D", error);
    // Null without an error: the object at that location is of another kind.
    if (!port && !error.has_error()) error.set_error("Port3D not found in tsr stream: corrupted or invalid file.");
    return port;
}

}  // namespace rindle
