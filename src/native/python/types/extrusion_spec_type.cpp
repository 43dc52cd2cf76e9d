/*
 * Exposes ExtrusionSpec to Python as a wrapper around a shared native object. The constructor
 * checks the limits, resolves the mask, the media and the reference height, and attaches the
 * finished object last, so a rejected argument attaches nothing. Later calls reach that object
 * through checked_core, or through held_core where a conversion may run Python code while the
 * specification is in use. Setters likewise parse into locals and assign at the end, which leaves
 * the old value in place on failure. Lengths are microns on the Python side and integer units
 * inside. A registration object at the end hands the type and its setup function to the registry.
 */
#include "python/support/python.h"

#include <cstring>

#include "core/deep_copy_map.h"
#include "python/adapters/medium_convert.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/technology_types.h"

namespace rindle::py {

// Holds just the object header until setup_extrusion_spec_type fills the slots. It has external
// linkage because extrusion_spec_extrude.cpp attaches a method to it.
PyTypeObject extrusion_spec_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_extrusion_spec_object(const std::shared_ptr<ExtrusionSpec>& spec) {
    return get_wrapper(&extrusion_spec_type, spec);
}

namespace {

const char* const kReferenceError =
    "Argument 'reference' must be a coordinate value or one of 'top', 'middle', or 'bottom'.";

// Two lengths in um as internal units (no order test).
bool parse_limits(PyObject* value, int64_t& lower, int64_t& upper) {
    // The vector is returned by value, so failure shows only as a pending exception.
    const Vector2d limits = parse_vector2d(value, "limits", true);
    if (PyErr_Occurred()) return false;
    // lower may already be written when upper fails, so callers must use the two values only after
    // true.
    return length_to_units(limits.x(), "limits", false, lower) && length_to_units(limits.y(), "limits", false, upper);
}

// A plane name ("bottom", "middle", "top") or a height in um, under the given limits.
bool parse_reference(PyObject* value, int64_t lower, int64_t upper, int64_t& reference) {
    // Strings are handled first because PyFloat_AsDouble would refuse them. A name is turned into
    // a height at once: with limits 0 and 400 in internal units, "bottom" gives 0 and "top" gives
    // 400. The match is exact, so "Top" raises ValueError.
    if (PyUnicode_Check(value)) {
        const char* text = PyUnicode_AsUTF8(value);
        if (!text) return false;
        if (std::strcmp(text, "bottom") == 0) {
            reference = lower;
        } else if (std::strcmp(text, "middle") == 0) {
            reference = ExtrusionSpec::middle_of(lower, upper);
        } else if (std::strcmp(text, "top") == 0) {
            reference = upper;
        } else {
            PyErr_SetString(PyExc_ValueError, kReferenceError);
            return false;
        }
        return true;
    }
    const double height = PyFloat_AsDouble(value);
    // -1.0 is a valid height, so the pending exception decides whether the conversion failed.
    if (height == -1.0 && PyErr_Occurred()) return false;
    // The height is not compared with the limits here.
    return length_to_units(height, "reference", false, reference);
}

// The mask of a MaskSpec object, shared; RuntimeError for an object never initialised.
std::shared_ptr<MaskSpec> shared_mask(PyObject* object) {
    // Both callers have already tested that the object is a MaskSpec; this adds the test that it
    // holds a core, and returns null with the exception set if not.
    if (!checked_core<MaskSpec>(object)) return nullptr;
    return core_of<MaskSpec>(object);
}

// Order matters inside: the limits come first because a named reference is resolved from them, and
// attach_core comes last so that an error in an earlier argument leaves self unchanged.
int extrusion_spec_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mask_spec", "medium", "limits", "sidewall_angle", "reference", nullptr};
    PyObject* mask_object = nullptr;
    PyObject* medium_object = nullptr;
    PyObject* limits_object = nullptr;
    double sidewall_angle = 0.0;
    PyObject* reference_object = nullptr;
    // The "d" format lets nan and infinity through, so the angle is checked separately.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|dO:ExtrusionSpec", (char**)keywords, &mask_object,
                                     &medium_object, &limits_object, &sidewall_angle, &reference_object) ||
        !finite_argument(sidewall_angle, "sidewall_angle"))
        return -1;
    return call_native_status([&]() -> int {
        int64_t lower = 0, upper = 0;
        if (!parse_limits(limits_object, lower, upper)) return -1;
        // Compared after conversion to integer units. (1, 0) and (0, 0) are refused, and so are
        // two different lengths that land on the same unit.
        if (lower >= upper) {
            PyErr_SetString(PyExc_ValueError,
                            "Inconsistent extrusion limits: 'limits[0]' must be less than 'limits[1]'.");
            return -1;
        }
        // None makes a new default MaskSpec. A given MaskSpec is shared and not copied, so a later
        // change to that object shows in this specification too.
        std::shared_ptr<MaskSpec> mask;
        if (mask_object == Py_None) {
            mask = std::make_shared<MaskSpec>();
        } else if (PyObject_TypeCheck(mask_object, &mask_spec_type)) {
            mask = shared_mask(mask_object);
            if (!mask) return -1;
        } else {
            PyErr_SetString(PyExc_TypeError, "Argument 'mask_spec' must be an instance of MaskSpec.");
            return -1;
        }
        // Returned by value as well, so the exception state is the test for failure.
        MediumPair media = parse_medium_pair(medium_object, "medium", true);
        if (PyErr_Occurred()) return -1;
        // The upper limit is the default, which matches the documented reference 'top'. It is
        // already in internal units and needs no parsing.
        int64_t reference = upper;
        if (reference_object && !parse_reference(reference_object, lower, upper, reference)) return -1;
        attach_core(self, std::make_shared<ExtrusionSpec>(std::move(media), lower, upper, sidewall_angle, reference,
                                                          std::move(mask)));
        return 0;
    });
}

// Common body of copy, __copy__ and __deepcopy__. The shallow form uses the copy constructor, so
// both specifications point to the same mask; the deep form goes through deep_copy_extrusion_spec,
// which receives a map that lives for this one call.
PyObject* extrusion_spec_copy_with(PyObject* self, bool deep) {
    if (!checked_core<ExtrusionSpec>(self)) return nullptr;
    const auto& spec = core_of<ExtrusionSpec>(self);
    return call_native([&]() -> PyObject* {
        if (!deep) return get_extrusion_spec_object(std::make_shared<ExtrusionSpec>(*spec));
        DeepCopyMap map;
        return get_extrusion_spec_object(deep_copy_extrusion_spec(spec, map));
    });
}

PyObject* extrusion_spec_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", nullptr};
    int deep = 0;
    // The "p" format takes the truth value of whatever object is passed, so deep=1 works like
    // deep=True.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:copy", (char**)keywords, &deep)) return nullptr;
    return extrusion_spec_copy_with(self, deep != 0);
}

PyObject* extrusion_spec_shallow_copy(PyObject* self, PyObject*) { return extrusion_spec_copy_with(self, false); }

// The memo argument is accepted because the copy module passes it, but it is not used.
PyObject* extrusion_spec_deepcopy(PyObject* self, PyObject*, PyObject*) { return extrusion_spec_copy_with(self, true); }

// Returns the medium for one classification, while the medium property hands out the pair. The
// name is not checked here; it is left to medium_for_classification.
PyObject* extrusion_spec_get_medium(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"classification", nullptr};
    const char* classification = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:get_medium", (char**)keywords, &classification)) return nullptr;
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    if (!spec) return nullptr;
    return medium_for_classification(spec->media, classification);
}

PyObject* extrusion_spec_mask_layers(PyObject* self, PyObject*) {
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    // Dereferenced without a null test: the constructor and the mask_spec setter both store a
    // non-null mask, and new code that assigns the field must keep to that.
    return spec ? mask_layers_to_set(*spec->mask_spec) : nullptr;
}

PyObject* extrusion_spec_get_mask_spec(PyObject* self, void*) {
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    return spec ? get_mask_spec_object(spec->mask_spec) : nullptr;
}

// Takes a MaskSpec, which is then shared with the caller's object, or a layer, which is wrapped in
// a new MaskSpec of its own. The type test has to come first, since what fails it is parsed as a
// layer.
int extrusion_spec_set_mask_spec(PyObject* self, PyObject* value, void*) {
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "mask_spec")) return -1;
    if (PyObject_TypeCheck(value, &mask_spec_type)) {
        std::shared_ptr<MaskSpec> mask = shared_mask(value);
        if (!mask) return -1;
        spec->mask_spec = std::move(mask);
        return 0;
    }
    // A specification has no technology at hand, so the layer is parsed with a null one.
    const Layer layer = parse_layer_with_technology(value, nullptr, "mask_spec", true);
    if (PyErr_Occurred()) {
        // The layer parser's error is replaced, because this attribute also accepts a MaskSpec and
        // the message has to name both choices.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'mask_spec' must be either a layer tuple or an instance of MaskSpec.");
        return -1;
    }
    // Creating the mask can throw, so it runs inside the wrapper; the old mask is replaced only
    // once the new one exists.
    return call_native_status([&]() -> int {
        spec->mask_spec = std::make_shared<MaskSpec>(layer);
        return 0;
    });
}

PyObject* extrusion_spec_get_media(PyObject* self, void*) {
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    return spec ? medium_pair_to_object(spec->media) : nullptr;
}

int extrusion_spec_set_media(PyObject* self, PyObject* value, void*) {
    // (Held: the media's conversion and its warnings may run Python code.)
    const std::shared_ptr<ExtrusionSpec> spec = held_core<ExtrusionSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "medium")) return -1;
    return call_native_status([&]() -> int {
        // The new media are complete before the assignment, so a value that fails to convert
        // leaves the old pair in use.
        MediumPair media = parse_medium_pair(value, "medium", true);
        if (PyErr_Occurred()) return -1;
        spec->media = std::move(media);
        return 0;
    });
}

PyObject* extrusion_spec_get_limits(PyObject* self, void*) {
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    if (!spec) return nullptr;
    // The array is built from converted copies, so editing its elements does not reach the stored
    // integer limits; a new pair has to be assigned.
    return vector2d_to_array(
        Vector2d{(double)spec->limits[0] * kMicronsPerUnit, (double)spec->limits[1] * kMicronsPerUnit});
}

// Hands both limits to the specification in one call of its own set_limits, where other setters
// assign a field directly. Nothing is passed on unless both numbers were converted.
int extrusion_spec_set_limits(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<ExtrusionSpec> spec = held_core<ExtrusionSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "limits")) return -1;
    int64_t lower = 0, upper = 0;
    if (!parse_limits(value, lower, upper)) return -1;
    spec->set_limits(lower, upper);
    return 0;
}

PyObject* extrusion_spec_get_sidewall_angle(PyObject* self, void*) {
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    return spec ? PyFloat_FromDouble(spec->sidewall_angle) : nullptr;
}

int extrusion_spec_set_sidewall_angle(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<ExtrusionSpec> spec = held_core<ExtrusionSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "sidewall_angle")) return -1;
    const double angle = PyFloat_AsDouble(value);
    // An angle of -1.0 is legal, so it counts as an error only with an exception pending. The
    // finite test keeps nan and infinity out, as in the constructor.
    if ((angle == -1.0 && PyErr_Occurred()) || !finite_argument(angle, "sidewall_angle")) return -1;
    spec->sidewall_angle = angle;
    return 0;
}

// The result has two types: a str when reference_plane() reports one of the three named planes,
// and otherwise a float height. Python code that reads the attribute has to expect both, and
// either form can be assigned back.
PyObject* extrusion_spec_get_reference(PyObject* self, void*) {
    ExtrusionSpec* spec = checked_core<ExtrusionSpec>(self);
    if (!spec) return nullptr;
    switch (spec->reference_plane()) {
        case kReferenceBottom: return PyUnicode_FromString("bottom");
        case kReferenceTop: return PyUnicode_FromString("top");
        case kReferenceMiddle: return PyUnicode_FromString("middle");
        default: return PyFloat_FromDouble(from_internal(spec->reference));
    }
}

int extrusion_spec_set_reference(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<ExtrusionSpec> spec = held_core<ExtrusionSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "reference")) return -1;
    int64_t reference = 0;
    // A plane name is resolved against the limits held at this moment, and what gets stored is the
    // resulting height, not the name.
    if (!parse_reference(value, spec->limits[0], spec->limits[1], reference)) return -1;
    spec->reference = reference;
    return 0;
}

// extrude is not in this table; extrusion_spec_extrude.cpp registers it separately. Entries with
// keywords go through the void (*)(void) cast because their functions take three parameters
// instead of two.
PyMethodDef extrusion_spec_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))extrusion_spec_copy, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\nCreate a copy of this extrusion specification.\n\nArgs:\n    deep: Copy the "
     "mask specification too; otherwise the copy shares it.\n\nReturns:\n    New copy of this ExtrusionSpec."},
    {"__copy__", (PyCFunction)extrusion_spec_shallow_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))extrusion_spec_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"get_medium", (PyCFunction)(void (*)(void))extrusion_spec_get_medium, METH_VARARGS | METH_KEYWORDS,
     "get_medium($self, classification)\n--\n\nMedium of the extruded structures.\n\nArgs:\n    classification: "
     "'optical' or 'electrical'.\n\nReturns:\n    The medium object for that classification."},
    {"mask_layers", (PyCFunction)extrusion_spec_mask_layers, METH_NOARGS,
     "mask_layers($self)\n--\n\nLayers used in the mask specification.\n\nReturns:\n    set[tuple[int, int]]: Set of "
     "(layer, datatype) "
     "tuples."},
    {nullptr, nullptr, 0, nullptr},
};

// The "medium" attribute is served by the media functions, since it covers both classifications.
// The strings are the help texts seen from Python, and the null entry ends the table.
PyGetSetDef extrusion_spec_getset[] = {
    RINDLE_BASE_GETSETS(ExtrusionSpec),
    {"mask_spec", extrusion_spec_get_mask_spec, extrusion_spec_set_mask_spec,
     "MaskSpec: Mask specification of the extruded geometry.", nullptr},
    {"medium", extrusion_spec_get_media, extrusion_spec_set_media,
     "Medium | dict: Medium of the extruded structures, or a dictionary of media by classification ('optical' "
     "and 'electrical').",
     nullptr},
    {"limits", extrusion_spec_get_limits, extrusion_spec_set_limits, "ndarray: Lower and upper extrusion limits.",
     nullptr},
    {"sidewall_angle", extrusion_spec_get_sidewall_angle, extrusion_spec_set_sidewall_angle,
     "float: Sidewall angle (in degrees) from the vertical.", nullptr},
    {"reference", extrusion_spec_get_reference, extrusion_spec_set_reference,
     "str | float: Reference plane of the sidewall angle: 'top', 'middle', 'bottom' or a height.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Sets the slots particular to this type after init_wrapper_type has been given its name and doc
// string. The two tables are kept by pointer, so they have to stay at namespace scope.
void setup_extrusion_spec_type(PyTypeObject& type) {
    init_wrapper_type<ExtrusionSpec>(
        type, "tessarindle.ExtrusionSpec",
        "ExtrusionSpec(mask_spec, medium, limits, sidewall_angle=0, reference='top')\n--\n\n"
        "Extrusion specification.\n\nArgs:\n    mask_spec (MaskSpec): Mask specification of the extruded geometry "
        "(None for "
        "the component bounds).\n    medium: Medium of the extruded structures, or a dictionary with 'optical' "
        "and 'electrical' media.\n    limits (ArrayLike): Lower and upper extrusion limits.\n    sidewall_angle "
        "(float): Sidewall "
        "angle (in degrees) from the vertical; positive angles widen the structures below the reference plane.\n"
        "    reference (str | float): Plane at which the cross-section equals the mask: 'top', 'middle', 'bottom' or a "
        "height.");
    type.tp_init = extrusion_spec_init;
    type.tp_methods = extrusion_spec_methods;
    type.tp_getset = extrusion_spec_getset;
    type.tp_richcompare = wrapper_richcompare<ExtrusionSpec>;
}

// Registers the type while the module is being loaded, through its constructor. It needs the
// address of the type and of the setup function, not a finished type.
TypeRegistration<ExtrusionSpec> extrusion_spec_registration({.order = 5,
                                                             .attribute = "ExtrusionSpec",
                                                             .type = &extrusion_spec_type,
                                                             .setup = setup_extrusion_spec_type,
                                                             .kind = ObjectKind::ExtrusionSpec});

}  // namespace

}  // namespace rindle::py
