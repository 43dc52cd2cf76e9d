/*
 * Exposes a component's virtual connections, virtual nets, hierarchy query and instance numbering
 * to Python. Entry points take the component with held_component, turn the Python arguments into
 * core values, then run the core work inside a native call wrapper, and a null result means a
 * Python exception is pending. Some methods address an end by Reference and repetition index, the
 * by_instance ones by a single flat instance index. Nets pass through the parse_ helpers, which
 * check more when a net is added than when one is removed. Adding methods return the component
 * itself, removing ones a bool. The registration at the end ties the methods to component_type.
 */
#include "python/types/component_instance_methods.h"

#include <string>

#include "component/instance_index.h"
#include "component/path_query.h"
#include "component/reference.h"
#include "component/virtual_connections.h"
#include "ports/port.h"
#include "ports/terminal.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/query_arguments.h"
#include "python/types/reference_type.h"
#include "python/types/virtual_net_lists.h"

namespace rindle::py {

namespace {

// The reference's object, or None for an empty one.
PyObject* reference_or_none(const std::shared_ptr<Reference>& reference) {
    // The caller steals the result, so None needs a new reference of its own here.
    return reference ? get_reference_object(reference) : Py_NewRef(Py_None);
}

// Gives (reference, port name, repetition index). Each step runs only if the one before gave an
// object, so the first failure stays the pending exception and testing the last object covers all
// three.
PyObject* endpoint_to_tuple(const VirtualEndpoint& end) {
    Ref reference = Ref::steal(reference_or_none(end.reference));
    Ref port = Ref::steal(reference ? text_to_str(end.port_name) : nullptr);
    Ref index = Ref::steal(port ? PyLong_FromUnsignedLongLong(end.repetition_index) : nullptr);
    if (!index) return nullptr;
    // PyTuple_Pack takes its own references, so the three Refs still drop theirs on return.
    return PyTuple_Pack(3, reference.get(), port.get(), index.get());
}

// `convert` must return a new reference, or null with an exception pending; the first null ends
// the walk and is passed on to the caller.
template <class Item, class Convert>
PyObject* list_from(const std::vector<Item>& items, Convert convert) {
    // The new list starts with null slots. If a conversion fails halfway, the Ref drops the partly
    // filled list, which Python allows for slots not yet set.
    Ref list = Ref::steal(PyList_New((Py_ssize_t)items.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* object = convert(items[i]);
        if (!object) return nullptr;
        // The slot takes over the reference from `convert`, so nothing is released here.
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, object);
    }
    return list.release();
}

}  // namespace

// Used by both the virtual_connections getter and invalid_virtual_connections, so the two show
// connections in the same shape.
PyObject* virtual_connections_to_list(const std::vector<VirtualConnection>& connections) {
    return list_from(connections, [](const VirtualConnection& connection) -> PyObject* {
        Ref first = Ref::steal(endpoint_to_tuple(connection.first));
        // The second end is converted only after the first succeeded, so that no Python call is
        // made with an exception already pending.
        Ref second = Ref::steal(first ? endpoint_to_tuple(connection.second) : nullptr);
        return second ? PyTuple_Pack(2, first.get(), second.get()) : nullptr;
    });
}

// The result is a snapshot: appending to the returned list does not add a connection to the
// component.
PyObject* component_get_virtual_connections(PyObject* self, void*) {
    // The shared pointer keeps the component alive for the whole call, even if its Python wrapper
    // is released meanwhile.
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&] {
        // (Each connection becomes tuples, which are tracked: no collection may change the
        // connections under the walk.)
        const CollectionPause pause;
        return virtual_connections_to_list(component->virtual_connections);
    });
}

// Names each end by instance index and port name instead of by reference and repetition. A
// connection from port "A" of instance 0 to port "B" of instance 2 reads ((0, "A"), (2, "B")).
PyObject* component_get_virtual_connections_by_instance(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        // Follows the same chain of checks as endpoint_to_tuple: a failed index skips the name,
        // and a failed name gives null.
        auto pair_to_tuple = [](const InstancePortName& end) -> PyObject* {
            Ref index = Ref::steal(PyLong_FromUnsignedLongLong(end.first));
            Ref name = Ref::steal(index ? text_to_str(end.second) : nullptr);
            return name ? PyTuple_Pack(2, index.get(), name.get()) : nullptr;
        };
        return list_from(virtual_connections_by_instance(*component),
                         [&](const InstanceConnection& connection) -> PyObject* {
                             Ref first = Ref::steal(pair_to_tuple(connection.first));
                             Ref second = Ref::steal(first ? pair_to_tuple(connection.second) : nullptr);
                             return second ? PyTuple_Pack(2, first.get(), second.get()) : nullptr;
                         });
    });
}

// Takes the same course as component_get_virtual_connections, with nets_to_list deciding the shape
// of the result.
PyObject* component_get_virtual_nets(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&] {
        // (As the connections above.)
        const CollectionPause pause;
        return nets_to_list(component->virtual_nets);
    });
}

namespace {

// Raised as a TypeError, both for a pair that holds something other than strings and for an empty
// port name.
constexpr const char* kPortTerminalForm =
    "A port terminal must be a '(port_name, terminal_name)' tuple of non-empty "
    "strings.";
// Raised as a ValueError, for a plain terminal name and for the second part of a pair alike.
constexpr const char* kEmptyTerminal = "A terminal name may not be empty.";
// Used when adding and when removing. A boundary terminal belongs to the component itself and not
// to a repeated reference, so index 0 is the only one accepted.
constexpr const char* kBoundaryIndex = "A component boundary terminal cannot have a repetition index.";

// ---- Query and instances ---------------------------------------------------------------------

PyObject* component_query_method(PyObject* self, PyObject* args) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    // run_query receives the raw argument tuple and calls back with the terms as a range from
    // `first` up to, but not including, `last`. The lambda only adds the component to search;
    // matches leave through `out` and failures through `error`.
    return run_query(args, [&](const QueryTerm* first, const QueryTerm* last, QueryResults& out, ErrorHandler& error) {
        component_query(*component, first, last, out, error);
    });
}

PyObject* component_get_instance_maps(PyObject* self, PyObject*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        InstanceMap map;
        InstanceList list;
        // Only `list` is read from here on: its order is the instance numbering, and both Python
        // containers are filled from it in one pass.
        build_instance_index(*component, map, list);
        Ref by_key = Ref::steal(PyDict_New());
        Ref by_index = Ref::steal(PyList_New((Py_ssize_t)list.size()));
        if (!by_key || !by_index) return nullptr;
        // The reference index counts the references that give instances.
        uint64_t reference_index = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            // A change of reference between neighbours starts a new number, so the entries of one
            // reference must stand together. With two entries for reference A and then one for B,
            // the keys are (0, 0), (0, 1) and (1, 0) for instances 0, 1 and 2. The test on i keeps
            // the first entry at 0 and avoids reading before the list. The number is no position
            // in component.references, since a reference without instances takes none.
            if (i > 0 && list[i].reference != list[i - 1].reference) ++reference_index;
            Ref key = Ref::steal(Py_BuildValue("(KK)", (unsigned long long)reference_index,
                                               (unsigned long long)list[i].repetition_index));
            // If one unrepeated reference fills entries 0 and 1, both have the key (0, 0): the
            // dictionary maps it to 0, while the list holds it at both positions.
            Ref value = Ref::steal(key ? PyLong_FromSize_t(i) : nullptr);
            // A key met again (a reference listed twice in a row) keeps its first instance, as the
            // core's map does.
            if (!value || !PyDict_SetDefault(by_key.get(), key.get(), value.get())) return nullptr;
            // Handing the key to the list comes last, because the dictionary insertion above still
            // needs it. The dictionary holds its own reference.
            PyList_SET_ITEM(by_index.get(), (Py_ssize_t)i, key.release());
        }
        return PyTuple_Pack(2, by_key.get(), by_index.get());
    });
}

// ---- Virtual connections ---------------------------------------------------------------------

// The core reference of a Reference argument; null with TypeError `message` for anything else.
std::shared_ptr<Reference> reference_argument(PyObject* object, const char* message) {
    // Instances of Python subclasses of Reference pass this check too.
    if (!PyObject_TypeCheck(object, &reference_type)) {
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
    }
    return held_reference(object);
}

// Indexes are parsed as signed numbers so that a negative one can be refused here. It must run
// before the cast to uint64_t, which would turn -1 into 18446744073709551615. Numbers too large
// for a long long have already failed in the argument parsing.
bool non_negative(long long value, const char* message) {
    if (value >= 0) return true;
    PyErr_SetString(PyExc_ValueError, message);
    return false;
}

// Appends the connection without looking up the ports or checking that the references belong to
// this component. Connections that do not fit are accepted here and can be listed with
// invalid_virtual_connections.
PyObject* component_add_virtual_connection(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The names must stay in the order of the format string and of the output pointers. Both
    // repetition indexes stand last because they are the optional part.
    static const char* keywords[] = {"reference0",        "port_name0",        "reference1", "port_name1",
                                     "repetition_index0", "repetition_index1", nullptr};
    PyObject *reference0 = nullptr, *reference1 = nullptr;
    // The "s" format lends text owned by the argument strings, valid while the caller holds the
    // arguments. It refuses None and strings with an embedded null character.
    const char *port0 = nullptr, *port1 = nullptr;
    long long index0 = 0, index1 = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OsOs|LL:add_connection", (char**)keywords, &reference0, &port0,
                                     &reference1, &port1, &index0, &index1))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    std::shared_ptr<Reference> first =
        reference_argument(reference0, "Argument 'reference0' is not a 'Reference' instance.");
    if (!first) return nullptr;
    std::shared_ptr<Reference> second =
        reference_argument(reference1, "Argument 'reference1' is not a 'Reference' instance.");
    // The checks run in order and stop at the first failure, so only one exception is ever set.
    // With both references wrong, the message is about reference0.
    if (!second || !non_negative(index0, "Argument 'repetition_index0' may not be negative.") ||
        !non_negative(index1, "Argument 'repetition_index1' may not be negative."))
        return nullptr;
    return call_native([&]() -> PyObject* {
        // The casts keep the values, since negatives were refused above. Existing entries are not
        // compared, so adding the same pair twice stores two connections.
        component->virtual_connections.push_back(
            VirtualConnection{VirtualEndpoint{std::move(first), port0, (uint64_t)index0},
                              VirtualEndpoint{std::move(second), port1, (uint64_t)index1}});
        // Returning the component lets calls be chained, as in
        // c.add_virtual_connection(...).add_virtual_connection(...).
        return Py_NewRef(self);
    });
}

// Only the sign of the indexes is checked here. Finding the references behind them is left to the
// core function, which reports failures through the ErrorHandler.
PyObject* component_add_virtual_connection_by_instance(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"instance_index0", "port_name0", "instance_index1", "port_name1", nullptr};
    long long index0 = 0, index1 = 0;
    const char *port0 = nullptr, *port1 = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "LsLs:add_virtual_connection_by_instance", (char**)keywords, &index0,
                                     &port0, &index1, &port1))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    // A null component ends the test first, so its pending exception is not replaced by one about
    // an index.
    if (!component || !non_negative(index0, "Argument 'instance_index0' may not be negative.") ||
        !non_negative(index1, "Argument 'instance_index1' may not be negative."))
        return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        add_virtual_connection_by_instance(*component, (uint64_t)index0, port0, (uint64_t)index1, port1, error);
        // True means that the core's error is now the pending Python exception.
        if (report_error_handler(error)) return nullptr;
        return Py_NewRef(self);
    });
}

// Takes one end, not a pair. An end without a connection is no error: the answer is then False.
PyObject* component_remove_virtual_connection(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"reference", "port_name", "repetition_index", nullptr};
    PyObject* reference_object = nullptr;
    const char* port = nullptr;
    long long index = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Os|L:remove_virtual_connection", (char**)keywords,
                                     &reference_object, &port, &index))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    std::shared_ptr<Reference> reference =
        reference_argument(reference_object, "Argument 'reference' is not a 'Reference' instance.");
    // The index check must precede the cast to uint64_t in the endpoint below.
    if (!reference || !non_negative(index, "Argument 'repetition_index' may not be negative.")) return nullptr;
    return call_native([&]() -> PyObject* {
        return PyBool_FromLong(
            remove_virtual_connection(*component, VirtualEndpoint{std::move(reference), port, (uint64_t)index}));
    });
}

// Unlike the adding method, it passes no ErrorHandler to the core, so the outcome is just the
// bool.
PyObject* component_remove_virtual_connection_by_instance(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"instance_index", "port_name", nullptr};
    long long index = 0;
    const char* port = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ls:remove_virtual_connection_by_instance", (char**)keywords, &index,
                                     &port))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component || !non_negative(index, "Argument 'instance_index' may not be negative.")) return nullptr;
    return call_native([&]() -> PyObject* {
        return PyBool_FromLong(remove_virtual_connection_by_instance(*component, (uint64_t)index, port));
    });
}

PyObject* component_invalid_virtual_connections(PyObject* self, PyObject*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    // The core picks the connections and the shared converter shapes them, so each entry has the
    // ends that remove_virtual_connection takes as arguments.
    return call_native([&] { return virtual_connections_to_list(invalid_virtual_connections(*component)); });
}

// ---- Virtual nets ----------------------------------------------------------------------------

// A terminal name, or a (port name, terminal name) pair for a terminal of a port.
bool parse_net_terminal(PyObject* value, std::string& terminal, std::string& port) {
    // An empty port name marks a plain terminal, here and in check_port_terminal, so text left in
    // the caller's string must go first.
    port.clear();
    if (PyUnicode_Check(value)) {
        if (!str_up_to_nul(value, terminal)) return false;
        if (terminal.empty()) {
            PyErr_SetString(PyExc_ValueError, kEmptyTerminal);
            return false;
        }
        return true;
    }
    // A str is a sequence as well, so the branch above has to come first. Bytes and bytearrays are
    // kept out because they are sequences of integers: b"ab" has size 2 and would be taken for a
    // pair. Lists of two strings are accepted like tuples.
    if (PySequence_Check(value) && !PyBytes_Check(value) && !PyByteArray_Check(value)) {
        const Py_ssize_t size = PySequence_Size(value);
        // A negative size means that the object's own length method raised; that exception is
        // kept.
        if (size < 0) return false;
        // A sequence of another length falls through to the general TypeError at the end.
        if (size == 2) {
            // PySequence_GetItem returns new references, which the Refs hold until the texts have
            // been copied out.
            Ref first = Ref::steal(PySequence_GetItem(value, 0));
            Ref second = Ref::steal(first ? PySequence_GetItem(value, 1) : nullptr);
            if (!second) return false;
            if (!PyUnicode_Check(first.get()) || !PyUnicode_Check(second.get())) {
                PyErr_SetString(PyExc_TypeError, kPortTerminalForm);
                return false;
            }
            if (!str_up_to_nul(first.get(), port) || !str_up_to_nul(second.get(), terminal)) return false;
            // An empty port name has to be refused: let through, it would read as "no port" and
            // the pair would pass for a plain terminal.
            if (port.empty()) {
                PyErr_SetString(PyExc_TypeError, kPortTerminalForm);
                return false;
            }
            if (terminal.empty()) {
                PyErr_SetString(PyExc_ValueError, kEmptyTerminal);
                return false;
            }
            return true;
        }
    }
    PyErr_SetString(PyExc_TypeError, "A terminal must be a terminal name or a '(port_name, terminal_name)' tuple.");
    return false;
}

// A port terminal must name a planar port of `component` and one of that port's terminals.
bool check_port_terminal(const Component& component, const std::string& port, const std::string& terminal) {
    // A plain terminal name has no port to look in and is accepted as it stands.
    if (port.empty()) return true;
    auto found = component.ports.find(port);
    // An entry that holds a null port counts as a missing port.
    if (found == component.ports.end() || !found->second) {
        PyErr_Format(PyExc_ValueError, "Component '%s' has no port '%s'.", component.name.c_str(), port.c_str());
        return false;
    }
    // The lookup needs a handler, but its message is dropped in favour of the ValueError below,
    // which names both the port and the terminal.
    ErrorHandler ignored;
    if (!found->second->terminal(terminal, ignored)) {
        PyErr_Format(PyExc_ValueError, "Port '%s' has no terminal '%s'.", port.c_str(), terminal.c_str());
        return false;
    }
    return true;
}

// Compares pointers, not contents: a copy of a listed reference, equal in every field, is not
// listed.
bool is_listed(const Component& component, const std::shared_ptr<Reference>& reference) {
    for (const std::shared_ptr<Reference>& item : component.references)
        if (item == reference) return true;
    return false;
}

// One member of a new net; false with the exception pending.
bool parse_net_member(const Component& component, PyObject* item, VirtualNetMember& member) {
    // None and 0 are the values for a boundary terminal, so the short string form needs to set
    // only the terminal.
    PyObject* reference_object = Py_None;
    PyObject* terminal_object = nullptr;
    long long index = 0;
    // The string "T" is read as the tuple (None, "T").
    if (PyUnicode_Check(item)) {
        terminal_object = item;
    } else if (PyTuple_Check(item)) {
        // The parsed objects are borrowed from the tuple, which the caller's sequence keeps alive.
        if (!PyArg_ParseTuple(item, "OO|L:add_virtual_net", &reference_object, &terminal_object, &index)) return false;
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "Each net member must be a '(reference, terminal[, repetition_index])' tuple, or a string "
                        "naming a component boundary terminal.");
        return false;
    }
    // The terminal goes before the port here, the reverse of the Python pair. Both are strings, so
    // a swap would compile without complaint.
    if (!parse_net_terminal(terminal_object, member.terminal_name, member.port_name)) return false;
    if (!non_negative(index, "A repetition index may not be negative.")) return false;
    member.repetition_index = (uint64_t)index;
    if (reference_object != Py_None) {
        member.reference = reference_argument(
            reference_object, "Each terminal must be a '(Reference | None, terminal[, repetition_index])' tuple.");
        if (!member.reference) return false;
        // Membership is tested before the details of the reference, and it stops a net from naming
        // a reference of some other component.
        if (!is_listed(component, member.reference)) {
            PyErr_SetString(PyExc_ValueError, "Each Reference in a net must already be added to this component.");
            return false;
        }
        // With a repetition count of 3, indexes 0 to 2 pass and 3 is refused.
        if (member.repetition_index >= member.reference->repetition.count()) {
            PyErr_SetString(PyExc_ValueError, "A net terminal repetition index is out of range.");
            return false;
        }
        // A reference without a component offers no ports to look in, so its names are accepted
        // unchecked.
        return !member.reference->component ||
               check_port_terminal(*member.reference->component, member.port_name, member.terminal_name);
    }
    // From here on the member is a boundary terminal, so the port is looked up in this component
    // itself.
    if (!check_port_terminal(component, member.port_name, member.terminal_name)) return false;
    // This limit holds for boundary terminals only; members with a reference have returned above.
    if (member.terminal_name.find('\x1d') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError,
                        "A boundary terminal name may not contain the group separator control character (\\x1d).");
        return false;
    }
    if (member.repetition_index != 0) {
        PyErr_SetString(PyExc_ValueError, kBoundaryIndex);
        return false;
    }
    return true;
}

PyObject* component_add_virtual_net(PyObject* self, PyObject* args) {
    PyObject* terminals = nullptr;
    if (!PyArg_ParseTuple(args, "O:add_virtual_net", &terminals)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    // A list or tuple is used directly, and another iterable, such as a generator, is first
    // collected into a list. Anything that cannot be iterated raises a TypeError with this text.
    Ref items = Ref::steal(PySequence_Fast(terminals,
                                           "Argument 'terminals' must be a sequence of (reference, "
                                           "terminal) tuples."));
    if (!items) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    if (count < 2) {
        PyErr_SetString(PyExc_ValueError, "A net must join at least two terminals.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        // The net is built aside and stored only when every member has passed, so a failure at the
        // last member leaves the component unchanged.
        VirtualNet net;
        for (Py_ssize_t i = 0; i < count; ++i) {
            VirtualNetMember member;
            if (!parse_net_member(*component, PySequence_Fast_GET_ITEM(items.get(), i), member)) return nullptr;
            // Each member is compared with all those before it, which makes 6 comparisons for a
            // net of 4.
            for (const VirtualNetMember& taken : net) {
                if (net_members_identical(taken, member)) {
                    PyErr_SetString(PyExc_ValueError, "A net may not contain duplicate terminals.");
                    return nullptr;
                }
            }
            net.push_back(std::move(member));
        }
        // Duplicates are looked for within the new net only, so one terminal may belong to several
        // nets. That is why removal works on every net that holds it.
        component->virtual_nets.push_back(std::move(net));
        return Py_NewRef(self);
    });
}

// The member named by remove_virtual_net and remove_virtual_net_member; false with the exception
// pending. `reference_error` is the method's text for a reference of the wrong type.
bool parse_removal_member(PyObject* reference_object, PyObject* terminal_object, long long index,
                          const char* reference_error, VirtualNetMember& member) {
    // With a single argument, the string arrives in the place of the reference:
    // remove_virtual_net("T") means terminal "T" of this component. A lone Reference or None is a
    // TypeError.
    if (!terminal_object) {
        if (!PyUnicode_Check(reference_object)) {
            PyErr_SetString(PyExc_TypeError,
                            "A single argument must be a string naming a component boundary terminal.");
            return false;
        }
        // The terminal must take over the object before the reference is reset to None.
        terminal_object = reference_object;
        reference_object = Py_None;
    }
    // Only the form of the name is checked, not whether the reference is listed or the port and
    // terminal exist. A net can thus still be named after its reference has left the component.
    if (!parse_net_terminal(terminal_object, member.terminal_name, member.port_name)) return false;
    if (!non_negative(index, "Argument 'repetition_index' may not be negative.")) return false;
    member.repetition_index = (uint64_t)index;
    if (reference_object == Py_None) {
        // Tested on the signed value, after negatives were refused, so only positive indexes get
        // this message.
        if (index != 0) {
            PyErr_SetString(PyExc_ValueError, kBoundaryIndex);
            return false;
        }
        return true;
    }
    if (!PyObject_TypeCheck(reference_object, &reference_type)) {
        PyErr_SetString(PyExc_TypeError, reference_error);
        return false;
    }
    member.reference = held_reference(reference_object);
    return member.reference != nullptr;
}

// Both removal methods share this body. The core function is a template argument, while the format
// and the error text come in at run time.
template <bool (*Remove)(Component&, const VirtualNetMember&)>
PyObject* remove_net_method(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                            const char* reference_error) {
    static const char* keywords[] = {"reference", "terminal", "repetition_index", nullptr};
    PyObject* reference_object = nullptr;
    PyObject* terminal_object = nullptr;
    long long index = 0;
    // `format` must describe two objects and a long long, in the order of the keywords. With just
    // one object required, `terminal_object` stays null when omitted, which selects the single
    // string form.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &reference_object, &terminal_object,
                                     &index))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    VirtualNetMember member;
    if (!parse_removal_member(reference_object, terminal_object, index, reference_error, member)) return nullptr;
    // False means that nothing matched; it is not an error.
    return call_native([&]() -> PyObject* { return PyBool_FromLong(Remove(*component, member)); });
}

PyObject* component_remove_virtual_net(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The text after the colon is the function name that Python shows in argument errors.
    return remove_net_method<remove_virtual_net>(self, args, kwargs, "O|OL:remove_virtual_net",
                                                 "Argument 'reference' must be a 'Reference' instance or None.");
}

PyObject* component_remove_virtual_net_member(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Differs from remove_virtual_net in the core function, which takes out the one member and
    // keeps nets that still join two terminals.
    return remove_net_method<remove_virtual_net_member>(
        self, args, kwargs, "O|OL:remove_virtual_net_member",
        "Argument 'reference' must be a 'Reference' instance, a string, or None.");
}

// The instance index stands for both reference and repetition, so there is no boundary form and
// both arguments are required.
PyObject* component_remove_virtual_net_by_instance(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"instance_index", "terminal", nullptr};
    long long index = 0;
    PyObject* terminal_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "LO:remove_virtual_net_by_instance", (char**)keywords, &index,
                                     &terminal_object))
        return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    std::string terminal, port;
    // The name is checked before the index, so when both are wrong the exception is about the
    // terminal.
    if (!parse_net_terminal(terminal_object, terminal, port) ||
        !non_negative(index, "Argument 'instance_index' may not be negative."))
        return nullptr;
    return call_native([&]() -> PyObject* {
        return PyBool_FromLong(remove_virtual_net_by_instance(*component, (uint64_t)index, terminal, port));
    });
}

// Functions with keywords take three parameters but PyCFunction has two. The step through void
// (*)(void) avoids a compiler warning about the cast, and METH_KEYWORDS makes Python call them
// with all three.
#define KW_METHOD(name, function, doc) \
    PyMethodDef { name, (PyCFunction)(void (*)(void))function, METH_VARARGS | METH_KEYWORDS, doc }

// Constructing this object hands the table over to component_type. In each text, the part up to
// the "--" line is what Python shows as the method's signature, so names and defaults there must
// follow the keyword arrays and formats above.
MethodRegistration component_instance_method_registration(
    &component_type,
    {
        PyMethodDef{"query", (PyCFunction)component_query_method, METH_VARARGS,
                    "query($self, *args)\n--\n\nSearch this component's hierarchy for ports and terminals.\n\nArgs:\n"
                    "    *args: Regular expressions matched against the names of placed components, ending with one "
                    "matched against port and terminal names; an integer after an expression selects one match "
                    "by index; None lets the following expressions match at any depth.\n\nReturns:\n    The "
                    "single match, or a list of matches placed in this component's coordinates."},
        PyMethodDef{"get_instance_maps", component_get_instance_maps, METH_NOARGS,
                    "get_instance_maps($self)\n--\n\nNumbering of the instances of this component's references.\n\n"
                    "Returns:\n    tuple[dict[tuple[int, int], int], list[tuple[int, int]]]: Tuple of a dictionary "
                    "from (reference_index, repetition_index) to instance index "
                    "and the list of those tuples by instance index."},
        KW_METHOD(
            "add_virtual_connection", component_add_virtual_connection,
            "add_virtual_connection($self, reference0, port_name0, reference1, port_name1, repetition_index0=0, "
            "repetition_index1=0)\n--\n\nDeclare a connection between ports of two references that the layout "
            "does not show.\n\nArgs:\n    reference0 (Reference): First reference.\n    port_name0 (str): Port of "
            "the first reference.\n    reference1 (Reference): Second reference.\n    port_name1 (str): Port "
            "of the second reference.\n    repetition_index0 (int): Repetition of the first reference.\n"
            "    repetition_index1 (int): Repetition of the second reference.\n\nReturns:\n    This component."),
        KW_METHOD("add_virtual_connection_by_instance", component_add_virtual_connection_by_instance,
                  "add_virtual_connection_by_instance($self, instance_index0, port_name0, instance_index1, "
                  "port_name1)\n--\n\nDeclare a virtual connection between two instances given by index.\n\nArgs:\n"
                  "    instance_index0 (int): First instance.\n    port_name0 (str): Port of the first instance.\n"
                  "    instance_index1 (int): Second instance.\n    port_name1 (str): Port of the second instance."
                  "\n\nReturns:\n "
                  "   This "
                  "component."),
        KW_METHOD("remove_virtual_connection", component_remove_virtual_connection,
                  "remove_virtual_connection($self, reference, port_name, repetition_index=0)\n--\n\nRemove the "
                  "virtual connections at one port of a reference.\n\nReturns:\n    Whether any connection was "
                  "removed."),
        KW_METHOD("remove_virtual_connection_by_instance", component_remove_virtual_connection_by_instance,
                  "remove_virtual_connection_by_instance($self, instance_index, port_name)\n--\n\nRemove the virtual "
                  "connections at one port of an instance.\n\nReturns:\n    Whether any connection was removed."),
        PyMethodDef{"invalid_virtual_connections", component_invalid_virtual_connections, METH_NOARGS,
                    "invalid_virtual_connections($self)\n--\n\nVirtual connections whose ends are no instance ports of "
                    "this component or whose ports differ in their number of modes.\n\nReturns:\n    "
                    "list[tuple[tuple[Reference, str, int], tuple[Reference, str, int]]]: List of "
                    "((reference, port_name, repetition_index), (reference, port_name, repetition_index))."},
        PyMethodDef{"add_virtual_net", component_add_virtual_net, METH_VARARGS,
                    "add_virtual_net($self, terminals, /)\n--\n\nJoin terminals of references or of this component "
                    "into one net.\n\nArgs:\n    terminals: (reference, terminal[, repetition_index]) tuples, None as "
                    "reference "
                    "(or a plain string) for this component's own terminals; a terminal is a name or a "
                    "(port_name, terminal_name) tuple.\n\nReturns:\n    This component."},
        KW_METHOD("remove_virtual_net", component_remove_virtual_net,
                  "remove_virtual_net($self, reference, terminal=None, repetition_index=0)\n--\n\nRemove every virtual "
                  "net holding a terminal.\n\nReturns:\n    Whether any net was removed."),
        KW_METHOD("remove_virtual_net_member", component_remove_virtual_net_member,
                  "remove_virtual_net_member($self, reference, terminal=None, repetition_index=0)\n--\n\nRemove a "
                  "terminal from every virtual net, and the nets left with fewer than two terminals.\n\nReturns:\n    "
                  "Whether any terminal was removed."),
        KW_METHOD("remove_virtual_net_by_instance", component_remove_virtual_net_by_instance,
                  "remove_virtual_net_by_instance($self, instance_index, terminal)\n--\n\nRemove every virtual net "
                  "holding a terminal of an instance.\n\nReturns:\n    Whether any net was removed."),
    });

}  // namespace

}  // namespace rindle::py
