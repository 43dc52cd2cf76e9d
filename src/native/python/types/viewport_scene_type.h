#pragma once
// extension._ViewportScene: the type object and what its methods in other files share.
#include <memory>

#include "python/support/python.h"
#include "viewport/viewport_scene.h"

namespace rindle::py {

extern PyTypeObject viewport_scene_type;

// A new instance of `type` (the type or a subclass) holding the scene; null with the error set.
PyObject* new_viewport_scene_object(PyTypeObject* type, std::shared_ptr<ViewportScene> scene);

// The scene of an instance; a call that releases the interpreter lock keeps a copy of the pointer.
const std::shared_ptr<ViewportScene>& viewport_scene_pointer(PyObject* self);

// False with RuntimeError "Viewport scene sidecar validation failed." once the scene recorded a
// validation failure (or with the error of reporting it).
bool viewport_scene_checked(const ViewportScene& scene);

// Sets the Python error of the C++ exception being handled: MemoryError when out of memory,
// RuntimeError with the text of a standard exception, else RuntimeError with `fallback`.
void set_native_error(const char* fallback);

// _ViewportScene.open(path, technology=None, top_cell=None, cache_dir=None).
PyObject* viewport_scene_open(PyObject* cls, PyObject* args, PyObject* kwds);

// _ViewportScene.pick, .tree and .cell_bboxes.
PyObject* viewport_scene_pick(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* viewport_scene_tree(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* viewport_scene_cell_bboxes(PyObject* self, PyObject* args, PyObject* kwds);

}  // namespace rindle::py
