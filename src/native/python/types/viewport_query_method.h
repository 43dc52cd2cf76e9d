#pragma once
// _ViewportScene.query: what to draw of one world rectangle at one zoom, as a query packet.
#include "python/support/python.h"

namespace rindle {
class ViewportScene;
}

namespace rindle::py {

// The bound method's body for the scene held by the instance.
PyObject* viewport_scene_query(const ViewportScene& scene, PyObject* args, PyObject* kwds);

}  // namespace rindle::py
