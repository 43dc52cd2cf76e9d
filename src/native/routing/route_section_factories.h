#pragma once
// The straight and S-bend makers that the automatic router asks for sections, and the memo of
// what they made in one routing call: equal requests share one component.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "core/error_handler.h"
#include "core/rounding.h"
#include "core/vector.h"

namespace rindle {

class Component;
class PortSpec;

// A request: length, offset and end point default to 0 when not given; flags bit 0 marks an
// offset, bit 1 an end point. The same specification object (not an equal one) hits the memo.
struct RouteSectionKey {
    int64_t length = 0;
    int64_t offset = 0;
    int64_t endpoint_x = 0;
    int64_t endpoint_y = 0;
    uint8_t flags = 0;
    const PortSpec* spec = nullptr;

    friend bool operator<(const RouteSectionKey& a, const RouteSectionKey& b) {
        return std::tie(a.length, a.offset, a.endpoint_x, a.endpoint_y, a.flags, a.spec) <
               std::tie(b.length, b.offset, b.endpoint_x, b.endpoint_y, b.flags, b.spec);
    }
};

inline constexpr uint8_t kSectionHasOffset = 1;
inline constexpr uint8_t kSectionHasEndpoint = 2;

using RouteFactoryCache = std::map<RouteSectionKey, std::shared_ptr<Component>>;

// A straight to the end point (the displacement from its start, any direction).
using StraightFactory =
    std::function<std::shared_ptr<Component>(Vector2i endpoint, const std::shared_ptr<PortSpec>& spec, ErrorHandler&)>;
// An S-bend of a length and a lateral offset.
using SBendFactory = std::function<std::shared_ptr<Component>(int64_t length, int64_t offset,
                                                              const std::shared_ptr<PortSpec>& spec, ErrorHandler&)>;

// The length of an S-bend of radius r shifting a path sideways by m >= 0, as two circular arcs,
// rounded up to the grid g: g * ceil(sqrt(|4r - m| * m) / g).
inline int64_t s_bend_length(int64_t m, int64_t r, int64_t g) {
    const double md = static_cast<double>(m);
    const double arcs = std::sqrt(std::fabs(4.0 * static_cast<double>(r) - md) * md);
    return truncate_to_int64(static_cast<double>(g) * std::ceil(arcs / static_cast<double>(g)));
}

// The length the router asks for an S-bend of a lateral offset: 2r from an offset of 2r on,
// otherwise the arcs' length rounded up to the grid.
inline int64_t s_bend_length_for_offset(int64_t offset, int64_t r, int64_t g) {
    const int64_t m = offset < 0 ? saturating_negate(offset) : offset;
    if ((__int128)m >= (__int128)2 * r) return clamp_int64((__int128)2 * r);
    return s_bend_length(m, r, g);
}

}  // namespace rindle
