// Components and references as operands of the geometry functions: every polygon of the placed
// hierarchy, on all layers and at every depth.
#include "python/support/python.h"

#include "component/placed_polygons.h"
#include "python/functions/geometry_operands.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/reference_type.h"

namespace rindle::py {

namespace {

// Registers a collector that turns a component or a reference into shared polygons appended to the
// caller's list. It returns 0, with nothing appended, for an object of another type, 1 once the
// polygons are in the list and -1 on failure, which is also the fallback value given to
// call_native_or. The list is extended only after the error handler has been checked, so a
// reported error leaves it as it was.
int collect_hierarchy_polygons(PyObject* item, std::vector<std::shared_ptr<Polygon>>& out) {
    const bool is_component = is_component_object(item);
    if (!is_component && !PyObject_TypeCheck(item, &reference_type)) return 0;
    return call_native_or<int>(-1, [&]() -> int {
        ErrorHandler error;
        std::vector<Polygon> polygons;
        if (is_component) {
            std::shared_ptr<Component> component = held_component(item);
            if (!component) return -1;
            polygons = component_polygons(*component, nullptr, -1, error);
        } else {
            const std::shared_ptr<Reference>& reference = core_of<Reference>(item);
            if (!reference) {
                PyErr_SetString(PyExc_RuntimeError, "Reference has not been initialized.");
                return -1;
            }
            polygons = reference_polygons(*reference, nullptr, -1, error);
        }
        if (report_error_handler(error)) return -1;
        // The list may already hold polygons of earlier operands, so the reserve counts them too.
        out.reserve(out.size() + polygons.size());
        for (Polygon& polygon : polygons) out.push_back(std::make_shared<Polygon>(std::move(polygon)));
        return 1;
    });
}

PolygonCollectorRegistration component_operands_registration(collect_hierarchy_polygons);

}  // namespace

}  // namespace rindle::py
