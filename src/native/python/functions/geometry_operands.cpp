#include "python/support/python.h"

#include "python/functions/geometry_operands.h"

#include "python/support/error_report.h"
#include "python/types/geometry_types.h"
#include "python/support/python_ref.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

namespace {

std::vector<PolygonCollector>& collectors() {
    static std::vector<PolygonCollector> list;
    return list;
}

}  // namespace

void register_polygon_collector(PolygonCollector collector) {
    if (collector) collectors().push_back(collector);
}

bool append_polygons_from_object(PyObject* item, const char* name, std::vector<std::shared_ptr<Polygon>>& out) {
    if (PyObject_TypeCheck(item, &polygon_type)) {
        // Operands are only read, so a polygon is used as it is rather than converted to a copy.
        std::shared_ptr<Polygon> polygon = core_of<Polygon>(item);
        if (polygon) {
            out.push_back(std::move(polygon));
            return true;
        }
    }
    if (std::shared_ptr<Structure> structure = get_structure_from_object(item)) {
        ErrorHandler error;
        auto polygon = std::make_shared<Polygon>(structure->to_polygon(error));
        if (report_error_handler(error)) return false;
        out.push_back(std::move(polygon));
        return true;
    }
    for (PolygonCollector collector : collectors()) {
        const int taken = collector(item, out);
        if (taken < 0) return false;
        if (taken > 0) return true;
    }
    PyErr_Format(PyExc_TypeError,
                 "'%s' must be an instance of Polygon, Path, Reference, Component, or an iterable of those.", name);
    return false;
}

bool append_operand_polygons(PyObject* object, const char* name, bool required,
                             std::vector<std::shared_ptr<Polygon>>& out) {
    if (!object || object == Py_None) {
        if (!required) return true;
        PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return false;
    }
    // A polygon cannot be iterated (nor its type derived from): it is the one item.
    if (Py_IS_TYPE(object, &polygon_type)) return append_polygons_from_object(object, name, out);
    if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {
        // Read by index as their own iterators read them (a list that grows meanwhile is followed),
        // each item held while a collector may run code that changes the list.
        out.reserve(out.size() + static_cast<size_t>(PySequence_Fast_GET_SIZE(object)));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(object); ++i) {
            const Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(object, i));
            if (!append_polygons_from_object(item.get(), name, out)) return false;
        }
        return true;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Clear();
        return append_polygons_from_object(object, name, out);
    }
    const Py_ssize_t hint = PyObject_LengthHint(object, 0);
    if (hint > 0) out.reserve(out.size() + static_cast<size_t>(hint));
    else PyErr_Clear();
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!append_polygons_from_object(item.get(), name, out)) return false;
    }
    return !PyErr_Occurred();
}

std::vector<std::shared_ptr<Polygon>> parse_polygons(PyObject* object, const char* name, bool required) {
    std::vector<std::shared_ptr<Polygon>> polygons;
    append_operand_polygons(object, name, required, polygons);
    return polygons;
}

namespace {

// A new list of n items, item i being make(i) (a new reference, or null on failure).
template <typename Make>
PyObject* list_of(size_t n, Make make) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        PyObject* object = make(i);
        if (!object) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), object);
    }
    return list.release();
}

}  // namespace

PyObject* polygons_to_list(std::vector<Polygon>&& polygons) {
    return list_of(polygons.size(),
                   [&](size_t i) { return get_polygon_object(std::make_shared<Polygon>(std::move(polygons[i]))); });
}

PyObject* shared_polygons_to_list(std::vector<std::shared_ptr<Polygon>>&& polygons) {
    return list_of(polygons.size(), [&](size_t i) { return get_polygon_object(std::move(polygons[i])); });
}

}  // namespace rindle::py
