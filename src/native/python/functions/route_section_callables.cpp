/*
 * Turns router requests for straight and S-bend sections into calls of Python callables, with
 * results kept in a cache. The makers only fix the callable, its keyword dictionary and the kind
 * of request; call_section_factory does the lookup, the call and the checks. The cache key does
 * not include the callable, so makers may share a cache only where equal requests may have the
 * same answer. Failures are reported by a null result and the pending Python exception, not
 * through the ErrorHandler argument, which the makers ignore.
 */
#include "python/functions/route_section_callables.h"

#include "core/config.h"
#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/component_type.h"
#include "python/types/port_spec_type.h"

namespace rindle::py {

std::shared_ptr<Component> call_section_factory(PyObject* function, PyObject* kwargs,
                                                const std::shared_ptr<PortSpec>& spec, int64_t length, int64_t offset,
                                                bool has_offset, const Vector2i* endpoint, RouteFactoryCache& cache) {
    // Fields that do not apply are set to 0 and the flags tell such a 0 from a real one: an offset
    // of 0 with has_offset set is a different key from no offset. The spec counts by address, so
    // equal specs in two objects get separate entries.
    RouteSectionKey key;
    key.length = endpoint ? 0 : length;
    key.offset = has_offset ? offset : 0;
    key.endpoint_x = endpoint ? (*endpoint)[0] : 0;
    key.endpoint_y = endpoint ? (*endpoint)[1] : 0;
    key.flags = uint8_t((has_offset ? kSectionHasOffset : 0) | (endpoint ? kSectionHasEndpoint : 0));
    key.spec = spec.get();
    // Searched before the pending-exception test, so a section made earlier is still returned
    // after another request has failed.
    auto cached = cache.find(key);
    if (cached != cache.end()) return cached->second;
    // After a failed request the router may ask again before it stops: the first exception
    // stays the one raised, and Python is not called with it pending.
    if (PyErr_Occurred()) return nullptr;

    // The caller's dictionary stays as it was: the request goes into a copy.
    Ref arguments = Ref::steal(PyDict_Copy(kwargs));
    if (!arguments) return nullptr;
    // Setting the item replaces a value of the same name in the caller's dictionary, so the
    // request wins over a preset "length" or "endpoint".
    const bool set =
        endpoint
            ? dict_set_item_steal(arguments.get(), "endpoint",
                                  Py_BuildValue("(dd)", from_internal((*endpoint)[0]), from_internal((*endpoint)[1])))
            : dict_set_item_steal(arguments.get(), "length", PyFloat_FromDouble(from_internal(length)));
    if (!set) return nullptr;
    if (has_offset && !dict_set_item_steal(arguments.get(), "offset", PyFloat_FromDouble(from_internal(offset))))
        return nullptr;
    if (!dict_set_item_steal(arguments.get(), "port_spec", get_port_spec_object(spec))) return nullptr;
    Ref positional = Ref::steal(PyTuple_New(0));
    if (!positional) return nullptr;
    Ref result = Ref::steal(PyObject_Call(function, positional.get(), arguments.get()));
    arguments = Ref();
    if (!result) return nullptr;
    if (!is_component_object(result.get())) {
        PyErr_SetString(PyExc_TypeError, "Route section factory must return a Component instance.");
        return nullptr;
    }
    std::shared_ptr<Component> component = held_component(result.get());
    if (!component) return nullptr;
    // A nested request may have filled the key meanwhile; the first entry stays.
    cache.emplace(key, component);
    return component;
}

StraightFactory make_straight_factory(PyObject* straight_fn, PyObject* straight_kwargs,
                                      std::shared_ptr<RouteFactoryCache> cache) {
    return
        [straight_fn, straight_kwargs, cache](Vector2i endpoint, const std::shared_ptr<PortSpec>& spec, ErrorHandler&) {
            // The end point decides the request; the zero length and offset are placeholders that
            // reach neither the key nor the call.
            return call_section_factory(straight_fn, straight_kwargs, spec, 0, 0, false, &endpoint, *cache);
        };
}

SBendFactory make_s_bend_factory(PyObject* s_bend_fn, PyObject* s_bend_kwargs,
                                 std::shared_ptr<RouteFactoryCache> cache) {
    return [s_bend_fn, s_bend_kwargs, cache](int64_t length, int64_t offset, const std::shared_ptr<PortSpec>& spec,
                                             ErrorHandler&) {
        return call_section_factory(s_bend_fn, s_bend_kwargs, spec, length, offset, true, nullptr, *cache);
    };
}

SBendByOffset make_s_bend_by_offset_factory(PyObject* s_bend_fn, PyObject* s_bend_kwargs,
                                            std::shared_ptr<PortSpec> route_spec, int64_t radius,
                                            std::shared_ptr<RouteFactoryCache> cache) {
    return [s_bend_fn, s_bend_kwargs, route_spec, radius, cache](int64_t offset) {
        // The length follows from the offset, so a caller varies one number only. The grid is read
        // at each call, not when the maker is created. The key then matches that of an ordinary
        // S-bend request with the same length, offset and spec, and a shared cache answers both.
        const int64_t length = s_bend_length_for_offset(offset, radius, config.grid);
        return call_section_factory(s_bend_fn, s_bend_kwargs, route_spec, length, offset, true, nullptr, *cache);
    };
}

}  // namespace rindle::py
