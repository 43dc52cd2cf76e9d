// The Python methods of Component that reach the 3D structures: build_mask and extrude.
#include <cmath>
#include <memory>
#include <vector>

#include "component/component.h"
#include "core/config.h"
#include "core/error_handler.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/geometry_types.h"
#include "python/types/structure3d_methods.h"
#include "python/types/technology_types.h"
#include "solids/component_extrusion.h"
#include "solids/mask_building.h"

namespace rindle::py {

namespace {

// A list of the objects make(i) returns for i below count; null with the error of a failed item.
template <class Make>
PyObject* new_list(size_t count, Make&& make) {
    // PyList_New leaves its slots null and PyList_SET_ITEM takes over the reference to each item,
    // so nothing is released in the loop. If make(i) fails, Ref drops the partly filled list
    // together with the items already stored; the remaining null slots do no harm on deallocation.
    Ref list = Ref::steal(PyList_New((Py_ssize_t)count));
    if (!list) return nullptr;
    for (size_t i = 0; i < count; i++) {
        PyObject* item = make(i);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
    }
    return list.release();
}

// Normalises both arguments before any geometry is computed: `mask_spec` becomes a MaskSpec value
// and `heal` a length in integer units. build_mask then yields the polygons, each of which is
// wrapped as a Python object.
PyObject* component_build_mask(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mask_spec", "heal", nullptr};
    PyObject* mask_object = nullptr;
    PyObject* heal_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:build_mask", (char**)keywords, &mask_object, &heal_object))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    MaskSpec mask;
    if (PyObject_TypeCheck(mask_object, &mask_spec_type)) {
        MaskSpec* source = checked_core<MaskSpec>(mask_object);
        if (!source) return nullptr;
        // The spec is copied, so the local `mask` is independent of the MaskSpec variable held by
        // the Python object.
        mask = *source;
    } else {
        // Anything that is not a MaskSpec is tried as a layer, with names looked up in the
        // component's technology. Whatever error that raises is replaced by one TypeError naming
        // both accepted kinds.
        const Layer layer = parse_layer(mask_object, component->technology.get(), "", true);
        if (PyErr_Occurred()) {
            PyErr_SetString(PyExc_TypeError, "Argument 'mask_spec' must be an instance of MaskSpec or layer.");
            return nullptr;
        }
        mask = MaskSpec(layer);
    }
    int64_t heal = 0;
    // Only the objects True and False act as switches here, by identity. Any other value is a
    // length, so heal=1 means one micron, not "on"; parse_extrusion_heal treats the integer 1
    // differently.
    if (heal_object == Py_True) {
        heal = config.tolerance;
    } else if (heal_object && heal_object != Py_False) {
        const double value = PyFloat_AsDouble(heal_object);
        // PyFloat_AsDouble signals failure with -1.0, which is also a valid number, so the error
        // state has to be checked too.
        if (value == -1.0 && PyErr_Occurred()) return nullptr;
        if (!length_to_units(value, "heal", false, heal)) return nullptr;
    }
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        MaskCache cache;
        std::vector<Polygon> polygons = build_mask(*component, mask, heal, cache, error);
        if (report_error_handler(error)) return nullptr;
        return new_list(polygons.size(), [&](size_t i) {
            // Each index is visited once, so the polygon can be moved out of the vector instead of
            // copied.
            return get_polygon_object(std::make_shared<Polygon>(std::move(polygons[i])));
        });
    });
}

// Decides by type whether `heal` is a length or a switch. A Python float is a length: 0.5 is half
// a micron and 1.0 is one micron. Any other object is tested for truth, so True and the integer 1
// both select config.tolerance, while None and 0 give no healing. An omitted argument also gives
// 0.
bool parse_extrusion_heal(PyObject* object, int64_t& heal) {
    heal = 0;
    if (!object) return true;
    if (PyFloat_Check(object)) return length_to_units(PyFloat_AS_DOUBLE(object), "heal", false, heal);
    const int truth = PyObject_IsTrue(object);
    // PyObject_IsTrue returns -1 when the object's own truth test raises; that exception is
    // replaced by this one.
    if (truth < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get truth value from 'heal'.");
        return false;
    }
    heal = truth ? config.tolerance : 0;
    return true;
}

// Converts the lengths to integer units and the classification to its constant, then extrudes. The
// extrusion specifications that were used go to the caller's list as a side result, and the
// structures are returned.
PyObject* component_extrude(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_extension",  "heal", "extrusion_tolerance", "classification",
                                     "used_extrusions", nullptr};
    double port_extension_um = 0, tolerance_um = 0;
    PyObject* heal_object = nullptr;
    const char* classification_name = "optical";
    PyObject* used_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|dOdsO:extrude", (char**)keywords, &port_extension_um, &heal_object,
                                     &tolerance_um, &classification_name, &used_object))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    int64_t heal = 0, port_extension = 0, tolerance = 0;
    if (!parse_extrusion_heal(heal_object, heal)) return nullptr;
    if (!length_to_units(port_extension_um, "port_extension", false, port_extension)) return nullptr;
    if (!length_to_units(tolerance_um, "extrusion_tolerance", false, tolerance)) return nullptr;
    // Zero is the default and stands for "use the configured tolerance", so extrude_component
    // receives a positive value as long as the configured one is positive.
    if (tolerance <= 0) tolerance = config.tolerance;
    // Left without a value because the two accepted branches set it and the last one returns. The
    // comparison is exact, so "Optical" raises ValueError.
    unsigned classification;
    if (std::string(classification_name) == "electrical") {
        classification = kClassificationElectrical;
    } else if (std::string(classification_name) == "optical") {
        classification = kClassificationOptical;
    } else {
        PyErr_SetString(PyExc_ValueError, "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::vector<std::shared_ptr<ExtrusionSpec>> used;
        std::vector<std::shared_ptr<Structure3D>> solids =
            extrude_component(*component, port_extension, heal, tolerance, classification, used, error);
        // Errors are reported before `used_object` is touched, so an extrusion that fails this way
        // leaves the caller's list unchanged.
        if (report_error_handler(error)) return nullptr;
        // Anything other than a list, such as None or a tuple, is ignored without an error. New
        // entries go after existing ones, so a list reused over several calls accumulates
        // specifications.
        if (used_object && PyList_Check(used_object)) {
            for (const std::shared_ptr<ExtrusionSpec>& spec : used) {
                Ref item = Ref::steal(get_extrusion_spec_object(spec));
                // PyList_Append adds a reference of its own and Ref releases ours. If it fails
                // midway, the specifications appended so far stay in the caller's list.
                if (!item || PyList_Append(used_object, item.get()) < 0) return nullptr;
            }
        }
        return new_list(solids.size(), [&](size_t i) { return get_structure3d_object(solids[i]); });
    });
}

// Both functions take keywords and so have three parameters; the cast through void (*)(void)
// stores them in the two-parameter PyCFunction field, and the METH_KEYWORDS flag makes Python call
// them with the right signature. The text before "--" is what Python exposes as the signature. It
// is written by hand, so a changed default or keyword must be changed there as well.
MethodRegistration component_extrusion_method_registration(
    &component_type,
    {
        PyMethodDef{"build_mask", (PyCFunction)(void (*)(void))component_build_mask, METH_VARARGS | METH_KEYWORDS,
                    "build_mask($self, mask_spec, heal=False)\n--\n\nPolygons of a mask of this component.\n\nArgs:\n"
                    "    mask_spec (MaskSpec | tuple[int, int] | str): Mask to evaluate, or a layer.\n"
                    "    heal (bool | float): Feature size (in μm) below which the mask is healed; True uses "
                    "the configured tolerance.\n\nReturns:\n    list[Polygon]: Polygons of the mask."},
        PyMethodDef{"extrude", (PyCFunction)(void (*)(void))component_extrude, METH_VARARGS | METH_KEYWORDS,
                    "extrude($self, port_extension=0, heal=False, extrusion_tolerance=0, "
                    "classification='optical', used_extrusions=None)\n--\n\nCreate 3D structures from this component "
                    "and the extrusion specifications of its technology.\n\nArgs:\n    port_extension (float): Length "
                    "by which "
                    "extended ports are lengthened outward.\n    heal (bool | float): Healing feature size "
                    "(a float, in μm) or the configured tolerance (True).\n    extrusion_tolerance (float): "
                    "Tolerance of angled extrusions; 0 uses the configured tolerance.\n    classification (str): "
                    "'optical' or 'electrical': selects the media.\n    used_extrusions (list | None): "
                    "When a list, the extrusion specifications used are appended to it.\n\nReturns:\n"
                    "    list[Extruded | ConstructiveSolid | Polyhedron]: The 3D structures."},
    });

}  // namespace

}  // namespace rindle::py
