#pragma once
// What the model bindings use of a component's models beyond the Component class itself.
#include <memory>

#include "circuit/mna_to_s.h"

namespace rindle {

class Component;
class SMatrix;

// Each port of the port map that the component has as a planar port and the S matrix has as a
// port becomes the component's Port object (shared) in the S matrix.
void attach_component_ports(SMatrix& s_matrix, const Component& component, const LumpedPortMap& port_map);

}  // namespace rindle
