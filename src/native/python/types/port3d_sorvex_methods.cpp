// 3D ports as objects of the simulation package: Gaussian beam sources and overlap monitors for
// Gaussian ports; mode sources, mode monitors, the extruded fibre and a mode solver around it for
// fibre ports. All are placed on the port's axis-aligned injection plane.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry_utils.h"
#include "ports/port3d.h"
#include "ports/port_mode.h"
#include "python/adapters/sorvex_builders.h"
#include "python/adapters/sorvex_geometry.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/port3d_methods.h"
#include "python/types/port_mode_solver.h"
#include "python/types/port_sorvex_methods.h"
#include "solids/extruded.h"
#include "core/units.h"

namespace rindle::py {

namespace {

// Factor from the core's length units to micrometres. The core stores a center as micrometres ×
// 100000, so a coordinate of 250000 comes out as 2.5.
constexpr double kMicrometer = kMicronsPerUnit;
// Radians in one degree. The port's angles are in degrees and are multiplied by this on the way
// out; fiber_structures divides by it to turn the results of acos and atan2 back into degrees.
constexpr double kRadian = M_PI / 180;

// ---- Gaussian ports ----------------------------------------------------------------------

constexpr char kGaussianUninitialized[] = "GaussianPort has not been initialized.";

// The frequencies (not empty, positive), the medium's permittivity at each and the plane they
// size; false with the Python error set.
bool gaussian_plane(PyObject* self, PyObject* frequency_object, PyObject* medium, std::shared_ptr<Port3D>& port,
                    std::vector<double>& frequencies, AxisAlignedProperties& properties) {
    // `port` is the caller's shared pointer, so it holds the port through the Python calls the
    // caller makes after this one. The frequencies are read only once the port is known to exist.
    port = held_core<Port3D>(self, kGaussianUninitialized);
    if (!port || !read_source_frequencies(frequency_object, frequencies)) return false;
    // The result is a plain vector with no failure value, so a pending Python exception is the
    // only sign that the medium was refused. `medium` is null here when the user left the argument
    // out.
    const std::vector<double> permittivities = parse_medium_permittivity(medium, frequencies);
    if (PyErr_Occurred()) return false;
    // The plane of a Gaussian port depends on both lists, which is why they must be complete
    // before this step. Fibre ports make the same call with empty lists.
    return run_native([&] { properties = port->axis_aligned_properties(frequencies, permittivities); });
}

// The beam keywords both Gaussian objects share, added to `kwargs`: the plane, the angles (radians)
// and the waist, whose distance is counted along the injection direction.
bool add_beam_keywords(PyObject* kwargs, const Port3D& port, const AxisAlignedProperties& p, bool with_direction) {
    // The cast is unchecked, so the port must carry a GaussianMode. Both callers meet this by
    // taking the port from a GaussianPort object.
    const GaussianMode& mode = static_cast<const GaussianMode&>(*port.mode);
    // The sign flips with the injection direction. A waist_position of 200000 gives a distance of
    // -2 µm when the direction is '+' and of 2 µm when it is '-'.
    const double waist_distance = (p.direction == '+' ? -mode.waist_position : mode.waist_position) * kMicrometer;
    // The direction is a single char, while PyUnicode_FromString needs a string that ends in a
    // null character.
    const char direction[2] = {p.direction, '\0'};
    // The chain stops at the first failure and leaves `kwargs` partly filled. Callers must then
    // drop the dictionary and return null, as both do.
    if (!dict_set_item_steal(kwargs, "center", micron_triple(p.center)) ||
        !dict_set_item_steal(kwargs, "size", micron_triple(p.size)))
        return false;
    // Only the beam source is given a direction. The monitor passes false here, yet its waist
    // distance still takes its sign from the plane's direction.
    if (with_direction && !dict_set_item_steal(kwargs, "direction", PyUnicode_FromString(direction))) return false;
    // The plane's two angles and the mode's polarization angle are all in degrees, so each is
    // scaled: 90 becomes about 1.571.
    return dict_set_item_steal(kwargs, "angle_theta", PyFloat_FromDouble(p.angle_theta * kRadian)) &&
           dict_set_item_steal(kwargs, "angle_phi", PyFloat_FromDouble(p.angle_phi * kRadian)) &&
           dict_set_item_steal(kwargs, "pol_angle", PyFloat_FromDouble(mode.polarization_angle * kRadian)) &&
           dict_set_item_steal(kwargs, "waist_radius", PyFloat_FromDouble(mode.waist_radius * kMicrometer)) &&
           dict_set_item_steal(kwargs, "waist_distance", PyFloat_FromDouble(waist_distance));
}

PyObject* gaussian_port_to_sorvex_monitor(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "name", "medium", nullptr};
    PyObject *frequency_object = nullptr, *name = nullptr, *medium = nullptr;
    // The monitor must have a name, so it stands before the bar in the format, whereas the source
    // method makes it optional. `medium` keeps its null when it is not given.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:to_sorvex_monitor", (char**)keywords, &frequency_object, &name,
                                     &medium))
        return nullptr;
    std::shared_ptr<Port3D> port;
    std::vector<double> frequencies;
    AxisAlignedProperties properties;
    if (!gaussian_plane(self, frequency_object, medium, port, frequencies, properties)) return nullptr;
    // The monitor receives the user's own frequency object, not the parsed copy. The parsed values
    // serve to check the input and to size the plane.
    Ref call_kwargs = Ref::steal(Py_BuildValue("{sOsO}", "name", name, "freqs", frequency_object));
    if (!call_kwargs || !add_beam_keywords(call_kwargs.get(), *port, properties, false)) return nullptr;
    return call_sorvex(sorvex.py_gaussian_overlap_monitor, call_kwargs.get());
}

PyObject* gaussian_port_to_sorvex_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "name", "medium", nullptr};
    // `name` starts as None because it is put in the keywords even when the user gives none.
    // `medium` starts as null, which marks it as not given.
    PyObject *frequency_object = nullptr, *name = Py_None, *medium = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:to_sorvex_source", (char**)keywords, &frequency_object, &name,
                                     &medium))
        return nullptr;
    std::shared_ptr<Port3D> port;
    std::vector<double> frequencies;
    AxisAlignedProperties properties;
    if (!gaussian_plane(self, frequency_object, medium, port, frequencies, properties)) return nullptr;
    int32_t num_freqs = 1;
    // The source takes a pulse built from the parsed frequencies, where the monitor takes the
    // user's frequency object as it is.
    Ref pulse = Ref::steal(make_sorvex_source_time(frequencies, num_freqs));
    if (!pulse) return nullptr;
    Ref call_kwargs = Ref::steal(Py_BuildValue("{sOsi}", "source_time", pulse.get(), "num_freqs", int(num_freqs)));
    // `name` is a borrowed reference, so it goes in through PyDict_SetItemString, which adds its
    // own. The stealing helper would give away a reference this function does not own.
    if (!call_kwargs || !add_beam_keywords(call_kwargs.get(), *port, properties, true) ||
        PyDict_SetItemString(call_kwargs.get(), "name", name) < 0)
        return nullptr;
    return call_sorvex(sorvex.py_gaussian_beam, call_kwargs.get());
}

// ---- Fibre ports -------------------------------------------------------------------------

constexpr char kFiberUninitialized[] = "FiberPort has not been initialized.";

// The cast is unchecked and valid only for the port of a FiberPort object. The result can be
// modified even though the port is const, because constness does not pass through the mode
// pointer.
FiberMode& fiber_mode(const Port3D& port) { return static_cast<FiberMode&>(*port.mode); }

// The fibre's cross-section extruded between its limits, turned so that the extrusion runs
// along the input vector, and placed at the port. A new list, or null with the error set.
PyObject* fiber_structures(const Port3D& port) {
    const FiberMode& mode = fiber_mode(port);
    AxisAlignedProperties properties;
    // No frequencies or permittivities are given for a fibre. fiber_port_mode_spec makes the same
    // call, so the structures and the mode solver are built around the same plane.
    if (!run_native([&] { properties = port.axis_aligned_properties({}, {}); })) return nullptr;
    const int64_t extension = properties.extension;
    // The lower limit is negated to give the reach below the port, in core units. With limits of
    // -30000 and 80000 and an extension of 50000, this test warns (30000 < 50000) and the upper
    // one does not. A warning lets the build go on, unless Python's filters turn it into an
    // exception; the result is then negative and the method stops.
    if (-mode.extrusion_limits[0] < extension &&
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     "FiberPort lower extrusion limit is too high to build an axis aligned mode solver. Structures "
                     "might be partially missing from the mode solving plane.",
                     1) < 0)
        return nullptr;
    // Tested apart from the lower limit, so a fibre that is too short on both sides gives both
    // warnings.
    if (mode.extrusion_limits[1] < extension &&
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     "FiberPort upper extrusion limit is too small to build an axis aligned mode solver. Structures "
                     "might be partially missing from the mode solving plane.",
                     1) < 0)
        return nullptr;
    const Vector3d& v = port.input_vector;
    // This is the tilt from the z axis in degrees. It holds only for an input vector of unit
    // length, since acos has no result for a component beyond ±1.
    const double theta_z = std::acos(v[2]) / kRadian;
    // Turning the z axis about x by t gives (0, -sin t, cos t), and then about z by a gives (sin t
    // sin a, -sin t cos a, cos t). Hence a is atan2(v[0], -v[1]). For v = (1, 0, 0) both angles
    // are 90: z goes first to -y and then to x.
    const double alpha = std::atan2(v[0], -v[1]) / kRadian;
    // (The package's code makes its objects all through the walk of the cross-section.)
    const CollectionPause pause;
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const CrossSectionEntry& entry : mode.cross_section) {
        Ref geometry = Ref::steal(call_native([&]() -> PyObject* {
            // The extrusion runs along axis 2 around the origin, the starting position that the
            // two rotations below rely on. The limits are thus measured from the port along the
            // fibre.
            auto solid = std::make_shared<Extruded>(entry.structure, mode.extrusion_limits,
                                                    std::array<int64_t, 2>{0, 0}, 2, entry.medium);
            return structure3d_to_sorvex_geometry(solid);
        }));
        if (!geometry) return nullptr;
        // The turn about x must come first. A turn about z leaves an extrusion along z pointing
        // the same way, so in the other order the fibre could only tilt within the yz plane.
        geometry = Ref::steal(sorvex_rotated(geometry.get(), 0, theta_z));
        if (!geometry) return nullptr;
        geometry = Ref::steal(sorvex_rotated(geometry.get(), 2, alpha));
        if (!geometry) return nullptr;
        // The move to the port comes last, in micrometres. Moved earlier, the fibre would be swung
        // around the origin by the rotations and end up away from the port.
        geometry =
            Ref::steal(sorvex_translated(geometry.get(), double(port.center[0]) * kMicrometer,
                                         double(port.center[1]) * kMicrometer, double(port.center[2]) * kMicrometer));
        Ref structure = Ref::steal(make_sorvex_structure(geometry.get(), entry.medium));
        // PyList_Append adds its own reference, so `structure` still releases the one it holds.
        // The list keeps the order of the cross-section entries.
        if (!structure || PyList_Append(list.get(), structure.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* fiber_port_to_sorvex_structures(PyObject* self, PyObject*) {
    Port3D* port = checked_port3d(self, kFiberUninitialized);
    // The list is a new reference and goes straight to the user. A null port means that the
    // RuntimeError is already set.
    return port ? fiber_structures(*port) : nullptr;
}

PyObject* fiber_port_to_sorvex_monitor(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "name", "use_angle_rotation", nullptr};
    PyObject *frequency_object = nullptr, *name = nullptr;
    int use_angle_rotation = 0;
    // The "p" code accepts any object and stores its truth value as an int, so the variable must
    // be an int and not a bool.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|p:to_sorvex_monitor", (char**)keywords, &frequency_object, &name,
                                     &use_angle_rotation))
        return nullptr;
    const std::shared_ptr<Port3D> port = held_core<Port3D>(self, kFiberUninitialized);
    std::vector<double> frequencies;
    // Reading the frequencies only refuses bad ones early. The fibre's plane does not depend on
    // them, and the monitor is given the user's object.
    if (!port || !read_source_frequencies(frequency_object, frequencies)) return nullptr;
    AxisAlignedProperties properties;
    // This call also fills `properties`, so it must come before the center, size and direction are
    // read below.
    Ref mode_spec = Ref::steal(fiber_port_mode_spec(*port, false, use_angle_rotation != 0, properties));
    if (!mode_spec) return nullptr;
    Ref center = Ref::steal(micron_triple(properties.center));
    Ref size = Ref::steal(micron_triple(properties.size));
    if (!center || !size) return nullptr;
    const char direction[2] = {properties.direction, '\0'};
    // The "O" codes add their own references, so the local Refs can release theirs on return. The
    // new dictionary is handed over to the call.
    return call_sorvex_taking(
        sorvex.py_mode_monitor,
        Py_BuildValue("{sOsOsssOsOsO}", "freqs", frequency_object, "mode_spec", mode_spec.get(),
                      "store_fields_direction", direction, "center", center.get(), "size", size.get(), "name", name));
}

PyObject* fiber_port_to_sorvex_source(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "mode_index", "name", "use_angle_rotation", nullptr};
    PyObject *frequency_object = nullptr, *name = Py_None;
    int mode_index = 0, use_angle_rotation = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|iOp:to_sorvex_source", (char**)keywords, &frequency_object,
                                     &mode_index, &name, &use_angle_rotation))
        return nullptr;
    const std::shared_ptr<Port3D> port = held_core<Port3D>(self, kFiberUninitialized);
    std::vector<double> frequencies;
    if (!port || !read_source_frequencies(frequency_object, frequencies)) return nullptr;
    // The index is checked against the port's own modes, not against the larger number the mode
    // specification asks for. With 2 modes and 1 added solver mode, the solver computes 3, but an
    // index of 2 is refused with the range 0 - 1.
    const int32_t num_modes = fiber_mode(*port).num_modes();
    if (mode_index < 0 || mode_index >= num_modes) {
        PyErr_Format(PyExc_ValueError, "Argument 'mode_index' out of range 0 - %ld.", long(num_modes) - 1);
        return nullptr;
    }
    AxisAlignedProperties properties;
    Ref mode_spec = Ref::steal(fiber_port_mode_spec(*port, false, use_angle_rotation != 0, properties));
    if (!mode_spec) return nullptr;
    Ref center = Ref::steal(micron_triple(properties.center));
    Ref size = Ref::steal(micron_triple(properties.size));
    return make_sorvex_mode_source(mode_spec.get(), frequencies, center.get(), size.get(), properties.direction,
                                   mode_index, name);
}

PyObject* fiber_port_to_sorvex_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs) {
    ModeSolverArguments arguments;
    if (!parse_mode_solver_arguments(args, kwargs, arguments)) return nullptr;
    Port3D* port = checked_port3d(self, kFiberUninitialized);
    if (!port) return nullptr;
    AxisAlignedProperties properties;
    // Besides the specification, this yields the plane in `properties`, which the parts and the
    // simulation size below are built from.
    Ref mode_spec = Ref::steal(
        fiber_port_mode_spec(*port, arguments.group_index != 0, arguments.use_angle_rotation != 0, properties));
    if (!mode_spec) return nullptr;
    // The structures come from the same code as to_sorvex_structures, so a fibre with short
    // extrusion limits also warns here, and a warning raised as an exception ends the call.
    Ref structures = Ref::steal(fiber_structures(*port));
    if (!structures) return nullptr;
    // One refinement value sets both minimums: 20 asks for at least 20 steps per wavelength and at
    // least 20 across the simulation size.
    Ref grid_spec = Ref::steal(call_sorvex_taking(
        sorvex.py_grid_spec_auto,
        Py_BuildValue("{sdsdsd}", "wavelength", mode_solver_wavelength(arguments), "min_steps_per_wvl",
                      arguments.refinement, "min_steps_per_sim_size", arguments.refinement)));
    if (!grid_spec) return nullptr;
    Ref medium = Ref::steal(background_medium_object(arguments));
    if (!medium) return nullptr;
    // The parts hold borrowed pointers, so the Refs above must stay alive until the solver has
    // been made. The plane's size is given twice because one of the two is the simulation size,
    // which is changed below.
    ModeSolverParts parts{structures.get(), medium.get(),    grid_spec.get(),
                          nullptr,          mode_spec.get(), properties.center,
                          properties.size,  properties.size, properties.direction};
    // Along the axis the simulation spans half the sum of the plane's two sizes.
    const Vector3d& s = properties.size;
    // Only the entry along the plane's normal changes. For a normal along x and a size of (0, 10,
    // 6), the simulation size becomes (8, 10, 6), while the plane itself stays flat.
    parts.simulation_size[properties.axis] = (s[0] + s[1] + s[2]) * 0.5;
    return make_sorvex_mode_solver(arguments, parts);
}

// The flags must match the signatures: with METH_KEYWORDS Python calls the function with three
// arguments, and the double cast fits it into the two-argument PyCFunction slot. The first line of
// each text is the signature Python shows, so its defaults must be kept in step with the parsing
// code.
MethodRegistration gaussian_method_registration(
    &gaussian_port_type,
    {
        PyMethodDef{"to_sorvex_monitor", (PyCFunction)(void (*)(void))gaussian_port_to_sorvex_monitor,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_monitor($self, frequencies, name, medium=1.0)\n--\n\n"
                    "Gaussian overlap monitor on this port's plane.\n\nArgs:\n"
                    "    frequencies: Monitored frequencies (Hz).\n    name: Monitor name.\n"
                    "    medium: Medium at the port (a permittivity, one per frequency, or a medium object).\n\n"
                    "Returns:\n    Sorvex GaussianOverlapMonitor."},
        PyMethodDef{"to_sorvex_source", (PyCFunction)(void (*)(void))gaussian_port_to_sorvex_source,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_source($self, frequencies, name=None, medium=1.0)\n--\n\n"
                    "Gaussian beam source injecting this port's beam.\n\nArgs:\n"
                    "    frequencies: Frequencies (Hz) the source must cover.\n    name: Source name.\n"
                    "    medium: Medium at the port (a permittivity, one per frequency, or a medium object).\n\n"
                    "Returns:\n    Sorvex GaussianBeam."},
    });

// to_sorvex_structures takes no arguments and already has the two-parameter form, so a plain cast
// with METH_NOARGS is enough. The other entries need the keyword form.
MethodRegistration fiber_method_registration(
    &fiber_port_type,
    {
        PyMethodDef{"to_sorvex_monitor", (PyCFunction)(void (*)(void))fiber_port_to_sorvex_monitor,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_monitor($self, frequencies, name, use_angle_rotation=False)\n--\n\n"
                    "Mode monitor on this port's plane.\n\nArgs:\n"
                    "    frequencies: Monitored frequencies (Hz).\n    name: Monitor name.\n"
                    "    use_angle_rotation: Rotate the mode of a tilted port instead of solving it tilted.\n\n"
                    "Returns:\n    Sorvex ModeMonitor."},
        PyMethodDef{"to_sorvex_source", (PyCFunction)(void (*)(void))fiber_port_to_sorvex_source,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_source($self, frequencies, mode_index=0, name=None, use_angle_rotation=False)\n--\n\n"
                    "Mode source launching one mode of this port into the simulation.\n\nArgs:\n"
                    "    frequencies: Frequencies (Hz) the source must cover.\n"
                    "    mode_index: Index of the launched mode.\n    name: Source name.\n"
                    "    use_angle_rotation: Rotate the mode of a tilted port instead of solving it tilted.\n\n"
                    "Returns:\n    Sorvex ModeSource."},
        PyMethodDef{"to_sorvex_structures", (PyCFunction)fiber_port_to_sorvex_structures, METH_NOARGS,
                    "to_sorvex_structures($self)\n--\n\nThe fibre's cross-section extruded along the input vector and "
                    "placed at the port.\n\n"
                    "Returns:\n    list[sorvex.Structure]: One structure per cross-section entry."},
        PyMethodDef{"to_sorvex_mode_solver", (PyCFunction)(void (*)(void))fiber_port_to_sorvex_mode_solver,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_mode_solver($self, frequencies, mesh_refinement=None, "
                    "group_index=False, technology=None, use_angle_rotation=False)\n--\n\nMode solver for this port's "
                    "fibre.\n\nArgs:\n    frequencies: Frequencies (Hz) to solve at.\n"
                    "    mesh_refinement: Minimal number of mesh elements per wavelength (the configured default "
                    "when None).\n"
                    "    group_index: Also compute the group index.\n"
                    "    technology: Technology whose background medium surrounds the fibre (the default "
                    "technology when None).\n"
                    "    use_angle_rotation: Rotate the mode of a tilted port instead of solving it tilted.\n\n"
                    "Returns:\n    Sorvex ModeSolver."},
    });

}  // namespace

PyObject* fiber_port_mode_spec(const Port3D& port, bool group_index, bool use_angle_rotation,
                               AxisAlignedProperties& properties) {
    // The plane is the second result and is computed first, so it is filled whenever a
    // specification is returned. Callers must not use it after a null.
    if (!run_native([&] { properties = port.axis_aligned_properties({}, {}); })) return nullptr;
    const FiberMode& mode = fiber_mode(port);
    Ref sort_spec = Ref::steal(make_sorvex_mode_sort_spec(mode.polarization));
    if (!sort_spec) return nullptr;
    // A rotation that is asked for is dropped without an error when it does not apply. It needs a
    // real tilt and an azimuth that is a multiple of 90 degrees: theta 8 with phi 90 keeps it,
    // while theta 0 or phi 45 turns it off. The tests are in degrees, before the conversion below.
    const bool angle_rotation = use_angle_rotation && !is_congruent(properties.angle_theta, 0, 360) &&
                                is_congruent(properties.angle_phi, 0, 90);
    // The "k" code reads an unsigned long, so the cast on the mode count must stay in step with
    // the format. The count adds the extra solver modes to the port's own.
    return call_sorvex_taking(
        sorvex.py_mode_spec,
        Py_BuildValue("{sksdsOsdsdsOsOss}", "num_modes",
                      (unsigned long)(uint32_t(mode.num_modes()) + uint32_t(mode.added_solver_modes())), "target_neff",
                      mode.target_neff, "sort_spec", sort_spec.get(), "angle_theta", properties.angle_theta * kRadian,
                      "angle_phi", properties.angle_phi * kRadian, "group_index_step", group_index ? Py_True : Py_False,
                      "angle_rotation", angle_rotation ? Py_True : Py_False, "precision", "double"));
}

}  // namespace rindle::py
