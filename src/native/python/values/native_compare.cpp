/*
 * Decides equality and builds content keys by serializing objects with to_tsr_bytes and comparing
 * or storing the resulting strings. canonical_bytes is the shared step; its callers differ in what
 * they do when it returns false: ask Python, answer unequal, or fall back to the identifier.
 * python_objects_equal skips the bytes and asks Python directly.
 */
#include "python/values/native_compare.h"

#include <cstdint>

#include "core/error_handler.h"
#include "core/tsr_stream.h"
#include "python/support/python_ref.h"
#include "python/values/py_native.h"

namespace rindle::py {

namespace {

// Least significant byte first, whatever the host order: 258 is appended as 02 01 and six zero
// bytes.
void append_le64(std::string& key, uint64_t value) {
    for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

bool canonical_bytes(const std::shared_ptr<BaseType>& object, std::string& bytes) {
    PendingException pending;
    ErrorHandler error;
    try {
        bytes = to_tsr_bytes(object, false, false, error);
    } catch (const std::exception&) { return false; }
    // A write can fail through error or through a Python exception, so both are asked.
    return !error.has_error() && !PyErr_Occurred();
}

bool python_values_equal(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    std::string bytes_a, bytes_b;
    if (canonical_bytes(make_py_native(a), bytes_a) && canonical_bytes(make_py_native(b), bytes_b))
        return bytes_a == bytes_b;
    PendingException pending;
    return PyObject_RichCompareBool(a, b, Py_EQ) == 1;
}

bool python_objects_equal(PyObject* a, PyObject* b) {
    if (!a || !b) return a == b;
    const int result = PyObject_RichCompareBool(a, b, Py_EQ);
    if (result < 0) PyErr_Clear();
    return result == 1;
}

bool objects_equal_by_bytes(const std::shared_ptr<BaseType>& a, const std::shared_ptr<BaseType>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    std::string bytes_a, bytes_b;
    return canonical_bytes(a, bytes_a) && canonical_bytes(b, bytes_b) && bytes_a == bytes_b;
}

void append_bytes_content_key(std::string& key, const std::shared_ptr<BaseType>& object) {
    std::string bytes;
    if (object && canonical_bytes(object, bytes)) {
        append_le64(key, bytes.size());
        key += bytes;
        return;
    }
    // No real length is all ones, so identifier keys cannot collide with byte keys. A null object
    // gets this marker alone.
    append_le64(key, ~uint64_t(0));
    if (!object) return;
    const auto& id = object->id_bytes();
    key.append(reinterpret_cast<const char*>(id.data()), id.size());
}

}  // namespace rindle::py
