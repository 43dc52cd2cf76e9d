// What a Reference shows of its component's ports and terminals, one placed copy per repetition
// instance: get_ports, get_terminals, query, indexing by name, and connect.
#include "python/support/python.h"

#include <string>

#include "component/component.h"
#include "component/path_query.h"
#include "component/placed_ports.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/port_object_links.h"
#include "python/types/port_type.h"
#include "python/types/query_arguments.h"
#include "python/types/reference_type.h"
#include "python/types/terminal_type.h"

namespace rindle::py {

namespace {

// Overloads on the pointer type let list_of and add_entries serve planar ports, 3D ports and
// terminals alike. Each returns a new reference, or null with an exception pending.
PyObject* wrap(const std::shared_ptr<Port>& port) { return get_port_object(port); }
PyObject* wrap(const std::shared_ptr<Port3D>& port) { return get_port3d_object(port); }
PyObject* wrap(const std::shared_ptr<Terminal>& terminal) { return get_terminal_object(terminal); }

template <class T>
PyObject* list_of(const PlacedList<T>& items) {
    // The list is created at full length and its slots are filled in order. If a wrapper fails,
    // the Ref frees the list, which may still have empty slots then.
    Ref list = Ref::steal(PyList_New((Py_ssize_t)items.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* object = wrap(items[i]);
        if (!object) return nullptr;
        // PyList_SET_ITEM takes over the reference, so object must not be released here.
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, object);
    }
    return list.release();
}

template <class T>
bool add_entries(PyObject* dict, const PlacedMap<T>& entries) {
    // PyDict_SetItem adds its own references to key and list, so both Refs still release theirs. A
    // name already in the dictionary has its list replaced.
    for (const auto& [name, items] : entries) {
        Ref key = Ref::steal(text_to_str(name));
        // A failed key skips list_of, so the check of list below covers both and no wrapper is
        // built with an exception pending.
        Ref list = Ref::steal(key ? list_of(items) : nullptr);
        if (!list || PyDict_SetItem(dict, key.get(), list.get()) < 0) return false;
    }
    return true;
}

PyObject* reference_get_ports(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_name", nullptr};
    // The z format gives null for None, so get_ports(None) acts like get_ports(). The pointer
    // refers to the str argument's own buffer, which the call's arguments keep alive.
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|z:get_ports", (char**)keywords, &name)) return nullptr;
    std::shared_ptr<Reference> reference = held_reference(self);
    if (!reference) return nullptr;
    return call_native([&]() -> PyObject* {
        if (name) {
            PlacedList<Port> ports = reference_ports_by_name(*reference, name);
            // 3D ports are looked up only if no planar port was found under the name. When both
            // lookups come back empty the result is an empty list, not an exception.
            if (!ports.empty()) return list_of(ports);
            return list_of(reference_ports_3d_by_name(*reference, name));
        }
        Ref dict = Ref::steal(PyDict_New());
        if (!dict || !add_entries(dict.get(), reference_ports(*reference)) ||
            !add_entries(dict.get(), reference_ports_3d(*reference)))
            return nullptr;
        return dict.release();
    });
}

PyObject* reference_get_terminals(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"terminal_name", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|z:get_terminals", (char**)keywords, &name)) return nullptr;
    std::shared_ptr<Reference> reference = held_reference(self);
    if (!reference) return nullptr;
    return call_native([&]() -> PyObject* {
        // The terminal lookups report through this record and not through the return value, so it
        // must be passed to report_error_handler, which returns true when the call has to end with
        // an exception.
        ErrorHandler error;
        if (name) {
            PlacedList<Terminal> terminals = reference_terminals_by_name(*reference, name, error);
            if (report_error_handler(error)) return nullptr;
            return list_of(terminals);
        }
        PlacedMap<Terminal> terminals = reference_terminals(*reference, error);
        Ref dict = Ref::steal(PyDict_New());
        if (!dict || !add_entries(dict.get(), terminals)) return nullptr;
        // Checked last here: if building the dictionary fails, its own exception is already
        // pending and the record is left unreported.
        if (report_error_handler(error)) return nullptr;
        return dict.release();
    });
}

PyObject* reference_query_method(PyObject* self, PyObject* args) {
    std::shared_ptr<Reference> reference = held_reference(self);
    if (!reference) return nullptr;
    // run_query owns the terms and calls this before it returns, so first and last stay valid for
    // the search; with no arguments they are equal. The captures by reference rely on the same
    // order.
    return run_query(args, [&](const QueryTerm* first, const QueryTerm* last, QueryResults& out, ErrorHandler& error) {
        reference_query(*reference, first, last, out, error);
    });
}

PyObject* reference_connect_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_name", "to_port", "repetition_index", nullptr};
    const char* name = nullptr;
    PyObject* target_object = nullptr;
    long long index = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|L:connect", (char**)keywords, &name, &target_object, &index))
        return nullptr;
    std::shared_ptr<Reference> reference = held_reference(self);
    if (!reference) return nullptr;
    // The O format accepts any object, so the type is checked here before core_of reads it as a
    // Port.
    if (!PyObject_TypeCheck(target_object, &port_type)) {
        PyErr_SetString(PyExc_TypeError, "'to_port' must be an instance of Port");
        return nullptr;
    }
    std::shared_ptr<Port> target = core_of<Port>(target_object);
    if (!target) {
        PyErr_SetString(PyExc_RuntimeError, "Port has not been initialized.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        // A negative index is taken as unsigned, so it is out of range.
        reference_connect(*reference, name, *target, static_cast<uint64_t>(index), error);
        if (report_error_handler(error)) return nullptr;
        // Returns the same object with a new reference, so calls can be chained; the connection
        // was made on the reference itself, not on a copy.
        return Py_NewRef(self);
    });
}

// Constructed during static initialization, it hands these methods to the registry for
// reference_type. Unlike a PyMethodDef table, the braced list carries its own length and needs no
// null entry at its end.
MethodRegistration reference_port_method_registration(
    &reference_type,
    {
        PyMethodDef{"get_ports", (PyCFunction)(void (*)(void))reference_get_ports, METH_VARARGS | METH_KEYWORDS,
                    "get_ports($self, port_name=None)\n--\n\nPorts of the referenced component as placed by this "
                    "reference, one per repetition instance.\n\nArgs:\n    port_name (str): Only the port of this name "
                    "(planar, "
                    "or else 3D).\n\nReturns:\n    List of ports, or dictionary of such lists by name."},
        PyMethodDef{
            "get_terminals", (PyCFunction)(void (*)(void))reference_get_terminals, METH_VARARGS | METH_KEYWORDS,
            "get_terminals($self, terminal_name=None)\n--\n\nTerminals of the referenced component as placed "
            "by this reference, one per repetition instance.\n\nArgs:\n    terminal_name (str): Only the terminal of "
            "this "
            "name.\n\nReturns:\n    List of terminals, or dictionary of such lists by name."},
        PyMethodDef{"query", (PyCFunction)reference_query_method, METH_VARARGS,
                    "query($self, *args)\n--\n\nSearch the referenced hierarchy for ports and terminals.\n\nArgs:\n    "
                    "*args: Regular expressions matched against component names, ending with one matched against port "
                    "and terminal names; an integer after an expression selects one match by index; None lets "
                    "the following expressions match at any depth.\n\nReturns:\n    The single match, or a list "
                    "of matches placed in the parent's coordinates."},
        PyMethodDef{"connect", (PyCFunction)(void (*)(void))reference_connect_method, METH_VARARGS | METH_KEYWORDS,
                    "connect($self, port_name, to_port, repetition_index=0)\n--\n\nMove and turn this reference so "
                    "that one of its ports meets another port.\n\nArgs:\n    port_name (str): Port of the referenced "
                    "component.\n"
                    "    to_port (Port | FiberPort | GaussianPort): Port to connect to.\n    repetition_index: "
                    "Repetition instance whose port is "
                    "used.\n\nReturns:\n    This reference."},
    });

}  // namespace

// Collects the planar ports, 3D ports and terminals placed under the name, then lets
// query_results_to_python choose the form. A single match gives the object itself, a port repeated
// three times gives a list of three, and no match gives an empty list unless the terminal lookup
// reports an error. Unlike get_ports, 3D ports are included even when a planar port matches.
PyObject* reference_subscript(PyObject* self, PyObject* key) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Indexing key must be a port or terminal name string.");
        return nullptr;
    }
    std::shared_ptr<Reference> reference = held_reference(self);
    if (!reference) return nullptr;
    std::string name;
    if (!str_up_to_nul(key, name)) return nullptr;
    return call_native([&]() -> PyObject* {
        QueryResults results;
        ErrorHandler error;
        results.ports = reference_ports_by_name(*reference, name);
        results.ports_3d = reference_ports_3d_by_name(*reference, name);
        results.terminals = reference_terminals_by_name(*reference, name, error);
        if (report_error_handler(error)) return nullptr;
        return query_results_to_python(results);
    });
}

}  // namespace rindle::py
