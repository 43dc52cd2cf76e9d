// Module functions of MNA assembly: the stamps of several instances stacked onto shared nodes.
#include "circuit/mna_assembly.h"
#include "component/component.h"
#include "component/reference.h"
#include "netlist/component_mna.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/terminal_matrix_type.h"

namespace rindle::py {

namespace {

// A new list of the items of an iterable; TypeError `message` for an object that is not
// iterable (an error raised while iterating stands).
PyObject* iterable_to_list(PyObject* object, const char* message) {
    // Asking for the iterator separately keeps two failures apart: a TypeError at this step gets
    // the caller's message, while an error raised later, during iteration, is passed on unchanged.
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, message);
        }
        return nullptr;
    }
    // The list is built from the iterator already obtained, so __iter__ of the object is not
    // called a second time. Callers get a list of their own with a fixed size, even when the input
    // was a generator.
    return PySequence_List(iterator.get());
}

// Reads one (index, name) member into key. An index of None marks a boundary node, stored as
// kNoInstance; otherwise the index must be the position of a matrix, from 0 to instance_count - 1.
// On false the Python error is set and key may be partly filled, so it must not be used.
bool parse_member(PyObject* member, size_t instance_count, NodeKey& key) {
    static const char* const kMemberMessage = "Each connection member must be a '(index, terminal_name)' sequence.";
    if (!PySequence_Check(member)) {
        PyErr_SetString(PyExc_TypeError, kMemberMessage);
        return false;
    }
    Py_ssize_t size = PySequence_Size(member);
    if (size != 2) {
        // A size below zero means that __len__ failed. A TypeError from it is replaced by the
        // message about the expected form, but other exceptions are kept, since they come from the
        // caller's own code. A valid size other than 2 has no pending error, and clearing is then
        // harmless.
        if (size < 0 && !PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, kMemberMessage);
        return false;
    }
    // The name is read before the index because the None branch below needs it for the separator
    // check.
    Ref name = Ref::steal(PySequence_GetItem(member, 1));
    if (!name) return false;
    if (!PyUnicode_Check(name.get())) {
        PyErr_SetString(PyExc_TypeError, "Terminal names must be strings.");
        return false;
    }
    if (!str_text(name.get(), key.name)) return false;
    Ref index = Ref::steal(PySequence_GetItem(member, 0));
    if (!index) return false;
    if (index.get() == Py_None) {
        // The separator has a reserved role in node names, so a boundary name containing it is
        // refused here. Names that belong to an instance are not subject to this check.
        if (key.name.find(kNodeNameSeparator) != std::string::npos) {
            PyErr_SetString(PyExc_ValueError,
                            "A boundary terminal name may not contain the group separator control character (\x1d).");
            return false;
        }
        key.instance = kNoInstance;
        return true;
    }
    // PyNumber_Index accepts ints and integer-like objects but refuses floats, so 1.0 raises
    // TypeError instead of being rounded.
    Ref integer = Ref::steal(PyNumber_Index(index.get()));
    if (!integer) return false;
    const long long value = PyLong_AsLongLong(integer.get());
    // A return of -1 is ambiguous: with a pending exception the number did not fit, without one
    // the caller really passed -1, which the range check below rejects.
    if (value == -1 && PyErr_Occurred()) return false;
    // The sign is tested before the cast, because a negative number would turn into a huge
    // unsigned one. With 3 instances, 0 to 2 pass and both 3 and -1 raise IndexError; Python's
    // counting from the end does not apply.
    if (value < 0 || (unsigned long long)value >= instance_count) {
        PyErr_SetString(PyExc_IndexError, "Connection refers to an invalid instance.");
        return false;
    }
    key.instance = (uint64_t)value;
    return true;
}

// Builds one net per connection and one key per member, in the given order. For example, [[(0,
// 'a'), (1, 'b')], [(None, 'c')]] gives two nets, of two keys and one key. An empty iterable gives
// no nets and is not an error. If a member fails, nets is left partly filled and the caller has to
// abandon it.
bool parse_connections(PyObject* connections, size_t instance_count, std::vector<Net>& nets) {
    Ref list = Ref::steal(iterable_to_list(connections, "Argument 'connections' must be a sequence."));
    if (!list) return false;
    const Py_ssize_t size = PyList_GET_SIZE(list.get());
    nets.resize((size_t)size);
    for (Py_ssize_t c = 0; c < size; ++c) {
        Ref members =
            Ref::steal(iterable_to_list(PyList_GET_ITEM(list.get(), c), "Each connection must be a sequence."));
        if (!members) return false;
        const Py_ssize_t member_count = PyList_GET_SIZE(members.get());
        Net& net = nets[(size_t)c];
        net.resize((size_t)member_count);
        for (Py_ssize_t m = 0; m < member_count; ++m)
            if (!parse_member(PyList_GET_ITEM(members.get(), m), instance_count, net[(size_t)m])) return false;
    }
    return true;
}

// {(index or None, terminal name): global node name}, in node-map order.
PyObject* node_map_to_dict(const NodeMap& node_map) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // Each step runs only if the one before succeeded, so no Python call is made with an error
    // pending, and the one test of value at the end covers all four objects. PyTuple_Pack and
    // PyDict_SetItem take references of their own, so the Refs can drop theirs after each entry.
    for (const auto& [key, global] : node_map) {
        Ref index = key.boundary() ? Ref::borrow(Py_None) : Ref::steal(PyLong_FromUnsignedLongLong(key.instance));
        Ref name = index ? Ref::steal(text_to_str(key.name)) : Ref();
        Ref tuple = name ? Ref::steal(PyTuple_Pack(2, index.get(), name.get())) : Ref();
        Ref value = tuple ? Ref::steal(text_to_str(global)) : Ref();
        if (!value || PyDict_SetItem(dict.get(), tuple.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Runs in a fixed order: collect the matrices, parse the connections against their number, build
// the node map, then assemble. The node map is used twice, once with the aliases to stack the
// stamps and once as the dictionary returned next to the matrix.
PyObject* assemble_mna_function(PyObject*, PyObject* args) {
    PyObject* matrices_object = nullptr;
    PyObject* connections_object = nullptr;
    // The text after the colon is the function name that Python puts into its messages about a
    // wrong number of arguments.
    if (!PyArg_ParseTuple(args, "OO:_assemble_mna", &matrices_object, &connections_object)) return nullptr;
    return call_native([&]() -> PyObject* {
        Ref matrices = Ref::steal(iterable_to_list(matrices_object, "Argument 'matrices' must be a sequence."));
        if (!matrices) return nullptr;
        const size_t instance_count = (size_t)PyList_GET_SIZE(matrices.get());
        std::vector<std::shared_ptr<MNAMatrix>> instances;
        std::vector<std::vector<std::string>> terminal_names;
        instances.reserve(instance_count);
        terminal_names.reserve(instance_count);
        for (size_t i = 0; i < instance_count; ++i) {
            PyObject* item = PyList_GET_ITEM(matrices.get(), (Py_ssize_t)i);
            // The type check must come before core_of, which reads the item as a wrapper of that
            // type. Subclasses of MNAMatrix pass too.
            if (!PyObject_TypeCheck(item, &mna_matrix_type)) {
                PyErr_SetString(PyExc_TypeError, "Argument 'matrices' must contain 'MNAMatrix' items.");
                return nullptr;
            }
            // A wrapper without a matrix has no terminals; the assembly reports it as null.
            const std::shared_ptr<MNAMatrix>& matrix = core_of<MNAMatrix>(item);
            // Both vectors grow by one entry per item, including a null matrix, so position i
            // means the same instance in matrices, instances and terminal_names. Skipping an item
            // would shift the indices that the connections refer to.
            terminal_names.push_back(matrix ? matrix->terminal_names() : std::vector<std::string>());
            instances.push_back(matrix);
        }
        std::vector<Net> nets;
        // Connections come after the matrices because every index is checked against
        // instance_count.
        if (!parse_connections(connections_object, instance_count, nets)) return nullptr;

        ErrorHandler error;
        NodeMap node_map;
        AliasMap aliases;
        build_node_map(nets, terminal_names, node_map, aliases, error);
        // The handler is checked between the two steps, so a faulty node map never reaches
        // assemble_mna and its error is the one raised.
        if (report_error_handler(error)) return nullptr;
        std::shared_ptr<MNAMatrix> result = assemble_mna(instances, node_map, aliases, error);
        if (report_error_handler(error)) return nullptr;
        // Returning nullptr with no exception set makes the interpreter raise a SystemError, so a
        // null result without a recorded error gets an explicit message.
        if (!result) {
            PyErr_SetString(PyExc_RuntimeError, "Failed to assemble the MNA matrix.");
            return nullptr;
        }
        Ref matrix = Ref::steal(get_mna_matrix_object(result));
        Ref dict = matrix ? Ref::steal(node_map_to_dict(node_map)) : Ref();
        if (!dict) return nullptr;
        // PyTuple_Pack adds its own references, so matrix and dict still release theirs when the
        // lambda ends.
        return PyTuple_Pack(2, matrix.get(), dict.get());
    });
}

// Python objects of the components placed by the references, kept alive while their models
// run (a model written in Python may look at them); false with the Python error.
bool hold_reference_component_objects(const Component* component, std::vector<Ref>& held) {
    // A null component holds nothing and counts as success, which leaves it to the assembly to
    // deal with it. References that are null or have no component are skipped in the same way.
    if (!component) return true;
    for (const auto& reference : component->references) {
        if (!reference || !reference->component) continue;
        Ref object = Ref::steal(get_component_object(reference->component));
        if (!object) return false;
        held.push_back(std::move(object));
    }
    return true;
}

// Checks the component and kwargs types first, then converts the frequencies, holds the Python
// objects and assembles. Models may run Python code during the assembly, so an exception can be
// pending afterwards in addition to anything in the error handler.
PyObject* assemble_component_mna_function(PyObject*, PyObject* args) {
    PyObject* component_object = nullptr;
    PyObject* frequencies_object = nullptr;
    // Starting from None makes an omitted kwargs and an explicit None the same case.
    PyObject* kwargs = Py_None;
    if (!PyArg_ParseTuple(args, "OO|O:_assemble_component_mna", &component_object, &frequencies_object, &kwargs))
        return nullptr;
    if (!PyObject_TypeCheck(component_object, &component_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a 'Component' instance.");
        return nullptr;
    }
    // PyDict_CheckExact accepts plain dicts only; a subclass such as OrderedDict is refused.
    if (kwargs != Py_None && !PyDict_CheckExact(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'kwargs' must be a dict or None.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        const std::vector<double> frequencies = parse_real_sequence(frequencies_object, "frequencies", true);
        if (PyErr_Occurred()) return nullptr;
        // A copy of the shared pointer, not a reference into the wrapper, so the component stays
        // alive for the whole assembly whatever the Python code does meanwhile.
        const std::shared_ptr<Component> component = core_of<Component>(component_object);
        std::vector<Ref> held;  // released on every path
        if (!hold_reference_component_objects(component.get(), held)) return nullptr;
        ErrorHandler error;
        std::shared_ptr<MNAMatrix> result =
            assemble_component_mna(component, frequencies, false, kwargs == Py_None ? nullptr : kwargs, error);
        // An exception raised by a model written in Python wins over the record.
        if (PyErr_Occurred()) return nullptr;
        if (report_error_handler(error)) return nullptr;
        if (!result) {
            PyErr_SetString(PyExc_RuntimeError, "Failed to assemble the component MNA matrix.");
            return nullptr;
        }
        return get_mna_matrix_object(result);
    });
}

// Argument defaults are written twice, in the signature text here and in the format string of the
// function: 'OO|O' goes with kwargs=None. Change both together. The entry of nulls at the end is
// the usual end marker of a CPython method table.
PyMethodDef mna_functions[] = {
    {"_assemble_mna", assemble_mna_function, METH_VARARGS,
     "_assemble_mna(matrices, connections, /)\n--\n\n"
     "Stack MNA stamps from several instances onto their shared nodes.\n\n"
     "Used internally to solve islands of lumped terminals.\n\n"
     "Args:\n"
     "    matrices (Iterable[MNAMatrix]): One MNA matrix per instance; the position of a matrix is\n"
     "      its instance index.\n"
     "    connections (Iterable[Iterable[tuple[int | None, str]]]): Groups of joined terminals, each\n"
     "      member an ``(index, terminal_name)`` pair, with ``None`` as index for a named boundary\n"
     "      node.\n\n"
     "Returns:\n"
     "    tuple[MNAMatrix, dict[tuple[int | None, str], str]]: The assembled matrix and the node\n"
     "    map, which sends each (instance index or None, terminal name) to its global node name."},
    {"_assemble_component_mna", assemble_component_mna_function, METH_VARARGS,
     "_assemble_component_mna(component, frequencies, kwargs=None, /)\n--\n\n"
     "Assemble the indefinite MNA matrix of a component whose sub-references carry lumped models,\n"
     "joining their terminals per the component's terminal connections. ``kwargs`` is forwarded to\n"
     "nested ``start_mna`` calls. Members are evaluated serially; a circuit model with a port map is\n"
     "the concurrent path. Used internally for MNA assembly.\n\n"
     "Args:\n"
     "    component (Component): Component whose references carry lumped models.\n"
     "    frequencies (ArrayLike): Frequencies of the assembly.\n"
     "    kwargs (dict | None): Keyword arguments for the models' ``start_mna``.\n\n"
     "Returns:\n    MNAMatrix: The MNA matrix assembled over the circuit's global nodes."},
    {nullptr, nullptr, 0, nullptr},
};

FunctionRegistration mna_registration(mna_functions);

}  // namespace

}  // namespace rindle::py
