// Intersecting box pairs from the sweep against the plain double loop: random boxes with shared
// edges, empty boxes, identical boxes and degenerate (zero-width) boxes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "routing/box_sweep.h"

namespace rindle {
namespace {

// Draws corners from a small grid, 0 to 40, with sides of at most 8, so that boxes often overlap
// or share edges; a side drawn as 0 gives a degenerate box.
std::vector<Box2i> random_boxes(std::mt19937& rng, size_t count) {
    std::uniform_int_distribution<int> corner(0, 40), size(0, 8), kind(0, 9);
    std::vector<Box2i> boxes;
    for (size_t i = 0; i < count; ++i) {
        const int k = kind(rng);
        if (k == 0) {
            boxes.emplace_back();  // empty
        } else if (k == 1 && !boxes.empty()) {
            // Repeats the previous box, which may itself be empty.
            boxes.push_back(boxes.back());
        } else {
            const long long x = corner(rng), y = corner(rng);
            boxes.emplace_back(Vector2i{x, y}, Vector2i{x + size(rng), y + size(rng)});
        }
    }
    return boxes;
}

TEST(BoxSweep, SameHitsAsEveryPair) {
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        // 1 to 30 queries against 0 to 16 items; rounds 0, 17 and 34 have no items.
        const std::vector<Box2i> queries = random_boxes(rng, 1 + round % 30);
        const std::vector<Box2i> items = random_boxes(rng, round % 17);
        std::vector<std::vector<size_t>> expected(queries.size()), expected_earlier(queries.size());
        for (size_t i = 0; i < queries.size(); ++i) {
            // Indices are pushed in ascending order and the vectors compared whole, so the sweep
            // must return each list ascending too.
            for (size_t k = 0; k < items.size(); ++k)
                if (!queries[i].empty() && queries[i].intersects(items[k])) expected[i].push_back(k);
            // Only j < i is tried, so a pair is listed once, under its later box.
            for (size_t j = 0; j < i; ++j)
                if (!queries[i].empty() && queries[j].intersects(queries[i])) expected_earlier[i].push_back(j);
        }
        EXPECT_EQ(overlapping_boxes(queries, items), expected) << round;
        EXPECT_EQ(overlapping_earlier_boxes(queries), expected_earlier) << round;
    }
}

TEST(BoxSweep, TouchingAndEmpty) {
    // Touching counts: box 1 meets box 0 only at (2, 2), and zero-width box 3 meets box 1 only at
    // (3, 3).
    const std::vector<Box2i> boxes = {Box2i({0, 0}, {2, 2}), Box2i({2, 2}, {3, 3}), Box2i(), Box2i({3, 3}, {3, 4}),
                                      Box2i({4, 4}, {5, 5})};
    const std::vector<std::vector<size_t>> earlier = {{}, {0}, {}, {1}, {}};
    EXPECT_EQ(overlapping_earlier_boxes(boxes), earlier);
    // An empty query still gets its own, empty, list.
    EXPECT_EQ(overlapping_boxes({Box2i()}, boxes), std::vector<std::vector<size_t>>{{}});
    EXPECT_EQ(overlapping_boxes(boxes, {}), std::vector<std::vector<size_t>>(boxes.size()));
}

}  // namespace
}  // namespace rindle
