/*
 * Builds small package objects by collecting keyword arguments in a dictionary and calling the
 * constructors held in `sorvex`, while three thin wrappers call transform methods on a geometry. A
 * failed step goes back as null with its Python error still set. A transform that would change
 * nothing returns the same geometry with a new reference, so callers own the result either way and
 * can chain the calls.
 */
#include "python/adapters/sorvex_builders.h"

#include <algorithm>
#include <cmath>

#include "geometry/geometry_utils.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/python_ref.h"
#include "technology/extrusion_spec.h"
#include "core/units.h"

namespace rindle::py {

PyObject* make_sorvex_source_time(const std::vector<double>& frequencies, int32_t& num_freqs) {
    // Positive values keep the centre above zero for the division that gives `r`. At least one
    // frequency is required, because the minimum and maximum are dereferenced below.
    for (double f : frequencies)
        if (f <= 0) {
            PyErr_SetString(PyExc_ValueError, "Frequencies must be positive.");
            return nullptr;
        }
    double fmin = *std::min_element(frequencies.begin(), frequencies.end());
    double fmax = *std::max_element(frequencies.begin(), frequencies.end());
    const double fc = (fmin + fmax) / 2, bw = fmax - fmin, r = bw / fc;
    const bool electrical = std::any_of(frequencies.begin(), frequencies.end(), [](double f) { return f < 6e12; });
    // `r` is 0 for a single frequency and stays below 2, so truncation gives 1 to 3 or 1 to 5. For
    // 190 and 200 THz, r is 0.051 and n is 2.45, hence 2.
    const double n = electrical ? 1 + 2.5 * (1 - 1 / (3 * r * r + 1)) : 1 + 5 * (1 - 1 / (8 * r + 1));
    num_freqs = int32_t(n);
    // The count above comes from the true band; here the pulse alone is widened. A single 200 THz
    // frequency becomes 198 to 202 THz.
    if (0.02 * fc > bw) {
        fmin = 0.99 * fc;
        fmax = 1.01 * fc;
    }
    Ref kwargs = Ref::steal(Py_BuildValue("{sdsd}", "fmin", fmin, "fmax", fmax));
    if (!kwargs) return nullptr;
    return PyObject_Call(sorvex.py_gaussian_pulse_from_frequency_range, sorvex.py_empty_tuple, kwargs.get());
}

PyObject* make_sorvex_layer_refinement_spec(const ExtrusionSpec& spec, int64_t min_steps, unsigned classification) {
    std::shared_ptr<Medium> medium = spec.media.get(classification);
    auto* model = dynamic_cast<SorvexBaseModel*>(medium.get());
    if (!model || !model->object()) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid medium type for extrusion specification.");
        return nullptr;
    }
    // Borrowed: the local shared pointer to the medium keeps it alive through the calls below.
    PyObject* object = model->object();
    Ref is_pec = Ref::steal(PyObject_GetAttrString(object, "is_pec"));
    if (!is_pec) return nullptr;
    int metal = PyObject_IsTrue(is_pec.get());
    if (metal < 0) return nullptr;
    if (!metal) {
        metal = PyObject_IsInstance(object, sorvex.py_lossy_metal_medium);
        if (metal < 0) return nullptr;
    }
    Ref finder_kwargs = Ref::steal(Py_BuildValue("{ss}", "medium", metal ? "metal" : "dielectric"));
    if (!finder_kwargs) return nullptr;
    Ref finder = Ref::steal(PyObject_Call(sorvex.py_corner_finder_spec, sorvex.py_empty_tuple, finder_kwargs.get()));
    if (!finder) return nullptr;
    const double lower = spec.limits[0] * kMicronsPerUnit, upper = spec.limits[1] * kMicronsPerUnit;
    // A metal without a positive `min_steps` keeps the metal corner finder but is otherwise built
    // like a dielectric. For a 0.5 micron layer and 5 steps, `dl` is 2 * 0.5 / 5 = 0.2 and
    // `min_steps_along_axis` is 4.9.
    const bool stepped = metal && min_steps > 0;
    Ref refinement_kwargs =
        Ref::steal(stepped ? Py_BuildValue("{slsd}", "num_cells", 2L, "dl", 2 * (upper - lower) / double(min_steps))
                           : Py_BuildValue("{sl}", "num_cells", 2L));
    if (!refinement_kwargs) return nullptr;
    Ref refinement =
        Ref::steal(PyObject_Call(sorvex.py_grid_refinement, sorvex.py_empty_tuple, refinement_kwargs.get()));
    if (!refinement) return nullptr;
    Ref kwargs = Ref::steal(
        stepped ? Py_BuildValue("{sls(dd)sssdsOsOsO}", "axis", 2L, "bounds", lower, upper, "bounds_snapping", "bounds",
                                "min_steps_along_axis", double(min_steps) - 0.1, "corner_finder", finder.get(),
                                "corner_refinement", refinement.get(), "refinement_inside_sim_only", Py_False)
                : Py_BuildValue("{sls(dd)sssOsOsO}", "axis", 2L, "bounds", lower, upper, "bounds_snapping", "lower",
                                "corner_finder", finder.get(), "corner_refinement", refinement.get(),
                                "refinement_inside_sim_only", Py_False));
    if (!kwargs) return nullptr;
    return PyObject_Call(sorvex.py_layer_refinement_spec_from_layer_bounds, sorvex.py_empty_tuple, kwargs.get());
}

PyObject* sorvex_translated(PyObject* geometry, double x, double y, double z) {
    if (x == 0 && y == 0 && z == 0) return Py_NewRef(geometry);
    return PyObject_CallMethod(geometry, "translated", "ddd", x, y, z);
}

PyObject* sorvex_rotated(PyObject* geometry, int32_t axis, double angle) {
    // Full turns count as no rotation. Other angles reach the package in radians, 90 as 1.571.
    if (is_congruent(angle, 0.0, 360.0)) return Py_NewRef(geometry);
    return PyObject_CallMethod(geometry, "rotated", "di", angle / 180.0 * M_PI, int(axis));
}

PyObject* sorvex_scaled(PyObject* geometry, double x, double y, double z) {
    if (x == 1 && y == 1 && z == 1) return Py_NewRef(geometry);
    return PyObject_CallMethod(geometry, "scaled", "ddd", x, y, z);
}

}  // namespace rindle::py
