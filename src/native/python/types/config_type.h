#pragma once
// The `config` object and the native helpers that read it.
#include <memory>
#include <string>

#include "core/config.h"
#include "core/layer.h"
#include "python/support/python.h"
#include "python/support/technology_hooks.h"

namespace rindle::py {

extern PyTypeObject config_type;

// The default technology's wrapper, installing the basic technology (with its warning) when unset.
PyObject* get_default_technology();

// As parse_layer (convert.h), with names looked up in the given Python Technology, or in the
// configured default technology when technology is null (fetched only for names).
Layer parse_layer_with_technology(PyObject* object, PyObject* technology, const char* name, bool required);

// Lookup in config.default_kwargs: owner's dict first, then the top level (new reference or null).
PyObject* get_default_kwarg(const char* name, const char* owner, bool required);

// Values in internal units (1e-5 um).
inline int64_t grid_units() { return config.grid; }
inline int64_t tolerance_units() { return config.tolerance; }

}  // namespace rindle::py
