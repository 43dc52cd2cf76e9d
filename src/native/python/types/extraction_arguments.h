#pragma once
// The extraction keywords shared by Component.extract_connectivity and Component.get_netlist.
#include "netlist/extraction_records.h"
#include "python/support/python.h"

namespace rindle::py {

// The component's technology must exist (RuntimeError "Connectivity extraction requires a
// component technology." otherwise); then each given keyword (null when omitted; None counts as
// omitted for the three optional layer sets) fills its field. False with a Python exception set.
bool parse_extraction_options(PyObject* component, PyObject* conductive_layers, PyObject* connected_layers,
                              PyObject* device_layers, PyObject* excluded_layers, PyObject* excluded_layer_connections,
                              int connect_by_abutment, PyObject* black_boxes, PyObject* conductive_components,
                              ExtractionOptions& options);

}  // namespace rindle::py
