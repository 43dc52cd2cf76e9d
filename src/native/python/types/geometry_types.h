#pragma once
// The Python types of the planar geometry: Rectangle, Circle, Polygon and Label.
#include <memory>

#include "geometry/circle.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject rectangle_type;
extern PyTypeObject circle_type;
extern PyTypeObject polygon_type;
extern PyTypeObject label_type;

// The existing wrapper of a core object, or a new one (a new reference either way).
PyObject* get_rectangle_object(const std::shared_ptr<Rectangle>& rectangle);
PyObject* get_circle_object(const std::shared_ptr<Circle>& circle);
PyObject* get_polygon_object(const std::shared_ptr<Polygon>& polygon);
PyObject* get_polygon_object(std::shared_ptr<Polygon>&& polygon);
PyObject* get_label_object(const std::shared_ptr<Label>& label);

}  // namespace rindle::py
