/*
 * Wraps the core Terminal, a routing layer plus a structure, as a Python type. A wrapper holds its
 * core by shared pointer; methods reach it through checked_terminal, and the geometric ones pass
 * terminal_shape as a callback to the shape helpers, which measure or edit the structure behind
 * it. Setters and the constructor convert their Python arguments first and write to the core only
 * once that has succeeded, so a failed call leaves the terminal as it was. The type object starts
 * out blank and is filled by setup_terminal_type, which the registration at the end hands to the
 * registry.
 */
#include "python/types/terminal_type.h"

#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

// Only the object header is set here. The name, slots and tables arrive in setup_terminal_type, so
// the type cannot be used before that has run.
PyTypeObject terminal_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_terminal_object(const std::shared_ptr<Terminal>& terminal) {
    return get_wrapper(&terminal_type, terminal);
}

namespace {

// A named array with static storage, because it is also a template argument of InitializedCopies
// and initialized_text, where a string literal is not allowed.
constexpr char kUninitialized[] = "Terminal has not been initialized.";

// Callers take a null result to mean that the exception is already set, and return their own error
// value without setting another.
Terminal* checked_terminal(PyObject* self) { return initialized_core<Terminal>(self, kUninitialized); }

// The terminal's shape; RuntimeError when the terminal has none (only JSON records make one).
std::shared_ptr<Structure> terminal_shape(PyObject* self) {
    Terminal* terminal = checked_terminal(self);
    if (!terminal) return nullptr;
    // The null pointer is still returned below, so callers need only test the result. Returning
    // the shared pointer by value also keeps the structure alive while a helper works on it, even
    // if the terminal is given another structure meanwhile.
    if (!terminal->structure) PyErr_SetString(PyExc_RuntimeError, kTerminalWithoutStructure);
    return terminal->structure;
}

// ---- Construction ------------------------------------------------------------------------

int terminal_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Both arguments are required. The core is attached as the last step, so calling __init__
    // again with bad arguments keeps the terminal that was there before.
    static const char* keywords[] = {"routing_layer", "structure", nullptr};
    PyObject* layer_object = nullptr;
    PyObject* structure_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Terminal", (char**)keywords, &layer_object, &structure_object))
        return -1;
    // The layer comes back by value with no room for a failure mark, so the error indicator tested
    // next is the only sign that parsing failed.
    const Layer layer = parse_layer_with_technology(layer_object, nullptr, "routing_layer", true);
    if (PyErr_Occurred()) return -1;
    std::shared_ptr<Structure> structure = get_structure_from_object(structure_object);
    if (!structure) {
        PyErr_SetString(PyExc_TypeError, "Argument 'structure' must be a 2D structure.");
        return -1;
    }
    // The allocation can throw, and a C++ exception must not travel through the interpreter's C
    // frames, so the work runs inside the native call helper.
    return call_native_status([&]() -> int {
        attach_core(self, std::make_shared<Terminal>(layer, std::move(structure)));
        return 0;
    });
}

// ---- Methods -----------------------------------------------------------------------------

using TerminalCopies = InitializedCopies<Terminal, kUninitialized, get_terminal_object, deep_copy_terminal>;

PyObject* terminal_bounds(PyObject* self, PyObject*) { return shape_bounds(self, terminal_shape); }

// Works on the integer box and converts to microns last, so the midpoint is itself a whole grid
// coordinate.
PyObject* terminal_center(PyObject* self, PyObject*) {
    Box2i box;
    if (!measure_shape(self, terminal_shape, box)) return nullptr;
    // The sum is widened to 128 bits because two large 64-bit coordinates could overflow when
    // added; the halved value fits again. Division truncates towards zero: corners 1 and 4 give 5
    // / 2 = 2, and corners -4 and -1 give -5 / 2 = -2.
    const auto mid = [](long long a, long long b) { return static_cast<long long>(((__int128)a + b) / 2); };
    return vector2d_to_array(to_microns(Vector2i{mid(box.min[0], box.max[0]), mid(box.min[1], box.max[1])}));
}

PyObject* terminal_size(PyObject* self, PyObject*) {
    Box2i box;
    if (!measure_shape(self, terminal_shape, box)) return nullptr;
    // Subtracting the integer corners before converting avoids the rounding that a difference of
    // two micron values would bring.
    return vector2d_to_array(to_microns(Vector2i{box.max[0] - box.min[0], box.max[1] - box.min[1]}));
}

// The edit applies to the structure, yet the documented result is this Terminal, which is why self
// is passed along with terminal_shape. The four methods that follow work the same way.
PyObject* terminal_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_transform(self, args, kwargs, terminal_shape);
}
PyObject* terminal_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_translate(self, args, kwargs, terminal_shape);
}
PyObject* terminal_rotate(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_rotate(self, args, kwargs, terminal_shape);
}
PyObject* terminal_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_scale(self, args, kwargs, terminal_shape);
}
PyObject* terminal_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shape_mirror(self, args, kwargs, terminal_shape);
}

PyObject* terminal_repr_svg(PyObject* self, PyObject*) {
    Terminal* terminal = checked_terminal(self);
    if (!terminal) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        const std::string svg = terminal->to_svg(false, std::string(), true, error);
        // Failures of to_svg are collected in the handler rather than thrown, so it must be
        // examined before the text is used. A true result means a Python exception is now set.
        if (report_error_handler(error)) return nullptr;
        return text_to_str(svg);
    });
}

// ---- Attributes --------------------------------------------------------------------------

PyObject* terminal_get_routing_layer(PyObject* self, void*) {
    Terminal* terminal = checked_terminal(self);
    return terminal ? layer_to_tuple(terminal->routing_layer) : nullptr;
}

int terminal_set_routing_layer(PyObject* self, PyObject* value, void*) {
    // Held by shared pointer, not by raw pointer: parsing the value can run Python code that calls
    // __init__ again and replaces the wrapper's core. The terminal written below then still
    // exists.
    const std::shared_ptr<Terminal> terminal = held_core<Terminal>(self, kUninitialized);
    // Python calls a setter with a null value for a del statement, so this has to be ruled out
    // before the value is parsed.
    if (!terminal || deletion_refused(value)) return -1;
    const Layer layer = parse_layer_with_technology(value, nullptr, "routing_layer", true);
    if (PyErr_Occurred()) return -1;
    terminal->routing_layer = layer;
    return 0;
}

PyObject* terminal_get_structure(PyObject* self, void*) {
    Terminal* terminal = checked_terminal(self);
    return terminal ? get_structure_object(terminal->structure) : nullptr;
}

// Goes through checked_terminal rather than terminal_shape, so a terminal without a structure can
// be given one here. The old structure stays in place if the value is not a 2D structure.
int terminal_set_structure(PyObject* self, PyObject* value, void*) {
    Terminal* terminal = checked_terminal(self);
    if (!terminal || deletion_refused(value)) return -1;
    std::shared_ptr<Structure> structure = get_structure_from_object(value);
    if (!structure) {
        PyErr_SetString(PyExc_TypeError, "'structure' must be a 2D structure.");
        return -1;
    }
    terminal->structure = std::move(structure);
    return 0;
}

// One getter serves four attributes: the closure pointer carries a small index from the getset
// table, 0 for x_min, 1 for y_min, 2 for x_max and 3 for y_max. The cast goes through intptr_t
// because a 64-bit pointer cannot be cast directly to int.
PyObject* terminal_get_bound(PyObject* self, void* closure) {
    return shape_get_bound(self, (int)(intptr_t)closure, terminal_shape);
}

int terminal_set_bound(PyObject* self, PyObject* value, void* closure) {
    // The short circuit leaves at most one exception pending: an uninitialized terminal is
    // reported first, and only an initialized one gets as far as the deletion test.
    if (!checked_terminal(self) || deletion_refused(value)) return -1;
    return shape_set_bound(self, value, (int)(intptr_t)closure, terminal_shape);
}

// Here the closure index names only the axis, 0 for x and 1 for y, unlike the four-way index of
// terminal_get_bound.
PyObject* terminal_get_mid(PyObject* self, void* closure) {
    return shape_get_box_mid(self, (int)(intptr_t)closure, terminal_shape);
}

int terminal_set_mid(PyObject* self, PyObject* value, void* closure) {
    if (!checked_terminal(self) || deletion_refused(value)) return -1;
    return shape_set_box_mid(self, value, (int)(intptr_t)closure, terminal_shape);
}

// ---- Comparison and text -----------------------------------------------------------------

PyObject* terminal_richcompare(PyObject* self, PyObject* other, int op) {
    // NotImplemented lets Python try the other operand. If that declines too, == and != fall back
    // to identity, while an ordering such as < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &terminal_type)) Py_RETURN_NOTIMPLEMENTED;
    Terminal* a = checked_terminal(self);
    // The second lookup is skipped when the first fails, so one null test on b covers both
    // operands and no exception is overwritten.
    Terminal* b = a ? checked_terminal(other) : nullptr;
    if (!b) return nullptr;
    return call_native([&]() -> PyObject* {
        const bool equal = terminals_equal(*a, *b);
        return PyBool_FromLong(op == Py_EQ ? equal : !equal);
    });
}

// Functions that take keywords are cast through void (*)(void), so the compiler no longer compares
// their signature with the flags. The flags must therefore match by hand: METH_VARARGS |
// METH_KEYWORDS calls with three arguments, METH_NOARGS with two. The null row ends the table.
PyMethodDef terminal_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))TerminalCopies::method, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\nCreate a copy of this terminal.\n\nArgs:\n    deep: If set, a deep copy of the "
     "structure is created.\n\nReturns:\n    New copy of this Terminal."},
    {"__copy__", (PyCFunction)TerminalCopies::shallow, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))TerminalCopies::deep, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"bounds", (PyCFunction)terminal_bounds, METH_NOARGS,
     "bounds($self)\n--\n\nCalculate the terminal bounds.\n\nReturns:\n    tuple[ndarray, ndarray]: The lower-left and "
     "upper-right corners of "
     "the bounding box of the terminal: ((min_x, min_y), (max_x, max_y))."},
    {"center", (PyCFunction)terminal_center, METH_NOARGS,
     "center($self)\n--\n\nCompute the center of the terminal bounding box.\n\nReturns:\n    ndarray: Center of the "
     "bounding "
     "box."},
    {"size", (PyCFunction)terminal_size, METH_NOARGS,
     "size($self)\n--\n\nCompute the size of the terminal bounding box.\n\nReturns:\n    ndarray: Width and height of "
     "the "
     "bounding box."},
    {"transform", (PyCFunction)(void (*)(void))terminal_transform, METH_VARARGS | METH_KEYWORDS,
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\nApply a transformation to "
     "this terminal's structure:\n\n    T(x) = translation + rotation(scaling * x_reflection(x))\n\nReturns:\n"
     "    This Terminal."},
    {"translate", (PyCFunction)(void (*)(void))terminal_translate, METH_VARARGS | METH_KEYWORDS,
     "translate($self, translation)\n--\n\nTranslate this terminal.\n\nReturns:\n    This Terminal."},
    {"rotate", (PyCFunction)(void (*)(void))terminal_rotate, METH_VARARGS | METH_KEYWORDS,
     "rotate($self, rotation, center=(0, 0))\n--\n\nRotate this terminal.\n\nReturns:\n    This Terminal."},
    {"scale", (PyCFunction)(void (*)(void))terminal_scale, METH_VARARGS | METH_KEYWORDS,
     "scale($self, scaling, center=(0, 0))\n--\n\nScale this terminal.\n\nReturns:\n    This Terminal."},
    {"mirror", (PyCFunction)(void (*)(void))terminal_mirror, METH_VARARGS | METH_KEYWORDS,
     "mirror($self, axis_endpoint=(1, 0), axis_origin=(0, 0))\n--\n\nMirror this terminal.\n\nReturns:\n    This "
     "Terminal."},
    {"_repr_svg_", (PyCFunction)terminal_repr_svg, METH_NOARGS,
     "_repr_svg_($self)\n--\n\nReturn an SVG representation of this terminal.\n\nReturns:\n    SVG representation of "
     "this Terminal."},
    {nullptr, nullptr, 0, nullptr},
};

// The last column is the closure that the shared getters and setters decode. Changing a number
// there silently points an attribute at another side or axis.
PyGetSetDef terminal_getset[] = {
    {"routing_layer", terminal_get_routing_layer, terminal_set_routing_layer,
     "tuple[int, int]: Terminal routing layer.", nullptr},
    {"structure", terminal_get_structure, terminal_set_structure,
     "Rectangle | Circle | Polygon | Path: Terminal structure.", nullptr},
    {"x_min", terminal_get_bound, terminal_set_bound, "float: Lower bound in the x axis.", (void*)0},
    {"y_min", terminal_get_bound, terminal_set_bound, "float: Lower bound in the y axis.", (void*)1},
    {"x_max", terminal_get_bound, terminal_set_bound, "float: Upper bound in the x axis.", (void*)2},
    {"y_max", terminal_get_bound, terminal_set_bound, "float: Upper bound in the y axis.", (void*)3},
    {"x_mid", terminal_get_mid, terminal_set_mid, "float: Bounding box center in the x axis.", (void*)0},
    {"y_mid", terminal_get_mid, terminal_set_mid, "float: Bounding box center in the y axis.", (void*)1},
    RINDLE_INITIALIZED_BASE_GETSETS(Terminal, kUninitialized),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The slots are assigned after init_wrapper_type, so the values given here are the ones that stay.
// The type keeps pointers to the two tables, which must therefore have static storage. The last
// template argument of initialized_text tells str (false) from repr (true).
void setup_terminal_type(PyTypeObject& type) {
    init_wrapper_type<Terminal>(
        type, "tessarindle.Terminal",
        "Terminal(routing_layer, structure)\n--\n\nElectrical terminal.\n\nArgs:\n    routing_layer (tuple[int, int] | "
        "str): Layer used for "
        "electrical routing from this terminal.\n    structure (Rectangle | Circle | Polygon | Path): Structure used "
        "as a template for electrical "
        "routing. It does not create any layout geometry, nor is it used to connect terminals.");
    type.tp_init = terminal_init;
    type.tp_methods = terminal_methods;
    type.tp_getset = terminal_getset;
    type.tp_richcompare = terminal_richcompare;
    type.tp_str = initialized_text<Terminal, kUninitialized, false>;
    type.tp_repr = initialized_text<Terminal, kUninitialized, true>;
}

// Nothing here calls setup_terminal_type directly; the constructor of this namespace-scope object
// passes its address to the registry during static initialization.
TypeRegistration<Terminal> terminal_registration({.order = 28,
                                                  .attribute = "Terminal",
                                                  .type = &terminal_type,
                                                  .setup = setup_terminal_type,
                                                  .kind = ObjectKind::Terminal});

}  // namespace

}  // namespace rindle::py
