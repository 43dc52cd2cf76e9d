/*
 * Looks up the sorvex and trimesh modules, and the classes, functions and ready-made instances
 * that native code uses from Python, and stores them in one process-wide table. The import
 * function fills the table from top to bottom, because later lookups start from slots that earlier
 * ones filled, and it stops at the first failure. Small helpers move each new reference into its
 * slot, so the table owns what it holds, while objects needed only on the way are released by
 * their Ref.
 */
#include "python/sorvex_objects.h"

#include <initializer_list>

#include "python/python_ref.h"

namespace rindle::py {

SorvexObjects sorvex;

namespace {

// Takes over the new reference in `value`. A null leaves the slot as it was, and the exception
// that caused it stays pending for the caller. An old value is not released, so the slot should
// still be null.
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
    Ref current = Ref::borrow(owner);
    for (const char* name : names) {
        // The old object is still held while its attribute is fetched and is dropped only by the
        // assignment, so no owner disappears too early.
        current = Ref::steal(PyObject_GetAttrString(current.get(), name));
        if (!current) return nullptr;
    }
    // The caller receives the reference to the last attribute: {"config", "logging"} gives
    // sorvex.config.logging.
    return current.release();
}

}  // namespace

bool import_sorvex_objects() {
    SorvexObjects& s = sorvex;
    // Comes first because the calls without arguments further down pass this tuple to
    // PyObject_Call.
    if (!keep(s.empty_tuple, PyTuple_New(0))) return false;
    if (!keep(s.sorvex, PyImport_ImportModule("sorvex"))) return false;
    if (!keep(s.trimesh, PyImport_ImportModule("trimesh"))) return false;
    {
        Ref copy_module = Ref::steal(PyImport_ImportModule("copy"));
        if (!copy_module || !keep_attribute(s.deepcopy, copy_module.get(), "deepcopy")) return false;
    }
    {
        // Imported by its full dotted name, since a submodule becomes an attribute of its package
        // only once something has imported it.
        Ref mode = Ref::steal(PyImport_ImportModule("sorvex.plugins.mode"));
        if (!mode || !keep_attribute(s.ModeSolver, mode.get(), "ModeSolver")) return false;
    }
    {
        Ref web = Ref::steal(PyImport_ImportModule("sorvex.web"));
        if (!web || !keep_attribute(s.WebError, web.get(), "WebError") ||
            !keep_attribute(s.http_get, web.get(), "http_get"))
            return false;
    }
    if (!keep(s.logging, attribute_chain(s.sorvex, {"config", "logging"}))) return false;
    if (!keep(s.SorvexBaseModel, attribute_chain(s.sorvex, {"components", "base", "SorvexBaseModel"}))) return false;
    if (!keep(s.ComplexPolySlabBase,
              attribute_chain(s.sorvex, {"components", "geometry", "polyslab", "ComplexPolySlabBase"})))
        return false;
    // Pairs a slot's address with the attribute to store there, so one loop with one failure path
    // serves a whole group.
    struct Named {
        PyObject** slot;
        const char* name;
    };
    const Named classes[] = {
        {&s.Box, "Box"}, {&s.Cylinder, "Cylinder"}, {&s.PolySlab, "PolySlab"},
        {&s.TriangleMesh, "TriangleMesh"}, {&s.GeometryGroup, "GeometryGroup"},
        {&s.ClipOperation, "ClipOperation"}, {&s.Transformed, "Transformed"},
        {&s.MeshOverrideStructure, "MeshOverrideStructure"},
    };
    for (const auto& c : classes)
        if (!keep_attribute(*c.slot, s.sorvex, c.name)) return false;
    if (!keep(s.GridSpec_auto, attribute_chain(s.sorvex, {"GridSpec", "auto"}))) return false;
    if (!keep(s.LayerRefinementSpec_from_layer_bounds,
              attribute_chain(s.sorvex, {"LayerRefinementSpec", "from_layer_bounds"})))
        return false;
    const Named more[] = {
        {&s.CornerFinderSpec, "CornerFinderSpec"}, {&s.GridRefinement, "GridRefinement"},
        {&s.ModeSpec, "ModeSpec"}, {&s.ModeSortSpec, "ModeSortSpec"}, {&s.Structure, "Structure"},
        {&s.Simulation, "Simulation"}, {&s.ModeMonitor, "ModeMonitor"},
        {&s.GaussianOverlapMonitor, "GaussianOverlapMonitor"}, {&s.ModeSource, "ModeSource"},
        {&s.GaussianBeam, "GaussianBeam"},
    };
    for (const auto& c : more)
        if (!keep_attribute(*c.slot, s.sorvex, c.name)) return false;
    if (!keep(s.GaussianPulse_from_frequency_range,
              attribute_chain(s.sorvex, {"GaussianPulse", "from_frequency_range"})))
        return false;
    if (!keep_attribute(s.Medium, s.sorvex, "Medium")) return false;
    // Medium called without arguments; the class must already be in its slot.
    if (!keep(s.default_medium, PyObject_Call(s.Medium, s.empty_tuple, nullptr))) return false;
    if (!keep_attribute(s.LossyMetalMedium, s.sorvex, "LossyMetalMedium")) return false;
    if (!keep_attribute(s.material_library, s.sorvex, "material_library")) return false;
    // PyMapping_Check sets no exception of its own, so the error is raised here.
    if (!PyMapping_Check(s.material_library)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Object 'sorvex.material_library' does not support mapping interface. Default materials "
                        "will not be available.");
        return false;
    }
    if (!keep_attribute(s.PEC, s.sorvex, "PEC")) return false;
    {
        // Only the result of BoundarySpec.all_sides(Periodic()) is kept; the class, its instance
        // and the function are released at the end of the block.
        Ref periodic_class = Ref::steal(PyObject_GetAttrString(s.sorvex, "Periodic"));
        if (!periodic_class) return false;
        Ref periodic = Ref::steal(PyObject_Call(periodic_class.get(), s.empty_tuple, nullptr));
        if (!periodic) return false;
        Ref all_sides = Ref::steal(attribute_chain(s.sorvex, {"BoundarySpec", "all_sides"}));
        if (!all_sides) return false;
        if (!keep(s.periodic_boundary, PyObject_CallOneArg(all_sides.get(), periodic.get()))) return false;
    }
    const Named integrals[] = {
        {&s.AxisAlignedVoltageIntegral, "AxisAlignedVoltageIntegral"},
        {&s.AxisAlignedCurrentIntegral, "AxisAlignedCurrentIntegral"},
        {&s.Custom2DVoltageIntegral, "Custom2DVoltageIntegral"},
        {&s.Custom2DCurrentIntegral, "Custom2DCurrentIntegral"},
        {&s.ImpedanceCalculator, "ImpedanceCalculator"},
    };
    for (const auto& c : integrals)
        if (!keep_attribute(*c.slot, s.sorvex, c.name)) return false;
    return true;
}

}  // namespace rindle::py
