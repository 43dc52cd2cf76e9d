#pragma once
// The `config` object and the native helpers that read it.
#include <memory>
#include <string>

#include "core/config.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject config_type;

// Set by the technology bindings: wrapper of a core technology and the reverse test.
struct TechnologyHooks {
    PyObject* (*to_python)(const std::shared_ptr<Technology>&) = nullptr;
    std::shared_ptr<Technology> (*from_python)(PyObject*) = nullptr;  // null when not a Technology
    std::string (*to_text)(const Technology&) = nullptr;              // str() form
};
extern TechnologyHooks technology_hooks;

// The default technology's wrapper, installing the basic technology (with its warning) when unset.
PyObject* get_default_technology();

// Lookup in config.default_kwargs: owner's dict first, then the top level (new reference or null).
PyObject* get_default_kwarg(const char* name, const char* owner, bool required);

// Values in internal units (1e-5 um).
inline int64_t grid_units() { return config.grid; }
inline int64_t tolerance_units() { return config.tolerance; }

}  // namespace rindle::py
