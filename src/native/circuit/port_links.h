#pragma once
// What the circuit matrices need of planar and 3D ports. The port classes live with the
// ports; matrices only hold them by shared pointer and reach them through these calls.
#include <cstdint>
#include <map>
#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"
#include "ports/port.h"

namespace rindle {

class Port3D;
class Store;
class TsrStream;

using PortMap = std::map<std::string, std::shared_ptr<Port>>;
using Port3DMap = std::map<std::string, std::shared_ptr<Port3D>>;

// Number of modes of the port's specification, and of a 3D port's mode.
uint32_t port_mode_count(const Port& port);
uint32_t port3d_mode_count(const Port3D& port);

// "'name': repr, ..." of the planar ports, then the 3D ports ("None" for null entries).
void write_port_maps_repr(std::ostream& out, const PortMap& ports, const Port3DMap& ports_3d);

// Both maps of a matrix together; a name without a port counts the same in either map.
bool matrix_ports_equal(const PortMap& a, const Port3DMap& a_3d, const PortMap& b, const Port3DMap& b_3d);

// Object-file references: the location of the stored port (0 for null), and the port stored
// at a location (null for 0; null with the reason recorded when it cannot be read).
uint64_t write_port_reference(TsrStream& stream, const std::shared_ptr<Port>& port, ErrorHandler& error);
uint64_t write_port3d_reference(TsrStream& stream, const std::shared_ptr<Port3D>& port, ErrorHandler& error);
std::shared_ptr<Port> read_port_reference(TsrStream& stream, uint64_t location, ErrorHandler& error);
std::shared_ptr<Port3D> read_port3d_reference(TsrStream& stream, uint64_t location, ErrorHandler& error);

// Object file: the planar port count and (name, location) entries, then the same for 3D ports.
void write_port_maps_tsr(TsrStream& stream, std::ostream& out, const PortMap& ports, const Port3DMap& ports_3d,
                         ErrorHandler& error);
// The reverse; counts are checked against the bytes left. A name read twice keeps its first
// port when `first_wins`, else its last.
void read_port_maps_tsr(TsrStream& stream, PortMap& ports, Port3DMap& ports_3d, ErrorHandler& error, bool first_wins);

// JSON "ports": [[name, record or null], ...], the planar ports first, each map in name order.
nlohmann::json port_maps_to_json(Store& store, const PortMap& ports, const Port3DMap& ports_3d, ErrorHandler& error);
// The reverse: a record of kind 20 goes to `ports`, any other record to `ports_3d`, and a null
// entry to `ports`; a later entry of a name replaces the earlier one.
void port_maps_from_json(Store& store, const nlohmann::json& entries, PortMap& ports, Port3DMap& ports_3d,
                         ErrorHandler& error);

// Full JSON records of 3D ports (kinds 21, 22), as ports/port3d.h declares them; planar ports
// (kind 20) have port_to_json and port_from_json of ports/port.h.
nlohmann::json port3d_to_json(Store& store, const std::shared_ptr<Port3D>& port, ErrorHandler& error);
std::shared_ptr<Port3D> port3d_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
