// Component methods of connectivity, netlists and circuit evaluation: extract_connectivity,
// get_netlist, disconnected_reference_ports, add_reference_ports and s_matrix.
#include "python/support/python.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "circuit/s_matrix.h"
#include "component/reference.h"
#include "models/model.h"
#include "netlist/component_netlist.h"
#include "netlist/connectivity_extraction.h"
#include "netlist/reference_ports.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "python/support/convert.h"
#include "python/support/nested_list.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"
#include "python/types/extraction_arguments.h"
#include "python/types/port_object_links.h"
#include "python/types/reference_type.h"
#include "python/types/s_matrix_type.h"
#include "python/values/py_model.h"
#include "python/types/virtual_net_lists.h"

namespace rindle::py {

namespace {

// Reports the status record; a Python exception left by a cache key that could not be made (the
// encoding of a Python-held value) is dropped first unless the record holds an error.
bool report_extraction_status(const ErrorHandler& error, bool key_failed) {
    // CPython treats a result returned while an exception is pending as a SystemError, so the
    // leftover exception must be cleared when the call otherwise succeeded. If the record does
    // hold an error, the pending exception is left in place for report_error_handler.
    if (key_failed && !error.has_error()) PyErr_Clear();
    return report_error_handler(error);
}

// Finds the nets of a component in three steps: the arguments are gathered into ExtractionOptions,
// the native extraction runs, and its nets become nested Python lists. The option arguments are
// the same as in get_netlist and go through the same parser.
PyObject* component_extract_connectivity(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"conductive_layers", "connected_layers",           "device_layers",
                                     "excluded_layers",   "excluded_layer_connections", "connect_by_abutment",
                                     "black_boxes",       "conductive_components",      nullptr};
    // The parser leaves the variable of an omitted argument untouched, so nullptr stands for "not
    // given" when these reach parse_extraction_options.
    PyObject *conductive = nullptr, *connected = nullptr, *device = nullptr, *excluded = nullptr,
             *excluded_connections = nullptr, *black_boxes = nullptr, *conductive_components = nullptr;
    int by_abutment = 1;
    // The "$" right after "|" makes every argument optional and keyword-only. Format letters,
    // keyword names and variables are matched by position, so a new option has to be inserted at
    // the same place in all three; the "p" for connect_by_abutment is sixth in each.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOpOO:extract_connectivity", (char**)keywords, &conductive,
                                     &connected, &device, &excluded, &excluded_connections, &by_abutment, &black_boxes,
                                     &conductive_components))
        return nullptr;
    ExtractionOptions options;
    // The options are parsed before the component is fetched, so a bad option is reported without
    // any extraction having started.
    if (!parse_extraction_options(self, conductive, connected, device, excluded, excluded_connections, by_abutment,
                                  black_boxes, conductive_components, options))
        return nullptr;
    const auto component = held_component(self);
    if (!component) return nullptr;
    // The error record and the key_failed flag live inside the lambda, so each call starts with
    // fresh ones. They must be examined before the nets are converted: a Python exception left by
    // a failed cache key would otherwise still be pending while the lists are built.
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        bool key_failed = false;
        const std::vector<VirtualNet> nets = extract_connectivity(component, options, error, &key_failed);
        if (report_extraction_status(error, key_failed)) return nullptr;
        return nets_to_list(nets);
    });
}

// ---- Netlist forms ------------------------------------------------------------------------

PyObject* instance_port_to_tuple(const InstancePort& port) {
    // The result is a tuple of instance index, port name and number of modes. For instance 3, port
    // "P0" and two modes it is (3, "P0", 2).
    Ref name = Ref::steal(text_to_str(port.port_name));
    if (!name) return nullptr;
    // Py_BuildValue reads variable arguments, so the casts must match the sizes that "K" and "I"
    // expect. The "O" format adds a reference of its own, and the Ref still releases the one it
    // holds.
    return Py_BuildValue("(KOI)", (unsigned long long)port.instance, name.get(), (unsigned int)port.num_modes);
}

// Describes a terminal as (instance, name). A terminal that comes from a port has a pair in place
// of the plain name: instance 2, port "P0" and terminal "T0" give (2, ("P0", "T0")), while the
// same terminal without a port gives (2, "T0").
PyObject* instance_terminal_to_tuple(const NetlistTerminal& terminal) {
    // kBoundaryInstance is a marker and not a real index, so it is shown as None. The None carries
    // a new reference, because the Ref releases whatever it holds in both cases.
    Ref index =
        Ref::steal(terminal.instance_index == kBoundaryInstance ? Py_NewRef(Py_None)
                                                                : PyLong_FromUnsignedLongLong(terminal.instance_index));
    if (!index) return nullptr;
    Ref name = Ref::steal(text_to_str(terminal.terminal_name));
    if (!name) return nullptr;
    if (terminal.from_port) {
        Ref port = Ref::steal(text_to_str(terminal.port_name));
        if (!port) return nullptr;
        // The pair is built from the old name before the assignment replaces it. PyTuple_Pack
        // takes its own reference to each item, so the old str lives on inside the tuple after the
        // Ref lets go of it.
        name = Ref::steal(PyTuple_Pack(2, port.get(), name.get()));
        if (!name) return nullptr;
    }
    return PyTuple_Pack(2, index.get(), name.get());
}

// Gives one inner list for each net, holding the tuples made by instance_terminal_to_tuple. It
// serves both the "nets" and the "virtual nets" entries.
PyObject* instance_terminal_nets_to_list(const std::vector<NetlistNet>& nets) {
    return nested_list(nets, instance_terminal_to_tuple);
}

// Turns port pairs into a list of two-item tuples, each item in the form of
// instance_port_to_tuple, for example ((0, "P1", 1), (1, "P0", 1)). An empty vector gives an empty
// list. The connections, butt couplings and virtual connections share this form.
PyObject* port_pairs_to_list(const std::vector<InstancePortPair>& pairs) {
    // The list has its final length from the start, with empty slots until the loop fills them. An
    // early return drops the Ref, which also releases the pairs stored so far.
    Ref result = Ref::steal(PyList_New((Py_ssize_t)pairs.size()));
    if (!result) return nullptr;
    for (size_t i = 0; i < pairs.size(); ++i) {
        Ref first = Ref::steal(instance_port_to_tuple(pairs[i].first));
        if (!first) return nullptr;
        Ref second = Ref::steal(instance_port_to_tuple(pairs[i].second));
        if (!second) return nullptr;
        // The pair stays a raw pointer because PyList_SET_ITEM below takes over its reference;
        // holding it in a Ref as well would release it twice.
        PyObject* pair = PyTuple_Pack(2, first.get(), second.get());
        if (!pair) return nullptr;
        PyList_SET_ITEM(result.get(), (Py_ssize_t)i, pair);
    }
    return result.release();
}

// New Reference objects: each instance copied (placement, repetition and shared members; new
// identifier, properties copied).
PyObject* netlist_instances_to_list(const std::vector<std::shared_ptr<Reference>>& instances) {
    Ref result = Ref::steal(PyList_New((Py_ssize_t)instances.size()));
    if (!result) return nullptr;
    for (size_t i = 0; i < instances.size(); ++i) {
        // A null entry becomes None and is not skipped, so item i of the list remains entry i of
        // the vector. Each other entry is copied before it is wrapped, so the Python objects do
        // not wrap the netlist's own Reference objects.
        PyObject* object =
            instances[i] ? get_reference_object(std::make_shared<Reference>(*instances[i])) : Py_NewRef(Py_None);
        if (!object) return nullptr;
        PyList_SET_ITEM(result.get(), (Py_ssize_t)i, object);
    }
    return result.release();
}

// Builds a dict whose keys are tuples made by key_to_tuple and whose values are names. The ports
// use it with instance_port_to_tuple and the terminals with instance_terminal_to_tuple. The tuples
// hold only integers, strings, None or a pair of strings, so they can be hashed as keys.
template <class Map, class KeyToTuple>
PyObject* map_to_dict(const Map& map, KeyToTuple key_to_tuple) {
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [key, name] : map) {
        Ref tuple = Ref::steal(key_to_tuple(key));
        if (!tuple) return nullptr;
        Ref text = Ref::steal(text_to_str(name));
        // PyDict_SetItem adds its own references, unlike PyList_SET_ITEM in the list builders, so
        // here both tuple and text are kept in Refs.
        if (!text || PyDict_SetItem(result.get(), tuple.get(), text.get()) < 0) return nullptr;
    }
    return result.release();
}

// Gathers the parts of a netlist into the dict that Python callers receive. The converters above
// each return a new object, or nullptr on failure, and a failure anywhere abandons the whole dict,
// so a caller does not get a partial one.
PyObject* netlist_to_dict(const Netlist& netlist) {
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    PyObject* instances = netlist_instances_to_list(netlist.instances);
    if (!instances) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to 'instances' list.");
        return nullptr;
    }
    // The conditions run from left to right and stop at the first failure, so later parts are not
    // converted once one has failed. The order also fixes the order of the keys in the dict. The
    // key texts, including those with spaces such as "butt couplings", are what Python code looks
    // up, so changing one breaks its users.
    if (!dict_set_item_steal(result.get(), "instances", instances) ||
        !dict_set_item_steal(result.get(), "ports", map_to_dict(netlist.ports, instance_port_to_tuple)) ||
        !dict_set_item_steal(result.get(), "terminals", map_to_dict(netlist.terminals, instance_terminal_to_tuple)) ||
        !dict_set_item_steal(result.get(), "connections", port_pairs_to_list(netlist.connections)) ||
        !dict_set_item_steal(result.get(), "butt couplings", port_pairs_to_list(netlist.butt_couplings)) ||
        !dict_set_item_steal(result.get(), "virtual connections", port_pairs_to_list(netlist.virtual_connections)) ||
        !dict_set_item_steal(result.get(), "nets", instance_terminal_nets_to_list(netlist.nets)) ||
        !dict_set_item_steal(result.get(), "virtual nets", instance_terminal_nets_to_list(netlist.virtual_nets)))
        return nullptr;
    return result.release();
}

// Follows the same path as component_extract_connectivity, with two more switches and a dict as
// the result. The electrical options are parsed by the same function, so a setting means the same
// in both methods.
PyObject* component_get_netlist(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_virtual_connections",
                                     "conductive_layers",
                                     "connected_layers",
                                     "device_layers",
                                     "excluded_layers",
                                     "excluded_layer_connections",
                                     "connect_by_abutment",
                                     "black_boxes",
                                     "conductive_components",
                                     "suppress_warnings",
                                     nullptr};
    // The parser's "p" format writes an int, so the switches are ints and not bools. The values
    // here are the defaults for omitted arguments: virtual connections and abutment are on, and
    // warnings are not suppressed.
    int include_virtual = 1, by_abutment = 1, suppress = 0;
    PyObject *conductive = nullptr, *connected = nullptr, *device = nullptr, *excluded = nullptr,
             *excluded_connections = nullptr, *black_boxes = nullptr, *conductive_components = nullptr;
    // Here the "$" comes after the first "p", so include_virtual_connections may be given by
    // position while the other arguments must be named.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p$OOOOOpOOp:get_netlist", (char**)keywords, &include_virtual,
                                     &conductive, &connected, &device, &excluded, &excluded_connections, &by_abutment,
                                     &black_boxes, &conductive_components, &suppress))
        return nullptr;
    ExtractionOptions options;
    if (!parse_extraction_options(self, conductive, connected, device, excluded, excluded_connections, by_abutment,
                                  black_boxes, conductive_components, options))
        return nullptr;
    const auto component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        bool key_failed = false;
        // The native function takes the opposite sense of the Python argument:
        // suppress_warnings=True sets suppress to 1, and the comparison then passes false. The
        // component is passed by reference, and the shared pointer captured by the lambda keeps it
        // alive during the call.
        const Netlist netlist =
            get_netlist(*component, error, suppress == 0, include_virtual != 0, options, &key_failed);
        // The status is checked before the conversion, so no dict is built from a netlist whose
        // record holds an error.
        if (report_extraction_status(error, key_failed)) return nullptr;
        return netlist_to_dict(netlist);
    });
}

// ---- Reference ports ------------------------------------------------------------------------

PyObject* component_disconnected_reference_ports(PyObject* self, PyObject*) {
    // Takes no arguments, so the second parameter is unused. The native function fills two
    // separate vectors, because planar and 3D ports are different types and need different
    // wrappers.
    const auto component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::vector<std::shared_ptr<Port>> planar;
        std::vector<std::shared_ptr<Port3D>> spatial;
        disconnected_reference_ports(*component, planar, spatial, error);
        if (report_error_handler(error)) return nullptr;
        // The list starts empty and grows by appending, because the ports come from two vectors.
        // PyList_Append takes its own reference, so each object is held in a Ref that releases the
        // local one.
        Ref result = Ref::steal(PyList_New(0));
        if (!result) return nullptr;
        for (const auto& port : planar) {
            Ref object = Ref::steal(get_port_object(port));
            if (!object || PyList_Append(result.get(), object.get()) < 0) return nullptr;
        }
        // The 3D ports follow all the planar ones. This order is part of the documented result, so
        // the two loops must not be exchanged or merged.
        for (const auto& port : spatial) {
            Ref object = Ref::steal(get_port3d_object(port));
            if (!object || PyList_Append(result.get(), object.get()) < 0) return nullptr;
        }
        return result.release();
    });
}

// Adds ports to the component itself and returns their names. The optional model is checked before
// the component is fetched, so a wrong add_model raises TypeError before a port has been added.
PyObject* component_add_reference_ports(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_dependencies", "add_model", nullptr};
    int include_dependencies = 0;
    // Starting from None makes an omitted argument and an explicit None the same. Both leave the
    // model pointer null, which passes no model to the native function.
    PyObject* add_model = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pO:add_reference_ports", (char**)keywords, &include_dependencies,
                                     &add_model))
        return nullptr;
    std::shared_ptr<Model> model;
    if (add_model != Py_None) {
        // A null result is the only sign that the object is not a usable model, and the TypeError
        // below gives that case its message.
        model = model_from_object(add_model);
        if (!model) {
            PyErr_SetString(PyExc_TypeError, "Argument 'add_model' must be a Model instance.");
            return nullptr;
        }
    }
    const auto component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        // The set starts empty for every call and is handed to the native function by reference.
        // It belongs to this one call, so components visited in an earlier call are not remembered
        // in the next.
        std::unordered_set<const Component*> visited;
        const std::vector<std::string> names =
            add_reference_ports(*component, include_dependencies != 0, model, visited, error);
        if (report_error_handler(error)) return nullptr;
        // The list is sized from the names returned, so a call that adds no ports gives an empty
        // list and not None.
        Ref result = Ref::steal(PyList_New((Py_ssize_t)names.size()));
        if (!result) return nullptr;
        for (size_t i = 0; i < names.size(); ++i) {
            PyObject* name = text_to_str(names[i]);
            if (!name) return nullptr;
            // The reference to name passes to the list here, so it must not be released
            // afterwards.
            PyList_SET_ITEM(result.get(), (Py_ssize_t)i, name);
        }
        return result.release();
    });
}

// ---- Circuit evaluation -----------------------------------------------------------------------

bool is_keyword_dict(PyObject* object) {
    // Only a plain dict is accepted, not a subclass. PyDict_Next reads the stored entries directly
    // and would bypass any iteration that a subclass defines.
    if (!PyDict_CheckExact(object)) return false;
    PyObject *key, *value;
    // PyDict_Next needs the position to start at zero and advances it by itself. The key and value
    // it yields are borrowed, so nothing is released here. An empty dict ends the loop at once and
    // is accepted.
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &value))
        if (!PyUnicode_Check(key)) return false;
    return true;
}

// Checks the arguments, runs the component's static s_matrix function and wraps its result. The
// checks on frequencies and keyword arguments come first, so bad input is rejected before the
// model runs.
PyObject* component_s_matrix(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "show_progress", "model_kwargs", nullptr};
    PyObject* frequencies_object = nullptr;
    int show_progress = 1;
    PyObject* model_kwargs = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|pO:s_matrix", (char**)keywords, &frequencies_object,
                                     &show_progress, &model_kwargs))
        return nullptr;
    // The parser returns a plain vector and has no separate failure value, so the pending
    // exception is what tells a failed parse from a result. This test must come before the one for
    // emptiness, or its message could replace the real cause.
    const std::vector<double> frequencies = parse_real_sequence(frequencies_object, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return nullptr;
    }
    // An omitted argument stays null and passes. An explicit None is not a dict and raises the
    // TypeError, as does a dict with a key that is not a str, such as {1: 2}.
    if (model_kwargs && !is_keyword_dict(model_kwargs)) {
        PyErr_SetString(PyExc_TypeError,
                        "Extra arguments must be passed as a keyword arguments dict with string keys.");
        return nullptr;
    }
    const auto component = held_component(self);
    if (!component) return nullptr;
    ErrorHandler error;
    std::shared_ptr<SMatrix> result;
    // The result is assigned through the captured reference because the lambda itself returns
    // nothing. When run_native returns false, the method returns at once and does not look at the
    // error record or the result.
    if (!run_native(
            [&] { result = Component::s_matrix(component, frequencies, show_progress != 0, model_kwargs, error); }))
        return nullptr;
    // The record is reported before the null test below, so a specific error from the model takes
    // precedence over the general message.
    if (report_error_handler(error)) return nullptr;
    // Covers the case where the call ended without a recorded error and still gave no matrix; a
    // null pointer is not passed to the wrapper.
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "The active model did not produce an S matrix.");
        return nullptr;
    }
    return get_s_matrix_object(result);
}

// Registers these methods for component_type during static initialisation, in the same way as the
// model methods. The flags decide how CPython calls each function: METH_NOARGS passes no argument
// tuple, while METH_VARARGS with METH_KEYWORDS passes a tuple and a dict and so needs the cast.
// The signature at the head of each text repeats the defaults and the place of "*", so it must be
// changed together with the format string, the keyword array and the initial values in the
// function.
MethodRegistration component_netlist_method_registration(
    &component_type,
    {
        PyMethodDef{"extract_connectivity", (PyCFunction)(void (*)(void))component_extract_connectivity,
                    METH_VARARGS | METH_KEYWORDS,
                    "extract_connectivity($self, *, conductive_layers=None, connected_layers=None, "
                    "device_layers=None, excluded_layers=(), excluded_layer_connections=(), "
                    "connect_by_abutment=True, black_boxes=(), conductive_components=())\n--\n\n"
                    "Find which terminals of this component and of the components placed directly in it are "
                    "wired together by conductor geometry.\n\n"
                    "Args:\n"
                    "    conductive_layers: Layers that conduct; by default the technology's conductive layers and "
                    "the layers of its connected pairs. An empty iterable disables extraction.\n"
                    "    connected_layers: Layer pairs whose geometry connects; by default the technology's.\n"
                    "    device_layers: Layers whose shapes cut conductors; by default the technology's device "
                    "marker layers.\n"
                    "    excluded_layers: Layers removed from the conductive set.\n"
                    "    excluded_layer_connections: Layer pairs that do not connect.\n"
                    "    connect_by_abutment: Whether shapes of a connected pair connect when they only touch.\n"
                    "    black_boxes: Components (or names of components below this one) whose inside is left out.\n"
                    "    conductive_components: Components extracted although their electrical model describes "
                    "their ports.\n\n"
                    "Returns:\n"
                    "    list[list[tuple[Reference | None, str | tuple[str, str], int]]]: List of nets, each a list of "
                    "(reference or None, terminal name or (port name, terminal "
                    "name), repetition index)."},
        PyMethodDef{"get_netlist", (PyCFunction)(void (*)(void))component_get_netlist, METH_VARARGS | METH_KEYWORDS,
                    "get_netlist($self, include_virtual_connections=True, *, conductive_layers=None, "
                    "connected_layers=None, device_layers=None, excluded_layers=(), "
                    "excluded_layer_connections=(), connect_by_abutment=True, black_boxes=(), "
                    "conductive_components=(), suppress_warnings=False)\n--\n\nThe circuit that this component's "
                    "references form.\n\nArgs:\n"
                    "    include_virtual_connections (bool): Include the declared connections and nets.\n"
                    "    conductive_layers, connected_layers, device_layers, excluded_layers, "
                    "excluded_layer_connections, connect_by_abutment, black_boxes, conductive_components: "
                    "Electrical extraction settings, as in 'extract_connectivity'.\n"
                    "    suppress_warnings (bool): Do not warn about unmatched, unconnected or dangling ports and "
                    "terminals.\n\n"
                    "Returns:\n"
                    "    dict[str, Any]: Dictionary with 'instances' (new references, one per repetition), 'ports' and "
                    "'terminals' (instance ports and terminals standing for this component's own), "
                    "'connections', 'butt couplings', 'virtual connections' (pairs of (instance, port, modes)), "
                    "'nets' and 'virtual nets' (lists of (instance or None, terminal name or (port name, terminal "
                    "name)))."},
        PyMethodDef{"disconnected_reference_ports", component_disconnected_reference_ports, METH_NOARGS,
                    "disconnected_reference_ports($self)\n--\n\nThe ports of the references that take part in no "
                    "connection and lie on no port of this component, placed as the references place them.\n\n"
                    "Returns:\n    list[Port | FiberPort | GaussianPort]: List of ports (planar first, then 3D)."},
        PyMethodDef{"add_reference_ports", (PyCFunction)(void (*)(void))component_add_reference_ports,
                    METH_VARARGS | METH_KEYWORDS,
                    "add_reference_ports($self, include_dependencies=False, add_model=None)\n--\n\nAdd the "
                    "disconnected ports of the references as ports of this component, named automatically in order of "
                    "position.\n\n"
                    "Args:\n    include_dependencies: Do the same for every component below first, each once.\n"
                    "    add_model (Model): Model copied into each processed component that has no active model.\n\n"
                    "Returns:\n    list[str]: List of the new port names."},
        PyMethodDef{"s_matrix", (PyCFunction)(void (*)(void))component_s_matrix, METH_VARARGS | METH_KEYWORDS,
                    "s_matrix($self, frequencies, show_progress=True, model_kwargs={})\n--\n\nThe scattering matrix of "
                    "this component from its active model.\n\n"
                    "Args:\n    frequencies: Frequencies (Hz); any below 6e12 selects the electrical model.\n"
                    "    show_progress: Show the model's progress.\n"
                    "    model_kwargs (dict[str, Any]): Keyword arguments for the model.\n\n"
                    "Returns:\n    SMatrix."},
    });

}  // namespace

}  // namespace rindle::py
