// The mask cache of one request: every evaluated sub-mask is kept, equal masks (operands in
// another order) share one entry, and a cached mask is not evaluated again.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "component/component.h"
#include "geometry/rectangle.h"
#include "solids/mask_building.h"

using namespace rindle;

namespace {

std::shared_ptr<Structure> rectangle(long long x0, long long y0, long long x1, long long y1) {
    return std::make_shared<Rectangle>(Vector2i{x0, y0}, Vector2i{x1, y1}, 0.0);
}

long long total_area(std::vector<Polygon> polygons) {
    ErrorHandler error;
    double sum = 0;
    for (Polygon& p : polygons) sum += p.area(error).to_double();
    return std::llround(sum);
}

}  // namespace

TEST(MaskCache, EqualMasksShareOneEntryAndAreEvaluatedOnce) {
    auto component = std::make_shared<Component>("c", nullptr);
    const Layer a{1, 0}, b{2, 0};
    component->structures[a].push_back(rectangle(0, 0, 4000, 1000));
    component->structures[b].push_back(rectangle(1000, 0, 2000, 1000));
    component->structures[b].push_back(rectangle(3000, 0, 3500, 1000));

    MaskCache cache;
    ErrorHandler error;
    MaskSpec union_ab({MaskSpec(a), MaskSpec(b)}, {}, kBooleanUnion, 0, Vector2i{0, 0});
    MaskSpec union_ba({MaskSpec(b), MaskSpec(a)}, {}, kBooleanUnion, 0, Vector2i{0, 0});
    ASSERT_TRUE(union_ab == union_ba);
    const std::vector<Polygon> first = build_mask(*component, union_ab, 0, cache, error);
    EXPECT_EQ(total_area(first), 4000000);
    const size_t entries = cache.size();
    EXPECT_EQ(entries, 3u);  // the two layers and their union

    // Cached results are returned as they were, without looking at the component again.
    component->structures[a].push_back(rectangle(0, 5000, 1000, 6000));
    const std::vector<Polygon> second = build_mask(*component, union_ba, 0, cache, error);
    EXPECT_EQ(cache.size(), entries);
    EXPECT_EQ(total_area(second), 4000000);

    // A difference reuses both cached layers and adds only itself.
    MaskSpec difference({MaskSpec(a)}, {MaskSpec(b)}, kBooleanDifference, 0, Vector2i{0, 0});
    EXPECT_EQ(total_area(build_mask(*component, difference, 0, cache, error)), 4000000 - 1500000);
    EXPECT_EQ(cache.size(), entries + 1);
    EXPECT_FALSE(error.has_error());

    // A fresh cache sees the new shape.
    MaskCache fresh;
    EXPECT_EQ(total_area(build_mask(*component, union_ab, 0, fresh, error)), 5000000);
}

TEST(MaskCache, DeepMaskTreesAreRefused) {
    auto component = std::make_shared<Component>("c", nullptr);
    component->structures[Layer{1, 0}].push_back(rectangle(0, 0, 4000, 1000));
    auto nested = [](int depth) {
        MaskSpec mask(Layer{1, 0});
        for (int i = 0; i < depth; i++)
            mask = MaskSpec({mask}, {MaskSpec(Layer{2, 0})}, i % 2 ? kBooleanIntersection : kBooleanDifference, 0,
                            Vector2i{0, 0});
        return mask;
    };
    MaskCache cache;
    ErrorHandler error;
    EXPECT_TRUE(build_mask(*component, nested(kDeepestMaskLevel + 10), 0, cache, error).empty());
    EXPECT_TRUE(error.has_error());
    EXPECT_EQ(error.message, "Mask specification is nested too deeply.");
    ErrorHandler shallow;
    build_mask(*component, nested(50), 0, cache, shallow);
    EXPECT_FALSE(shallow.has_error());
}
