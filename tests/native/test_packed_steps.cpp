// The vertices of packed polygons decoded from their steps: four at a time, one at a time and into
// a vector of their own, the vertices the steps were made from, for steps of every size a word
// holds and vertices anywhere in the 64-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "component/packed_steps.h"

using namespace rindle;

namespace {

// The words of a stepped entry for these vertices (every step within 32 bits).
std::vector<int64_t> step_words(const std::vector<Vector2i>& points) {
    std::vector<int64_t> words{points[0].x(), points[0].y()};
    for (size_t k = 1; k < points.size(); ++k) {
        const int64_t dx = points[k].x() - points[k - 1].x(), dy = points[k].y() - points[k - 1].y();
        words.push_back((int64_t)(((uint64_t)(uint32_t)(int32_t)dy << 32) | (uint32_t)(int32_t)dx));
    }
    return words;
}

// A walk of `count` vertices from `start` by steps drawn from `step` (within 32 bits), kept within
// the 64-bit range.
template <class Step>
std::vector<Vector2i> walk(const Vector2i& start, size_t count, Step&& step) {
    std::vector<Vector2i> points{start};
    while (points.size() < count) {
        const Vector2i& last = points.back();
        Vector2i next = last;
        for (int axis = 0; axis < 2; ++axis) {
            const int64_t s = step();
            const __int128 moved = (__int128)last[axis] + s;
            // (A step that would leave the range is taken backward, where that fits in 32 bits.)
            const bool out = moved > std::numeric_limits<int64_t>::max() || moved < std::numeric_limits<int64_t>::min();
            next[axis] = !out ? (int64_t)moved : s == std::numeric_limits<int32_t>::min() ? last[axis] : last[axis] - s;
        }
        points.push_back(next);
    }
    return points;
}

}  // namespace

TEST(PackedSteps, DecodedVerticesAreTheOnesStepped) {
    std::mt19937_64 random(7);
    const int64_t most = std::numeric_limits<int32_t>::max(), least = std::numeric_limits<int32_t>::min();
    std::uniform_int_distribution<int64_t> small(-1000, 1000), any(least, most);
    std::uniform_int_distribution<int> pick(0, 3);
    const auto extreme = [&] {
        switch (pick(random)) {
            case 0: return most;
            case 1: return least;
            case 2: return any(random);
            default: return small(random);
        }
    };
    const int64_t top = std::numeric_limits<int64_t>::max(), bottom = std::numeric_limits<int64_t>::min();
    const Vector2i starts[] = {{0, 0}, {123456789, -987654321}, {top, bottom}, {bottom, top}, {top - 5, top - 5}};
    const bool lanes = step_lanes_switch();
    for (size_t count = 0; count <= 41; ++count)
        for (const Vector2i& start : starts)
            for (int kind = 0; kind < 3; ++kind) {
                if (count == 0) {
                    // (Nothing to decode: nothing written.)
                    Vector2i untouched{7, 7};
                    const int64_t words[2] = {1, 2};
                    decode_steps(words, 0, &untouched);
                    EXPECT_EQ(untouched, (Vector2i{7, 7}));
                    continue;
                }
                const std::vector<Vector2i> points = walk(start, count, [&] {
                    return kind == 0 ? small(random) : kind == 1 ? any(random) : extreme();
                });
                const std::vector<int64_t> words = step_words(points);
                for (const bool four : {true, false}) {
                    SCOPED_TRACE(testing::Message() << count << " vertices, kind " << kind << ", four " << four);
                    step_lanes_switch() = four && lanes;
                    std::vector<Vector2i> decoded(count + 1, Vector2i{-1, -1});
                    decode_steps(words.data(), count, decoded.data());
                    step_lanes_switch() = lanes;
                    EXPECT_EQ(std::vector<Vector2i>(decoded.begin(), decoded.begin() + count), points);
                    // (Nothing past the last vertex is written.)
                    EXPECT_EQ(decoded[count], (Vector2i{-1, -1}));
                }
                // Made into a vector of its own, whatever that vector held before (with room for
                // them all or not).
                for (const size_t held : {size_t(0), count / 2, count + 3})
                    for (const bool room : {false, true}) {
                        SCOPED_TRACE(testing::Message() << count << " vertices, kind " << kind << ", over " << held);
                        std::vector<Vector2i> assigned;
                        if (room) assigned.reserve(count + 3);
                        assigned.assign(held, Vector2i{-1, -1});
                        assign_decoded_steps(words.data(), count, assigned);
                        EXPECT_EQ(assigned, points);
                    }
            }
    std::vector<Vector2i> emptied{{1, 2}, {3, 4}};
    const int64_t words[2] = {1, 2};
    assign_decoded_steps(words, 0, emptied);
    EXPECT_TRUE(emptied.empty());
}
