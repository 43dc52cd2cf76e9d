#pragma once
// What the circuit matrices need of planar and 3D ports. The port classes live with the
// ports; matrices only hold them by shared pointer and reach them through these calls.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace rindle {

class Port;
class Port3D;

using PortMap = std::map<std::string, std::shared_ptr<Port>>;
using Port3DMap = std::map<std::string, std::shared_ptr<Port3D>>;

// Number of modes of the port's specification, and of a 3D port's mode.
uint32_t port_mode_count(const Port& port);
uint32_t port3d_mode_count(const Port3D& port);

// The ports' own repr texts.
std::string port_repr(const Port& port);
std::string port3d_repr(const Port3D& port);

// Same names in the same order; per name both null, the same object or equal ports.
bool port_maps_equal(const PortMap& a, const PortMap& b);
bool port3d_maps_equal(const Port3DMap& a, const Port3DMap& b);

}  // namespace rindle
