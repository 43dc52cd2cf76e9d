/*
 * Exposes the core LayerSpec to Python: a layer with its description, display color, fill pattern
 * and two flags. The constructor derives a color and a pattern from the layer when none is given,
 * and otherwise parses them with the helpers that the setters use too. Getters convert core fields
 * into new Python objects, so changing a returned value does not change the spec. Setters for the
 * layer, color, pattern and flags parse into a local and assign last, which keeps the old value
 * when parsing fails.
 */
#include "python/support/python.h"

#include <cstring>
#include <string>

#include "core/deep_copy_map.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/technology_types.h"

namespace rindle::py {

PyTypeObject layer_spec_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_layer_spec_object(const std::shared_ptr<LayerSpec>& spec) { return get_wrapper(&layer_spec_type, spec); }

namespace {

const char* const kPatternError =
    "Argument 'pattern' must be one of 'solid', 'hollow', '\\', '\\\\', '/', '//', '|', '||', '-', '=', 'x', 'xx', "
    "'+', '++', '.', or ':'.";

// Value of one hexadecimal digit in either case, so both 'b' and 'B' give 11; -1 for any other
// character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the digits after an optional '#'. Nothing is written to color until the length and every
// digit have been checked, and a text without alpha leaves the fourth channel as the caller set
// it. The index in the error message counts from after the '#': "#12G" reports color[2].
bool parse_color_text(const char* data, size_t size, LayerColor& color) {
    if (size > 0 && data[0] == '#') {
        ++data;
        --size;
    }
    if (size != 3 && size != 4 && size != 6 && size != 8) {
        PyErr_SetString(PyExc_ValueError,
                        "String length invalid: 'color' format must match one of 'RGB', 'RGBA', 'RRGGBB', or "
                        "'RRGGBBAA' (3, 4, 6 or 8 hexadecimal digits) with an optional '#' prefix.");
        return false;
    }
    // Eight entries are enough because the length check above lets through at most 8 digits.
    int digits[8];
    for (size_t i = 0; i < size; ++i) {
        digits[i] = hex_digit(data[i]);
        if (digits[i] < 0) {
            PyErr_Format(PyExc_ValueError, "Character 'color[%d]' is not a valid hexadecimal digit (0-9, a-f, A-F).",
                         (int)i);
            return false;
        }
    }
    const bool short_form = size <= 4;
    const size_t channels = short_form ? size : size / 2;
    // In the short forms one digit stands for a doubled pair, and multiplying by 17 does that:
    // "F80" gives 15, 8, 0 and so 255, 136, 0. In the long forms two digits make a channel:
    // "FF8000" gives 255, 128, 0.
    for (size_t k = 0; k < channels; ++k)
        color[k] = short_form ? (uint8_t)(digits[k] * 17) : (uint8_t)(digits[2 * k] * 16 + digits[2 * k + 1]);
    return true;
}

bool parse_color_sequence(PyObject* value, LayerColor& color) {
    // PySequence_Size returns -1 on failure, which is neither 3 nor 4, so that case lands in the
    // same branch. Its own error is cleared and replaced by the ValueError.
    Py_ssize_t size = PySequence_Size(value);
    if (size != 3 && size != 4) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "Tuple 'color' must have 3 (RGB) of 4 (RGBA) color components.");
        return false;
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(value, i));
        // PyNumber_Index accepts integers and objects with __index__, such as NumPy integers, but
        // not floats: 1.0 is refused rather than truncated.
        Ref index = Ref::steal(item ? PyNumber_Index(item.get()) : nullptr);
        unsigned long long component = index ? PyLong_AsUnsignedLongLong(index.get()) : 0;
        // One message covers every bad component. A missing item or a non-integer leaves index
        // null, a negative number makes the unsigned conversion raise, and 256 or more fails the
        // comparison. The test comes before the narrowing to uint8_t, which would otherwise turn
        // 256 into 0.
        if (!index || PyErr_Occurred() || component >= 256) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "Component 'color[%d]' outside valid range [0-255].", (int)i);
            return false;
        }
        color[(size_t)i] = (uint8_t)component;
    }
    return true;
}

// A hexadecimal colour text or a sequence of 3 or 4 components; alpha defaults to opaque.
bool parse_layer_color(PyObject* value, LayerColor& color) {
    // Set before parsing because the helpers write only the channels they are given: "#F80" fills
    // three and alpha keeps this 255. It also means that color is overwritten even when parsing
    // fails, so callers pass a local.
    color = {255, 255, 255, 255};
    // Text has to be tested first, since a str is a sequence too and "F80" would otherwise be read
    // as three components.
    if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(value, &size);
        return data && parse_color_text(data, (size_t)size, color);
    }
    if (PySequence_Check(value)) return parse_color_sequence(value, color);
    PyErr_SetString(PyExc_ValueError, "Argument 'color' must be a color string or tuple.");
    return false;
}

// The named colours accepted by the constructor, by colour index.
int named_color_index(PyObject* value) {
    static const char* const names[] = {"blue",   "red",  "yellow",  "purple", "green",
                                        "orange", "cyan", "magenta", "grey",   "gray"};
    if (!PyUnicode_Check(value)) return -1;
    const char* text = PyUnicode_AsUTF8(value);
    // A str with lone surrogates has no UTF-8 form. The error is dropped because -1 only means
    // "not a name"; the constructor then tries parse_layer_color, which meets the same failure and
    // reports it.
    if (!text) {
        PyErr_Clear();
        return -1;
    }
    // The comparison is case-sensitive. Both spellings of grey share one index: "red" returns 1,
    // "grey" 8, and "gray", found at position 9, also 8.
    for (int i = 0; i < 10; ++i)
        if (std::strcmp(text, names[i]) == 0) return i < 9 ? i : 8;
    return -1;
}

bool parse_pattern_text(const char* text, uint32_t& pattern) {
    if (!parse_layer_pattern(std::string(text), pattern)) {
        PyErr_SetString(PyExc_ValueError, kPatternError);
        return false;
    }
    return true;
}

// Layer and description are required, color and pattern may be given by position or keyword, and
// the two flags after "$" by keyword only. The core object is attached only when everything has
// been parsed, so a bad argument leaves the Python object as it was.
int layer_spec_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer",      "description",   "color", "pattern",
                                     "conductive", "device_marker", nullptr};
    PyObject* layer_object = nullptr;
    const char* description = "";
    PyObject* color_object = Py_None;
    const char* pattern_text = "";
    int conductive = 0, device_marker = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Os|Os$pp:LayerSpec", (char**)keywords, &layer_object, &description,
                                     &color_object, &pattern_text, &conductive, &device_marker))
        return -1;
    const Layer layer = parse_layer_with_technology(layer_object, nullptr, "layer", true);
    // The layer is returned by value, so only the error flag tells a failed parse from a valid
    // layer.
    if (PyErr_Occurred()) return -1;
    LayerColor color;
    // None asks for a generated color, passed on as index -1. A known name goes through
    // layer_color with its index, and anything else must be hexadecimal text or a sequence. Names
    // are tried before hexadecimal text, so "red" is not refused for its 'r'.
    if (color_object == Py_None) {
        color = layer_color(layer, -1);
    } else if (int index = named_color_index(color_object); index >= 0) {
        color = layer_color(layer, index);
    } else if (!parse_layer_color(color_object, color)) {
        return -1;
    }
    // The pattern derived from the layer stays when the text is empty; any other text has to
    // parse.
    uint32_t pattern = default_layer_pattern(layer);
    if (*pattern_text && !parse_pattern_text(pattern_text, pattern)) return -1;
    return call_native_status([&]() -> int {
        attach_core(self, std::make_shared<LayerSpec>(layer, std::string(description), color, pattern, conductive != 0,
                                                      device_marker != 0));
        return 0;
    });
}

PyObject* layer_spec_get_layer(PyObject* self, void*) {
    LayerSpec* spec = checked_core<LayerSpec>(self);
    return spec ? layer_to_tuple(spec->layer) : nullptr;
}

int layer_spec_set_layer(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<LayerSpec> spec = held_core<LayerSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "layer")) return -1;
    const Layer layer = parse_layer_with_technology(value, nullptr, "layer", true);
    if (PyErr_Occurred()) return -1;
    // Only the layer changes. A color or pattern that the constructor derived from the former
    // layer stays as it is.
    spec->layer = layer;
    return 0;
}

PyObject* layer_spec_get_description(PyObject* self, void*) {
    LayerSpec* spec = checked_core<LayerSpec>(self);
    if (!spec) return nullptr;
    return text_to_str(spec->description);
}

int layer_spec_set_description(PyObject* self, PyObject* value, void*) {
    LayerSpec* spec = checked_core<LayerSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "description")) return -1;
    return str_up_to_nul(value, spec->description) ? 0 : -1;
}

// Returns a new array of four bytes in RGBA order. It is a copy, so writing to its elements does
// not alter the spec; a changed array has to be assigned back to the property.
PyObject* layer_spec_get_color(PyObject* self, void*) {
    LayerSpec* spec = checked_core<LayerSpec>(self);
    if (!spec) return nullptr;
    npy_intp size = 4;
    PyObject* array = PyArray_SimpleNew(1, &size, NPY_UINT8);
    if (!array) {
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
        return nullptr;
    }
    std::memcpy(PyArray_DATA((PyArrayObject*)array), spec->color.data(), 4);
    return array;
}

int layer_spec_set_color(PyObject* self, PyObject* value, void*) {
    // Reading a sequence can run Python code through __getitem__ or __index__, so the shared_ptr
    // keeps the spec alive until the color is assigned.
    const std::shared_ptr<LayerSpec> spec = held_core<LayerSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "color")) return -1;
    LayerColor color;
    if (!parse_layer_color(value, color)) return -1;
    spec->color = color;
    return 0;
}

PyObject* layer_spec_get_pattern(PyObject* self, void*) {
    LayerSpec* spec = checked_core<LayerSpec>(self);
    if (!spec) return nullptr;
    const std::string& name = layer_pattern_name(spec->pattern);
    return PyUnicode_FromStringAndSize(name.data(), (Py_ssize_t)name.size());
}

// Unlike the constructor, this setter does not swap an empty text for the layer's default pattern;
// it goes to parse_pattern_text like any other.
int layer_spec_set_pattern(PyObject* self, PyObject* value, void*) {
    LayerSpec* spec = checked_core<LayerSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "pattern")) return -1;
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_ValueError, kPatternError);
        return -1;
    }
    const char* text = PyUnicode_AsUTF8(value);
    uint32_t pattern = spec->pattern;
    // The null test must come first, because parse_pattern_text builds a std::string from the
    // pointer.
    if (!text || !parse_pattern_text(text, pattern)) return -1;
    spec->pattern = pattern;
    return 0;
}

// Serves both flags: a null closure reads conductive, a non-null one device_marker, as set in
// layer_spec_getset. The setter selects its field and the name in its error message in the same
// way.
PyObject* layer_spec_get_flag(PyObject* self, void* closure) {
    LayerSpec* spec = checked_core<LayerSpec>(self);
    if (!spec) return nullptr;
    return PyBool_FromLong(closure ? spec->device_marker : spec->conductive);
}

int layer_spec_set_flag(PyObject* self, PyObject* value, void* closure) {
    const std::shared_ptr<LayerSpec> spec = held_core<LayerSpec>(self);
    if (!spec || refuse_attribute_deletion(value, closure ? "device_marker" : "conductive")) return -1;
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    (closure ? spec->device_marker : spec->conductive) = truth != 0;
    return 0;
}

PyObject* layer_spec_copy(PyObject* self, PyObject*) {
    // Binds to the shared_ptr itself, which the deep copy takes; the check below runs before it is
    // used and sets the error.
    auto& spec = core_of<LayerSpec>(self);
    if (!checked_core<LayerSpec>(self)) return nullptr;
    return call_native([&]() -> PyObject* {
        DeepCopyMap map;
        return get_layer_spec_object(deep_copy_layer_spec(spec, map));
    });
}

// The memo is not consulted, as copy.deepcopy keeps its own record of the object returned here.
PyObject* layer_spec_deepcopy(PyObject* self, PyObject*, PyObject*) { return layer_spec_copy(self, nullptr); }

PyMethodDef layer_spec_methods[] = {
    {"copy", (PyCFunction)layer_spec_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this layer specification.\n\nReturns:\n    New copy of this LayerSpec."},
    {"__copy__", (PyCFunction)layer_spec_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))layer_spec_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef layer_spec_getset[] = {
    RINDLE_BASE_GETSETS(LayerSpec),
    {"layer", layer_spec_get_layer, layer_spec_set_layer, "tuple[int, int]: Layer and datatype numbers.", nullptr},
    {"description", layer_spec_get_description, layer_spec_set_description, "str: Layer description.", nullptr},
    {"color", layer_spec_get_color, layer_spec_set_color, "ndarray: Display color as RGBA bytes.", nullptr},
    {"pattern", layer_spec_get_pattern, layer_spec_set_pattern, "str: Display fill pattern.", nullptr},
    {"conductive", layer_spec_get_flag, layer_spec_set_flag, "bool: Geometry on this layer carries electrical current.",
     (void*)0},
    {"device_marker", layer_spec_get_flag, layer_spec_set_flag,
     "bool: Geometry on this layer marks regions removed from electrical conductors.", (void*)1},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The signature in the doc text repeats the defaults and the keyword-only "*" of layer_spec_init,
// so the two have to be changed together.
void setup_layer_spec_type(PyTypeObject& type) {
    init_wrapper_type<LayerSpec>(
        type, "tessarindle.LayerSpec",
        "LayerSpec(layer, description, color=None, pattern='', *, conductive=False, device_marker=False)\n--\n\n"
        "Layer specification.\n\nArgs:\n    layer (tuple[int, int] | str): Layer and datatype pair, or a layer name of "
        "the default "
        "technology.\n    description (str): Free description.\n    color (Any): Display color: a name ('blue', 'red', "
        "'yellow', 'purple', 'green', 'orange', 'cyan', 'magenta', 'grey'), a hexadecimal text ('#RGB', '#RGBA', "
        "'#RRGGBB' or '#RRGGBBAA') or a sequence of 3 or 4 components. A color is generated when not given.\n"
        "    pattern (str): Display fill pattern; one is chosen from the layer when empty.\n    conductive (bool): "
        "Geometry "
        "on this layer carries electrical current.\n    device_marker (bool): Geometry on this layer marks regions "
        "removed from electrical conductors.");
    type.tp_init = layer_spec_init;
    type.tp_methods = layer_spec_methods;
    type.tp_getset = layer_spec_getset;
    type.tp_richcompare = wrapper_richcompare<LayerSpec>;
}

// Passes on the addresses of the type and its setup function; layer_spec_type has no slots of its
// own until that function has run.
TypeRegistration<LayerSpec> layer_spec_registration({.order = 10,
                                                     .attribute = "LayerSpec",
                                                     .type = &layer_spec_type,
                                                     .setup = setup_layer_spec_type,
                                                     .kind = ObjectKind::LayerSpec});

}  // namespace

}  // namespace rindle::py
