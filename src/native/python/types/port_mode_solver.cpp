// Mode solvers of the simulation package for a planar port's cross-section: the port's profiles
// extruded by the technology, cut to the spec's limits, in a periodic simulation around the
// port's plane.
#include "python/types/port_mode_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "core/config.h"
#include "paths/path.h"
#include "ports/port.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/adapters/sorvex_builders.h"
#include "python/adapters/sorvex_geometry.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/types/port_sorvex_methods.h"
#include "python/types/port_type.h"
#include "python/types/technology_type.h"
#include "solids/component_extrusion.h"
#include "solids/mesh_refinement.h"
#include "core/units.h"

namespace rindle::py {

namespace {

// Builds a mode solver object of the simulation package from a planar port. Parsing fills one
// ModeSolverArguments, whose largest frequency, classification, refinement and technology then
// steer the extrusion, the grid and the background medium. The port's profiles become solids, the
// solids become package structures, and these meet the mode specification and grid in a
// ModeSolverParts of borrowed references, from which the simulation, the plane and finally the
// solver are made. Parsing has to succeed first, because the wavelength divides by the largest
// frequency and the tolerances by the refinement. Failures travel as a null or false result with
// the Python error set.
constexpr double kSpeedOfLight = 2.99792458e14;  // µm/s
constexpr double kElectricalBelow = 6e12;        // Hz

}  // namespace

// Fills `out` step by step, so after a false result it may be partly written and must not be used.
// Callers keep `args` and `kwargs` alive while `out` is in use, since the frequency object stays a
// borrowed reference into them.
bool parse_mode_solver_arguments(PyObject* args, PyObject* kwargs, ModeSolverArguments& out) {
    static const char* keywords[] = {"frequencies", "mesh_refinement",    "group_index",
                                     "technology",  "use_angle_rotation", nullptr};
    PyObject* refinement_object = Py_None;
    PyObject* technology_object = Py_None;
    // The `p` format writes a C int, which is why the two flags are int fields and not bool. Only
    // the frequencies are required; the other objects keep their None default when left out.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OpOp:to_sorvex_mode_solver", (char**)keywords,
                                     &out.frequency_object, &refinement_object, &out.group_index, &technology_object,
                                     &out.use_angle_rotation))
        return false;
    out.frequencies = parse_real_sequence(out.frequency_object, "frequencies", true);
    // An empty vector can mean a failed conversion or an empty input, so the Python error is
    // tested before emptiness; otherwise the conversion's own error would be replaced.
    if (PyErr_Occurred()) return false;
    if (out.frequencies.empty()) {
        PyErr_SetString(PyExc_ValueError, "At least 1 frequency value required.");
        return false;
    }
    // A zero largest frequency would make the wavelength infinite.
    if (!check_positive_frequencies(out.frequencies)) return false;
    // Starting from 0 is sound because the check above has already refused frequencies that are
    // not positive.
    out.fmax = 0.0;
    out.classification = kClassificationOptical;
    for (double f : out.frequencies) {
        out.fmax = std::max(out.fmax, f);
        // One low frequency switches the whole solve: with 5e12 and 2e14 Hz the classification is
        // electrical, while `fmax`, and so the wavelength, still comes from 2e14.
        if (f < kElectricalBelow) out.classification = kClassificationElectrical;
    }
    if (refinement_object == Py_None) {
        out.refinement = config.default_mesh_refinement;
    } else {
        out.refinement = PyFloat_AsDouble(refinement_object);
        // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a legal float. Without a
        // pending error the value goes on to the range check below, which refuses it with its own
        // message.
        if (out.refinement == -1.0 && PyErr_Occurred()) return false;
    }
    // Tolerances and grid steps divide by the refinement.
    if (!(out.refinement > 0) || !std::isfinite(out.refinement)) {
        // The negated comparison above also catches NaN, for which `refinement > 0` is false.
        PyErr_SetString(PyExc_ValueError, "Argument 'mesh_refinement' must be a positive number.");
        return false;
    }
    // The call provides both the core technology and its Python wrapper; the wrapper's reference
    // is kept in `out` so that it lives as long as the arguments.
    out.technology_object = Ref::steal(technology_argument(technology_object, out.technology));
    return bool(out.technology_object);
}

// Valid only after successful parsing, as `fmax` starts at 0. For example, 2e14 Hz gives
// 2.99792458e14 / 2e14, about 1.499 µm.
double mode_solver_wavelength(const ModeSolverArguments& arguments) { return kSpeedOfLight / arguments.fmax; }

// The classification selects the medium, so the same technology can give a different background
// for electrical and optical frequencies.
PyObject* background_medium_object(const ModeSolverArguments& arguments) {
    return get_sorvex_base_model_object(arguments.technology->background_media.get(arguments.classification), true);
}

// Works from the inside out: the size tuples first, then the simulation and the plane, then the
// solver that refers to both. Simulation and plane share one centre tuple, so they cannot drift
// apart. The intermediate objects are held by Refs and released on each early return.
PyObject* make_sorvex_mode_solver(const ModeSolverArguments& arguments, const ModeSolverParts& parts) {
    Ref center = Ref::steal(micron_triple(parts.center));
    Ref plane_size = Ref::steal(micron_triple(parts.plane_size));
    Ref simulation_size = Ref::steal(micron_triple(parts.simulation_size));
    if (!center || !plane_size || !simulation_size) return nullptr;
    Ref simulation_kwargs =
        Ref::steal(Py_BuildValue("{sOsOsOsOsO}", "structures", parts.structures, "medium", parts.medium, "grid_spec",
                                 parts.grid_spec, "center", center.get(), "size", simulation_size.get()));
    if (!simulation_kwargs) return nullptr;
    // The key is added only when a boundary is given; with a null one the package receives no such
    // keyword and applies its own default.
    if (parts.boundary_spec && PyDict_SetItemString(simulation_kwargs.get(), "boundary_spec", parts.boundary_spec) < 0)
        return nullptr;
    if (!dict_set_item_steal(simulation_kwargs.get(), "run_time", PyFloat_FromDouble(1e-12))) return nullptr;
    Ref simulation = Ref::steal(call_sorvex(sorvex.py_simulation, simulation_kwargs.get()));
    if (!simulation) return nullptr;
    Ref plane = Ref::steal(
        call_sorvex_taking(sorvex.py_box, Py_BuildValue("{sOsO}", "center", center.get(), "size", plane_size.get())));
    if (!plane) return nullptr;
    // The `s` format needs a terminated string, so the single direction character gets its own
    // two-byte buffer.
    const char direction[2] = {parts.direction, '\0'};
    // The solver receives the caller's original frequency object; the parsed vector serves for
    // checks and derived values. A failed build leaves `kwargs` null, which call_sorvex turns into
    // a null result with the error kept.
    Ref kwargs =
        Ref::steal(Py_BuildValue("{sOsOsOsOss}", "simulation", simulation.get(), "plane", plane.get(), "freqs",
                                 arguments.frequency_object, "mode_spec", parts.mode_spec, "direction", direction));
    return call_sorvex(sorvex.py_mode_solver, kwargs.get());
}

namespace {

constexpr char kPortModeSolverUninitialized[] = "Port has not been initialized.";

// A rounded tolerance in internal units; values beyond 64 bits saturate.
int64_t rounded_units(double t) { return t < 9.2e18 ? std::llround(t) : INT64_MAX; }

// The extrusion tolerance: electrical runs follow the thinnest layer of the technology, optical
// ones the wavelength, both divided by the refinement.
int64_t extrusion_tolerance(const ModeSolverArguments& arguments) {
    // The configured tolerance is the ceiling here: a layer lowers it only when it is thinner.
    // Layers of zero thickness are skipped, since they would pull the tolerance down to 0. Limits
    // are converted to double before subtracting, so extreme values cannot overflow the integer
    // range.
    if (arguments.classification == kClassificationElectrical) {
        double t = double(config.tolerance);
        for (const std::shared_ptr<ExtrusionSpec>& spec : arguments.technology->extrusion_specs) {
            const double thickness = std::fabs(double(spec->limits[1]) - double(spec->limits[0]));
            if (thickness != 0) t = std::min(t, thickness);
        }
        return rounded_units(t / arguments.refinement);
    }
    // With 2e14 Hz and a refinement of 20, the tolerance is about 1.499 / 20 = 0.075 µm, converted
    // to internal units before rounding.
    return rounded_units(mode_solver_wavelength(arguments) / arguments.refinement * kUnitsPerMicron);
}

// The port's profiles, extruded by the technology, without the solids outside the spec's
// limits. Empty with the Python error set on failure (check PyErr_Occurred).
std::vector<std::shared_ptr<Structure3D>> extruded_cross_section(const Port& port, const ModeSolverArguments& arguments,
                                                                 std::vector<std::shared_ptr<ExtrusionSpec>>& used) {
    std::vector<std::shared_ptr<Structure3D>> solids;
    ErrorHandler error;
    auto component = std::make_shared<Component>(std::string("ModeSolver"), arguments.technology);
    // Four widths of waveguide behind the plane (saturating for absurd widths).
    const int64_t length = port.spec->width > INT64_MAX / 4 ? INT64_MAX : 4 * port.spec->width;
    // The profiles go into a throwaway component, because the extrusion works on components and
    // not on loose paths.
    for (auto& [layer, path] : port.profile_paths(length, error)) component->structures[layer].push_back(path);
    if (report_error_handler(error)) return solids;
    solids =
        extrude_component(*component, length, 0, extrusion_tolerance(arguments), arguments.classification, used, error);
    // Returns a fresh empty vector, as `solids` may already hold results when the error is
    // reported.
    if (report_error_handler(error)) return {};
    const auto& limits = port.spec->limits;
    std::vector<std::shared_ptr<Structure3D>> kept;
    for (const std::shared_ptr<Structure3D>& solid : solids) {
        const Box3i bounds = solid->bounds(error);
        // Both comparisons are strict, so a solid that merely touches a limit stays. With limits
        // -500 and 500, one spanning 500 to 800 is kept and one spanning 501 to 800 is dropped.
        // Solids that cross a limit are kept whole, not trimmed.
        if (bounds.min[2] > limits[1] || bounds.max[2] < limits[0]) continue;
        kept.push_back(solid);
    }
    // Errors from the bounds gather in the handler during the loop and are reported once here,
    // before the filtered list can be used.
    if (report_error_handler(error)) return {};
    return kept;
}

// Refinement around each used layer with an electrical medium, thickest first; the maximum grid
// scale goes with it.
PyObject* layer_refinement_specs(const ModeSolverArguments& arguments, std::vector<std::shared_ptr<ExtrusionSpec>> used,
                                 double& max_scale) {
    // Removes entries by moving the last one into the gap. The index stays put after a removal
    // because the moved entry has not been tested yet: in A, B, C without a medium for B, C lands
    // in slot 1 and is examined next. This disturbs the order, so the sort must come afterwards.
    for (size_t i = 0; i < used.size();) {
        if (used[i]->media.get(kClassificationElectrical)) {
            ++i;
        } else {
            used[i] = used.back();
            used.pop_back();
        }
    }
    // The stable sort keeps layers of equal thickness in the order left by the removal.
    std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) {
        return double(a->limits[1]) - double(a->limits[0]) > double(b->limits[1]) - double(b->limits[0]);
    });
    const int64_t steps = layer_steps_from_refinement(arguments.refinement);
    Ref specs = Ref::steal(PyTuple_New((Py_ssize_t)used.size()));
    if (!specs) return nullptr;
    for (size_t i = 0; i < used.size(); ++i) {
        PyObject* spec = make_sorvex_layer_refinement_spec(*used[i], steps, kClassificationElectrical);
        if (!spec) return nullptr;
        // PyTuple_SET_ITEM takes over the reference, so `spec` needs no Ref. If a later layer
        // fails, releasing the tuple frees those already stored.
        PyTuple_SET_ITEM(specs.get(), (Py_ssize_t)i, spec);
    }
    // Written last, so the caller's value is untouched when building the specs fails.
    max_scale = auto_scale_from_refinement(arguments.refinement);
    return specs.release();
}

}  // namespace

// The port is checked before the arguments, so a port without height raises its RuntimeError even
// when the arguments are wrong too.
PyObject* port_to_sorvex_mode_solver(PyObject* self, PyObject* args, PyObject* kwargs) {
    const std::shared_ptr<Port> port = held_core<Port>(self, kPortModeSolverUninitialized);
    if (!port || !check_cross_section(*port)) return nullptr;
    ModeSolverArguments arguments;
    if (!parse_mode_solver_arguments(args, kwargs, arguments)) return nullptr;
    return call_native([&]() -> PyObject* {
        std::vector<std::shared_ptr<ExtrusionSpec>> used;
        const std::vector<std::shared_ptr<Structure3D>> solids = extruded_cross_section(*port, arguments, used);
        // An empty list of solids is also a valid result, so only the pending error tells failure
        // from a cross-section without structures.
        if (PyErr_Occurred()) return nullptr;
        Ref structures = Ref::steal(PyList_New(0));
        if (!structures) return nullptr;
        for (const std::shared_ptr<Structure3D>& solid : solids) {
            Ref geometry = Ref::steal(structure3d_to_sorvex_geometry(solid));
            Ref structure = Ref::steal(make_sorvex_structure(geometry.get(), solid->medium));
            // PyList_Append takes its own reference, and the Ref gives up the local one at the end
            // of each pass.
            if (!structure || PyList_Append(structures.get(), structure.get()) < 0) return nullptr;
        }
        PlanarAxisAlignedProperties properties;
        // Also fills `properties`, which the centre, sizes, axis and direction below are read
        // from, so it has to run before the parts are assembled.
        Ref mode_spec = Ref::steal(
            port_to_sorvex_mode_spec(*port, arguments.group_index != 0, arguments.use_angle_rotation != 0, properties));
        if (!mode_spec) return nullptr;
        double max_scale = 1.4;
        // The port's own kind, not the classification of the frequencies, decides whether layers
        // are refined. `used` is moved away here and must not be read afterwards; for other ports
        // `max_scale` stays at 1.4.
        Ref refinements = Ref::steal(
            port->is_electrical() ? layer_refinement_specs(arguments, std::move(used), max_scale) : PyTuple_New(0));
        if (!refinements) return nullptr;
        Ref grid_kwargs =
            Ref::steal(Py_BuildValue("{sdsdsdsdsO}", "wavelength", mode_solver_wavelength(arguments), "max_scale",
                                     max_scale, "min_steps_per_wvl", arguments.refinement, "min_steps_per_sim_size",
                                     arguments.refinement, "layer_refinement_specs", refinements.get()));
        Ref grid_spec = Ref::steal(call_sorvex(sorvex.py_grid_spec_auto, grid_kwargs.get()));
        if (!grid_spec) return nullptr;
        Ref medium = Ref::steal(background_medium_object(arguments));
        if (!medium) return nullptr;
        // The parts hold plain borrowed pointers; the Refs above keep the objects alive until the
        // solver has been made.
        ModeSolverParts parts{structures.get(),
                              medium.get(),
                              grid_spec.get(),
                              sorvex.py_periodic_boundary,
                              mode_spec.get(),
                              {},
                              {},
                              {},
                              properties.direction};
        for (int i = 0; i < 3; ++i) {
            parts.center[i] = double(properties.center[i]);
            parts.plane_size[i] = double(properties.size[i]);
        }
        // Along the axis the simulation spans half the smaller of the plane's two sizes.
        const Vector3d& s = parts.plane_size;
        parts.simulation_size = s;
        // Subtracting the largest size from the sum leaves the smaller in-plane one, given that
        // the plane has no extent along its axis. Sizes of 0, 3000 and 2000 give 5000 - 3000 =
        // 2000, halved to 1000.
        parts.simulation_size[properties.axis] = (s[0] + s[1] + s[2] - std::max({s[0], s[1], s[2]})) * 0.5;
        return make_sorvex_mode_solver(arguments, parts);
    });
}

namespace {

// The double cast is needed because a METH_KEYWORDS function takes three arguments while
// PyCFunction declares two; the flags tell Python to call it with all three.
MethodRegistration port_mode_solver_method_registration(
    &port_type,
    {
        PyMethodDef{"to_sorvex_mode_solver", (PyCFunction)(void (*)(void))port_to_sorvex_mode_solver,
                    METH_VARARGS | METH_KEYWORDS,
                    "to_sorvex_mode_solver($self, frequencies, mesh_refinement=None, "
                    "group_index=False, technology=None, use_angle_rotation=False)\n--\n\nMode solver for this port's "
                    "cross-section.\n\nArgs:\n    frequencies: Frequencies (Hz) to solve at.\n"
                    "    mesh_refinement: Minimal number of mesh elements per wavelength (the configured default "
                    "when None).\n"
                    "    group_index: Also compute the group index.\n"
                    "    technology: Technology that extrudes the cross-section (the default technology when "
                    "None).\n"
                    "    use_angle_rotation: Rotate the mode of a tilted port instead of solving it tilted.\n\n"
                    "Returns:\n    Sorvex ModeSolver."},
    });

}  // namespace

}  // namespace rindle::py
