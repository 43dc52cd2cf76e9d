/*
 * Makes mask specifications available to Python as mutable objects with arithmetic operators.
 * Input passes through two converters: `mask_or_layer` makes one mask from a MaskSpec or a layer,
 * and `parse_mask_operands` extends that to iterables, for the constructor and the operand
 * setters. Operands are copied on the way in and on the way out, so nested masks are never shared
 * between Python objects. Setters convert the new value completely before changing the mask, then
 * call `simplify` or `fields_changed` on it. Lengths are floats in Python and integer units
 * inside.
 */
#include "python/support/python.h"

#include <optional>
#include <unordered_set>

#include "core/deep_copy_map.h"
#include "core/units.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/mask_expression_methods.h"
#include "python/types/technology_types.h"

namespace rindle::py {

PyTypeObject mask_spec_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Wraps the given mask itself without copying it; callers here that need independence pass a
// freshly made one.
PyObject* get_mask_spec_object(const std::shared_ptr<MaskSpec>& mask) { return get_wrapper(&mask_spec_type, mask); }

namespace {

const char* const kOperationError = "Argument 'operation' must be one of '+', '*', '-', or '^'.";
const char* const kOperatorError = "Operation can only be performed between MaskSpec instances and layers.";
const char* const kDilationError = "Dilation operation can only be performed between MaskSpec instances and a number.";

bool is_mask_spec(PyObject* object) { return PyObject_TypeCheck(object, &mask_spec_type); }

// The mask held by a MaskSpec object; RuntimeError when the object was never initialised.
const MaskSpec* mask_of(PyObject* object) { return checked_core<MaskSpec>(object); }

bool parse_operation(const char* text, int& operation) {
    if (!parse_boolean_operation(text, operation)) {
        PyErr_SetString(PyExc_ValueError, kOperationError);
        return false;
    }
    return true;
}

// A MaskSpec object (its mask copied, properties included) or a layer as a mask; empty with an
// exception pending.
std::optional<MaskSpec> mask_or_layer(PyObject* value) {
    // A MaskSpec is recognised before the layer parser is tried, so an uninitialised one keeps its
    // own error instead of being reported as a bad layer.
    if (is_mask_spec(value)) {
        const MaskSpec* mask = mask_of(value);
        if (!mask) return std::nullopt;
        return *mask;
    }
    const Layer layer = parse_layer_with_technology(value, nullptr, "operands", true);
    // The layer is returned by value and has no failure marker, so the pending exception is the
    // only sign that parsing failed. Callers must therefore enter without an exception already
    // set.
    if (PyErr_Occurred()) return std::nullopt;
    return MaskSpec(layer);
}

Vector2i translation_units(const Vector2d& translation, bool& ok) {
    int64_t x = 0, y = 0;
    // The second conversion is skipped when the first fails, leaving y at 0. The returned vector
    // means something only when `ok` is true.
    ok = length_to_units(translation.x(), "translation", false, x) &&
         length_to_units(translation.y(), "translation", false, y);
    return Vector2i{x, y};
}

int mask_spec_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand1", "operand2", "operation", "dilation", "translation", nullptr};
    PyObject* operand1_object = nullptr;
    PyObject* operand2_object = nullptr;
    const char* operation_text = "+";
    double dilation = 0.0;
    PyObject* translation_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOsdO:MaskSpec", (char**)keywords, &operand1_object,
                                     &operand2_object, &operation_text, &dilation, &translation_object))
        return -1;
    int operation = kBooleanUnion;
    // Checked ahead of the operands, so an unknown operator raises even when no operand is given.
    if (!parse_operation(operation_text, operation)) return -1;
    const bool has1 = operand1_object && operand1_object != Py_None;
    const bool has2 = operand2_object && operand2_object != Py_None;
    if (!has1 && !has2) {
        return call_native_status([&]() -> int {
            // The default mask stands for the bounds of the component. None counts as an omitted
            // operand, so MaskSpec(None, None) ends here too.
            attach_core(self, std::make_shared<MaskSpec>());
            return 0;
        });
    }
    return call_native_status([&]() -> int {
        std::vector<MaskSpec> operand1, operand2;
        // An operand that was left out stays an empty vector, so MaskSpec(None, layer) has an
        // empty first group.
        if (has1 && !parse_mask_operands(operand1_object, operand1)) return -1;
        if (has2 && !parse_mask_operands(operand2_object, operand2)) return -1;
        const Vector2d translation = parse_vector2d(translation_object, "translation", false);
        if (PyErr_Occurred()) return -1;
        bool ok = false;
        const Vector2i offset = translation_units(translation, ok);
        int64_t dilation_units = 0;
        if (!ok || !length_to_units(dilation, "dilation", true, dilation_units)) return -1;
        // The core is attached last, after every argument has been converted. If a repeated
        // `__init__` fails, the object keeps the mask it had.
        attach_core(self, std::make_shared<MaskSpec>(std::move(operand1), std::move(operand2), operation,
                                                     dilation_units, offset));
        return 0;
    });
}

PyObject* masks_to_list(const std::vector<MaskSpec>& masks) {
    const CollectionPause pause;
    Ref list = Ref::steal(PyList_New((Py_ssize_t)masks.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < masks.size(); ++i) {
        // Each element wraps a copy. Editing mask.operand1[0] therefore leaves the parent mask
        // alone; the changed list has to be assigned back.
        PyObject* item = get_mask_spec_object(std::make_shared<MaskSpec>(masks[i]));
        if (!item) return nullptr;
        // Steals the reference to `item`. Slots not yet filled are null, which list deallocation
        // accepts, so the early return above can drop an incomplete list.
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
    }
    return list.release();
}

// Serves both operand properties: the getset table passes 0 as closure for `operand1` and 1 for
// `operand2`.
PyObject* mask_spec_get_operand(PyObject* self, void* closure) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    if (!mask) return nullptr;
    return call_native([&]() { return masks_to_list(closure ? mask->operand2 : mask->operand1); });
}

int mask_spec_set_operand(PyObject* self, PyObject* value, void* closure) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    // The mask is tested first, so an uninitialised object reports that error alone. Python passes
    // a null value for `del`, which has to be refused before the value is used.
    if (!mask || refuse_attribute_deletion(value, closure ? "operand2" : "operand1")) return -1;
    return call_native_status([&]() -> int {
        std::vector<MaskSpec> operands;
        // Works on copies in a local vector. A bad item leaves the mask unchanged, and `m.operand1
        // = m` nests a snapshot of m instead of making it contain itself.
        if (!parse_mask_operands(value, operands)) return -1;
        (closure ? mask->operand2 : mask->operand1).swap(operands);
        // Runs after the new operands are in place, because it works on the mask as a whole. The
        // mask may thus read back in a different form from what was assigned.
        mask->simplify();
        return 0;
    });
}

PyObject* mask_spec_get_operation(PyObject* self, void*) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    if (!mask) return nullptr;
    // The operator is a single character; the trailing 0 makes it a C string.
    const char text[2] = {boolean_operation_char(mask->operation), 0};
    return PyUnicode_FromString(text);
}

int mask_spec_set_operation(PyObject* self, PyObject* value, void*) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    if (!mask || refuse_attribute_deletion(value, "operation")) return -1;
    const char* text = PyUnicode_AsUTF8(value);
    int operation = kBooleanUnion;
    // `text` is null, with an exception set, when the value is not a str. Testing it first keeps a
    // null pointer from reaching the parser.
    if (!text || !parse_operation(text, operation)) return -1;
    return call_native_status([&]() -> int {
        mask->operation = operation;
        mask->simplify();
        return 0;
    });
}

PyObject* mask_spec_get_dilation(PyObject* self, void*) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    return mask ? PyFloat_FromDouble(from_internal(mask->dilation)) : nullptr;
}

int mask_spec_set_dilation(PyObject* self, PyObject* value, void*) {
    // Holds a shared pointer, not a raw one: converting the value may call a Python `__float__`,
    // which could give `self` another core in the meantime.
    const std::shared_ptr<MaskSpec> mask = held_core<MaskSpec>(self);
    if (!mask || refuse_attribute_deletion(value, "dilation")) return -1;
    const double number = PyFloat_AsDouble(value);
    // -1.0 is both PyFloat_AsDouble's error marker and a valid erosion by 1, so only a pending
    // exception makes it a failure.
    if (number == -1.0 && PyErr_Occurred()) return -1;
    int64_t units = 0;
    if (!length_to_units(number, "dilation", false, units)) return -1;
    return call_native_status([&]() -> int {
        mask->dilation = units;
        mask->simplify();
        return 0;
    });
}

PyObject* mask_spec_get_translation(PyObject* self, void*) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    if (!mask) return nullptr;
    // Builds a new array from the integer units, so writing to its elements does not move the
    // mask; a whole vector has to be assigned.
    return vector2d_to_array(to_microns(mask->translation));
}

int mask_spec_set_translation(PyObject* self, PyObject* value, void*) {
    // Shared ownership again, since reading a vector from an arbitrary Python object can run code
    // that replaces the core.
    const std::shared_ptr<MaskSpec> mask = held_core<MaskSpec>(self);
    if (!mask) return -1;
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Attribute 'translation' cannot be deleted.");
        return -1;
    }
    const Vector2d translation = parse_vector2d(value, "translation", true);
    if (PyErr_Occurred()) return -1;
    bool ok = false;
    const Vector2i offset = translation_units(translation, ok);
    if (!ok) return -1;
    mask->translation = offset;
    // Assigning the translation directly bypasses the mask's own methods, so it has to be told.
    // The other setters call `simplify` at this point.
    mask->fields_changed();
    return 0;
}

PyObject* mask_spec_get_layer(PyObject* self, void*) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    if (!mask) return nullptr;
    // Only a plain layer mask has a layer to show. Combined masks and the bounds mask give None.
    if (mask->mask_type != kMaskLayer) Py_RETURN_NONE;
    return layer_to_tuple(mask->layer);
}

PyObject* mask_spec_copy(PyObject* self, PyObject*) {
    if (!checked_core<MaskSpec>(self)) return nullptr;
    const auto& mask = core_of<MaskSpec>(self);
    return call_native([&]() -> PyObject* {
        // The map lives for this one call, so nothing is shared between two copies made one after
        // the other.
        DeepCopyMap map;
        return get_mask_spec_object(deep_copy_mask_spec(mask, map));
    });
}

// The memo argument is ignored. `copy`, `__copy__` and `__deepcopy__` give the same result, an
// independent mask.
PyObject* mask_spec_deepcopy(PyObject* self, PyObject*, PyObject*) { return mask_spec_copy(self, nullptr); }

PyObject* mask_spec_get_layers(PyObject* self, PyObject*) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    return mask ? mask_layers_to_set(*mask) : nullptr;
}

PyObject* mask_spec_uses_translation(PyObject* self, PyObject*) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    if (!mask) return nullptr;
    return PyBool_FromLong(mask->uses_translation());
}

// Both operands of a two-operand operator may be a MaskSpec or a layer, in either order.
template <MaskSpec (*Combine)(MaskSpec, MaskSpec)>
PyObject* mask_spec_combine(PyObject* a, PyObject* b) {
    // Python calls the slot if either side is a MaskSpec, so `a` may be the layer, as in (1, 0) +
    // mask: a tuple has no numeric add, and this slot is tried before tuple concatenation.
    return call_native([&]() -> PyObject* {
        std::optional<MaskSpec> left = mask_or_layer(a);
        // The right side is converted only if the left succeeded, so no conversion runs with an
        // exception already pending.
        std::optional<MaskSpec> right = left ? mask_or_layer(b) : std::nullopt;
        if (!left || !right) {
            PyErr_Clear();
            // Raises instead of returning NotImplemented, so Python does not go on to try the
            // other operand's type.
            PyErr_SetString(PyExc_RuntimeError, kOperatorError);
            return nullptr;
        }
        return get_mask_spec_object(std::make_shared<MaskSpec>(Combine(std::move(*left), std::move(*right))));
    });
}

PyObject* mask_spec_power(PyObject* a, PyObject* b, PyObject*) {
    return call_native([&]() -> PyObject* {
        std::optional<MaskSpec> mask = mask_or_layer(a);
        const double distance = mask ? PyFloat_AsDouble(b) : 0.0;
        // One test serves both conversions: if `a` was no mask, its exception is still pending and
        // `b` was not touched. Past this point `mask` certainly holds a value, which the
        // dereference below relies on.
        if (PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, kDilationError);
            return nullptr;
        }
        int64_t units = 0;
        // Out of the reach of the replaced message above, so a number that is a float but not an
        // acceptable length keeps its own error.
        if (!length_to_units(distance, "dilation", true, units)) return nullptr;
        return get_mask_spec_object(std::make_shared<MaskSpec>(mask_dilated(std::move(*mask), units)));
    });
}

PyObject* mask_spec_negative(PyObject* self) {
    MaskSpec* mask = checked_core<MaskSpec>(self);
    if (!mask) return nullptr;
    return call_native([&]() { return get_mask_spec_object(std::make_shared<MaskSpec>(mask_inverted(*mask))); });
}

// The type stores a pointer to this table, so it needs static storage. The slots are filled in
// `setup_mask_spec_type`.
PyNumberMethods mask_spec_number = {};

PyMethodDef mask_spec_methods[] = {
    {"copy", (PyCFunction)mask_spec_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this mask specification.\n\nReturns:\n    New copy of this MaskSpec."},
    {"__copy__", (PyCFunction)mask_spec_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))mask_spec_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"get_layers", (PyCFunction)mask_spec_get_layers, METH_NOARGS,
     "get_layers($self)\n--\n\nLayers used in this mask.\n\nReturns:\n    set[tuple[int, int]]: Set of (layer, "
     "datatype) tuples."},
    {"uses_translation", (PyCFunction)mask_spec_uses_translation, METH_NOARGS,
     "uses_translation($self)\n--\n\nWhether this mask or any of its operands is translated.\n\nReturns:\n    "
     "bool: True or False."},
    {"format", (PyCFunction)(void (*)(void))mask_spec_format, METH_VARARGS | METH_KEYWORDS, kMaskSpecFormatDoc},
    {"parse", (PyCFunction)(void (*)(void))mask_spec_parse, METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     kMaskSpecParseDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef mask_spec_getset[] = {
    RINDLE_BASE_GETSETS(MaskSpec),
    {"operand1", mask_spec_get_operand, mask_spec_set_operand, "list[MaskSpec]: First group of masks.", (void*)0},
    {"operand2", mask_spec_get_operand, mask_spec_set_operand, "list[MaskSpec]: Second group of masks.", (void*)1},
    {"operation", mask_spec_get_operation, mask_spec_set_operation,
     "str: Operation between the two groups: '+', '*', '-' or '^'.", nullptr},
    {"dilation", mask_spec_get_dilation, mask_spec_set_dilation,
     "float: Dilation (positive) or erosion (negative) of the result.", nullptr},
    {"translation", mask_spec_get_translation, mask_spec_set_translation, "ndarray: Translation applied to the result.",
     nullptr},
    {"layer", mask_spec_get_layer, nullptr, "tuple[int, int] | None: Layer of a layer mask.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The generic wrapper setup comes first and the mask's own slots are assigned after it, so these
// are the values that stay.
void setup_mask_spec_type(PyTypeObject& type) {
    init_wrapper_type<MaskSpec>(
        type, "tessarindle.MaskSpec",
        "MaskSpec(operand1=None, operand2=None, operation='+', dilation=0, translation=(0, 0))\n--\n\n"
        "Mask specification: a boolean combination of layers.\n\nThe mask covers the union of the areas in "
        "'operand1' combined with the union of the areas in 'operand2' by 'operation': '+' (union), '*' "
        "(intersection), '-' (difference) or '^' (symmetric difference), then grown by 'dilation' (shrunk when "
        "negative) and moved by 'translation'. Without operands the mask covers the bounds of the component.\n\n"
        "Masks combine with the operators +, -, *, ^, ** (dilation) and unary - (complement within the "
        "bounds).\n\nArgs:\n    operand1: A layer, a MaskSpec, or an iterable of those.\n    operand2: A layer, a "
        "MaskSpec, or an iterable of those.\n    operation (str): One of '+', '*', '-' or '^'.\n    dilation (float): "
        "Dilation "
        "distance.\n    translation: Translation vector.");
    mask_spec_number.nb_add = mask_spec_combine<mask_union>;
    mask_spec_number.nb_subtract = mask_spec_combine<mask_difference>;
    mask_spec_number.nb_multiply = mask_spec_combine<mask_intersection>;
    mask_spec_number.nb_xor = mask_spec_combine<mask_symmetric_difference>;
    mask_spec_number.nb_power = mask_spec_power;
    mask_spec_number.nb_negative = mask_spec_negative;
    type.tp_as_number = &mask_spec_number;
    type.tp_init = mask_spec_init;
    type.tp_methods = mask_spec_methods;
    type.tp_getset = mask_spec_getset;
    type.tp_richcompare = wrapper_richcompare<MaskSpec>;
    // Setters can change a mask at any time, which would strand it in a dict or set under an old
    // hash. Instances are therefore unhashable.
    type.tp_hash = PyObject_HashNotImplemented;
}

TypeRegistration<MaskSpec> mask_spec_registration({.order = 11,
                                                   .attribute = "MaskSpec",
                                                   .type = &mask_spec_type,
                                                   .setup = setup_mask_spec_type,
                                                   .kind = ObjectKind::MaskSpec});

}  // namespace

PyObject* mask_layers_to_set(const MaskSpec& mask) {
    return call_native([&]() -> PyObject* {
        // Collected in a C++ set first, so a layer used by several operands yields one tuple.
        std::unordered_set<Layer> layers;
        mask.get_layers(layers);
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set) return nullptr;
        for (const Layer& layer : layers) {
            Ref item = Ref::steal(layer_to_tuple(layer));
            // PySet_Add takes its own reference, so `item` releases its own at the end of each
            // round.
            if (!item || PySet_Add(set.get(), item.get()) < 0) return nullptr;
        }
        return set.release();
    });
}

bool parse_mask_operands(PyObject* value, std::vector<MaskSpec>& out) {
    std::vector<MaskSpec> masks;
    // The single form is tried before iteration. The tuple (1, 0) is thus one layer and not a
    // sequence of two items, whereas the list [(1, 0), mask] falls through to the loop and gives
    // two masks.
    if (std::optional<MaskSpec> single = mask_or_layer(value)) {
        masks.push_back(std::move(*single));
        out.swap(masks);
        return true;
    }
    if (is_mask_spec(value)) return false;  // never initialised
    // Failing as a single layer is expected for an iterable, so that exception is dropped before
    // the next attempt.
    PyErr_Clear();
    Ref iterator = Ref::steal(PyObject_GetIter(value));
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Operands must be either a layer, a MaskSpec, or an iterable of those.");
        return false;
    }
    // PyIter_Next returns null both at the end and on an error, and the check after the loop tells
    // them apart. An empty iterable is accepted and yields no masks.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        std::optional<MaskSpec> mask = mask_or_layer(item.get());
        if (!mask) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "All items in 'operands' must be MaskSpec instances or layers.");
            return false;
        }
        masks.push_back(std::move(*mask));
    }
    if (PyErr_Occurred()) return false;
    // `out` is replaced only on full success; on each failing path the caller's vector is left as
    // it was.
    out.swap(masks);
    return true;
}

}  // namespace rindle::py
