/*
 * Fetches seven attributes of the tessarindle package into one shared struct of owned references,
 * all or none, so a failed call can be repeated from the start.
 */
#include "python/support/python_helpers.h"

namespace rindle::py {

PythonHelpers python_helpers;

bool import_python_helpers() {
    PyObject** slots[] = {
        &python_helpers.Tree,          &python_helpers.LayerTable,        &python_helpers.ExtrusionTable,
        &python_helpers.PortSpecTable, &python_helpers.sorvex_from_bytes, &python_helpers.sorvex_to_bytes,
        &python_helpers.sorvex_to_str};
    const char* names[] = {"_Tree",         "LayerTable",         "ExtrusionTable",
                           "PortSpecTable", "_sorvex_from_bytes", "_sorvex_to_bytes",
                           "_sorvex_to_str"};
    // The loop fills this slot last, so it being set means all seven are; keep it last in both
    // arrays.
    if (python_helpers.sorvex_to_str) return true;
    PyObject* package = PyImport_ImportModule("tessarindle");
    bool ok = package != nullptr;
    for (size_t i = 0; ok && i < 7; ++i) {
        *slots[i] = PyObject_GetAttrString(package, names[i]);
        ok = *slots[i] != nullptr;
    }
    Py_XDECREF(package);
    // Py_CLEAR skips the slots the loop never reached.
    if (!ok)
        for (auto* slot : slots) Py_CLEAR(*slot);
    return ok;
}

}  // namespace rindle::py
