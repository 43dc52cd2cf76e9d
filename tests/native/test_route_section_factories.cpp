// The memo key of route section requests and the S-bend length the router asks for by offset.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <cmath>
#include "routing/route_section_factories.h"

namespace rindle {
namespace {

TEST(RouteSectionFactories, SBendLengthByOffset) {
    const int64_t r = 500000, g = 100;
    // From twice the radius on, the length is exactly 2r; no offset, no length.
    const std::vector<std::tuple<int64_t, int64_t>> cases = {
        {0, 0},
        {2 * r, 2 * r},
        {-2 * r, 2 * r},
        {5 * r, 2 * r},
        // sqrt((4r - m) m) = sqrt(1.9e6 * 1e5) = 435889.89 -> next multiple of the grid
        {100000, 435900},
        {-100000, 435900},
        // sqrt(1999700 * 300) = 24493.06 -> 24500
        {300, 24500},
    };
    for (const auto& [offset, length] : cases) {
        const double m = std::fabs(double(offset));
        const int64_t expected = m >= 2 * r ? 2 * r : int64_t(g * std::ceil(std::sqrt((4.0 * r - m) * m) / g));
        EXPECT_EQ(s_bend_length_for_offset(offset, r, g), expected) << offset;
        EXPECT_EQ(expected, length) << offset;
    }
}

TEST(RouteSectionFactories, KeysCompareFieldByField) {
    PortSpec* a = reinterpret_cast<PortSpec*>(0x1000);
    PortSpec* b = reinterpret_cast<PortSpec*>(0x2000);
    RouteFactoryCache cache;
    cache[{100, 0, 0, 0, 0, a}] = nullptr;
    cache[{100, 0, 0, 0, 0, b}] = nullptr;  // another spec object: another entry
    cache[{0, 0, 100, 0, kSectionHasEndpoint, a}] = nullptr;
    cache[{100, 5, 0, 0, kSectionHasOffset, a}] = nullptr;
    cache[{100, 0, 0, 0, 0, a}] = nullptr;  // the same request again
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_TRUE((RouteSectionKey{0, 9, 0, 0, 0, b} < RouteSectionKey{1, 0, 0, 0, 0, a}));
}

}  // namespace
}  // namespace rindle
