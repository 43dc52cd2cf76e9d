#pragma once
// What the model bindings use of a component's models beyond the Component class itself.
#include <memory>
#include <vector>

#include "circuit/mna_to_s.h"
#include "core/error_handler.h"

struct _object;

namespace rindle {

class Component;
class Model;
class SMatrix;

// Each port of the port map that the component has as a planar port and the S matrix has as a
// port becomes the component's Port object (shared) in the S matrix.
void attach_component_ports(SMatrix& s_matrix, const Component& component, const LumpedPortMap& port_map);

// The model's S matrix of the component; a lumped model's with the component's ports attached.
std::shared_ptr<SMatrix> component_model_s_matrix(Model& model, const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies, bool show_progress,
                                                  _object* kwargs, ErrorHandler& error);

}  // namespace rindle
