// Module functions controlling the netlist caches: _clear_netlist_caches,
// _set_netlist_cache_capacity and _netlist_cache_sizes.
#include "python/support/python.h"

#include "netlist/netlist_caches.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// Lets Python empty, bound and measure the netlist caches. Each binding only converts arguments
// and results around one call into the core, which owns the cached entries, so no state is held
// here. The table of methods goes to a static registration object, constructed when the native
// library is loaded.
PyObject* clear_netlist_caches_function(PyObject*, PyObject*) {
    clear_netlist_caches();
    Py_RETURN_NONE;
}

PyObject* set_netlist_cache_capacity_function(PyObject*, PyObject* args) {
    long long capacity = 0;
    // The "L" format raises OverflowError for an integer beyond 64 bits instead of wrapping it.
    // Zero and negative capacities pass through unchanged, since they mean "no limit".
    if (!PyArg_ParseTuple(args, "L:_set_netlist_cache_capacity", &capacity)) return nullptr;
    set_netlist_cache_capacity(capacity);
    Py_RETURN_NONE;
}

PyObject* netlist_cache_sizes_function(PyObject*, PyObject*) {
    const auto [extractions, summaries] = netlist_cache_sizes();
    // "K" reads an unsigned long long from the variable arguments, so the casts must stay: an
    // argument of another width would be misread.
    return Py_BuildValue("(KK)", (unsigned long long)extractions, (unsigned long long)summaries);
}

const PyMethodDef netlist_functions[] = {
    {"_clear_netlist_caches", (PyCFunction)clear_netlist_caches_function, METH_NOARGS,
     "_clear_netlist_caches()\n--\n\nEmpty the caches of connectivity extractions and port connectivity summaries."},
    {"_set_netlist_cache_capacity", (PyCFunction)set_netlist_cache_capacity_function, METH_VARARGS,
     "_set_netlist_cache_capacity(capacity, /)\n--\n\nSet the number of entries each netlist cache keeps (0 or less: "
     "no limit); the least recently used entries beyond it are dropped at once."},
    {"_netlist_cache_sizes", (PyCFunction)netlist_cache_sizes_function, METH_NOARGS,
     "_netlist_cache_sizes()\n--\n\nReturns:\n    (extraction entries, port summary entries)."},
};

FunctionRegistration netlist_registration(netlist_functions);

}  // namespace

}  // namespace rindle::py
