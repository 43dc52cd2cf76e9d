#pragma once
// _ViewportScene.raster: one block of a viewport rendered into a raster packet.
#include "python/support/python.h"

namespace rindle {
class ViewportScene;
}

namespace rindle::py {

// The bound method's body for the scene held by the instance.
PyObject* viewport_scene_raster(const ViewportScene& scene, PyObject* args, PyObject* kwds);

}  // namespace rindle::py
