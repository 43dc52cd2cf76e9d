// Port services of the circuit matrices.
#include "circuit/port_links.h"

#include <ostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "circuit/shared_maps_equal.h"
#include "core/json_values.h"
#include "core/tsr_stream.h"
#include "ports/port.h"
#include "ports/port3d.h"

namespace rindle {

// A port without a specification counts as 0 modes, which SMatrix::port_keys turns into the bare
// name instead of "name@mode" keys.
uint32_t port_mode_count(const Port& port) { return port.spec ? port.spec->num_modes : 0; }
uint32_t port3d_mode_count(const Port3D& port) { return port.mode ? uint32_t(port.mode->num_modes()) : 0; }

void write_port_maps_repr(std::ostream& out, const PortMap& ports, const Port3DMap& ports_3d) {
    // Shared by both calls of the lambda below, so the separator also falls between the last
    // planar and the first 3D entry, and an empty map leaves no stray comma.
    bool first = true;
    auto write = [&](const auto& map) {
        for (const auto& [name, port] : map) {
            if (!first) out << ", ";
            first = false;
            out << '\'' << name << "': " << (port ? port->to_string(true) : std::string("None"));
        }
    };
    write(ports);
    write(ports_3d);
}

namespace {

// The names given no port, whichever of the two maps holds them: the object file keeps the
// map, JSON and the Python constructors do not.
std::set<std::string> unported_names(const PortMap& ports, const Port3DMap& ports_3d) {
    // A set, so a name that is null in both maps counts once.
    std::set<std::string> names;
    for (const auto& [name, port] : ports)
        if (!port) names.insert(name);
    for (const auto& [name, port] : ports_3d)
        if (!port) names.insert(name);
    return names;
}

// Copies only the entries that hold a port; the copy shares the port objects with the source map.
template <class Map>
Map ported_entries(const Map& map) {
    Map result;
    for (const auto& entry : map)
        if (entry.second) result.insert(entry);
    return result;
}

}  // namespace

// Null entries are compared as one set of names, real ports map by map. So a planar {"a": null}
// equals a 3D {"a": null}, a move that port_maps_from_json can make, but a real port must sit
// under the same name in the same map on both sides.
bool matrix_ports_equal(const PortMap& a, const Port3DMap& a_3d, const PortMap& b, const Port3DMap& b_3d) {
    return unported_names(a, a_3d) == unported_names(b, b_3d) &&
           shared_maps_equal(ported_entries(a), ported_entries(b), ports_equal) &&
           shared_maps_equal(ported_entries(a_3d), ported_entries(b_3d), ports3d_equal);
}

// Location 0 is reserved for a null port, and read_port_reference turns it back into null without
// an error.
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

// An error that is already recorded is kept; the message below is set only when there is none.
std::shared_ptr<Port3D> read_port3d_reference(TsrStream& stream, uint64_t location, ErrorHandler& error) {
    if (location == 0) return nullptr;
    auto port = stream.read_object<Port3D>(location, true, "Port3D", error);
    // Null without an error: the object at that location is of another kind.
    if (!port && !error.has_error()) error.set_error("Port3D not found in tsr stream: corrupted or invalid file.");
    return port;
}

// An error while storing a port does not stop the loops, so the number of entries still matches
// the count written before them. The caller has to look at the error to learn of the failure.
void write_port_maps_tsr(TsrStream& stream, std::ostream& out, const PortMap& ports, const Port3DMap& ports_3d,
                         ErrorHandler& error) {
    write_tsr_uint(out, ports.size());
    for (const auto& [name, port] : ports) {
        write_tsr_string(out, name);
        write_tsr_uint(out, write_port_reference(stream, port, error));
    }
    write_tsr_uint(out, ports_3d.size());
    for (const auto& [name, port] : ports_3d) {
        write_tsr_string(out, name);
        write_tsr_uint(out, write_port3d_reference(stream, port, error));
    }
}

void read_port_maps_tsr(TsrStream& stream, PortMap& ports, Port3DMap& ports_3d, ErrorHandler& error, bool first_wins) {
    auto read_map = [&](auto& map, auto read_reference) {
        // An entry is a name and a location, which take at least one byte each, hence the 2 in the
        // check of the count.
        const uint64_t count = stream.read_count(2);
        for (uint64_t p = 0; p < count; ++p) {
            std::string name = read_tsr_string(stream);
            // The reference is read even when the name is a repeat that will be dropped, because
            // the stream must move on to the next entry. Reading name and location in separate
            // statements fixes their order to that of the writer.
            auto port = read_reference(stream, stream.read_uint(), error);
            if (first_wins) map.emplace(std::move(name), std::move(port));
            else map[std::move(name)] = std::move(port);
        }
    };
    read_map(ports, read_port_reference);
    read_map(ports_3d, read_port3d_reference);
}

nlohmann::json port_maps_to_json(Store& store, const PortMap& ports, const Port3DMap& ports_3d, ErrorHandler& error) {
    using nlohmann::json;
    // Starting from an array makes two empty maps give [] rather than null.
    json result = json::array();
    for (const auto& [name, port] : ports)
        result.push_back({name, port ? port_to_json(store, port, error) : json(nullptr)});
    for (const auto& [name, port] : ports_3d)
        result.push_back({name, port ? port3d_to_json(store, port, error) : json(nullptr)});
    return result;
}

void port_maps_from_json(Store& store, const nlohmann::json& entries, PortMap& ports, Port3DMap& ports_3d,
                         ErrorHandler& error) {
    // The writer lists the planar map, then the 3D map, each in name order. A name without a
    // port stays with the planar run while that run is still ascending and no 3D port has
    // come, so the names come back in the order they were written.
    bool planar_run = true;
    // Points at a key inside `ports`. Nodes of a std::map stay in place when others are inserted,
    // so the pointer remains valid throughout the loop.
    const std::string* last_planar = nullptr;
    for (const auto& entry : entries) {
        std::string name = entry.at(0).get<std::string>();
        const auto& port = entry.at(1);
        if (port.is_null()) {
            // For the entries a: null, c: planar port, b: null, the first null goes to `ports`; b
            // sorts before c, so it ends the planar run and goes to `ports_3d`. A 3D null that
            // happens to continue the ascending order lands in `ports` instead, which
            // matrix_ports_equal treats as equal.
            if (planar_run && (!last_planar || *last_planar < name)) {
                last_planar = &ports.insert_or_assign(name, nullptr).first->first;
            } else {
                planar_run = false;
                ports_3d[name] = nullptr;
            }
        } else if (record_kind(port) == static_cast<int>(ObjectKind::Port)) {
            // This moves the name to compare with but does not reopen a planar run that has ended:
            // later null entries still go to `ports_3d`.
            last_planar = &ports.insert_or_assign(name, port_from_json(store, port, error)).first->first;
        } else {
            planar_run = false;
            ports_3d[name] = port3d_from_json(store, port, error);
        }
    }
}

}  // namespace rindle
