// Port services of the circuit matrices. 3D ports have no class yet, so no matrix can hold a
// non-null 3D port; their definitions here are placeholders.
#include "circuit/port_links.h"

#include <nlohmann/json.hpp>

#include "core/tsr_stream.h"
#include "ports/port.h"

namespace rindle {

uint32_t port_mode_count(const Port& port) { return port.spec ? port.spec->num_modes : 0; }
uint32_t port3d_mode_count(const Port3D&) { return 1; }

std::string port_repr(const Port& port) { return port.to_string(true); }
std::string port3d_repr(const Port3D&) { return "Port3D()"; }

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
bool port3d_maps_equal(const Port3DMap& a, const Port3DMap& b) {
    return maps_equal(a, b, [](const Port3D&, const Port3D&) { return false; });
}

static const char* const kNoPort3DRecords = "3D port records are not supported.";

uint64_t write_port_reference(TsrStream& stream, const std::shared_ptr<Port>& port, ErrorHandler& error) {
    return port ? stream.write_object(port, false, error) : 0;
}

uint64_t write_port3d_reference(TsrStream&, const std::shared_ptr<Port3D>&, ErrorHandler&) { return 0; }

std::shared_ptr<Port> read_port_reference(TsrStream& stream, uint64_t location, ErrorHandler& error) {
    if (location == 0) return nullptr;
    auto port = stream.read_object<Port>(location, true, "Port", error);
    // Null without an error: the object at that location is of another kind.
    if (!port) error.set_error("Port not found in tsr stream: corrupted or invalid file.");
    return port;
}

std::shared_ptr<Port3D> read_port3d_reference(TsrStream&, uint64_t location, ErrorHandler& error) {
    if (location != 0) error.set_error(kNoPort3DRecords);
    return nullptr;
}

nlohmann::json port3d_to_json(Store&, const std::shared_ptr<Port3D>&, ErrorHandler&) { return nullptr; }

std::shared_ptr<Port3D> port3d_from_json(Store&, const nlohmann::json&, ErrorHandler& error) {
    error.set_error(kNoPort3DRecords);
    return nullptr;
}

}  // namespace rindle
