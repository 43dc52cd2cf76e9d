#pragma once
// The automatic router's section makers over the Python callables `straight_fn` and `s_bend_fn`:
// each request calls the callable with a copy of its keyword dictionary holding the request
// ("endpoint" or "length", "offset", "port_spec", in micrometres), and memoises the Component
// returned. Failures return null with the Python exception set; a failed request is not
// remembered. The callables and dictionaries are borrowed: the caller keeps them alive.
#include <memory>

#include "python/support/python.h"
#include "routing/optical_router.h"
#include "routing/route_section_factories.h"

namespace rindle::py {

// The shared request: end point or length, then offset when `has_offset`, then the spec.
std::shared_ptr<Component> call_section_factory(PyObject* function, PyObject* kwargs,
                                                const std::shared_ptr<PortSpec>& spec, int64_t length, int64_t offset,
                                                bool has_offset, const Vector2i* endpoint, RouteFactoryCache& cache);

StraightFactory make_straight_factory(PyObject* straight_fn, PyObject* straight_kwargs,
                                      std::shared_ptr<RouteFactoryCache> cache);
SBendFactory make_s_bend_factory(PyObject* s_bend_fn, PyObject* s_bend_kwargs,
                                 std::shared_ptr<RouteFactoryCache> cache);
// S-bends of the route's spec by lateral offset, their length given by s_bend_length_for_offset
// with the radius and the configured grid.
SBendByOffset make_s_bend_by_offset_factory(PyObject* s_bend_fn, PyObject* s_bend_kwargs,
                                            std::shared_ptr<PortSpec> route_spec, int64_t radius,
                                            std::shared_ptr<RouteFactoryCache> cache);

}  // namespace rindle::py
