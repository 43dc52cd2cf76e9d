// The cursor that runs ahead of a walk over a cell's grid reaches the records in the walk's own
// order (the overflow chain, then the window's buckets row by row, each chain to its end), and
// stops at the walk's end or at an entry or bucket it cannot read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "viewport/cell_bucket_window.h"
#include "viewport/grid_walk_lookahead.h"
#include "viewport_scene_fixture.h"

using namespace rindle;
using namespace rindle::testing_support;

namespace {

// 400 unit squares on a 20 x 20 lattice (a grid of several buckets), a bar filed in two buckets and
// a large square in the overflow chain.
void fill_lattice(SceneBuilder& b) {
    b.cell("CELL");
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) b.rectangle(0, 10 * i, 10 * j, 10 * i + 1, 10 * j + 1);
    b.rectangle(1, 60, 60, 75, 61);
    b.rectangle(2, 0, 0, 200, 200);
    b.scene.build_cell_grids();
    b.scene.collect_cell_layers();
}

// The first bucket after the first that has entries.
uint64_t filled_bucket(const ViewportScene& scene) {
    const ViewportCellGrid& grid = scene.cell_grids[0];
    for (uint64_t k = 1; k < grid.bucket_count; ++k)
        if (scene.bucket_heads[grid.first_bucket + k] != kViewportNone) return grid.first_bucket + k;
    return kViewportNone;
}

// The records of the entries the walk takes, in its order, up to an entry it cannot read.
std::vector<uint64_t> walk_order(const ViewportScene& scene, const CellBucketWindow& window) {
    const ViewportCellGrid& grid = scene.cell_grids[0];
    std::vector<uint64_t> records;
    auto chain = [&](uint64_t at) {
        for (; at != kViewportNone && at < scene.grid_entries.size(); at = scene.grid_entries[at].next)
            records.push_back(scene.grid_entries[at].geometry);
        return at == kViewportNone;
    };
    if (!chain(grid.overflow_head)) return records;
    for (uint64_t r = window.r0; r <= window.r1; ++r)
        for (uint64_t c = window.c0; c <= window.c1; ++c) {
            const uint64_t bucket = grid.first_bucket + r * grid.columns + c;
            if (bucket >= scene.bucket_heads.size() || !chain(scene.bucket_heads[bucket])) return records;
        }
    return records;
}

}  // namespace

TEST(GridWalkLookahead, ReachesTheRecordsInTheWalksOrderAndStopsAtDamage) {
    struct Case {
        const char* name;
        double x0, y0, x1, y1;  // the window's box (µm)
        // 0 none, 1 an entry's next past the table, 2 a bucket head past the table, 3 buckets that
        // reach past the table of heads
        int damage;
    };
    const std::vector<Case> cases = {
        {"whole grid", 0, 0, 200, 200, 0},
        {"a window inside", 55, 55, 80, 65, 0},
        {"an entry naming a next past the table", 0, 0, 200, 200, 1},
        {"a bucket head past the table", 0, 0, 200, 200, 2},
        {"buckets past the table of heads", 0, 0, 200, 200, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneBuilder b;
        fill_lattice(b);
        ViewportScene& scene = b.scene;
        ViewportCellGrid& grid = scene.cell_grids[0];
        ASSERT_GT(grid.bucket_count, 1u);
        ASSERT_NE(grid.overflow_head, kViewportNone);
        const CellBucketWindow window =
            cell_bucket_window(scene.cells[0].bounds, grid, Box2d(Vector2d{c.x0, c.y0}, Vector2d{c.x1, c.y1}));
        const uint64_t intact = walk_order(scene, window).size();
        const uint64_t bucket = filled_bucket(scene);
        ASSERT_NE(bucket, kViewportNone);
        if (c.damage == 1) scene.grid_entries[scene.bucket_heads[bucket]].next = 1u << 30;
        if (c.damage == 2) scene.bucket_heads[bucket] = 1u << 30;
        if (c.damage == 3) grid.first_bucket = bucket;
        const std::vector<uint64_t> expected = walk_order(scene, window);
        if (c.damage) ASSERT_LT(expected.size(), intact);

        GridWalkLookahead ahead(scene, grid, window, true);
        const unsigned lead = GridWalkLookahead::kEntriesAhead;
        ASSERT_GT(expected.size(), lead);
        // The cursor starts `lead` entries ahead; each entry the walk takes moves it one further.
        for (size_t k = lead - 1; k < expected.size() + 3; ++k) {
            const uint64_t want = k < expected.size() ? expected[k] : kViewportNone;
            ASSERT_EQ(ahead.furthest_record(), want) << "entry " << k;
            ahead.advance();
        }
    }
}
