#pragma once
// The Python side of a hierarchy query (Component.query and Reference.query): the positional
// arguments as search terms, and the placed matches as Python objects.
#include <vector>

#include "component/path_query.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python.h"

namespace rindle::py {

// A str is a pattern matched against whole names; an int right after a str selects the match
// with that index (negative: all); None lets the following terms match at any depth. False with
// ValueError or TypeError pending.
bool parse_query_terms(PyObject* args, std::vector<QueryTerm>& terms);

// One object when exactly one matched; otherwise a list of the planar ports, then the 3D ports,
// then the terminals.
PyObject* query_results_to_python(const QueryResults& results);

// The body of a query method: parses the terms, runs `search(first, last, results, error)` and
// reports its status record.
template <class Search>
PyObject* run_query(PyObject* args, Search search) {
    std::vector<QueryTerm> terms;
    if (!parse_query_terms(args, terms)) return nullptr;
    return call_native([&]() -> PyObject* {
        QueryResults results;
        ErrorHandler error;
        search(terms.data(), terms.data() + terms.size(), results, error);
        if (report_error_handler(error)) return nullptr;
        return query_results_to_python(results);
    });
}

}  // namespace rindle::py
