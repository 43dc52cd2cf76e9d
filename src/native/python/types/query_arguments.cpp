/*
 * Translates between Python and the hierarchy search at both ends of a query. The positional
 * arguments become a flat list of search terms, checked from left to right, with an exception
 * pending at the first one that does not fit. After the search, the matches are wrapped as Python
 * objects and returned either as a single object or as a list.
 */
#include "python/types/query_arguments.h"

#include <string>

#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/port_object_links.h"
#include "python/types/terminal_type.h"

namespace rindle::py {

bool parse_query_terms(PyObject* args, std::vector<QueryTerm>& terms) {
    bool integer_allowed = false;
    bool after_none = false;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    // Two flags carry the grammar from one argument to the next: integer_allowed is true only
    // right after a str, after_none only right after a None. So ("a", 2, None, None, "b") gives
    // three terms: a with index 2, one any-depth step, and b.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        if (PyUnicode_Check(argument)) {
            // Matched against names as bytes: taken as the name setter takes a name.
            std::string text;
            if (!str_name(argument, text)) return false;
            QueryTerm term;
            if (!compile_query_pattern(text, term.pattern)) {
                PyErr_Format(PyExc_ValueError, "'%s' is not a valid regular expression.", text.c_str());
                return false;
            }
            terms.push_back(std::move(term));
            integer_allowed = true;
            after_none = false;
        } else if (integer_allowed && PyLong_Check(argument)) {
            const long long index = PyLong_AsLongLong(argument);
            // -1 is also a valid index, so only a pending exception tells a failed conversion,
            // such as an int too large for long long.
            if (index == -1 && PyErr_Occurred()) return false;
            terms.back().index = index < 0 ? -1 : index;
            integer_allowed = false;
            after_none = false;
        } else if (argument == Py_None) {
            // Consecutive Nones give one step.
            if (!after_none) terms.push_back(query_any_depth_step);
            integer_allowed = false;
            after_none = true;
        } else {
            PyErr_Format(PyExc_TypeError, "Argument %zd cannot be processed: expected a string%s, or 'None'.", i,
                         integer_allowed ? ", an integer" : "");
            return false;
        }
    }
    return true;
}

namespace {

template <class T, class Wrap>
bool append_wrappers(PyObject* list, const std::vector<std::shared_ptr<T>>& items, Wrap wrap) {
    for (const std::shared_ptr<T>& item : items) {
        Ref object = Ref::steal(wrap(item));
        // The list takes its own reference to the wrapper, so the Ref still drops the first one at
        // the end of each pass.
        if (!object || PyList_Append(list, object.get()) < 0) return false;
    }
    return true;
}

}  // namespace

PyObject* query_results_to_python(const QueryResults& results) {
    const size_t total = results.ports.size() + results.ports_3d.size() + results.terminals.size();
    if (total == 1) {
        if (!results.ports.empty()) return get_port_object(results.ports[0]);
        if (!results.ports_3d.empty()) return get_port3d_object(results.ports_3d[0]);
        return get_terminal_object(results.terminals[0]);
    }
    Ref list = Ref::steal(PyList_New(0));
    if (!list || !append_wrappers(list.get(), results.ports, get_port_object) ||
        !append_wrappers(list.get(), results.ports_3d, get_port3d_object) ||
        !append_wrappers(list.get(), results.terminals, get_terminal_object))
        return nullptr;
    return list.release();
}

}  // namespace rindle::py
