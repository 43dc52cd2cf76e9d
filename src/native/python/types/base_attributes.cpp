// `properties`, `_id` and `add_gds_property` shared by every wrapper of a BaseType.
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstring>
#include <stdexcept>

#include "core/properties.h"
#include "python/support/native_call.h"
#include "python/types/properties_type.h"
#include "python/support/wrapper.h"

namespace rindle::py {

PyObject* base_get_properties(BaseType* object) {
    // Properties are created on first need and stored in the object, so the next read finds the
    // same ones.
    if (!object->properties) object->properties = std::make_shared<Properties>();
    return get_properties_object(object->properties);
}

int base_set_properties(BaseType* object, PyObject* value) {
    if (!value || !PyObject_TypeCheck(value, &properties_type)) {
        PyErr_SetString(PyExc_TypeError, "Value must be an instance of 'Properties'.");
        return -1;
    }
    const auto& source = core_of<Properties>(value);
    if (!source) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return -1;
    }
    if (!object->properties) object->properties = std::make_shared<Properties>();
    // The entries are copied into the object's existing Properties instead of replacing the
    // pointer, so a wrapper handed out earlier still stands for this object's properties.
    // Assigning an object's own properties back to it skips the copy.
    if (source.get() != object->properties.get()) {
        object->properties->entries = source->entries;
        object->properties->entries.max_load_factor(source->entries.max_load_factor());
    }
    return 0;
}

PyObject* base_get_id(BaseType* object) {
    std::string text = object->uuid_string();
    return PyUnicode_FromStringAndSize(text.data(), (Py_ssize_t)text.size());
}

int base_set_id(BaseType* object, PyObject* value) {
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Attribute '_id' cannot be deleted.");
        return -1;
    }
    Py_ssize_t size = 0;
    // Null with an exception pending when the value is not a str. The buffer belongs to the str
    // and must not be freed here.
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (!text) return -1;
    try {
        // The parser throws on malformed text. The catch below turns that into a Python exception,
        // since a C++ exception must not unwind through the interpreter, and the old ID stays
        // because set_id has not run yet.
        boost::uuids::string_generator parse;
        boost::uuids::uuid id = parse(text, text + size);
        std::array<uint8_t, 16> bytes;
        std::memcpy(bytes.data(), id.data, 16);
        object->set_id(bytes);
    } catch (const std::exception& error) {
        set_native_exception(error);
        return -1;
    }
    return 0;
}

PyObject* base_add_gds_property(BaseType* object, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"attribute", "value", nullptr};
    long long attribute = 0;
    const char* value = nullptr;
    // "L" fills a long long. "s" lends the UTF-8 text of a str and refuses embedded null
    // characters, so the std::string built below holds the complete value.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ls:set_property", (char**)keywords, &attribute, &value))
        return nullptr;
    add_gds_property(object->properties, (int64_t)attribute, std::string(value));
    Py_RETURN_NONE;
}

}  // namespace rindle::py
