#pragma once
// Reading the configuration block of an imported JSON store.
#include "core/error_handler.h"
#include "python/support/python.h"

namespace rindle {
class Store;
}

namespace rindle::py {

// A new dict of the stored values ("grid", "tolerance", "mesh_refinement",
// "default_technology", "default_time_steppers", "default_kwargs", those present), each
// also applied to the module configuration at once when `apply` is set; null on failure
// (values applied before the failure stay applied).
PyObject* config_from_json(Store& store, bool apply, ErrorHandler& error);

}  // namespace rindle::py
