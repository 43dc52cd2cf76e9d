// A port specification's mode solver and impedance calculator: those of a port with the spec at
// the origin, facing 0 degrees, without bend.
#include <memory>

#include "ports/port.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/port_sorvex_methods.h"
#include "python/types/port_spec_type.h"
#include "python/types/port_type.h"

namespace rindle::py {

namespace {

using PortMethod = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// Calls the port method on a temporary port with this spec, passing the arguments on unchanged.
template <PortMethod method>
PyObject* delegate_to_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Gives a port specification the mode solver and impedance calculator of a port by building a
    // temporary one around it and calling the port's method. The arguments are not looked at here,
    // so their parsing, defaults and errors are those of the port method. The wrapper is checked
    // first, because the core pointer taken next is used without a further test.
    if (!checked_core<PortSpec>(self)) return nullptr;
    // The temporary port shares this specification through the pointer instead of copying it.
    std::shared_ptr<PortSpec> spec = core_of<PortSpec>(self);
    Ref port = Ref::steal(call_native([&]() -> PyObject* {
        return get_port_object(std::make_shared<Port>(Vector2i{0, 0}, 0.0, 0, spec, true, false));
    }));
    if (!port) return nullptr;
    // The Ref keeps the temporary wrapper alive for the whole call and drops it on return, whether
    // the method succeeds or fails.
    return method(port.get(), args, kwargs);
}

// Each entry instantiates the template with a different port method, so a further method needs
// only a new entry with the same three-argument signature.
MethodRegistration port_spec_sorvex_method_registration(
    &port_spec_type,
    {
        PyMethodDef{"to_sorvex", (PyCFunction)(void (*)(void))delegate_to_port<port_to_sorvex_mode_solver>,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex($self, frequencies, mesh_refinement=None, group_index=False, technology=None)\n--\n\n"
                    "Mode solver for this port specification's cross-section.\n\nArgs:\n"
                    "    frequencies: Frequencies (Hz) to solve at.\n"
                    "    mesh_refinement: Minimal number of mesh elements per wavelength (the configured default "
                    "when None).\n"
                    "    group_index: Also compute the group index.\n"
                    "    technology: Technology that extrudes the cross-section (the default technology when "
                    "None).\n\nReturns:\n    Sorvex ModeSolver."},
        PyMethodDef{"to_sorvex_impedance_calculator",
                    (PyCFunction)(void (*)(void))delegate_to_port<port_to_sorvex_impedance_calculator>,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_impedance_calculator($self, extrapolate_to_endpoints=True, snap_to_grid=True)\n--\n\n"
                    "Impedance calculator from the voltage and current paths of this electrical specification.\n\n"
                    "Args:\n    extrapolate_to_endpoints: Passed to the voltage integral.\n"
                    "    snap_to_grid: Snap the integration paths to the simulation grid.\n\n"
                    "Returns:\n    Sorvex ImpedanceCalculator."},
    });

}  // namespace

}  // namespace rindle::py
