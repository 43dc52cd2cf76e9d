/*
 * Declares the shared table of Python references and the function that fills it, which has to
 * succeed before the slots are relied on. A null slot is one that has not been fetched; py_trimesh
 * stays null after that pass, as it is left for later.
 */
#pragma once
// References to the simulation package's classes and functions, fetched once at import.
#include "python/support/python.h"

namespace rindle::py {

// The pointers are plain, so destroying the table releases nothing. Code that passes a slot to
// something that consumes a reference must take a new one first, as basic_technology does with
// Py_XNewRef.
struct SorvexObjects {
    // For calls without positional arguments, where the C API still wants a tuple.
    PyObject* py_empty_tuple = nullptr;
    PyObject* py_sorvex = nullptr;
    PyObject* py_trimesh = nullptr;  // imported on first use
    PyObject* py_deepcopy = nullptr;
    PyObject* py_mode_solver = nullptr;
    PyObject* py_web_error = nullptr;
    PyObject* py_http_get = nullptr;
    PyObject* py_logging = nullptr;
    PyObject* py_base_model = nullptr;
    PyObject* py_complex_poly_slab_base = nullptr;
    PyObject* py_box = nullptr;
    PyObject* py_cylinder = nullptr;
    PyObject* py_poly_slab = nullptr;
    PyObject* py_triangle_mesh = nullptr;
    PyObject* py_geometry_group = nullptr;
    PyObject* py_clip_operation = nullptr;
    PyObject* py_transformed = nullptr;
    PyObject* py_mesh_override_structure = nullptr;
    PyObject* py_grid_spec_auto = nullptr;
    PyObject* py_layer_refinement_spec_from_layer_bounds = nullptr;
    PyObject* py_corner_finder_spec = nullptr;
    PyObject* py_grid_refinement = nullptr;
    PyObject* py_mode_spec = nullptr;
    PyObject* py_mode_sort_spec = nullptr;
    PyObject* py_structure = nullptr;
    PyObject* py_simulation = nullptr;
    PyObject* py_mode_monitor = nullptr;
    PyObject* py_gaussian_overlap_monitor = nullptr;
    PyObject* py_mode_source = nullptr;
    PyObject* py_gaussian_beam = nullptr;
    PyObject* py_gaussian_pulse_from_frequency_range = nullptr;
    PyObject* py_medium = nullptr;
    // An instance, Medium() without arguments, shared by its users.
    PyObject* py_default_medium = nullptr;
    PyObject* py_lossy_metal_medium = nullptr;
    // Known to support the mapping protocol once the fetch has succeeded.
    PyObject* py_material_library = nullptr;
    PyObject* py_pec = nullptr;
    // The finished result of BoundarySpec.all_sides for a Periodic(), not a class.
    PyObject* py_periodic_boundary = nullptr;
    PyObject* py_axis_aligned_voltage_integral = nullptr;
    PyObject* py_axis_aligned_current_integral = nullptr;
    PyObject* py_custom_2d_voltage_integral = nullptr;
    PyObject* py_custom_2d_current_integral = nullptr;
    PyObject* py_impedance_calculator = nullptr;
};

extern SorvexObjects sorvex;

// Fetches everything above; false with the first failure's exception pending.
bool import_sorvex_objects();

}  // namespace rindle::py
