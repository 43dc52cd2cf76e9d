#pragma once
// What bindings below the technology type need of it, set by the technology bindings.
#include <memory>
#include <string>

#include "python/support/python.h"

namespace rindle {
class Technology;
}

namespace rindle::py {

// Wrapper of a core technology and the reverse test.
struct TechnologyHooks {
    PyObject* (*to_python)(const std::shared_ptr<Technology>&) = nullptr;
    std::shared_ptr<Technology> (*from_python)(PyObject*) = nullptr;  // null when not a Technology
    std::string (*to_text)(const Technology&) = nullptr;              // str() form
};
inline TechnologyHooks technology_hooks;

}  // namespace rindle::py
