#pragma once
// extension._ViewportScene: the type object and what its class methods in other files share.
#include <memory>

#include "python/support/python.h"

namespace rindle {
class ViewportScene;
}

namespace rindle::py {

extern PyTypeObject viewport_scene_type;

// A new instance of `type` (the type or a subclass) holding the scene; null with the error set.
PyObject* new_viewport_scene_object(PyTypeObject* type, std::shared_ptr<ViewportScene> scene);

// _ViewportScene.open(path, technology=None, top_cell=None, cache_dir=None).
PyObject* viewport_scene_open(PyObject* cls, PyObject* args, PyObject* kwds);

}  // namespace rindle::py
