/*
 * Flattens a Python object into a list of polygons by trying its kinds in turn: structure,
 * component, reference, then sequence, whose items go back through the same function. Polygons are
 * appended to one output vector shared by all levels, and the first failure ends the walk. What
 * was appended before a failure stays there, so a caller must drop the output when the result is
 * false.
 */
#include "python/functions/route_obstacles.h"

#include "python/support/python_ref.h"
#include "python/types/component_type.h"
#include "python/types/reference_type.h"
#include "python/types/structure_methods.h"
#include "routing/route_collisions.h"

namespace rindle::py {

bool collect_obstacle_polygons(PyObject* object, const std::vector<Layer>& layers, std::vector<Polygon>& out,
                               ErrorHandler& error) {
    if (std::shared_ptr<Structure> structure = get_structure_from_object(object)) {
        out.push_back(structure->to_polygon(error));
        return !error.has_error();
    }
    if (is_component_object(object)) {
        std::shared_ptr<Component> component = held_component(object);
        if (!component) return false;
        for (Polygon& polygon : component_layer_polygons(*component, layers, error)) out.push_back(std::move(polygon));
        return !error.has_error();
    }
    if (PyObject_TypeCheck(object, &reference_type)) {
        std::shared_ptr<Reference> reference = held_reference(object);
        if (!reference) return false;
        for (Polygon& polygon : reference_layer_polygons(*reference, layers, error)) out.push_back(std::move(polygon));
        return !error.has_error();
    }
    // A string is a sequence of strings: it would never bottom out.
    if (PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object) || !PySequence_Check(object)) {
        PyErr_SetString(PyExc_TypeError, kObstacleTypeError);
        return false;
    }
    const Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return false;
    // Counts this level against the interpreter's limit, so a list that contains itself ends in
    // RecursionError instead of exhausting the stack. Each successful entry needs the matching
    // leave below, which is why the loop records a failure in ok and does not return.
    if (Py_EnterRecursiveCall(" while collecting obstacles")) return false;
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        ok = item && collect_obstacle_polygons(item.get(), layers, out, error);
    }
    Py_LeaveRecursiveCall();
    return ok;
}

}  // namespace rindle::py
