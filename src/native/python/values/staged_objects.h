#pragma once
// Storing the items of a tuple, many of them objects of the module's types, with the memory each
// one's record reads fetched ahead of it.
#include "python/support/python.h"

#include <array>
#include <memory>

#include "core/base_type.h"
#include "core/tsr_stream.h"
#include "python/support/registry.h"

namespace rindle::py {

// How many items of `tuple` are objects of the module's types (each one a record of its own): one
// pass over the items' types, fetched ahead. It runs no Python code: objects of foreign classes
// are no records of their own, so their classes' tests are left to the writing.
inline size_t count_stored_objects(PyObject* tuple) {
    constexpr Py_ssize_t kAhead = 16;
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    size_t stored = 0;
    PyTypeObject *stored_kind = nullptr, *other_kind = nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(PyTuple_GET_ITEM(tuple, i + kAhead));
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        PyTypeObject* type = Py_TYPE(item);
        if (type == stored_kind) {
            ++stored;
        } else if (type != other_kind) {
            if (module_stored_type(item)) {
                stored_kind = type;
                ++stored;
            } else {
                other_kind = type;
            }
        }
    }
    return stored;
}

// Calls store(item, descriptor) for the items of `tuple` from `first` on, in order, until it
// returns false (then false); `descriptor` is stored_type(item), or null for an item that is no
// stored object. A foreign class's test that raises fails the walk with its exception (false).
// The objects of a large call lie all over memory: each one is read in stages
// ahead of its record, so that the loads of many objects overlap: its Python object, then its
// core object, then the table slot and the data its record reads (TsrStream::touch_object), one
// object per record written, so that the fetches in flight stay few enough that none waits.
// Objects without an identifier get theirs a stage at a time, together.
template <class Store>
bool store_staged(TsrStream& stream, PyObject* tuple, Py_ssize_t first, Store&& store) {
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    if (count <= first) return true;
    constexpr Py_ssize_t kStage = 16;
    constexpr Py_ssize_t kRing = 64;  // above three stages
    struct Ahead {
        PyTypeObject* type;
        const TypeDescriptor* descriptor;
        const BaseType* core;
    };
    // (On the heap: values nest, and each level of a nested value may walk its items here.)
    const std::unique_ptr<Ahead[]> ahead(new Ahead[kRing]);
    PyTypeObject* last_type = nullptr;
    const TypeDescriptor* last_descriptor = nullptr;
    // The module type found for a Python type (or none) stands for every object of that type: the
    // lookup reads the type's method resolution order alone. Only module types are looked up ahead:
    // the test of a foreign class runs Python code, which runs for each item just before it is
    // stored (and whose exception is then the first one raised).
    const auto prepare = [&](Py_ssize_t i) {
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        Ahead& next = ahead[i % kRing];
        next.type = Py_TYPE(item);
        if (next.type != last_type) {
            last_descriptor = module_stored_type(item);
            last_type = next.type;
        }
        next.descriptor = last_descriptor;
        next.core = next.descriptor && next.descriptor->core_address ? next.descriptor->core_address(item) : nullptr;
        if (next.core) {
            __builtin_prefetch(next.core);
            __builtin_prefetch(reinterpret_cast<const char*>(next.core) + 64);
        }
    };
    // Storing an object may run Python code (Python-backed values) that changes later ones:
    // the core object is looked up again from its Python object before it is read.
    const auto core_of = [&](Py_ssize_t i) -> BaseType* {
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        const Ahead& next = ahead[i % kRing];
        return Py_TYPE(item) == next.type && next.core ? const_cast<BaseType*>(next.descriptor->core_address(item))
                                                       : nullptr;
    };
    const auto identify = [&](Py_ssize_t start) {
        std::array<BaseType*, kStage> cores;
        size_t n = 0;
        for (Py_ssize_t i = start; i < count && i < start + kStage; ++i)
            if (BaseType* core = core_of(i)) cores[n++] = core;
        stream.identify_objects(cores.data(), n);
    };
    const auto touch = [&](Py_ssize_t i) {
        if (const BaseType* core = core_of(i)) stream.touch_object(*core);
    };
    for (Py_ssize_t i = first; i < count && i < first + 3 * kStage; ++i) __builtin_prefetch(PyTuple_GET_ITEM(tuple, i));
    for (Py_ssize_t i = first; i < count && i < first + 2 * kStage; ++i) prepare(i);
    identify(first);
    for (Py_ssize_t i = first; i < count && i < first + kStage; ++i) touch(i);
    for (Py_ssize_t i = first; i < count; ++i) {
        if (i + 3 * kStage < count) __builtin_prefetch(PyTuple_GET_ITEM(tuple, i + 3 * kStage));
        if (i + 2 * kStage < count) prepare(i + 2 * kStage);
        if (i + kStage < count) {
            if ((i - first) % kStage == 0) identify(i + kStage);
            touch(i + kStage);
        }
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        const Ahead& current = ahead[i % kRing];
        // Storing an earlier object may have run Python code that changed this one's class.
        const TypeDescriptor* descriptor = Py_TYPE(item) != current.type ? stored_type(item)
                                           : current.descriptor          ? current.descriptor
                                                                         : foreign_stored_type(item);
        if (!descriptor && PyErr_Occurred()) return false;
        if (!store(item, descriptor)) return false;
    }
    return true;
}

}  // namespace rindle::py
