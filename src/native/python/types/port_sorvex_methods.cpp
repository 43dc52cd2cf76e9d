// Planar ports as objects of the simulation package: mode sources and mode monitors on the
// axis-aligned plane through the port.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry_utils.h"
#include "ports/port.h"
#include "python/adapters/sorvex_builders.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/port_sorvex_methods.h"
#include "python/types/port_type.h"
#include "technology/port_spec.h"
#include "core/units.h"

namespace rindle::py {

namespace {}  // namespace

// Turns planar ports into mode sources and mode monitors, and supplies the helpers that the mode
// solver code shares. Both methods follow one path: check that the port has a height, parse and
// check the frequencies, build the mode specification, then convert the plane it reports to
// micrometres and call the package class. The specification comes before the plane because
// building it fills in the centre, size and direction. Package calls go through keyword
// dictionaries, and a null dictionary passes its pending error on, so callers need not test each
// build.
PyObject* call_sorvex(PyObject* callee, PyObject* kwargs) {
    if (!kwargs) return nullptr;
    return PyObject_Call(callee, sorvex.py_empty_tuple, kwargs);
}

// Allows a Py_BuildValue result to be passed inline: the dictionary is released after the call
// whether or not it succeeds, and a null one falls through to the check in call_sorvex.
PyObject* call_sorvex_taking(PyObject* callee, PyObject* kwargs) {
    Ref owned = Ref::steal(kwargs);
    return call_sorvex(callee, owned.get());
}

// `mode_spec` and `name` must not be null, while `center` and `size` may be the null results of
// failed conversions, which are caught here. All the object arguments stay owned by the caller.
PyObject* make_sorvex_mode_source(PyObject* mode_spec, const std::vector<double>& frequencies, PyObject* center,
                                  PyObject* size, char direction, int mode_index, PyObject* name) {
    int32_t num_freqs = 1;
    // The source time is built before the keywords because they carry both it and `num_freqs`.
    Ref source_time = Ref::steal(make_sorvex_source_time(frequencies, num_freqs));
    if (!source_time || !center || !size) return nullptr;
    const char direction_text[2] = {direction, '\0'};
    return call_sorvex_taking(
        sorvex.py_mode_source,
        Py_BuildValue("{sOsOsOsOsssisisO}", "mode_spec", mode_spec, "source_time", source_time.get(), "center", center,
                      "size", size, "direction", direction_text, "mode_index", mode_index, "num_freqs", int(num_freqs),
                      "name", name));
}

PyObject* micron_triple(const std::array<int64_t, 3>& v) {
    return Py_BuildValue("(ddd)", v[0] * kMicronsPerUnit, v[1] * kMicronsPerUnit, v[2] * kMicronsPerUnit);
}

// The floating-point version keeps fractions of a unit, which the mode solver can produce when it
// halves a size: 2001 units become 1000.5.
PyObject* micron_triple(const Vector3d& v) {
    return Py_BuildValue("(ddd)", v[0] * kMicronsPerUnit, v[1] * kMicronsPerUnit, v[2] * kMicronsPerUnit);
}

// A polarization equal to neither constant, a combination of both included, gives a sort
// specification without a filter.
PyObject* make_sorvex_mode_sort_spec(uint32_t polarization) {
    if (polarization == kPolarizationTE || polarization == kPolarizationTM) {
        Ref kwargs = Ref::steal(Py_BuildValue("{sssd}", "filter_key",
                                              polarization == kPolarizationTE ? "TE_fraction" : "TM_fraction",
                                              "filter_reference", 0.5));
        return call_sorvex(sorvex.py_mode_sort_spec, kwargs.get());
    }
    // Calls the class directly because call_sorvex treats null keywords as a failed build, whereas
    // PyObject_Call accepts null as no keywords.
    return PyObject_Call(sorvex.py_mode_sort_spec, sorvex.py_empty_tuple, nullptr);
}

// `properties` is overwritten first, so it holds the port's plane even if a later step fails. The
// result depends on the port's spec, its bend and the plane's angles; the two flags only switch on
// extra treatment by the solver.
PyObject* port_to_sorvex_mode_spec(const Port& port, bool group_index, bool use_angle_rotation,
                                   PlanarAxisAlignedProperties& properties) {
    properties = port.axis_aligned_properties();
    const PortSpec& spec = *port.spec;
    Ref sort_spec = Ref::steal(make_sorvex_mode_sort_spec(spec.polarization));
    if (!sort_spec) return nullptr;
    // None stands for a straight port; a number replaces it when the port has a bend.
    Ref bend_radius = Ref::borrow(Py_None);
    long pml = 0;
    if (port.bend_radius != 0) {
        // The sign of the bend depends on which way the plane faces. A port radius of 10 µm stays
        // 10 for axis 1 with '+' or axis 0 with '-', and becomes -10 for the other two facings in
        // the plane. A negative port radius flips these results.
        const bool positive = (properties.axis == 1 && properties.direction == '+') ||
                              (properties.axis == 0 && properties.direction == '-');
        const double radius = double(port.bend_radius) / kUnitsPerMicron;
        bend_radius = Ref::steal(PyFloat_FromDouble(positive ? radius : -radius));
        if (!bend_radius) return nullptr;
        // A bent port asks for 12 absorbing layers in both transverse directions; a straight one
        // keeps 0.
        pml = 12;
    }
    // Rotation is requested only for a port that is really tilted and whose tilt lies along a grid
    // axis. A theta of 10 with a phi of 90 qualifies; the same theta with a phi of 45 does not,
    // nor does a theta of 0, even if the caller asked for it.
    const bool angle_rotation = use_angle_rotation && !is_congruent(properties.angle_theta, 0, 360) &&
                                is_congruent(properties.angle_phi, 0, 90);
    // The argument types must match the format: `k` reads an unsigned long and `l` a long, hence
    // the cast and the type of `pml`. Angles go from degrees to radians, so 90 becomes about
    // 1.571. The spec's extra solver modes are added to the mode count here.
    Ref kwargs = Ref::steal(Py_BuildValue(
        "{sksdsOsdsdsisOs(ll)sOsOss}", "num_modes", (unsigned long)spec.num_modes + spec.added_solver_modes,
        "target_neff", spec.target_neff, "sort_spec", sort_spec.get(), "angle_theta",
        properties.angle_theta * M_PI / 180, "angle_phi", properties.angle_phi * M_PI / 180, "bend_axis", 1,
        "bend_radius", bend_radius.get(), "num_pml", pml, pml, "group_index_step", group_index ? Py_True : Py_False,
        "angle_rotation", angle_rotation ? Py_True : Py_False, "precision", "double"));
    return call_sorvex(sorvex.py_mode_spec, kwargs.get());
}

// Compares the two limits exactly, so a height of a single unit already counts as a cross-section.
bool check_cross_section(const Port& port) {
    if (port.spec->limits[0] == port.spec->limits[1]) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Port specification must have different lower and upper 'limits' to represent a 2D "
                        "cross-section. Mode solving for 1D ports is not supported.");
        return false;
    }
    return true;
}

// The negated comparison refuses NaN as well as zero and negative values. An empty vector passes,
// so callers test for emptiness themselves.
bool check_positive_frequencies(const std::vector<double>& frequencies) {
    for (double f : frequencies)
        if (!(f > 0)) {
            PyErr_SetString(PyExc_ValueError, "Frequencies must be positive.");
            return false;
        }
    return true;
}

// An empty input raises RuntimeError here, while the mode solver's parser raises ValueError for
// the same case.
bool read_source_frequencies(PyObject* object, std::vector<double>& frequencies) {
    frequencies = parse_real_sequence(object, "frequencies", true);
    // Must precede the emptiness test, which would otherwise hide a conversion error behind its
    // own message.
    if (PyErr_Occurred()) return false;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return false;
    }
    return check_positive_frequencies(frequencies);
}

namespace {

constexpr char kPortSorvexUninitialized[] = "Port has not been initialized.";

// The mode index can be checked only once the port is known, as the allowed range comes from its
// spec.
PyObject* port_to_sorvex_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    const std::shared_ptr<Port> port = held_core<Port>(self, kPortSorvexUninitialized);
    if (!port || !check_cross_section(*port)) return nullptr;
    static const char* keywords[] = {"frequencies", "mode_index", "name", "use_angle_rotation", nullptr};
    PyObject* py_frequencies = nullptr;
    PyObject* name = Py_None;
    int mode_index = 0, use_angle_rotation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|iOp:to_sorvex_source", (char**)keywords, &py_frequencies,
                                     &mode_index, &name, &use_angle_rotation))
        return nullptr;
    std::vector<double> frequencies;
    if (!read_source_frequencies(py_frequencies, frequencies)) return nullptr;
    // The negative case is tested before the cast to unsigned. The bound leaves out the extra
    // solver modes: with 2 modes and 1 added, the solver computes 3 but only 0 and 1 are accepted.
    if (mode_index < 0 || uint32_t(mode_index) >= port->spec->num_modes) {
        PyErr_Format(PyExc_ValueError, "Argument 'mode_index' out of range 0 - %ld.", long(port->spec->num_modes) - 1);
        return nullptr;
    }
    PlanarAxisAlignedProperties properties;
    Ref mode_spec = Ref::steal(port_to_sorvex_mode_spec(*port, false, use_angle_rotation != 0, properties));
    if (!mode_spec) return nullptr;
    // Neither tuple is tested here, because make_sorvex_mode_source returns null when either is
    // missing.
    Ref center = Ref::steal(micron_triple(properties.center));
    Ref size = Ref::steal(micron_triple(properties.size));
    return make_sorvex_mode_source(mode_spec.get(), frequencies, center.get(), size.get(), properties.direction,
                                   mode_index, name);
}

// Unlike the source, the monitor requires a name and takes no mode index, since it covers the
// modes of the specification together.
PyObject* port_to_sorvex_monitor(PyObject* self, PyObject* args, PyObject* kwargs) {
    const std::shared_ptr<Port> port = held_core<Port>(self, kPortSorvexUninitialized);
    if (!port || !check_cross_section(*port)) return nullptr;
    static const char* keywords[] = {"frequencies", "name", "use_angle_rotation", nullptr};
    PyObject* py_frequencies = nullptr;
    PyObject* name = nullptr;
    int use_angle_rotation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|p:to_sorvex_monitor", (char**)keywords, &py_frequencies, &name,
                                     &use_angle_rotation))
        return nullptr;
    std::vector<double> frequencies;
    if (!read_source_frequencies(py_frequencies, frequencies)) return nullptr;
    PlanarAxisAlignedProperties properties;
    Ref mode_spec = Ref::steal(port_to_sorvex_mode_spec(*port, false, use_angle_rotation != 0, properties));
    if (!mode_spec) return nullptr;
    Ref center = Ref::steal(micron_triple(properties.center));
    Ref size = Ref::steal(micron_triple(properties.size));
    if (!center || !size) return nullptr;
    const char direction[2] = {properties.direction, '\0'};
    // The monitor gets the caller's own frequency object; the parsed vector is used just for
    // checking. A failed build is passed on by call_sorvex below.
    Ref call_kwargs = Ref::steal(Py_BuildValue("{sOsOsssOsOsO}", "freqs", py_frequencies, "mode_spec", mode_spec.get(),
                                               "store_fields_direction", direction, "center", center.get(), "size",
                                               size.get(), "name", name));
    return call_sorvex(sorvex.py_mode_monitor, call_kwargs.get());
}

// The text before the `--` line in each docstring is what Python shows as the signature, so it has
// to change together with the keyword list and format string of its function.
MethodRegistration port_sorvex_method_registration(
    &port_type,
    {
        PyMethodDef{"to_sorvex_source", (PyCFunction)(void (*)(void))port_to_sorvex_source,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_source($self, frequencies, mode_index=0, name=None, use_angle_rotation=False)\n--\n\n"
                    "Mode source launching one mode of this port into the simulation.\n\nArgs:\n"
                    "    frequencies: Frequencies (Hz) the source must cover.\n"
                    "    mode_index: Index of the launched mode.\n    name: Source name.\n"
                    "    use_angle_rotation: Rotate the mode of a tilted port instead of solving it tilted.\n\n"
                    "Returns:\n    Sorvex ModeSource."},
        PyMethodDef{"to_sorvex_monitor", (PyCFunction)(void (*)(void))port_to_sorvex_monitor,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_monitor($self, frequencies, name, use_angle_rotation=False)\n--\n\n"
                    "Mode monitor on this port's plane.\n\nArgs:\n"
                    "    frequencies: Monitored frequencies (Hz).\n    name: Monitor name.\n"
                    "    use_angle_rotation: Rotate the mode of a tilted port instead of solving it tilted.\n\n"
                    "Returns:\n    Sorvex ModeMonitor."},
    });

}  // namespace

}  // namespace rindle::py
