#pragma once
// The Python type Path.
#include <memory>

#include "paths/path.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject path_type;

// The wrapper of the path (the live one, or a new one); None for an empty pointer.
PyObject* get_path_object(const std::shared_ptr<Path>& path);

}  // namespace rindle::py
