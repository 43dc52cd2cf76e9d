// The Python type Extruded.
#include <cctype>

#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/registry.h"
#include "python/types/structure3d_methods.h"
#include "python/types/structure_methods.h"
#include "solids/extruded.h"
#include "core/units.h"

namespace rindle::py {

namespace {

// A named array with static storage, because the accessor templates below take the message as a
// template argument and a string literal can't be one.
constexpr char kExtrudedUninitialized[] = "Extruded has not been initialized.";
constexpr char kAxisError[] = "Argument 'axis' must be one of 'x', 'y', or 'z'.";

// Returns a plain pointer that owns nothing. The limits and dilations setters use held_core
// instead, because they convert a value while the solid is in use.
Extruded* extruded_core(PyObject* self) { return initialized_core<Extruded>(self, kExtrudedUninitialized); }

// "x", "y" or "z" in either case; -1 with ValueError for anything else.
int parse_axis(const char* text) {
    // The first character is tested before the second, so an empty string is never read past its
    // terminator. "X" gives 0, while "xy" and "" fall through to the error.
    if (text[0] != '\0' && text[1] == '\0') {
        // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte
        // can be.
        switch (std::tolower(static_cast<unsigned char>(text[0]))) {
            case 'x': return 0;
            case 'y': return 1;
            case 'z': return 2;
        }
    }
    PyErr_SetString(PyExc_ValueError, kAxisError);
    return -1;
}

// A pair of lengths in internal units; sorted when `sort` is set.
bool parse_length_pair(PyObject* object, const char* name, bool required, bool sort, std::array<int64_t, 2>& out) {
    // The vector comes back by value, so a pending Python exception is the sign of failure here.
    const Vector2d um = parse_vector2d(object, name, required);
    if (PyErr_Occurred()) return false;
    if (!coordinate_to_units(um[0], name, out[0]) || !coordinate_to_units(um[1], name, out[1])) return false;
    // Limits given as (2, 0) are stored as (0, 2). Dilations are parsed with sort off, so (0.1,
    // -0.1) keeps its order.
    if (sort && out[0] > out[1]) std::swap(out[0], out[1]);
    return true;
}

// Turns a null result into one TypeError, so the constructor and the face setter reject a bad face
// with the same message.
std::shared_ptr<Structure> parse_face(PyObject* object) {
    std::shared_ptr<Structure> face = get_structure_from_object(object);
    if (!face)
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'face' must be a planar structure: Rectangle, Circle, Polygon or Path.");
    return face;
}

// Parses the arguments into locals and attaches the new solid as the last step. A bad argument
// therefore returns -1 before self is touched, which also holds when __init__ is called again on a
// live object.
int extruded_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"medium", "face", "limits", "dilations", "axis", nullptr};
    PyObject *medium = nullptr, *face_object = nullptr, *limits_object = nullptr, *dilations_object = nullptr;
    const char* axis_text = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|Os:Extruded", (char**)keywords, &medium, &face_object,
                                     &limits_object, &dilations_object, &axis_text))
        return -1;
    // Index 2 is "z", the default. axis_text stays null when the keyword is omitted, and
    // parse_axis must not be called then because it reads the text at once.
    int axis = 2;
    if (axis_text && (axis = parse_axis(axis_text)) < 0) return -1;
    std::array<int64_t, 2> limits{}, dilations{};
    // dilations_object is null when omitted, hence the pair is parsed as not required; limits must
    // be given.
    if (!parse_length_pair(limits_object, "limits", true, true, limits) ||
        !parse_length_pair(dilations_object, "dilations", false, false, dilations))
        return -1;
    std::shared_ptr<Structure> face = parse_face(face_object);
    if (!face) return -1;
    // Allocation can throw, and a C++ exception must not travel through the C code of the
    // interpreter, so the building runs inside the native call wrapper.
    return call_native_status([&] {
        auto solid = std::make_shared<Extruded>(face, limits, dilations, axis, nullptr);
        structure3d_set_medium(*solid, medium);
        attach_core(self, std::move(solid));
        return 0;
    });
}

// Three outcomes: null with an exception for an uninitialized object, None for a solid without a
// face, otherwise the Python object of the face.
PyObject* get_face(PyObject* self, void*) {
    Extruded* solid = extruded_core(self);
    if (!solid) return nullptr;
    if (!solid->face) Py_RETURN_NONE;
    return get_structure_object(solid->face);
}

// Python passes a null value for "del solid.face", so deletion is refused before parse_face sees
// the value. The old face stays in place until the new one has been accepted.
int set_face(PyObject* self, PyObject* value, void*) {
    Extruded* solid = extruded_core(self);
    if (!solid || deletion_refused(value)) return -1;
    std::shared_ptr<Structure> face = parse_face(value);
    if (!face) return -1;
    solid->face = std::move(face);
    return 0;
}

// Converts two stored integers to microns in a fresh array. Writing to an element of that array
// does not change the solid; a whole pair has to be assigned to the property.
PyObject* pair_array(const std::array<int64_t, 2>& values) {
    const npy_intp size = 2;
    PyObject* array = new_double_array(1, &size);
    if (!array) {
        // Whatever error the array creation raised is dropped in favour of a single MemoryError.
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
        return nullptr;
    }
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    data[0] = values[0] * kMicronsPerUnit;
    data[1] = values[1] * kMicronsPerUnit;
    return array;
}

PyObject* get_limits(PyObject* self, void*) {
    Extruded* solid = extruded_core(self);
    return solid ? pair_array(solid->limits) : nullptr;
}

// Deleting the limits or the dilations is refused like None.
int set_limits(PyObject* self, PyObject* value, void*) {
    // The shared pointer keeps the solid alive during the conversion, which may run Python code of
    // the value, even if that code initializes self again.
    const std::shared_ptr<Extruded> solid = held_core<Extruded>(self, kExtrudedUninitialized);
    std::array<int64_t, 2> limits{};
    // Parsed into a local, so a pair whose second number fails leaves the stored limits as they
    // were.
    if (!solid || !parse_length_pair(value, "limits", true, true, limits)) return -1;
    solid->limits = limits;
    return 0;
}

PyObject* get_dilations(PyObject* self, void*) {
    Extruded* solid = extruded_core(self);
    return solid ? pair_array(solid->dilations) : nullptr;
}

// Works like set_limits with two differences: the order of the pair is kept, and a value is
// required here although the constructor lets it be omitted.
int set_dilations(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Extruded> solid = held_core<Extruded>(self, kExtrudedUninitialized);
    std::array<int64_t, 2> dilations{};
    if (!solid || !parse_length_pair(value, "dilations", true, false, dilations)) return -1;
    solid->dilations = dilations;
    return 0;
}

PyObject* get_axis(PyObject* self, void*) {
    Extruded* solid = extruded_core(self);
    return solid ? PyUnicode_FromString(axis_letter(solid->axis)) : nullptr;
}

int set_axis(PyObject* self, PyObject* value, void*) {
    Extruded* solid = extruded_core(self);
    if (!solid || deletion_refused(value)) return -1;
    // The text belongs to the str object and must not be freed. For a value that is not a str the
    // call returns null with TypeError set.
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    const int axis = parse_axis(text);
    if (axis < 0) return -1;
    solid->axis = axis;
    return 0;
}

// The copy and conversion functions are shared with other 3D solids. Functions that take keywords
// have three parameters, so they are cast through void (*)(void) to fit the PyCFunction field, and
// METH_KEYWORDS tells Python to call them with three. The null entry ends the table.
PyMethodDef extruded_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))structure3d_copy, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\nCreate a copy of this extruded solid.\n\n"
     "Args:\n    deep (bool): Copy the face too; the medium is always shared.\n\n"
     "Returns:\n    Extruded: New copy."},
    {"__copy__", structure3d_shallow_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))structure3d_deep_copy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"to_sorvex", structure3d_to_sorvex, METH_NOARGS,
     "to_sorvex($self)\n--\n\nCreate a Sorvex structure from this extruded solid.\n\n"
     "Returns:\n    sorvex.Structure: Sorvex structure."},
    {nullptr, nullptr, 0, nullptr},
};

// The table must outlive the type, which keeps a pointer to it. Medium access comes from
// templates, while the face, limits, dilations and axis use the functions above.
PyGetSetDef extruded_getsets[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(Extruded, kExtrudedUninitialized),
    {"medium", solid_get_medium<Extruded, kExtrudedUninitialized>, solid_set_medium<Extruded, kExtrudedUninitialized>,
     "MediumType: Extruded solid medium.", nullptr},
    {"face", get_face, set_face,
     "Rectangle | Circle | Polygon | Path: Plannar structure generating this extruded solid.", nullptr},
    {"limits", get_limits, set_limits, "ndarray: Extrusion limits.", nullptr},
    {"dilations", get_dilations, set_dilations, "ndarray: Face dilations at the extrusion limits.", nullptr},
    {"axis", get_axis, set_axis, "str: Extrusion axis.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char* const kExtrudedDoc =
    "Extruded(medium, face, limits, dilations=(0, 0), axis=\"z\")\n--\n\n"
    "Extruded solid.\n\n"
    "A planar face swept along a coordinate axis between two limits. The face grows by the\n"
    "dilations at the limits (a negative value erodes it), linearly in between, so the side\n"
    "walls lean by atan((dilations[0] - dilations[1]) / (limits[1] - limits[0])).\n\n"
    "Args:\n"
    "    medium: Sorvex medium filling the solid.\n"
    "    face (Rectangle | Circle | Polygon | Path): Planar structure to extrude; its x\n"
    "      coordinate lies along the axis after the extrusion axis and its y along the next one\n"
    "      (for axis 'x': y and z; for 'y': z and x).\n"
    "    limits (ArrayLike): Extrusion limits along the axis (stored in ascending order).\n"
    "    dilations (ArrayLike): Face dilation at each limit.\n"
    "    axis (str): Extrusion axis: 'x', 'y' or 'z'.\n\n"
    "Solids are combined with ``+`` (union), ``*`` (intersection), ``-`` (difference) and ``^``\n"
    "(symmetric difference) into constructive solids.";

// Fills the slots of extruded_type, which is defined with nothing but its object header. The
// arithmetic operators come from a method table shared with other solids, and str() and repr() use
// one template that differs in its last argument.
void setup_extruded_type(PyTypeObject& type) {
    init_wrapper_type<Extruded>(type, "tessarindle.Extruded", kExtrudedDoc);
    type.tp_init = extruded_init;
    type.tp_methods = extruded_methods;
    type.tp_getset = extruded_getsets;
    type.tp_as_number = &structure3d_number_methods;
    type.tp_richcompare = solid_richcompare<Extruded, &extruded_type, kExtrudedUninitialized>;
    type.tp_str = initialized_text<Extruded, kExtrudedUninitialized, false>;
    type.tp_repr = initialized_text<Extruded, kExtrudedUninitialized, true>;
}

// Constructed when the module is loaded, so no explicit call is needed to register the type. It
// takes just the address of extruded_type, which makes its place before the definition harmless.
TypeRegistration<Extruded> extruded_registration({.order = 4,
                                                  .attribute = "Extruded",
                                                  .type = &extruded_type,
                                                  .setup = setup_extruded_type,
                                                  .kind = ObjectKind::Extruded});

}  // namespace

// Defined outside the unnamed namespace so that it has external linkage and other files can refer
// to the type.
PyTypeObject extruded_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

}  // namespace rindle::py
