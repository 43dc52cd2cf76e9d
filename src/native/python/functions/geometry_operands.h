#pragma once
// Geometry operands of module functions: any 2D shape, or an iterable of shapes, collected as
// polygons. Components and references join by registering a collector.
#include <memory>
#include <vector>

#include "geometry/polygon.h"
#include "python/support/python.h"

namespace rindle::py {

// A collector for one more kind of operand: returns 1 when it took the item (its polygons are
// appended), 0 when the item is not of its kind, -1 with a Python exception set.
using PolygonCollector = int (*)(PyObject* item, std::vector<std::shared_ptr<Polygon>>& out);
void register_polygon_collector(PolygonCollector collector);

struct PolygonCollectorRegistration {
    explicit PolygonCollectorRegistration(PolygonCollector collector) { register_polygon_collector(collector); }
};

// Appends the polygon of one operand item: a 2D shape through its structure's conversion, or
// whatever a registered collector takes. Anything else (nested iterables too) raises TypeError
// "'<name>' must be an instance of Polygon, Path, Reference, Component, or an iterable of
// those.". False with a Python exception set on failure.
bool append_polygons_from_object(PyObject* item, const char* name, std::vector<std::shared_ptr<Polygon>>& out);

// The polygons of an operand: each item of an iterable, or the object itself when it cannot be
// iterated. None gives an empty vector (TypeError "'<name>' cannot be 'None'." when required).
// Test PyErr_Occurred() afterwards.
std::vector<std::shared_ptr<Polygon>> parse_polygons(PyObject* object, const char* name, bool required);
// The same appended to `out` (polygons are shared, not copied); false with a Python exception set.
bool append_operand_polygons(PyObject* object, const char* name, bool required,
                             std::vector<std::shared_ptr<Polygon>>& out);

// A new list holding one new Polygon object per polygon (the polygons are moved into them);
// null with a Python exception set on failure.
PyObject* polygons_to_list(std::vector<Polygon>&& polygons);
// A new list with the Python object of each shared polygon, in order (the pointers are handed to
// the new objects); null with a Python exception set on failure.
PyObject* shared_polygons_to_list(std::vector<std::shared_ptr<Polygon>>&& polygons);

}  // namespace rindle::py
