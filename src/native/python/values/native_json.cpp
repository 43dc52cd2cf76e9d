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

bool write_value(PyObject* value, json& out, Store& store, ErrorHandler& error);

// Appends the form of each item to items, which must already be an array: an empty container
// pushes nothing, and a null json would stay null. The size is read once, so a sequence that
// shrinks meanwhile fails in PySequence_GetItem.
bool write_items(PyObject* container, json& items, Store& store, ErrorHandler& error) {
    Py_ssize_t size = PySequence_Size(container);
    if (size < 0) return false;
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(container, i));
        if (!item) return false;
        json form;
        if (!write_value(item.get(), form, store, error)) return false;
        items.push_back(std::move(form));
    }
    return true;
}

// Returns nothing: when other_number_form fails, out stays as it was, and write_value notices only
// if a Python exception is pending.
void write_other_number(PyObject* value, json& out) {
    OtherNumber number;
    if (!other_number_form(value, number)) return;
    switch (number.form) {
        case OtherNumber::kComplex: out = {{"imag", number.imag}, {"real", number.real}, {"type", "complex"}}; break;
        case OtherNumber::kInteger: out = {{"type", "integer"}, {"value", static_cast<int64_t>(number.integer)}}; break;
        case OtherNumber::kFloat: out = number.real; break;
    }
}

bool write_value(PyObject* value, json& out, Store& store, ErrorHandler& error) {
    // Nested items, keys and dictionary values come back through this function, so the guard here
    // limits the depth of lists, tuples and dictionaries alike.
    NestingGuard nesting;
    if (!nesting.entered()) {
        PyErr_SetString(PyExc_RecursionError, kValueTooDeep);
        return false;
    }
    // A null pointer and None share one form, so a null pointer is read back as None.
    if (!value || value == Py_None) {
        out = nullptr;
    } else if (Py_IS_TYPE(value, &PyBool_Type)) {
        // Tested before PyLong_Check because bool is a subclass of int; otherwise True would be
        // stored as the integer 1.
        out = {{"type", "bool"}, {"value", value == Py_True ? 1 : 0}};
    } else if (PyLong_Check(value)) {
        long long v = PyLong_AsLongLong(value);
        // -1 is both a valid value and the error mark, so only a pending exception tells them
        // apart. An integer beyond 64 bits, such as 2**63, raises OverflowError and is not stored.
        if (v == -1 && PyErr_Occurred()) return false;
        // Integers carry a tag because a bare number is read as a float: 3 becomes {"type":
        // "integer", "value": 3}, while 3.0 stays a bare number.
        out = {{"type", "integer"}, {"value", static_cast<int64_t>(v)}};
    } else if (PyFloat_Check(value)) {
        out = PyFloat_AS_DOUBLE(value);
    } else if (PyComplex_Check(value)) {
        out = {{"imag", PyComplex_ImagAsDouble(value)}, {"real", PyComplex_RealAsDouble(value)}, {"type", "complex"}};
    } else if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);  // the whole text, NULs included
        if (!text) return false;
        out = std::string(text, static_cast<size_t>(size));
    } else if (PyBytes_Check(value)) {
        std::string_view bytes(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)));
        out = {{"type", "b64encoded"}, {"value", base64_encode(bytes)}};
    } else if (PyDict_Check(value)) {
        // Pairs in an array, since keys of a JSON object can only be strings. {1: "a"} gives the
        // values [[{"type": "integer", "value": 1}, "a"]], and the order of the dictionary is
        // kept.
        json pairs = json::array();
        PyObject *key, *item;
        Py_ssize_t position = 0;
        while (PyDict_Next(value, &position, &key, &item)) {
            // PyDict_Next lends its references, and writing a nested value may run Python code, so
            // both are held until the pair is written.
            Ref held_key = Ref::borrow(key), held_item = Ref::borrow(item);
            json key_form, item_form;
            if (!write_value(key, key_form, store, error)) return false;
            if (!write_value(item, item_form, store, error)) return false;
            pairs.push_back(json::array({std::move(key_form), std::move(item_form)}));
        }
        out = {{"type", "dict"}, {"values", std::move(pairs)}};
    } else if (PyTuple_Check(value)) {
        json items = json::array();
        if (!write_items(value, items, store, error)) return false;
        out = {{"type", "tuple"}, {"values", std::move(items)}};
    } else if (PyList_Check(value)) {
        out = json::array();
        if (!write_items(value, out, store, error)) return false;
    } else if (ObjectFormResult form = write_object_form(value, out, store, error);
               form != ObjectFormResult::kNotAnObject) {
        // kWritten goes on to the final check. Object forms are tried before the sequence and
        // number protocols, so an object that also supports those keeps its own tag.
        if (form == ObjectFormResult::kFailed) return false;
    } else if (PySequence_Check(value)) {
        // The sequence type is not recorded: range(3) is stored as three integers and comes back
        // as a list.
        out = json::array();
        if (!write_items(value, out, store, error)) return false;
    } else if (PyNumber_Check(value)) {
        write_other_number(value, out);
    } else {
        unsupported_native_value(value);
    }
    // Some branches above report failure only by a pending exception, so none may be pending on
    // entry or a good value counts as failed. The error object is not consulted here; callers must
    // check it as well.
    return !PyErr_Occurred();
}

// No object can be made from the value: a RuntimeError replaces whatever is pending.
Ref unrecognized() { return Ref::steal(unrecognized_native_value()); }

// Takes over the new reference returned by a C API constructor; null means the constructor failed.
Ref made(PyObject* object) { return object ? Ref::steal(object) : unrecognized(); }

Ref read_value(const json& value, Store& store, ErrorHandler& error);

// Items of a JSON array (or, as the library iterates them, of any other value).
bool read_items(const json& items, PyObject* (*make)(Py_ssize_t), Ref& container, Store& store, ErrorHandler& error) {
    // The container is created at full size and filled by index. A scalar counts as one item, so
    // "values": 5 in a tuple form yields (5.0,).
    container = Ref::steal(make(static_cast<Py_ssize_t>(items.size())));
    if (!container) return false;
    Py_ssize_t index = 0;
    for (const auto& item : items) {
        Ref object = read_value(item, store, error);
        if (!object) return false;
        // SET_ITEM takes over the reference, hence release(). On an early return the unfilled
        // slots are still null, which the deallocation of lists and tuples allows.
        if (PyList_Check(container.get())) PyList_SET_ITEM(container.get(), index++, object.release());
        else PyTuple_SET_ITEM(container.get(), index++, object.release());
    }
    return true;
}

Ref read_tagged(const json& value, Store& store, ErrorHandler& error) {
    // at() and get() throw when a field is missing or has the wrong type. Nothing here catches
    // that, so callers of from_json must expect json exceptions besides a null result.
    const std::string tag = value.at("type").get<std::string>();
    if (tag == "bool") {
        const json& flag = value.at("value");
        // -1 makes every non-integer flag fail the range test below: 1.0 and true are refused just
        // like 2.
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
    if (tag == "dict") {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return Ref();
        // A pair with fewer than two elements throws in at(). When a key occurs twice, the later
        // item replaces the earlier one.
        for (const auto& pair : value.at("values")) {
            Ref key = read_value(pair.at(0), store, error);
            if (!key) return Ref();
            Ref item = read_value(pair.at(1), store, error);
            if (!item) return Ref();
            // A key that cannot be hashed was not written by this encoding.
            if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return unrecognized();
        }
        return dict;
    }
    if (tag == "tuple") {
        Ref tuple;
        if (!read_items(value.at("values"), PyTuple_New, tuple, store, error)) return Ref();
        return tuple;
    }
    // Separates an unknown tag from a known one whose reading failed: in the second case the empty
    // Ref is passed on and the failure already reported stays in place.
    bool handled = false;
    Ref object = read_object_form(tag, value, store, error, handled);
    // Any other tag names no value.
    return handled ? object : unrecognized();
}

Ref read_value(const json& value, Store& store, ErrorHandler& error) {
    NestingGuard nesting;
    if (!nesting.entered()) {
        // Reading reports excessive depth through error, whereas write_value raises
        // RecursionError.
        error.set_error(kStoredValueTooDeep);
        return Ref();
    }
    switch (value.type()) {
        case json::value_t::boolean:
            // The writer always tags booleans, so a bare one is refused instead of being
            // converted.
            error.set_error("Boolean native values must be encoded as {'type': 'bool', 'value': 0|1}.");
            return Ref();
        case json::value_t::null: return Ref::borrow(Py_None);
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        // Every bare number becomes a float, even one written without a fraction: 3 is read as
        // 3.0.
        case json::value_t::number_float: return made(PyFloat_FromDouble(value.get<double>()));
        case json::value_t::string: {
            const std::string& text = value.get_ref<const std::string&>();
            // The size is passed, so embedded NULs survive. The null error handler means strict
            // decoding: invalid UTF-8 fails and ends in unrecognized().
            return made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
        }
        case json::value_t::array: {
            Ref list;
            if (!read_items(value, PyList_New, list, store, error)) return Ref();
            return list;
        }
        case json::value_t::object: return read_tagged(value, store, error);
        // Covers the library's binary and discarded values.
        default: return unrecognized();
    }
}

}  // namespace

bool PyNative::to_json(json& out, Store& store, ErrorHandler& error) const {
    return write_value(wrapper, out, store, error);
}

// Uses nothing of this object; the result depends on the JSON alone. JSON null gives a native
// holding None, so a null pointer returned here always means failure.
std::shared_ptr<Native> PyNative::from_json(const json& value, Store& store, ErrorHandler& error) const {
    Ref object = read_value(value, store, error);
    if (!object) return nullptr;
    return make_py_native(object.get());
}

}  // namespace rindle::py
