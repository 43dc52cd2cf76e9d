// JSON form of native values: JSON's own types for None, float, str and list, tagged
// objects for everything else.
#include "python/support/python.h"

#include <stdexcept>

#include "core/json_store.h"
#include "core/text_encoding.h"
#include "python/support/nesting_guard.h"
#include "python/support/python_ref.h"
#include "python/values/native_json_objects.h"
#include "python/values/py_native.h"

namespace rindle::py {

namespace {

using nlohmann::json;

// The walks below enter themselves once per level of a value. Only the dispatch and the
// container loops sit on that path; leaves, tagged forms and error reports are built in
// functions of their own (never inlined), called before or after the nested levels, so that each
// level costs a few small frames and the deepest allowed value fits a small thread stack, also
// when the sanitizers enlarge every frame.
enum class Written { kDone, kFailed, kNotHere };

bool write_value(PyObject* value, json& out, Store& store, ErrorHandler& error);

[[gnu::noinline]] bool refuse_deep_value() {
    PyErr_SetString(PyExc_RecursionError, kValueTooDeep);
    return false;
}

[[gnu::noinline]] void tag_values(json& out, const char* type, json& values) {
    out = {{"type", type}, {"values", std::move(values)}};
}

[[gnu::noinline]] void write_other_number(PyObject* value, json& out) {
    OtherNumber number;
    if (!other_number_form(value, number)) return;
    switch (number.form) {
        case OtherNumber::kComplex: out = {{"imag", number.imag}, {"real", number.real}, {"type", "complex"}}; break;
        case OtherNumber::kInteger: out = {{"type", "integer"}, {"value", static_cast<int64_t>(number.integer)}}; break;
        case OtherNumber::kFloat: out = number.real; break;
    }
}

// None, numbers, text and bytes.
[[gnu::noinline]] Written write_scalar(PyObject* value, json& out) {
    if (!value || value == Py_None) {
        out = nullptr;
    } else if (Py_IS_TYPE(value, &PyBool_Type)) {
        out = {{"type", "bool"}, {"value", value == Py_True ? 1 : 0}};
    } else if (PyLong_Check(value)) {
        long long v = PyLong_AsLongLong(value);
        if (v == -1 && PyErr_Occurred()) return Written::kFailed;
        out = {{"type", "integer"}, {"value", static_cast<int64_t>(v)}};
    } else if (PyFloat_Check(value)) {
        out = PyFloat_AS_DOUBLE(value);
    } else if (PyComplex_Check(value)) {
        out = {{"imag", PyComplex_ImagAsDouble(value)}, {"real", PyComplex_RealAsDouble(value)}, {"type", "complex"}};
    } else if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);  // the whole text, NULs included
        if (!text) return Written::kFailed;
        out = std::string(text, static_cast<size_t>(size));
    } else if (PyBytes_Check(value)) {
        std::string_view bytes(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)));
        out = {{"type", "b64encoded"}, {"value", base64_encode(bytes)}};
    } else {
        return Written::kNotHere;
    }
    return Written::kDone;
}

// Numbers of other types and values that have no form.
[[gnu::noinline]] void write_rest(PyObject* value, json& out) {
    if (PyNumber_Check(value)) write_other_number(value, out);
    else unsupported_native_value(value);
}

// A new null item at the end of a JSON array, to be written in place.
[[gnu::noinline]] json& append_item(json& items) {
    items.push_back(nullptr);
    return items.back();
}

bool write_items(PyObject* container, json& items, Store& store, ErrorHandler& error) {
    Py_ssize_t size = PySequence_Size(container);
    if (size < 0) return false;
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(container, i));
        if (!item) return false;
        if (!write_value(item.get(), append_item(items), store, error)) return false;
    }
    return true;
}

// The pairs of a snapshot of the dict: code run while they are written (a stored sequence's items,
// a number's conversion) may change the dict, which is then stored as it was.
bool write_pairs(PyObject* dict, json& pairs, Store& store, ErrorHandler& error) {
    Ref items = Ref::steal(PyDict_Items(dict));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* entry = PyList_GET_ITEM(items.get(), i);
        json& pair = append_item(pairs);
        if (!write_value(PyTuple_GET_ITEM(entry, 0), append_item(pair), store, error) ||
            !write_value(PyTuple_GET_ITEM(entry, 1), append_item(pair), store, error))
            return false;
    }
    return true;
}

bool write_value(PyObject* value, json& out, Store& store, ErrorHandler& error) {
    NestingGuard nesting;
    if (!nesting.entered()) return refuse_deep_value();
    if (Written scalar = write_scalar(value, out); scalar != Written::kNotHere) return scalar == Written::kDone;
    if (PyDict_Check(value) || PyTuple_Check(value)) {
        json values = json::array();
        const bool dict = PyDict_Check(value);
        if (!(dict ? write_pairs(value, values, store, error) : write_items(value, values, store, error))) return false;
        tag_values(out, dict ? "dict" : "tuple", values);
    } else if (PyList_Check(value)) {
        // A snapshot, as for a dict.
        Ref items = Ref::steal(PySequence_Tuple(value));
        if (!items) return false;
        out = json::array();
        if (!write_items(items.get(), out, store, error)) return false;
    } else if (ObjectFormResult form = write_object_form(value, out, store, error);
               form != ObjectFormResult::kNotAnObject) {
        if (form == ObjectFormResult::kFailed) return false;
    } else if (PySequence_Check(value)) {
        out = json::array();
        if (!write_items(value, out, store, error)) return false;
    } else {
        write_rest(value, out);
    }
    return !PyErr_Occurred();
}

// No object can be made from the value: a RuntimeError replaces whatever is pending.
[[gnu::noinline]] Ref unrecognized_json_value() { return Ref::steal(unrecognized_native_value()); }

Ref made(PyObject* object) { return object ? Ref::steal(object) : unrecognized_json_value(); }

Ref read_value(const json& value, Store& store, ErrorHandler& error);

// The items of a JSON value as the library iterates them (an object's values, a scalar itself),
// gathered into an array.
[[gnu::noinline]] json items_as_array(const json& items) {
    json array = json::array();
    for (const auto& item : items) array.push_back(item);
    return array;
}

// A list or tuple of the items of a JSON array (or of any other value's items).
Ref read_items(const json& items, PyObject* (*make)(Py_ssize_t), Store& store, ErrorHandler& error) {
    if (!items.is_array()) return read_items(items_as_array(items), make, store, error);
    const json::array_t& array = items.get_ref<const json::array_t&>();
    Ref container = Ref::steal(make(static_cast<Py_ssize_t>(array.size())));
    if (!container) return Ref();
    for (size_t index = 0; index < array.size(); ++index) {
        PyObject* object = read_value(array[index], store, error).release();
        if (!object) return Ref();
        if (PyList_Check(container.get())) PyList_SET_ITEM(container.get(), static_cast<Py_ssize_t>(index), object);
        else PyTuple_SET_ITEM(container.get(), static_cast<Py_ssize_t>(index), object);
    }
    return container;
}

[[gnu::noinline]] const json& item_of(const json& pair, size_t index) { return pair.at(index); }

Ref read_dict(const json& pairs, Store& store, ErrorHandler& error) {
    if (!pairs.is_array()) return read_dict(items_as_array(pairs), store, error);
    const json::array_t& array = pairs.get_ref<const json::array_t&>();
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return Ref();
    for (size_t index = 0; index < array.size(); ++index) {
        Ref key = read_value(item_of(array[index], 0), store, error);
        if (!key) return Ref();
        Ref item = read_value(item_of(array[index], 1), store, error);
        if (!item) return Ref();
        // A key that cannot be hashed was not written by this encoding.
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return unrecognized_json_value();
    }
    return dict;
}

enum class Tag { kDict, kTuple, kOther };

[[gnu::noinline]] const json& values_of(const json& value) { return value.at("values"); }

[[gnu::noinline]] Tag tag_of(const json& value) {
    const std::string tag = value.at("type").get<std::string>();
    return tag == "dict" ? Tag::kDict : tag == "tuple" ? Tag::kTuple : Tag::kOther;
}

// Tagged scalars; `handled` is false for other tags.
[[gnu::noinline]] Ref read_tagged_scalar(const std::string& tag, const json& value, ErrorHandler& error,
                                         bool& handled) {
    handled = true;
    if (tag == "bool") {
        const json& flag = value.at("value");
        int64_t number = flag.is_number_integer() ? json_to_int64(flag) : -1;
        if (number != 0 && number != 1) {
            error.set_error("Native bool value must be integer 0 or 1.");
            return Ref();
        }
        return Ref::borrow(number ? Py_True : Py_False);
    }
    if (tag == "integer") return made(PyLong_FromLongLong(json_to_int64(value.at("value"))));
    if (tag == "complex")
        return made(PyComplex_FromDoubles(json_to_double(value.at("real")), json_to_double(value.at("imag"))));
    if (tag == "b64encoded") {
        std::string bytes = base64_decode(value.at("value").get<std::string>());
        return made(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    }
    handled = false;
    return Ref();
}

// Tagged forms other than dicts and tuples: scalars, and objects (whose records may hold values
// again).
[[gnu::noinline]] Ref read_other_tagged(const json& value, Store& store, ErrorHandler& error) {
    const std::string tag = value.at("type").get<std::string>();
    bool handled = false;
    Ref scalar = read_tagged_scalar(tag, value, error, handled);
    if (handled) return scalar;
    Ref object = read_object_form(tag, value, store, error, handled);
    // Any other tag names no value.
    return handled ? object : unrecognized_json_value();
}

[[gnu::noinline]] Ref refuse_deep_stored_value(ErrorHandler& error) {
    error.set_error(kStoredValueTooDeep);
    return Ref();
}

[[gnu::noinline]] Ref read_scalar(const json& value, ErrorHandler& error) {
    switch (value.type()) {
        case json::value_t::boolean:
            error.set_error("Boolean native values must be encoded as {'type': 'bool', 'value': 0|1}.");
            return Ref();
        case json::value_t::null: return Ref::borrow(Py_None);
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return made(PyFloat_FromDouble(value.get<double>()));
        case json::value_t::string: {
            const std::string& text = value.get_ref<const std::string&>();
            return made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
        }
        default: return unrecognized_json_value();
    }
}

[[gnu::noinline]] Ref read_value(const json& value, Store& store, ErrorHandler& error) {
    NestingGuard nesting;
    if (!nesting.entered()) return refuse_deep_stored_value(error);
    if (value.is_array()) return read_items(value, PyList_New, store, error);
    if (!value.is_object()) return read_scalar(value, error);
    switch (tag_of(value)) {
        case Tag::kDict: return read_dict(values_of(value), store, error);
        case Tag::kTuple: return read_items(values_of(value), PyTuple_New, store, error);
        case Tag::kOther: break;
    }
    return read_other_tagged(value, store, error);
}

}  // namespace

bool PyNative::to_json(json& out, Store& store, ErrorHandler& error) const {
    return write_value(wrapper, out, store, error);
}

std::shared_ptr<Native> PyNative::from_json(const json& value, Store& store, ErrorHandler& error) const {
    Ref object = read_value(value, store, error);
    if (!object) return nullptr;
    return make_py_native(object.get());
}

}  // namespace rindle::py
