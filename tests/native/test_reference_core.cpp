// Repetition arithmetic and the reference operations that Python reaches only in part.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "component/repetition.h"
#include "core/coordinate_range.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"

using namespace rindle;

namespace {

// Fixed numbers pin down how a repetition turns an index into an offset, and how a reference
// expands, copies and moves itself. Failures come in two forms: a bad index is recorded in the
// ErrorHandler passed in, while a coordinate out of range throws CoordinateRangeError. The helper
// gives braced lists a vector type that EXPECT_EQ can compare.
std::vector<Vector2i> points(std::initializer_list<Vector2i> list) { return list; }

}  // namespace

TEST(Repetition, OffsetsAndTheIndexError) {
    const Repetition repetition{3, 2, Vector2i{10, 20}};
    ErrorHandler error;
    // Columns run fastest: with 3 columns, index 4 is column 4 % 3 = 1 and row 4 / 3 = 1.
    EXPECT_EQ(repetition.offset(4, error), (Vector2i{10, 20}));
    EXPECT_FALSE(error.has_error());
    // 3 * 2 copies make 5 the last index. Index 6 gives a zero offset, so only the error tells it
    // from index 0.
    EXPECT_EQ(repetition.offset(6, error), (Vector2i{0, 0}));
    EXPECT_EQ(error.message, "Index larger than the maximum repetition index");
    EXPECT_EQ(repetition.offsets(), points({{0, 0}, {10, 0}, {20, 0}, {0, 20}, {10, 20}, {20, 20}}));
    ErrorHandler none;
    // Zero columns mean no copies, so even index 0 is refused.
    Repetition{0, 5, Vector2i{1, 1}}.offset(0, none);
    EXPECT_TRUE(none.has_error());
}

TEST(Repetition, ExtremeOffsets) {
    EXPECT_EQ((Repetition{1, 1, Vector2i{7, 7}}.extreme_offsets()), points({{0, 0}}));
    EXPECT_TRUE((Repetition{0, 5, Vector2i{7, 7}}.extreme_offsets()).empty());
    EXPECT_EQ((Repetition{3, 1, Vector2i{5, 9}}.extreme_offsets()), points({{0, 0}, {10, 0}}));
    EXPECT_EQ((Repetition{1, 4, Vector2i{5, 9}}.extreme_offsets()), points({{0, 0}, {0, 27}}));
    // The far corner is (3 - 1) * 5 = 10 by (4 - 1) * 9 = 27. Here y varies first, unlike in
    // offsets().
    EXPECT_EQ((Repetition{3, 4, Vector2i{5, 9}}.extreme_offsets()), points({{0, 0}, {0, 27}, {10, 0}, {10, 27}}));
}

TEST(Repetition, OffsetsBeyondTheCoordinateRangeThrow) {
    const Repetition repetition{4294967295u, 1, Vector2i{int64_t(1) << 40, 0}};
    ErrorHandler error;
    // The index is valid, one below the count, but almost 2^32 steps of 2^40 reach about 2^72,
    // beyond 64 bits.
    EXPECT_THROW(repetition.offset(4294967294u, error), CoordinateRangeError);
    EXPECT_THROW(repetition.extreme_offsets(), CoordinateRangeError);
}

TEST(Repetition, TextForms) {
    const Repetition repetition{2, 1, Vector2i{100000, 50000}};
    EXPECT_EQ(repetition.to_string(false), "2x1 repetition");
    EXPECT_EQ(repetition.to_string(true), "Repetition(columns=2, rows=1, spacing=(1, 0.5))");
}

TEST(Reference, ExpandRepetitionInIndexOrder) {
    auto component = std::make_shared<Component>("c", nullptr);
    Reference reference(component, Vector2i{1, 2}, 30.0, 1.0, false, Repetition{2, 2, Vector2i{10, 20}});
    const auto copies = reference.get_all_repetitions();
    ASSERT_EQ(copies.size(), 4u);
    // The spacing is added to the origin unrotated, although the reference itself is turned by 30
    // degrees.
    const std::vector<Vector2i> origins{{1, 2}, {11, 2}, {1, 22}, {11, 22}};
    for (size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(copies[i]->origin, origins[i]);
        EXPECT_EQ(copies[i]->repetition, Repetition{});
        EXPECT_EQ(copies[i]->component, component);
        EXPECT_EQ(copies[i]->rotation, 30.0);
    }
}

TEST(Reference, CopiedOnceWithinOneCopyOperation) {
    auto component = std::make_shared<Component>("c", nullptr);
    Reference reference(component, Vector2i{1, 2}, 0.0, 1.0, false);
    DeepCopyMap map;
    auto first = reference.copy(true, false, map);
    ASSERT_TRUE(first);
    // The shared map makes the second call return the first copy instead of making another.
    EXPECT_EQ(reference.copy(true, false, map), first);
    EXPECT_NE(first->component, component);
    Reference without(nullptr, Vector2i{}, 0.0, 1.0, false);
    EXPECT_EQ(without.copy(false, false, map), nullptr);
    EXPECT_EQ(without.component_name(), "");
}

TEST(Reference, FailedTransformLeavesThePlacement) {
    Reference reference(nullptr, Vector2i{int64_t(1) << 62, 0}, 10.0, 1.0, false);
    EXPECT_THROW(reference.transform(int64_t(1) << 62, 0, false, 0.0, 1.0), CoordinateRangeError);
    EXPECT_THROW(reference.mirror(Vector2i{0, 1}, Vector2i{-(int64_t(1) << 62), 0}), CoordinateRangeError);
    // 2^62 + 2^62 is one past the largest int64_t. A throwing move must not have written any
    // member before it fails.
    EXPECT_EQ(reference.origin, (Vector2i{int64_t(1) << 62, 0}));
    EXPECT_EQ(reference.rotation, 10.0);
    EXPECT_FALSE(reference.x_reflection);
}
