/*
 * Exposes the core Label to Python as a wrapper type with a constructor, properties, in-place
 * transformations and copies. Each callback first fetches the core label from the Python object
 * and gives up if there is none, then parses the Python values and applies them. The origin is
 * held in integer units and shown to Python in microns. The transformation methods share
 * modify_label, which returns the same Python object so that calls can be chained. The tables and
 * setup_label_type at the end tie the callbacks to the type.
 */
#include "python/support/python.h"

#include <cstring>

#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/geometry_types.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

// Only the object head is set here; setup_label_type fills in the rest, so the type is not usable
// before that has run.
PyTypeObject label_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_label_object(const std::shared_ptr<Label>& label) { return get_wrapper(&label_type, label); }

namespace {

const char* const kAnchorError = "Argument 'anchor' must be one of 'NW', 'N', 'NE', 'W', 'O', 'E', 'SW', 'S', 'SE'.";

// Leaves a ValueError set when the name is unknown, so the constructor and the anchor setter only
// have to return their failure value.
bool anchor_from_text(const char* text, LabelAnchor& anchor) {
    if (!parse_label_anchor(text, anchor)) {
        PyErr_SetString(PyExc_ValueError, kAnchorError);
        return false;
    }
    return true;
}

// Python calls a setter with a null value for a statement such as "del label.text". Returns true,
// with TypeError set, in that case, so a setter must ask this before it touches the value.
bool refuse_deletion(PyObject* value, const char* name) {
    if (value) return false;
    PyErr_Format(PyExc_TypeError, "Attribute '%s' cannot be deleted.", name);
    return true;
}

// A label's text as str_name takes a cell's name (bytes that are not UTF-8 stand as lone
// surrogates), so that a text read from a layout file goes back to it as the same bytes.
int label_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The keywords, the letters after "|" in the format and the output pointers must stay in the
    // same order. All six arguments are optional: U takes a str object, O any object, s a UTF-8 C
    // string, d a double and p the truth value of any object. An omitted argument leaves its
    // variable as initialised here.
    static const char* keywords[] = {"text", "origin", "anchor", "rotation", "scaling", "x_reflection", nullptr};
    PyObject* text_object = nullptr;
    PyObject* origin_object = nullptr;
    const char* anchor_text = nullptr;
    double rotation = 0.0, scaling = 1.0;
    int x_reflection = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|UOsddp:Label", (char**)keywords, &text_object, &origin_object,
                                     &anchor_text, &rotation, &scaling, &x_reflection))
        return -1;
    std::string text;
    if (text_object && !str_name(text_object, text)) return -1;
    // Refused as a C string argument refuses it: layout files end texts there.
    if (text.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return -1;
    }
    Vector2i origin{};
    // An omitted origin arrives as a null object, with the vector already zeroed. The two
    // finite_argument checks apply to the defaults as well as to given numbers.
    if (!parse_point_units(origin_object, "origin", origin) || !finite_argument(rotation, "rotation") ||
        !finite_argument(scaling, "scaling"))
        return -1;
    LabelAnchor anchor = LabelAnchor::NW;
    if (anchor_text && !anchor_from_text(anchor_text, anchor)) return -1;
    // attach_core is reached only after every argument has been parsed, so an __init__ that fails
    // on an argument attaches nothing to the object.
    return call_native_status([&]() -> int {
        attach_core(self,
                    std::make_shared<Label>(std::move(text), origin, anchor, rotation, scaling, x_reflection != 0));
        return 0;
    });
}

PyObject* label_get_text(PyObject* self, void*) {
    Label* label = checked_core<Label>(self);
    if (!label) return nullptr;
    return name_to_str(label->text);
}

// Differs from the constructor on an embedded NUL: the constructor raises ValueError, while this
// setter cuts the text there. A three-character value of "A", NUL, "B" has a strlen of 1 and is
// stored as "A". The work is done on a local string and swapped in last, so a failed conversion
// leaves the old text in place.
int label_set_text(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Label> label = held_core<Label>(self);
    if (!label || refuse_deletion(value, "text")) return -1;
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'text' must be a string.");
        return -1;
    }
    std::string text;
    if (!str_name(value, text)) return -1;
    // Up to a NUL, where layout files end texts.
    text.resize(std::strlen(text.c_str()));
    label->text.swap(text);
    return 0;
}

PyObject* label_get_origin(PyObject* self, void*) {
    Label* label = checked_core<Label>(self);
    if (!label) return nullptr;
    return vector2d_to_array(to_microns(label->origin));
}

int label_set_origin(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Label> label = held_core<Label>(self);
    if (!label) return -1;
    // The vector comes back by value, so a parse error shows only through PyErr_Occurred, which
    // has to be asked before the result is converted to units.
    const Vector2d origin = parse_vector2d(value, "origin", true);
    if (PyErr_Occurred() || !point_to_units(origin, "origin", label->origin)) return -1;
    return 0;
}

PyObject* label_get_anchor(PyObject* self, void*) {
    Label* label = checked_core<Label>(self);
    return label ? PyUnicode_FromString(label_anchor_name(label->anchor)) : nullptr;
}

int label_set_anchor(PyObject* self, PyObject* value, void*) {
    Label* label = checked_core<Label>(self);
    if (!label || refuse_deletion(value, "anchor")) return -1;
    // A value that is not a str gets the same ValueError as an unknown name, listing the accepted
    // anchors, whereas the text setter raises TypeError.
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_ValueError, kAnchorError);
        return -1;
    }
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    // Parsed into a local first, so an unknown name leaves the label's anchor unchanged.
    LabelAnchor anchor;
    if (!anchor_from_text(text, anchor)) return -1;
    label->anchor = anchor;
    return 0;
}

// Serves two properties. The closure pointer given in label_getset selects the field: null reads
// rotation, non-null reads scaling. label_set_real uses the same convention.
PyObject* label_get_real(PyObject* self, void* closure) {
    Label* label = checked_core<Label>(self);
    if (!label) return nullptr;
    return PyFloat_FromDouble(closure ? label->scaling : label->rotation);
}

int label_set_real(PyObject* self, PyObject* value, void* closure) {
    // Holds a shared_ptr rather than a raw pointer because PyFloat_AsDouble can run a __float__
    // method written in Python; the label stays alive until the write below, whatever that code
    // does.
    const std::shared_ptr<Label> label = held_core<Label>(self);
    if (!label || refuse_deletion(value, closure ? "scaling" : "rotation")) return -1;
    const double number = PyFloat_AsDouble(value);
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid value, so the error flag
    // decides. Setting rotation to -1 passes the first test because no error is set, and is then
    // stored once finite_argument accepts it.
    if ((number == -1.0 && PyErr_Occurred()) || !finite_argument(number, closure ? "scaling" : "rotation")) return -1;
    (closure ? label->scaling : label->rotation) = number;
    return 0;
}

PyObject* label_get_x_reflection(PyObject* self, void*) {
    Label* label = checked_core<Label>(self);
    if (!label) return nullptr;
    return PyBool_FromLong(label->x_reflection);
}

int label_set_x_reflection(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Label> label = held_core<Label>(self);
    if (!label || refuse_deletion(value, "x_reflection")) return -1;
    // Any object is accepted by its truth value, so an empty list gives False. A negative result
    // means that the truth test itself raised, and the error is passed on.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    label->x_reflection = truth != 0;
    return 0;
}

// A method must return a reference that its caller owns, so self is counted once more before it is
// handed back.
PyObject* new_self_reference(PyObject* self) {
    Py_INCREF(self);
    return self;
}

// Runs an in-place operation on the label and returns the object itself. The operation is tried
// on a copy first, so one whose origin leaves the coordinate range leaves the label as it was.
template <class Operation>
PyObject* modify_label(PyObject* self, Operation operation) {
    Label* label = checked_core<Label>(self);
    if (!label) return nullptr;
    return call_native([&]() -> PyObject* {
        Label trial(*label);
        operation(trial);
        // Reached only if the trial did not throw, since no return value is checked. The operation
        // therefore runs twice and must do the same both times: a lambda passed in must not move
        // from or change what it captures.
        operation(*label);
        return new_self_reference(self);
    });
}

PyObject* label_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    TransformArguments a;
    if (!parse_transform_arguments(args, kwargs, a)) return nullptr;
    return modify_label(self, [&](Label& l) { l.transform(a.translation, a.x_reflection, a.rotation, a.scaling); });
}

PyObject* label_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    Vector2i translation{};
    if (!parse_translation_argument(args, kwargs, translation)) return nullptr;
    return modify_label(self, [&](Label& l) { l.translate(translation); });
}

PyObject* label_rotate(PyObject* self, PyObject* args, PyObject* kwargs) {
    double rotation = 0.0;
    Vector2i center{};
    // The angle is required and the center optional; without one, the rotation is about (0, 0).
    // label_scale reads its arguments by the same pattern.
    if (!parse_number_and_center(args, kwargs, "d|O:rotate", "rotation", rotation, center)) return nullptr;
    return modify_label(self, [&](Label& l) { l.rotate(rotation, center); });
}

PyObject* label_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    double scaling = 1.0;
    Vector2i center{};
    if (!parse_number_and_center(args, kwargs, "d|O:scale", "scaling", scaling, center)) return nullptr;
    return modify_label(self, [&](Label& l) { l.scale(scaling, center); });
}

PyObject* label_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    Vector2i endpoint{}, origin{};
    if (!parse_mirror_arguments(args, kwargs, true, endpoint, origin)) return nullptr;
    return modify_label(self, [&](Label& l) { l.mirror(endpoint, origin); });
}

PyObject* label_copy(PyObject* self, PyObject*) {
    Label* label = checked_core<Label>(self);
    if (!label) return nullptr;
    return call_native([&]() -> PyObject* {
        // The map is new for each call, so every copy starts without clones remembered from an
        // earlier one.
        DeepCopyMap map;
        return get_label_object(clone_label_cached(label, map));
    });
}

// The memo argument is ignored. copy.deepcopy records the returned object in its memo itself, so a
// label that appears twice in a container is still copied once.
PyObject* label_deepcopy(PyObject* self, PyObject*, PyObject*) { return label_copy(self, nullptr); }

// Functions that take keyword arguments have three parameters, not the two of PyCFunction, so they
// are cast by way of a plain function pointer and must carry METH_KEYWORDS to be called correctly.
// The null row ends the table.
PyMethodDef label_methods[] = {
    {"transform", (PyCFunction)(void (*)(void))label_transform, METH_VARARGS | METH_KEYWORDS,
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\nApply a transformation to "
     "this label:\n\n    T(x) = translation + rotation(scaling * x_reflection(x))\n\nReturns:\n    This Label."},
    {"translate", (PyCFunction)(void (*)(void))label_translate, METH_VARARGS | METH_KEYWORDS,
     "translate($self, translation)\n--\n\nTranslate this label.\n\nReturns:\n    This Label."},
    {"rotate", (PyCFunction)(void (*)(void))label_rotate, METH_VARARGS | METH_KEYWORDS,
     "rotate($self, rotation, center=(0, 0))\n--\n\nRotate this label.\n\nReturns:\n    This Label."},
    {"scale", (PyCFunction)(void (*)(void))label_scale, METH_VARARGS | METH_KEYWORDS,
     "scale($self, scaling, center=(0, 0))\n--\n\nScale this label.\n\nReturns:\n    This Label."},
    {"mirror", (PyCFunction)(void (*)(void))label_mirror, METH_VARARGS | METH_KEYWORDS,
     "mirror($self, axis_endpoint=(1, 0), axis_origin=(0, 0))\n--\n\nMirror this label.\n\nReturns:\n    This Label."},
    RINDLE_ADD_GDS_PROPERTY_METHOD(Label),
    {"copy", (PyCFunction)label_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this label.\n\nReturns:\n    New "
     "copy of this Label."},
    {"__copy__", (PyCFunction)label_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))label_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// The last column is the closure handed to getter and setter. Only rotation and scaling depend on
// it, as 0 and 1.
PyGetSetDef label_getset[] = {
    RINDLE_BASE_GETSETS(Label),
    {"text", label_get_text, label_set_text,
     "str: Label text. Bytes of a layout file's text that are not UTF-8 stand as lone surrogates (U+DC80 + "
     "byte, Python's \"surrogateescape\") and are written back as the same bytes.",
     nullptr},
    {"origin", label_get_origin, label_set_origin, "ndarray: Label origin.", nullptr},
    {"anchor", label_get_anchor, label_set_anchor, "str: Anchor position of the origin within the text.", nullptr},
    {"rotation", label_get_real, label_set_real, "float: Rotation angle (in degrees).", (void*)0},
    {"scaling", label_get_real, label_set_real, "float: Magnification factor.", (void*)1},
    {"x_reflection", label_get_x_reflection, label_set_x_reflection, "bool: Reflection across the x axis.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python takes the signature shown by help() and inspect from the first line of the doc text, up
// to the "--" line. The defaults there must be kept equal to those in label_init by hand. The
// slots are assigned after init_wrapper_type, so these values are the ones that stand.
void setup_label_type(PyTypeObject& type) {
    init_wrapper_type<Label>(
        type, "tessarindle.Label",
        "Label(text='', origin=(0, 0), anchor='NW', rotation=0, scaling=1, x_reflection=False)\n--\n\nText label.\n\n"
        "Args:\n    text (str): Label text.\n    origin: Label position.\n    anchor (str): Position of the origin "
        "within the "
        "text: one of 'NW', 'N', 'NE', 'W', 'O', 'E', 'SW', 'S', 'SE'.\n    rotation: Rotation angle (in "
        "degrees).\n    scaling: Magnification factor.\n    x_reflection: Mirror the text across its own x axis.");
    type.tp_init = label_init;
    type.tp_methods = label_methods;
    type.tp_getset = label_getset;
    type.tp_richcompare = wrapper_richcompare<Label>;
}

TypeRegistration<Label> label_registration(
    {.order = 9, .attribute = "Label", .type = &label_type, .setup = setup_label_type, .kind = ObjectKind::Label});

}  // namespace

}  // namespace rindle::py
