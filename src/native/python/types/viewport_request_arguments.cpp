/*
 * Turns the Python arguments of viewport requests into native values and rejects malformed ones
 * with a Python exception. Two kinds of routine work here: "O&" converters, which return 1 or 0 to
 * PyArg_Parse, and container parsers, which return true or false. The container parsers walk an
 * iterable with for_each_item inside growing, so interpreter errors and C++ exceptions both end as
 * false. Output vectors are cleared first but may hold a partial result after a failure, so they
 * are meaningful after success alone.
 */
#include "python/types/viewport_request_arguments.h"

#include <exception>

#include "python/support/native_call.h"
#include "python/support/python_ref.h"

namespace rindle::py {

namespace {

// These types are iterable too, so without this test they would pass as sequences: iterating bytes
// yields integers, and b"\x01\x02" would be read as the IDs 1 and 2.
bool is_text_like(PyObject* object) {
    return PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object);
}

// Calls take(item) for each item of an iterable; false as soon as iteration or take fails.
template <class Take>
bool for_each_item(PyObject* object, Take take) {
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return false;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!take(item.get())) return false;
    }
    // PyIter_Next returns null both at the end and on failure; only the pending exception tells
    // the two apart.
    return !PyErr_Occurred();
}

// Growing a vector may throw; the parsers report that as MemoryError.
template <class Body>
bool growing(Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        set_native_exception(e);
        return false;
    }
}

bool parse_layer_pair(PyObject* item, std::vector<Layer>& out) {
    uint64_t values[2] = {0, 0};
    int count = 0;
    bool ok = for_each_item(item, [&](PyObject* value) {
        // A third value is counted but not converted, since values has two slots. It stops the
        // iteration with no exception set, and the count check below then raises the TypeError; a
        // failed conversion keeps its own exception.
        if (count < 2 && !unsigned_index(value, values[count])) return false;
        ++count;
        return count <= 2;
    });
    if (!ok && PyErr_Occurred()) return false;
    if (count != 2) {
        PyErr_SetString(PyExc_TypeError, "Each hidden layer must contain 2 integers.");
        return false;
    }
    if (values[0] > 0xFFFFFFFFu || values[1] > 0xFFFFFFFFu) {
        PyErr_SetString(PyExc_ValueError, "Hidden layer values must fit uint32.");
        return false;
    }
    out.push_back(Layer{uint32_t(values[0]), uint32_t(values[1])});
    return true;
}

}  // namespace

bool unsigned_index(PyObject* item, uint64_t& out) {
    Ref index = Ref::steal(PyNumber_Index(item));
    if (!index) return false;
    out = PyLong_AsUnsignedLongLong(index.get());
    // The conversion returns 2^64 - 1 on failure, which is also a valid value, so the pending
    // exception decides.
    return !(out == uint64_t(-1) && PyErr_Occurred());
}

int wrapping_uint64(PyObject* object, void* out) {
    if (!PyLong_Check(object)) {
        PyErr_Format(PyExc_TypeError, "an integer is required, not '%.200s'", Py_TYPE(object)->tp_name);
        return 0;
    }
    uint64_t value = PyLong_AsUnsignedLongLong(object);
    if (value == uint64_t(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return 0;
        const Ref zero = Ref::steal(PyLong_FromLong(0));
        if (!zero) return 0;
        // The unsigned conversion raises OverflowError both for negative and for too large values,
        // so the sign has to be tested separately. Only a negative value gets a second try as
        // signed: -2 becomes 2^64 - 2.
        const int negative = PyObject_RichCompareBool(object, zero.get(), Py_LT);
        if (negative != 1) return 0;  // from 2^64 on: the error stands
        PyErr_Clear();
        const long long signed_value = PyLong_AsLongLong(object);
        if (signed_value == -1 && PyErr_Occurred()) return 0;
        value = uint64_t(signed_value);
    }
    *static_cast<uint64_t*>(out) = value;
    return 1;
}

int non_negative_uint64(PyObject* object, void* out) {
    NamedCount& count = *static_cast<NamedCount*>(out);
    if (!PyLong_Check(object)) {
        PyErr_Format(PyExc_TypeError, "an integer is required, not '%.200s'", Py_TYPE(object)->tp_name);
        return 0;
    }
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (signed_value == -1 && PyErr_Occurred()) return 0;
    // An overflow of -1 marks a value below -2^63, which is as negative as -5 is. An overflow of
    // +1 goes on to the unsigned conversion, which still takes 2^63 to 2^64 - 1.
    if (overflow < 0 || (overflow == 0 && signed_value < 0)) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' must not be negative.", count.name);
        return 0;
    }
    const uint64_t value = PyLong_AsUnsignedLongLong(object);
    if (value == uint64_t(-1) && PyErr_Occurred()) return 0;
    count.value = value;
    return 1;
}

bool parse_hidden_layers(PyObject* object, std::vector<Layer>& out, uint64_t item_limit) {
    out.clear();
    if (!object || object == Py_None) return true;
    return growing([&] {
        return for_each_item(object, [&](PyObject* item) {
            // Tested before the item is parsed, so an endless iterator stops at the limit instead
            // of filling memory.
            if (out.size() >= item_limit) {
                PyErr_Format(PyExc_ValueError, "Hidden layers must not contain more than %llu items.",
                             (unsigned long long)item_limit);
                return false;
            }
            return parse_layer_pair(item, out);
        });
    });
}

bool parse_id_sequence(PyObject* object, std::vector<uint64_t>& out, const char* label) {
    out.clear();
    if (is_text_like(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be a sequence of unsigned integers.", label);
        return false;
    }
    return growing([&] {
        return for_each_item(object, [&](PyObject* item) {
            if (out.size() >= kViewportFilterItemLimit) {
                PyErr_Format(PyExc_ValueError, "%s must not contain more than %zu items.", label,
                             size_t(kViewportFilterItemLimit));
                return false;
            }
            uint64_t value;
            if (!unsigned_index(item, value)) return false;
            out.push_back(value);
            return true;
        });
    });
}

bool parse_visibility_input(PyObject* hidden_cells, PyObject* hidden_references, ViewportVisibilityInput& out) {
    out.hidden_cells.clear();
    out.reference_paths.clear();
    if (hidden_cells && hidden_cells != Py_None && !parse_id_sequence(hidden_cells, out.hidden_cells, "Hidden cells"))
        return false;
    if (!hidden_references || hidden_references == Py_None) return true;
    if (is_text_like(hidden_references)) {
        PyErr_SetString(PyExc_TypeError, "Hidden references must be a sequence of placement paths.");
        return false;
    }
    uint64_t total = 0;
    return growing([&] {
        return for_each_item(hidden_references, [&](PyObject* item) {
            if (out.reference_paths.size() >= kViewportFilterItemLimit) {
                PyErr_SetString(PyExc_ValueError, "Hidden references must not contain more than 1024 paths.");
                return false;
            }
            std::vector<uint64_t> path;
            if (!parse_id_sequence(item, path, "Hidden reference paths")) return false;
            // The path is counted before it is stored. It holds at most kViewportFilterItemLimit
            // IDs by now, so the sum passes the limit by less than one path and cannot wrap.
            total += path.size();
            if (total > kViewportReferenceIdLimit) {
                PyErr_SetString(PyExc_ValueError, "Hidden references must not contain more than 65536 total IDs.");
                return false;
            }
            out.reference_paths.push_back(std::move(path));
            return true;
        });
    });
}

PyObject* bytes_from_range(const uint8_t* begin, const uint8_t* end) {
    if (end < begin) return PyErr_NoMemory();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(begin), Py_ssize_t(end - begin));
}

}  // namespace rindle::py
