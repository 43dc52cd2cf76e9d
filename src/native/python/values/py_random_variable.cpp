/*
 * Implements a random variable as a variant code plus four owned Python references: name, parent,
 * specification and current value. The constructor logic checks the argument combination and hands
 * over to one of three setters, which keep these fields in step: a fixed variable has a value and
 * no specification, while the others have a specification tuple and no value until set_by_cdf
 * computes one. Stored records hold the variant, the name and a single payload, which is the value
 * when fixed and the specification otherwise. The parent and a value computed by set_by_cdf for a
 * normal, uniform or discrete variable are therefore not part of a record.
 */
#include "python/values/py_random_variable.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/tsr_stream.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/convert.h"
#include "python/support/interpreter_state.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/values/native_compare.h"
#include "python/values/parametric_attributes.h"
#include "python/values/py_native.h"

namespace rindle::py {

namespace {

// Both tables are indexed by the variant code, so their order must follow the kVariant constants.
// from_json also turns a stored name back into a code by its position here.
const char* const kVariantNames[] = {"Fixed", "Normal", "Uniform", "Discrete"};
const char* const kTypeNames[] = {"fixed", "normal", "uniform", "discrete"};
const char* const kInvalidData = "Invalid random variable data.";

// Guards the table lookups: read_tsr takes the variant from a raw byte, so it can lie outside the
// four codes.
bool known_variant(int32_t variant) { return variant >= kVariantFixed && variant <= kVariantDiscrete; }

// A standard deviation that makes a variable fixed: None or an exact zero.
bool is_zero_stdev(PyObject* stdev) {
    if (!stdev || stdev == Py_None) return true;
    // bool is a subclass of int in Python, so False counts as zero here too.
    if (PyLong_Check(stdev)) {
        const long number = PyLong_AsLong(stdev);
        // -1 is both a legal result and the failure signal, so only a pending exception tells them
        // apart.
        if (number == -1 && PyErr_Occurred()) {
            PyErr_Clear();  // beyond a C long: not zero
            return false;
        }
        return number == 0;
    }
    // -0.0 compares equal to zero and counts as fixed; NaN does not, so it gives a normal
    // variable.
    if (PyFloat_Check(stdev)) return PyFloat_AS_DOUBLE(stdev) == 0.0;
    if (PyComplex_Check(stdev)) return PyComplex_RealAsDouble(stdev) == 0.0 && PyComplex_ImagAsDouble(stdev) == 0.0;
    // Other number types are not examined: a Decimal(0), for example, is not taken as zero and
    // leads to a normal variable.
    return false;
}

// The UTF-8 text of a name; "" for none; false with an exception when it cannot be encoded.
bool name_text(PyObject* name, std::string& out) {
    out.clear();
    if (!name) return true;
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, so the text is copied out. The explicit size keeps
    // names with embedded NUL characters whole.
    const char* data = PyUnicode_AsUTF8AndSize(name, &size);
    if (!data) return false;
    out.assign(data, static_cast<size_t>(size));
    return true;
}

// The prototype is a default variable that serves for reading: read_tsr and from_json are const
// and fill a new variable, leaving the shared prototype unchanged.
int install_random_variable_prototype(PyObject*) {
    config.prototypes.random_variable = std::make_shared<PyRandomVariable>();
    return 0;
}

ModuleHookRegistration random_variable_prototype_hook(0, install_random_variable_prototype);

}  // namespace

// Each slot owns one reference. A further field holding a Python object must join this list, or
// its reference leaks.
PyRandomVariable::~PyRandomVariable() {
    for (PyObject** slot : {&name, &parent, &value_spec, &value}) {
        release_python_reference(*slot);
        *slot = nullptr;
    }
}

void PyRandomVariable::set_name(PyObject* object) { replace_reference(name, object); }
void PyRandomVariable::set_parent(PyObject* object) { replace_reference(parent, object); }
void PyRandomVariable::set_value_spec(PyObject* object) { replace_reference(value_spec, object); }
void PyRandomVariable::set_value(PyObject* object) { replace_reference(value, object); }

// With value 5, a stdev of 0 gives a fixed variable of value 5; a stdev of 2 gives a normal one
// with the specification (5, 2) and no current value.
int PyRandomVariable::set_value_and_stdev(PyObject* value_object, PyObject* stdev) {
    if (is_zero_stdev(stdev)) {
        variant = kVariantFixed;
        set_value_spec(nullptr);
        set_value(value_object);
        return 0;
    }
    // The pair is built before a field changes, so a failure leaves the old variant and
    // specification matching each other.
    Ref pair = Ref::steal(PyTuple_Pack(2, value_object, stdev));
    if (!pair) return -1;
    variant = kVariantNormal;
    set_value_spec(pair.get());
    // Drops the value of the former distribution, which would otherwise pass for a sample of the
    // new one.
    set_value(nullptr);
    return 0;
}

// Copies the items into a new tuple, so later changes to a list passed by the caller don't alter
// the options. [1, 2, 3] becomes discrete, while [7] becomes fixed at 7.
int PyRandomVariable::set_values(PyObject* values) {
    const Py_ssize_t count = PySequence_Check(values) ? PySequence_Size(values) : -1;
    if (count < 1) {
        // PySequence_Size may have raised its own exception; the one message below stands for a
        // non-sequence, a failed size and an empty sequence alike.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "'values' must be a sequence with length greater than 0.");
        return -1;
    }
    Ref items = Ref::steal(PyTuple_New(count));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_GetItem(values, i);
        if (!item) return -1;
        // The tuple takes over the new reference from PySequence_GetItem, so there is no release
        // here. On an early return the slots still unfilled are null, which tuple deallocation
        // accepts.
        PyTuple_SET_ITEM(items.get(), i, item);
    }
    // A single option has nothing to choose from. Storing it as fixed also keeps the rule of
    // specification_fits that a discrete variable has two options or more.
    if (count == 1) {
        variant = kVariantFixed;
        set_value_spec(nullptr);
        set_value(PyTuple_GET_ITEM(items.get(), 0));
        return 0;
    }
    variant = kVariantDiscrete;
    set_value_spec(items.get());
    set_value(nullptr);
    return 0;
}

int PyRandomVariable::set_value_range(PyObject* range) {
    const Py_ssize_t count = PySequence_Check(range) ? PySequence_Size(range) : -1;
    if (count != 2) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "'value_range' must be a sequence with length 2.");
        return -1;
    }
    Ref low = Ref::steal(PySequence_GetItem(range, 0));
    // Each step runs only if the one before succeeded, so the single check of `pair` covers all
    // three and the first exception stays in place.
    Ref high = Ref::steal(low ? PySequence_GetItem(range, 1) : nullptr);
    Ref pair = Ref::steal(high ? PyTuple_Pack(2, low.get(), high.get()) : nullptr);
    if (!pair) return -1;
    variant = kVariantUniform;
    set_value_spec(pair.get());
    set_value(nullptr);
    return 0;
}

int PyRandomVariable::initialize(PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "parent", "value", "stdev", "values", "value_range", nullptr};
    PyObject *name_object = nullptr, *parent_object = Py_None, *value_object = Py_None, *stdev = Py_None,
             *values = Py_None, *range = Py_None;
    // The parsed objects are borrowed from `args` and `kwargs`; the setters take the references
    // that are kept. The "$" makes everything after `parent` keyword-only.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$OOOO:RandomVariable", (char**)keywords, &name_object,
                                     &parent_object, &value_object, &stdev, &values, &range))
        return -1;
    if (!PyUnicode_Check(name_object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'name' must be a string.");
        return -1;
    }
    if (parent_object != Py_None && !may_parent_random_variables(parent_object)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'parent' must be None, or a Component, Technology, or Model instance.");
        return -1;
    }
    const bool has_value = value_object != Py_None;
    const bool has_values = values != Py_None;
    const bool has_range = range != Py_None;
    if (!has_value && !has_values && !has_range) {
        PyErr_SetString(PyExc_RuntimeError, "One of 'value', 'values', or 'value_range' must be specified.");
        return -1;
    }
    // True when exactly one of `values` and `value_range` is given without `value`. Giving both
    // makes the two flags equal, so control falls to the next branch and is refused there; `value`
    // alone reaches that branch too, but passes because both flags are false.
    if (!has_value && has_values != has_range) {
        if (stdev != Py_None) {
            PyErr_SetString(PyExc_RuntimeError, "Argument 'stdev' can only be specified with 'value'.");
            return -1;
        }
    } else if (has_values || has_range) {
        PyErr_SetString(PyExc_RuntimeError, "Only one of 'value', 'values', or 'value_range' can be specified.");
        return -1;
    }
    // The fields change only after the argument checks above. The lengths of `values` and
    // `value_range` are checked later in their setters, so a failure there leaves the name and
    // parent already set.
    set_name(name_object);
    set_parent(parent_object);
    if (has_value) return set_value_and_stdev(value_object, stdev);
    if (has_values) return set_values(values);
    return set_value_range(range);
}

PyObject* PyRandomVariable::set_by_cdf(double x) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(x >= 0.0 && x <= 1.0)) {
        PyErr_SetString(PyExc_ValueError, "CDF value out of range 0 - 1.");
        return nullptr;
    }
    if (variant == kVariantDiscrete) {
        const Py_ssize_t count = PyTuple_GET_SIZE(value_spec);
        // Splits [0, 1] into equal steps, one per option. With 4 options, x = 0.6 gives 2.4 and so
        // index 2; x = 1.0 gives 4, which the next line brings back to 3.
        auto index = static_cast<Py_ssize_t>(std::trunc(static_cast<double>(count) * x));
        if (index >= count) index = count - 1;
        set_value(PyTuple_GET_ITEM(value_spec, index));
    } else if (variant == kVariantUniform) {
        PyObject* low_bound = PyTuple_GET_ITEM(value_spec, 0);
        PyObject* high_bound = PyTuple_GET_ITEM(value_spec, 1);
        // Computes (1 - x) * low + x * high through the number protocol, so the bounds need not be
        // floats. For (10, 20) and x = 0.25 that is 7.5 + 5 = 12.5.
        Ref low_weight = Ref::steal(PyFloat_FromDouble(1.0 - x));
        Ref low = Ref::steal(low_weight ? PyNumber_Multiply(low_weight.get(), low_bound) : nullptr);
        Ref high_weight = Ref::steal(low ? PyFloat_FromDouble(x) : nullptr);
        Ref high = Ref::steal(high_weight ? PyNumber_Multiply(high_weight.get(), high_bound) : nullptr);
        if (!high) return nullptr;
        // The old value is released first, then the new reference from PyNumber_Add is stored
        // directly; passing it through set_value would take a second reference and leak one. If
        // the addition fails, `value` is null and the exception is pending for the end of the
        // method.
        set_value(nullptr);
        value = PyNumber_Add(low.get(), high.get());
    } else if (variant == kVariantNormal) {
        // The inverse normal distribution is infinite at 0 and 1, so x is held between 1e-16 and
        // the largest double below 1. The result is z * stdev + mean: for (10, 2), a z of 1.5
        // gives 13.
        const double upper = std::nextafter(1.0, 0.0);
        if (x > upper) x = upper;
        if (x < 1e-16) x = 1e-16;
        Ref z = Ref::steal(PyFloat_FromDouble(inverse_normal_cdf(x)));
        Ref scaled = Ref::steal(z ? PyNumber_Multiply(z.get(), PyTuple_GET_ITEM(value_spec, 1)) : nullptr);
        if (!scaled) return nullptr;
        set_value(nullptr);
        value = PyNumber_Add(scaled.get(), PyTuple_GET_ITEM(value_spec, 0));
    }
    // A fixed variable takes none of the branches above, so its value comes back unchanged
    // whatever x is. The caller gets its own reference beside the one kept in the slot.
    if (value) return Py_NewRef(value);
    if (!PyErr_Occurred()) Py_RETURN_NONE;  // a stored variable of an unknown variant holds no value
    return nullptr;
}

int PyRandomVariable::set_mean_and_stdev(double mean, double stdev) {
    Ref mean_object = Ref::steal(PyFloat_FromDouble(mean));
    if (!mean_object) return -1;
    if (stdev == 0.0) {
        variant = kVariantFixed;
        set_value_spec(nullptr);
        set_value(mean_object.get());
        return 0;
    }
    // As in set_value_and_stdev, the Python objects exist before the fields change, so a failure
    // keeps the former distribution intact.
    Ref stdev_object = Ref::steal(PyFloat_FromDouble(stdev));
    Ref pair = Ref::steal(stdev_object ? PyTuple_Pack(2, mean_object.get(), stdev_object.get()) : nullptr);
    if (!pair) return -1;
    variant = kVariantNormal;
    set_value_spec(pair.get());
    set_value(nullptr);
    return 0;
}

std::shared_ptr<PyRandomVariable> PyRandomVariable::copy(bool deep) const {
    auto result = std::make_shared<PyRandomVariable>();
    result->variant = variant;
    result->set_name(name);
    result->set_parent(parent);
    if (!deep) {
        result->set_value_spec(value_spec);
        result->set_value(value);
        return result;
    }
    if (value_spec) {
        // The new reference goes straight into the slot without another increment. Specification
        // and value are deep-copied in separate calls, so a discrete value that was the same
        // object as one of the options may become a different object from the copied option. On
        // failure the destructor of `result` releases what was already set.
        result->value_spec = PyObject_CallOneArg(sorvex.py_deepcopy, value_spec);
        if (!result->value_spec) return nullptr;
    }
    if (value) {
        result->value = PyObject_CallOneArg(sorvex.py_deepcopy, value);
        if (!result->value) return nullptr;
    }
    return result;
}

// Two uniform variables over the same range are unequal once set_by_cdf has given them different
// values, because the current value counts.
bool PyRandomVariable::equals(const PyRandomVariable& other) const {
    if (this == &other) return true;
    return variant == other.variant && python_objects_equal(name, other.name) &&
           python_objects_equal(value_spec, other.value_spec) && python_objects_equal(value, other.value);
}

const char* PyRandomVariable::type_name() const { return known_variant(variant) ? kTypeNames[variant] : nullptr; }

const char* PyRandomVariable::stored_variant_name() const {
    return kVariantNames[known_variant(variant) ? variant : kVariantFixed];
}

// The keys are the constructor's keyword names: a normal variable with (5, 2) gives {"value": 5,
// "stdev": 2}. The normal case reads the tuple by position and relies on the specification being a
// pair.
PyObject* PyRandomVariable::value_spec_dict() const {
    if (!known_variant(variant)) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid variable type.");
        return nullptr;
    }
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    auto set = [&](const char* key, PyObject* item) {
        // The dictionary takes its own reference, so the item stays owned by this variable. A
        // value that was never set shows as None.
        return PyDict_SetItemString(dict.get(), key, item ? item : Py_None) == 0;
    };
    bool ok = true;
    switch (variant) {
        case kVariantFixed: ok = set("value", value); break;
        case kVariantNormal:
            ok = set("value", PyTuple_GET_ITEM(value_spec, 0)) && set("stdev", PyTuple_GET_ITEM(value_spec, 1));
            break;
        case kVariantUniform: ok = set("value_range", value_spec); break;
        case kVariantDiscrete: ok = set("values", value_spec); break;
    }
    return ok ? dict.release() : nullptr;
}

// ---- Records ----

bool PyRandomVariable::specification_fits(PyObject* spec) const {
    // Null and anything but a tuple count as -1, which fails both the pair test and the discrete
    // test.
    const Py_ssize_t count = spec && PyTuple_Check(spec) ? PyTuple_GET_SIZE(spec) : -1;
    // A tuple of three fits a discrete variable but not a uniform one. An unknown variant accepts
    // anything, since set_by_cdf doesn't read its specification.
    return variant == kVariantDiscrete ? count >= 2 : !known_variant(variant) || count == 2;
}

// The variant must be set before this call, because it decides which slot receives the payload.
// The setters take their own reference, so the payload outlives the reader that produced it.
bool PyRandomVariable::place_stored_payload(PyObject* payload, ErrorHandler& error) {
    if (variant == kVariantFixed) {
        set_value(payload);
        return true;
    }
    // A damaged specification is refused here.
    if (!specification_fits(payload)) {
        error.set_error(kInvalidData);
        return false;
    }
    set_value_spec(payload);
    return true;
}

// Encodes the name before writing, so a name that can't be encoded leaves the output untouched.
// The order of byte, name and payload must stay the same as in read_tsr.
bool PyRandomVariable::write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) {
    std::string text;
    if (!name_text(name, text)) return false;
    write_tsr_byte(out, static_cast<uint8_t>(variant));
    write_tsr_string(out, text);
    PyNative payload(variant == kVariantFixed ? value : value_spec);
    return payload.write_tsr(out, stream, error);
}

std::shared_ptr<RandomVariable> PyRandomVariable::read_tsr(TsrStream& stream, ErrorHandler& error) const {
    auto result = std::make_shared<PyRandomVariable>();
    // The code isn't limited to the known variants here; an unknown one keeps its payload as the
    // specification, and type_name then gives null.
    result->variant = stream.read_byte();
    result->name = stored_text_to_str(read_tsr_string(stream), "Random variable name");
    if (!result->name) return nullptr;
    PyNative reader;
    auto payload = std::dynamic_pointer_cast<PyNative>(reader.read_tsr(stream, error));
    if (!payload || !payload->object()) return nullptr;
    if (!result->place_stored_payload(payload->object(), error)) return nullptr;
    return result;
}

// `out` is filled only after the name and payload have both been converted, so a failure leaves it
// as it was. The payload key is "value_spec" even for a fixed variable, whose payload is its
// value.
bool PyRandomVariable::to_json(nlohmann::json& out, Store& store, ErrorHandler& error) {
    std::string text;
    if (!name_text(name, text)) return false;
    nlohmann::json payload;
    PyNative native(variant == kVariantFixed ? value : value_spec);
    if (!native.to_json(payload, store, error)) return false;
    out["variant"] = stored_variant_name();
    out["name"] = std::move(text);
    out["value_spec"] = std::move(payload);
    return true;
}

std::shared_ptr<RandomVariable> PyRandomVariable::from_json(const nlohmann::json& value, Store& store,
                                                            ErrorHandler& error) const {
    auto result = std::make_shared<PyRandomVariable>();
    // at() throws a JSON exception when a key is missing, as get() does below for a name that
    // isn't a string, so callers must expect exceptions besides a null result.
    const nlohmann::json& variant_value = value.at("variant");
    // A stored name matching none of the table stays fixed, and its payload is then taken as the
    // value.
    result->variant = kVariantFixed;
    for (int32_t code = kVariantFixed; code <= kVariantDiscrete; ++code)
        if (variant_value == kVariantNames[code]) result->variant = code;
    const std::string text = value.at("name").get<std::string>();
    result->name = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!result->name) return nullptr;
    PyNative reader;
    auto payload = std::dynamic_pointer_cast<PyNative>(reader.from_json(value.at("value_spec"), store, error));
    if (!payload || !payload->object()) return nullptr;
    if (!result->place_stored_payload(payload->object(), error)) return nullptr;
    return result;
}

}  // namespace rindle::py
