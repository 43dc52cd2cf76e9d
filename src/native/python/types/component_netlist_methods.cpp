// Component methods of connectivity and netlists: extract_connectivity.
#include "python/support/python.h"

#include <vector>

#include "netlist/connectivity_extraction.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"
#include "python/types/extraction_arguments.h"
#include "python/types/virtual_net_lists.h"

namespace rindle::py {

namespace {

// Reports the status record; a Python exception left by a cache key that could not be made (the
// encoding of a Python-held value) is dropped first unless the record holds an error.
bool report_extraction_status(const ErrorHandler& error, bool key_failed) {
    if (key_failed && !error.has_error()) PyErr_Clear();
    return report_error_handler(error);
}

PyObject* component_extract_connectivity(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"conductive_layers", "connected_layers",           "device_layers",
                                     "excluded_layers",   "excluded_layer_connections", "connect_by_abutment",
                                     "black_boxes",       "conductive_components",      nullptr};
    PyObject *conductive = nullptr, *connected = nullptr, *device = nullptr, *excluded = nullptr,
             *excluded_connections = nullptr, *black_boxes = nullptr, *conductive_components = nullptr;
    int by_abutment = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOpOO:extract_connectivity", (char**)keywords, &conductive,
                                     &connected, &device, &excluded, &excluded_connections, &by_abutment, &black_boxes,
                                     &conductive_components))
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
        const std::vector<VirtualNet> nets = extract_connectivity(component, options, error, &key_failed);
        if (report_extraction_status(error, key_failed)) return nullptr;
        return nets_to_list(nets);
    });
}

MethodRegistration methods(
    &component_type,
    {
        PyMethodDef{"extract_connectivity", (PyCFunction)(void (*)(void))component_extract_connectivity,
                    METH_VARARGS | METH_KEYWORDS,
                    "extract_connectivity(*, conductive_layers=None, connected_layers=None, device_layers=None, "
                    "excluded_layers=(), excluded_layer_connections=(), connect_by_abutment=True, black_boxes=(), "
                    "conductive_components=())\n\n"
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
                    "    List of nets, each a list of (reference or None, terminal name or (port name, terminal "
                    "name), repetition index)."},
    });

}  // namespace

}  // namespace rindle::py
