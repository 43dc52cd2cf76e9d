/*
 * Holds two registries that the bindings fill: write entries sorted by row, and readers indexed by
 * the kind byte. Writing looks up the first entry that matches a Python object, whose `to_core`
 * then gives the core object. Reading goes from the kind byte to the reader that makes the Python
 * object.
 */
#include "python/support/tsr_python.h"

#include <algorithm>
#include <array>
#include <vector>

namespace rindle::py {

namespace {

// Built on first use, so registrations made during static initialization find it ready in whatever
// order the source files initialize.
std::vector<TsrPythonType>& python_types() {
    static std::vector<TsrPythonType> types;
    return types;
}

std::array<std::function<PyObject*(const std::shared_ptr<BaseType>&)>, 256>& python_readers() {
    static std::array<std::function<PyObject*(const std::shared_ptr<BaseType>&)>, 256> readers;
    return readers;
}

}  // namespace

void register_tsr_python_type(int row, std::function<bool(PyObject*)> matches,
                              std::function<std::shared_ptr<BaseType>(PyObject*)> to_core) {
    auto& types = python_types();
    // Keeps the rows sorted and puts a repeated row last among its equals: adding row 2 to rows 1,
    // 2, 3 places it third, so the earlier entry is still tested first.
    auto position = std::upper_bound(types.begin(), types.end(), row,
                                     [](int r, const TsrPythonType& entry) { return r < entry.row; });
    types.insert(position, TsrPythonType{row, std::move(matches), std::move(to_core)});
}

void register_tsr_python_reader(ObjectKind kind, std::function<PyObject*(const std::shared_ptr<BaseType>&)> reader) {
    python_readers()[static_cast<uint8_t>(kind)] = std::move(reader);
}

// The pointer refers into the vector, so a later registration may invalidate it.
const TsrPythonType* find_tsr_python_type(PyObject* object) {
    for (const auto& entry : python_types())
        if (entry.matches(object)) return &entry;
    return nullptr;
}

bool has_tsr_python_reader(uint8_t kind) { return static_cast<bool>(python_readers()[kind]); }

PyObject* tsr_object_to_python(uint8_t kind, const std::shared_ptr<BaseType>& object) {
    // A uint8_t is at most 255, so it cannot index past the 256 entries.
    const auto& reader = python_readers()[kind];
    if (!reader || !object) {
        PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
        return nullptr;
    }
    return reader(object);
}

}  // namespace rindle::py
