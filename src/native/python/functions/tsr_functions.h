#pragma once
// Hooks of the object-file module functions.
#include <memory>

#include "core/base_type.h"
#include "python/support/python.h"

namespace rindle::py {

// The Python value that an older file's only technology carries under the parametric keyword
// "" (set by the parametric data bindings); null without an exception when there is none.
using LegacyValueReader = PyObject* (*)(const std::shared_ptr<BaseType>& technology);
extern LegacyValueReader legacy_value_reader;

}  // namespace rindle::py
