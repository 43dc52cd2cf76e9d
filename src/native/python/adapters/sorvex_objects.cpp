/*
 * Fills the global table of package objects that other code reads through the header. The public
 * function runs the fetch, which walks the package in a fixed order and stops at the first lookup
 * that fails. On failure the pending exception passes through a second step, which may replace it
 * with one saying which package was found and what it lacks. The empty tuple and the package
 * itself come first, because later steps look things up on the one and make calls with the other.
 */
#include "python/adapters/sorvex_objects.h"

#include <initializer_list>

#include "python/support/python_ref.h"

namespace rindle::py {

// The one definition behind the header's extern. After a failed first fetch the slots before the
// failing step are set and the later ones are still null.
SorvexObjects sorvex;

namespace {

// Takes ownership of a new reference. A null value means the call that made it failed, and its
// exception stays pending for the caller. The slot is written without a decref, which suits a slot
// that is still null.
bool keep(PyObject*& slot, PyObject* value) {
    if (!value) return false;
    slot = value;
    return true;
}

bool keep_attribute(PyObject*& slot, PyObject* owner, const char* name) {
    return keep(slot, PyObject_GetAttrString(owner, name));
}

// owner.a.b... without keeping the intermediate objects.
PyObject* attribute_chain(PyObject* owner, std::initializer_list<const char*> names) {
    // Starting from the owner lets the loop treat each name alike: {"GridSpec", "auto"} on the
    // package fetches GridSpec first, then auto from it.
    Ref current = Ref::borrow(owner);
    for (const char* name : names) {
        // The lookup finishes before the assignment lets go of the previous object, so the owner
        // is still alive while it is being read.
        current = Ref::steal(PyObject_GetAttrString(current.get(), name));
        if (!current) return nullptr;
    }
    return current.release();
}

// What an ImportError or AttributeError says is missing ("sorvex.plugins", "sorvex.Box"), or null.
PyObject* missing_name(PyObject* error) {
    // The attribute can be missing, or None when the exception was raised without it. Both cases
    // give null, with the lookup's own error cleared.
    Ref name = Ref::steal(PyObject_GetAttrString(error, "name"));
    if (!name || !PyUnicode_Check(name.get())) {
        PyErr_Clear();
        return nullptr;
    }
    // For a module that is not found, the import system already stores the full dotted path in
    // name, so no owner has to be added.
    if (!PyObject_IsInstance(error, PyExc_AttributeError)) return name.release();
    // The object on which the lookup failed. A module or class has a __name__, so a missing auto
    // on the class GridSpec gives "GridSpec.auto"; an owner without one leaves the bare attribute
    // name.
    Ref owner = Ref::steal(PyObject_GetAttrString(error, "obj"));
    Ref owner_name = Ref::steal(owner ? PyObject_GetAttrString(owner.get(), "__name__") : nullptr);
    if (!owner_name || !PyUnicode_Check(owner_name.get())) {
        PyErr_Clear();
        return name.release();
    }
    return PyUnicode_FromFormat("%U.%U", owner_name.get(), name.get());
}

// An installed sorvex that lacks a module or attribute: the same exception type, naming the
// package found (its file) and what it lacks, with the original as its cause.
void name_incomplete_sorvex() {
    // With py_sorvex null the package itself could not be imported, so there is no location to
    // report and the exception stays as it is. So does one of another type, such as the
    // RuntimeError about the material library.
    if (!sorvex.py_sorvex ||
        !(PyErr_ExceptionMatches(PyExc_ImportError) || PyErr_ExceptionMatches(PyExc_AttributeError)))
        return;
    PyObject *type, *value, *traceback;
    // Fetching clears the error indicator, so the Python calls below run with nothing pending.
    // Normalizing makes value a real instance, whose name and obj can then be read.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    Ref kind = Ref::steal(type), cause = Ref::steal(value), trace = Ref::steal(traceback);
    Ref missing = Ref::steal(cause ? missing_name(cause.get()) : nullptr);
    // Some modules, namespace packages for instance, have no __file__; the message then shows
    // None.
    Ref location = Ref::steal(PyObject_GetAttrString(sorvex.py_sorvex, "__file__"));
    if (!location) PyErr_Clear();
    Ref original = Ref::steal(cause ? PyObject_Str(cause.get()) : nullptr);
    // Without a name or a text there is nothing better to say, so the original goes back.
    // PyErr_Restore takes over all three references, hence the releases.
    if (!missing || !original) {
        PyErr_Clear();
        PyErr_Restore(kind.release(), cause.release(), trace.release());
        return;
    }
    // Raised with the original's own type, so an except clause that matched the original still
    // matches.
    PyErr_Format(kind.get(),
                 "The 'sorvex' package found at %R lacks %R, which tessarindle needs (%U). Install a complete "
                 "'sorvex', or remove this one so that the bundled stand-in is used.",
                 location ? location.get() : Py_None, missing.get(), original.get());
    // A cause can only be set on an instance, so the new exception is fetched, normalized and put
    // back. PyException_SetCause steals the reference to the cause.
    PyObject *new_type, *new_value, *new_traceback;
    PyErr_Fetch(&new_type, &new_value, &new_traceback);
    PyErr_NormalizeException(&new_type, &new_value, &new_traceback);
    if (new_value) PyException_SetCause(new_value, cause.release());
    PyErr_Restore(new_type, new_value, new_traceback);
}

// Declared ahead because the public function comes before the definition; both unnamed namespaces
// are the same one within this source file.
bool fetch_sorvex_objects();

}  // namespace

bool import_sorvex_objects() {
    if (fetch_sorvex_objects()) return true;
    name_incomplete_sorvex();
    return false;
}

namespace {

bool fetch_sorvex_objects() {
    SorvexObjects& s = sorvex;
    // PyObject_Call requires a tuple even when there are no arguments, and the calls to Medium and
    // Periodic below pass this one.
    if (!keep(s.py_empty_tuple, PyTuple_New(0))) return false;
    if (!keep(s.py_sorvex, PyImport_ImportModule("sorvex"))) return false;
    {
        Ref copy_module = Ref::steal(PyImport_ImportModule("copy"));
        if (!copy_module || !keep_attribute(s.py_deepcopy, copy_module.get(), "deepcopy")) return false;
    }
    {
        // Imported by full name, since importing a package does not by itself load its submodules.
        Ref mode = Ref::steal(PyImport_ImportModule("sorvex.plugins.mode"));
        if (!mode || !keep_attribute(s.py_mode_solver, mode.get(), "ModeSolver")) return false;
    }
    {
        Ref web = Ref::steal(PyImport_ImportModule("sorvex.web"));
        if (!web || !keep_attribute(s.py_web_error, web.get(), "WebError") ||
            !keep_attribute(s.py_http_get, web.get(), "http_get"))
            return false;
    }
    if (!keep(s.py_logging, attribute_chain(s.py_sorvex, {"config", "logging"}))) return false;
    // Reached through attributes, not imports, so this relies on the package having loaded its
    // components modules itself.
    if (!keep(s.py_base_model, attribute_chain(s.py_sorvex, {"components", "base", "SorvexBaseModel"}))) return false;
    if (!keep(s.py_complex_poly_slab_base,
              attribute_chain(s.py_sorvex, {"components", "geometry", "polyslab", "ComplexPolySlabBase"})))
        return false;
    // Holds the address of a table slot, so that a loop can write straight into the global table.
    struct Named {
        PyObject** slot;
        const char* name;
    };
    const Named classes[] = {
        {&s.py_box, "Box"},
        {&s.py_cylinder, "Cylinder"},
        {&s.py_poly_slab, "PolySlab"},
        {&s.py_triangle_mesh, "TriangleMesh"},
        {&s.py_geometry_group, "GeometryGroup"},
        {&s.py_clip_operation, "ClipOperation"},
        {&s.py_transformed, "Transformed"},
        {&s.py_mesh_override_structure, "MeshOverrideStructure"},
    };
    for (const auto& c : classes)
        if (!keep_attribute(*c.slot, s.py_sorvex, c.name)) return false;
    if (!keep(s.py_grid_spec_auto, attribute_chain(s.py_sorvex, {"GridSpec", "auto"}))) return false;
    if (!keep(s.py_layer_refinement_spec_from_layer_bounds,
              attribute_chain(s.py_sorvex, {"LayerRefinementSpec", "from_layer_bounds"})))
        return false;
    const Named more[] = {
        {&s.py_corner_finder_spec, "CornerFinderSpec"},
        {&s.py_grid_refinement, "GridRefinement"},
        {&s.py_mode_spec, "ModeSpec"},
        {&s.py_mode_sort_spec, "ModeSortSpec"},
        {&s.py_structure, "Structure"},
        {&s.py_simulation, "Simulation"},
        {&s.py_mode_monitor, "ModeMonitor"},
        {&s.py_gaussian_overlap_monitor, "GaussianOverlapMonitor"},
        {&s.py_mode_source, "ModeSource"},
        {&s.py_gaussian_beam, "GaussianBeam"},
    };
    for (const auto& c : more)
        if (!keep_attribute(*c.slot, s.py_sorvex, c.name)) return false;
    if (!keep(s.py_gaussian_pulse_from_frequency_range,
              attribute_chain(s.py_sorvex, {"GaussianPulse", "from_frequency_range"})))
        return false;
    if (!keep_attribute(s.py_medium, s.py_sorvex, "Medium")) return false;
    if (!keep(s.py_default_medium, PyObject_Call(s.py_medium, s.py_empty_tuple, nullptr))) return false;
    if (!keep_attribute(s.py_lossy_metal_medium, s.py_sorvex, "LossyMetalMedium")) return false;
    if (!keep_attribute(s.py_material_library, s.py_sorvex, "material_library")) return false;
    // Materials are looked up by key, so an object without the mapping protocol is refused here
    // and not at the first lookup.
    if (!PyMapping_Check(s.py_material_library)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Object 'sorvex.material_library' does not support mapping interface. Default materials "
                        "will not be available.");
        return false;
    }
    if (!keep_attribute(s.py_pec, s.py_sorvex, "PEC")) return false;
    {
        // Only the boundary built from a Periodic() instance is kept; the class, the instance and
        // the all_sides function are released at the end of the block.
        Ref periodic_class = Ref::steal(PyObject_GetAttrString(s.py_sorvex, "Periodic"));
        if (!periodic_class) return false;
        Ref periodic = Ref::steal(PyObject_Call(periodic_class.get(), s.py_empty_tuple, nullptr));
        if (!periodic) return false;
        Ref all_sides = Ref::steal(attribute_chain(s.py_sorvex, {"BoundarySpec", "all_sides"}));
        if (!all_sides) return false;
        if (!keep(s.py_periodic_boundary, PyObject_CallOneArg(all_sides.get(), periodic.get()))) return false;
    }
    const Named integrals[] = {
        {&s.py_axis_aligned_voltage_integral, "AxisAlignedVoltageIntegral"},
        {&s.py_axis_aligned_current_integral, "AxisAlignedCurrentIntegral"},
        {&s.py_custom_2d_voltage_integral, "Custom2DVoltageIntegral"},
        {&s.py_custom_2d_current_integral, "Custom2DCurrentIntegral"},
        {&s.py_impedance_calculator, "ImpedanceCalculator"},
    };
    for (const auto& c : integrals)
        if (!keep_attribute(*c.slot, s.py_sorvex, c.name)) return false;
    return true;
}

}  // namespace

}  // namespace rindle::py
