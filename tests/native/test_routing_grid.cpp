// The routing lattice and grid store: cell and tile arithmetic, direction snapping, facing
// ports, owner slots, obstacle counts, proximity counters and tile pruning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include "ports/port.h"
#include "routing/routing_grid.h"

namespace rindle {
namespace {

// Pins the arithmetic and bookkeeping of the routing grid with small hand-computed cases. The
// lattice tests map coordinates to cells, cells to tiles, angles to eighth turns and port pairs to
// offsets. The store tests occupy, block and free cells, then read masks, owners, obstacle counts
// and proximity counters back through the grid. Several end by checking that no tile is left, so
// each change needs its matching removal first. Two helpers carry the larger comparisons: a sorted
// snapshot of nonzero cells, and a recount of occupied neighbours that does not use the stored
// counters.
TEST(RoutingLattice, CellIndexAtHalfCells) {
    RoutingGrid grid(100000);
    // A cell is centred on its coordinate and a half rounds up, also below zero: floor((v + 50000)
    // / 100000). So -50000 gives 0, -50001 gives -1 and -150000 gives -1. Rounding halves away
    // from zero would put -50000 in cell -1.
    const std::vector<std::pair<int64_t, int>> cases = {{0, 0},       {49999, 0},    {50000, 1},
                                                        {149999, 1},  {150000, 2},   {-50000, 0},
                                                        {-50001, -1}, {-150000, -1}, {-150001, -2}};
    for (const auto& [v, cell] : cases) EXPECT_EQ(grid.cell_index(v), cell) << v;
    EXPECT_EQ(grid.cell_coordinate(-3), -300000);
    EXPECT_EQ(grid.point_cell(50000, -50001), (GridCell{1, -1}));
}

TEST(RoutingLattice, TilesOfNegativeCells) {
    // Tiles are 64 cells wide and use floor division, so the position stays in 0..63 on each axis
    // for negative cells too. Cell x -65 is -2 * 64 + 63, hence tile -2, column 63; division
    // toward zero would give tile -1. The position is column + 64 * row.
    const std::vector<std::tuple<GridCell, GridCell, int>> cases = {
        {{-1, -1}, {-1, -1}, 63 + 64 * 63}, {{64, 0}, {1, 0}, 0},
        {{63, 63}, {0, 0}, 63 + 64 * 63},   {{-64, -65}, {-1, -2}, 0 + 64 * 63},
        {{-65, 5}, {-2, 0}, 63 + 64 * 5},
    };
    for (const auto& [cell, tile, pos] : cases) {
        EXPECT_EQ(RoutingGrid::tile_of(cell), tile);
        EXPECT_EQ(RoutingGrid::position_in_tile(cell), pos);
    }
}

TEST(RoutingLattice, SnapDirection) {
    // The result is the nearest multiple of 45 in 0..315, and the flag tells whether the angle was
    // that direction already. 359.99999999 wraps round to 0 but is not exact, while 720 is. NaN
    // and 1e300 give 0, not exact.
    const std::vector<std::tuple<double, int, bool>> cases = {
        {-90, 270, true}, {44.9, 45, false}, {359.99999999, 0, false}, {720, 0, true},    {135, 135, true},
        {-45, 315, true}, {22.4, 0, false},  {22.6, 45, false},        {1e300, 0, false}, {std::nan(""), 0, false},
    };
    for (const auto& [angle, expected, exact] : cases) {
        // Starts at the opposite of the expected flag, so a call that leaves it unwritten fails.
        bool is_exact = !exact;
        EXPECT_EQ(snap_direction(angle, is_exact), expected) << angle;
        EXPECT_EQ(is_exact, exact) << angle;
    }
    EXPECT_TRUE(is_axis_direction(270));
    EXPECT_FALSE(is_axis_direction(45));
}

// The centre is assigned after construction, so it holds exactly the given coordinates. The
// direction stays a double so that a case can use 180.5.
Port port_at(int64_t x, int64_t y, double direction) {
    Port port(Vector2i{0, 0}, direction, 0, nullptr);
    port.center = Vector2i{x, y};
    return port;
}

TEST(RoutingLattice, PortPairOffset) {
    struct Case {
        Port a, b;
        bool found;
        int64_t along, across;
        int direction;
    };
    // Along is measured from a against a's own direction, across at +90 degrees from that. For a
    // at 270 the along axis is (0, 1) and the across axis (-1, 0), so (30, 1000) gives 1000 and
    // -30. Diagonals round the length: 100 * sqrt(2) gives 141, and -141 when b lies on the other
    // side of a. A diagonal pair off its common line, ports that do not face each other and a
    // direction off the eighths give no offset.
    const std::vector<Case> cases = {
        {port_at(0, 0, 180), port_at(1000, 200, 0), true, 1000, 200, 180},
        {port_at(0, 0, 0), port_at(-1000, 200, 180), true, 1000, -200, 0},
        {port_at(0, 0, 270), port_at(30, 1000, 90), true, 1000, -30, 270},
        {port_at(0, 0, 90), port_at(30, -1000, 270), true, 1000, 30, 90},
        {port_at(0, 0, 225), port_at(100, 100, 45), true, 141, 0, 225},
        {port_at(0, 0, 45), port_at(-100, -100, 225), true, 141, 0, 45},
        {port_at(0, 0, 135), port_at(100, -100, 315), true, 141, 0, 135},
        {port_at(0, 0, 135), port_at(-100, 100, 315), true, -141, 0, 135},
        {port_at(0, 0, 225), port_at(100, 90, 45), false, 0, 0, 0},
        {port_at(0, 0, 0), port_at(100, 0, 0), false, 0, 0, 0},
        {port_at(0, 0, 180.5), port_at(100, 0, 0), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto offset = port_pair_offset(c.a, c.b);
        ASSERT_EQ(offset.has_value(), c.found);
        // The numbers in the rows without an offset are only fillers, so they are not compared.
        if (!offset) continue;
        EXPECT_EQ(offset->along, c.along);
        EXPECT_EQ(offset->across, c.across);
        EXPECT_EQ(offset->direction, c.direction);
    }
}

std::set<uint64_t> owners_of(const RoutingGrid& grid, const GridCell& cell, AxisClass k) {
    std::set<uint64_t> out;
    grid.collect_owners(cell, k, out);
    return out;
}

// One slot, a cell with an axis class, goes from one owner to three and back to none. The owner
// count adds up uses, not distinct owners: 7 twice, 8 and 9 make 4.
TEST(RoutingGridStore, SharedSlotsGrowAndShrink) {
    RoutingGrid grid(100);
    const GridCell cell{5, -3};
    grid.occupy_cell(cell, kAxisVertical, 7);
    grid.occupy_cell(cell, kAxisVertical, 7);
    grid.occupy_cell(cell, kAxisVertical, 8);
    grid.occupy_cell(cell, kAxisVertical, 9);
    // This reference holds only while the tile exists. The last release below removes the tile, so
    // nothing may read through it after that.
    const GridTile& tile = *grid.find_tile(cell);
    const int pos = RoutingGrid::position_in_tile(cell);
    EXPECT_TRUE(tile.shared(pos, kAxisVertical));
    EXPECT_EQ(tile.owner_count(pos, kAxisVertical), 4);
    EXPECT_EQ(owners_of(grid, cell, kAxisVertical), (std::set<uint64_t>{7, 8, 9}));
    EXPECT_EQ(grid.mask_at(cell), 1 << kAxisVertical);
    // An owner without a use of the slot changes nothing.
    grid.release_cell(cell, kAxisVertical, 10);
    // Net 7 is in the cell, but under the vertical class only, so a horizontal release finds no
    // use to take away.
    grid.release_cell(cell, kAxisHorizontal, 7);
    EXPECT_EQ(tile.owner_count(pos, kAxisVertical), 4);
    grid.release_cell(cell, kAxisVertical, 8);
    grid.release_cell(cell, kAxisVertical, 9);
    // Down to one owner: the slot is no longer shared and keeps that owner's count.
    EXPECT_FALSE(tile.shared(pos, kAxisVertical));
    EXPECT_EQ(tile.owner(pos, kAxisVertical), 7u);
    EXPECT_EQ(tile.owner_count(pos, kAxisVertical), 2);
    EXPECT_TRUE(tile.extra_owners.empty());
    grid.release_cell(cell, kAxisVertical, 7);
    EXPECT_TRUE(grid.occupied_at(cell));
    // Net 7 took the slot twice, so only its second release empties the cell and drops the tile.
    grid.release_cell(cell, kAxisVertical, 7);
    EXPECT_FALSE(grid.occupied_at(cell));
    EXPECT_TRUE(grid.tiles.empty());
}

TEST(RoutingGridStore, ObstaclesSaturate) {
    RoutingGrid grid(100);
    // Boxes are first x, first y, last x, last y with both ends included, so this one covers cells
    // (0, 0) and (1, 0).
    const RoutingGrid::CellBox box{0, 0, 1, 0};
    for (int i = 0; i < 65540; ++i) grid.block_box(box);
    EXPECT_EQ(grid.blocked_at({0, 0}), 65535);
    // The five calls beyond 65535 were not remembered, so one removal leaves 65534. Such a cell
    // would be free before all its 65540 obstacles were taken away.
    grid.unblock_box(box);
    EXPECT_EQ(grid.blocked_at({1, 0}), 65534);
    EXPECT_TRUE(grid.occupied_at({1, 0}));
    // Clearing drops the whole count at once, where unblocking takes off one.
    grid.clear_box(box);
    EXPECT_TRUE(grid.tiles.empty());
}

// Neighbours count occupied cells, not the reasons for it. The cell is both blocked and owned, yet
// adds 1 to the cell beside it, and that 1 goes only when the last reason goes.
TEST(RoutingGridStore, ObstacleAndOwnerTogether) {
    RoutingGrid grid(100);
    grid.set_proximity_radii(1, 0);
    grid.block_box({0, 0, 0, 0});
    grid.occupy_cell({0, 0}, kAxisHorizontal, 3);
    EXPECT_EQ(grid.clearance_at({0, 1}, kAxisHorizontal), 1);
    grid.unblock_box({0, 0, 0, 0});
    EXPECT_TRUE(grid.occupied_at({0, 0}));
    EXPECT_EQ(grid.clearance_at({0, 1}, kAxisHorizontal), 1);
    grid.release_cell({0, 0}, kAxisHorizontal, 3);
    EXPECT_FALSE(grid.occupied_at({0, 0}));
    EXPECT_TRUE(grid.tiles.empty());
}

TEST(RoutingGridStore, ProximityOfOneCell) {
    RoutingGrid grid(100);
    grid.set_proximity_radii(2, 0);
    grid.occupy_cell({0, 0}, kAxisNone, 1);
    grid.occupy_cell({0, 0}, kAxisNone, 1);  // no second proximity change
    // Each class looks across its own direction: class 0 along y, class 2 along x, 1 and 3 along
    // the diagonals. With radius 2 the occupied cell is seen from distances 1 and 2 on both sides,
    // four cells per class.
    const std::vector<std::pair<int, std::vector<GridCell>>> expected = {
        {0, {{0, 1}, {0, -1}, {0, 2}, {0, -2}}},
        {1, {{1, -1}, {-1, 1}, {2, -2}, {-2, 2}}},
        {2, {{1, 0}, {-1, 0}, {2, 0}, {-2, 0}}},
        {3, {{1, 1}, {-1, -1}, {2, 2}, {-2, -2}}},
    };
    // Four cells for each of four classes make 16. The window reaches one cell past the radius, so
    // a stray count at distance 3 would raise the sum.
    int total = 0;
    for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; ++y)
            for (int a = 0; a < 4; ++a) total += grid.clearance_at({x, y}, a);
    EXPECT_EQ(total, 16);
    for (const auto& [a, cells] : expected)
        for (const GridCell& c : cells) EXPECT_EQ(grid.clearance_at(c, a), 1) << a << " " << c[0] << "," << c[1];
    for (int a = 0; a < 4; ++a) EXPECT_EQ(grid.clearance_at({0, 0}, a), 0);
    // The cell still has one of its two uses, so its neighbours must keep their count until the
    // second release.
    grid.release_cell({0, 0}, kAxisNone, 1);
    EXPECT_EQ(grid.clearance_at({0, 1}, 0), 1);
    grid.release_cell({0, 0}, kAxisNone, 1);
    EXPECT_EQ(grid.clearance_at({0, 1}, 0), 0);
    EXPECT_TRUE(grid.tiles.empty());
}

// Every counter of every tile, for comparing two stores cell by cell.
using Snapshot = std::vector<std::tuple<int, int, int, int, int, int>>;
// Cells with nothing in them are left out, so a tile of zeros compares equal to no tile; a
// leftover tile needs its own check of the tile count. Sorting removes any dependence on the order
// of the tiles. Counters are read through the grid, so tiles that count on read compare as well.
Snapshot snapshot(const RoutingGrid& grid) {
    Snapshot out;
    for (const auto& [key, tile] : grid.tiles) {
        for (int pos = 0; pos < GridTile::kCells; ++pos) {
            const GridCell cell{key[0] * 64 + pos % 64, key[1] * 64 + pos / 64};
            for (int a = 0; a < 4; ++a) {
                const int c = grid.clearance_at(cell, a), s = grid.side_at(cell, a);
                // Obstacle count and mask share one number, which keeps them apart as long as the
                // mask stays below 256.
                if (c || s || tile.mask(pos) || tile.blocked(pos))
                    out.emplace_back(cell[0], cell[1], a, c, s, tile.blocked(pos) * 256 + tile.mask(pos));
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

void fill(RoutingGrid& grid) {
    // Crosses tile borders on both axes: x between -65 and -64, y between -1 and 0.
    grid.block_box({-70, -3, -60, 4});
    // One bit per cell of a 3 by 2 box; four of the six bits are set.
    grid.block_cells({0, 0, 2, 1}, {0b101101});
    grid.occupy_cell({10, 10}, kAxisHorizontal, 1);
    grid.occupy_cell({11, 10}, kAxisHorizontal, 1);
    grid.occupy_cell({11, 10}, kAxisVertical, 2);
    grid.occupy_cell({63, 64}, kAxisDiagonal, 2);
}

TEST(RoutingGridStore, RadiiChangeEqualsIncrementalUpdates) {
    RoutingGrid changed(100);
    fill(changed);
    // The radii come after the cells here, so every counter must be built from what is already
    // occupied. The other grid sets them first and counts cell by cell.
    changed.set_proximity_radii(3, 2);
    RoutingGrid incremental(100);
    incremental.set_proximity_radii(3, 2);
    fill(incremental);
    EXPECT_EQ(snapshot(changed), snapshot(incremental));
    // Two empty snapshots would be equal too, so this makes sure that there was something to
    // compare.
    EXPECT_GT(snapshot(changed).size(), 50u);
    // Negative radii act as 0; the same radii again change nothing.
    changed.set_proximity_radii(-1, -5);
    EXPECT_EQ(changed.clearance_at({10, 11}, 0), 0);
    EXPECT_EQ(changed.clearance_radius, 0);
}

TEST(RoutingGridStore, MarkingThenUnmarkingRestores) {
    RoutingGrid grid(100);
    grid.set_proximity_radii(2, 1);
    grid.block_box({0, 0, 5, 5});
    const Snapshot before = snapshot(grid);
    const size_t tiles_before = grid.tiles.size();
    // The run crosses the blocked square and goes on to x 69, into tile (1, 0), which did not
    // exist before. That tile must be gone after the releases, and the cells shared with obstacles
    // must keep their counts.
    for (int x = -3; x < 70; ++x) grid.occupy_cell({x, 3}, kAxisHorizontal, 42);
    grid.occupy_cell({2, 3}, kAxisHorizontal, 43);
    for (int x = -3; x < 70; ++x) grid.release_cell({x, 3}, kAxisHorizontal, 42);
    grid.release_cell({2, 3}, kAxisHorizontal, 43);
    EXPECT_EQ(snapshot(grid), before);
    EXPECT_EQ(grid.tiles.size(), tiles_before);
    grid.unblock_box({0, 0, 5, 5});
    EXPECT_TRUE(grid.tiles.empty());
}

TEST(RoutingGridStore, ReadsAndRemovalsCreateNoTiles) {
    RoutingGrid grid(100);
    grid.set_proximity_radii(2, 2);
    EXPECT_EQ(grid.mask_at({100, 100}), 0);
    EXPECT_EQ(grid.blocked_at({-100, 100}), 0);
    EXPECT_EQ(grid.clearance_at({1, 1}, 2), 0);
    EXPECT_EQ(grid.history_at({1, 1}, 3), 0);
    std::set<uint64_t> owners;
    grid.collect_all_owners({4, 4}, owners);
    grid.release_cell({4, 4}, kAxisNone, 1);
    grid.unblock_box({-200, -200, 200, 200});
    grid.clear_box({-200, -200, 200, 200});
    EXPECT_TRUE(owners.empty());
    EXPECT_TRUE(grid.tiles.empty());
    // History keeps its tile alive and saturates.
    for (int i = 0; i < 70000; ++i) grid.add_history({1, 1}, 9);
    EXPECT_EQ(grid.history_at({1, 1}, 1), 65535);
    grid.prune_tiles();
    EXPECT_EQ(grid.tiles.size(), 1u);
}

TEST(RoutingGridStore, ObstacleTilesStaySmall) {
    // A tile holding only obstacles allocates no owner slots, history or proximity counters.
    RoutingGrid grid(100);
    // 128 cells a side cover tiles 0 and 1 on both axes completely, hence four full tiles.
    grid.block_box({0, 0, 127, 127});
    ASSERT_EQ(grid.tiles.size(), 4u);
    for (const auto& [key, tile] : grid.tiles) {
        EXPECT_EQ(tile.occupied_cells, 4096);
        EXPECT_FALSE(tile.owners);
        EXPECT_FALSE(tile.history);
        EXPECT_TRUE(tile.clearance.empty() && tile.side.empty());
        EXPECT_FALSE(tile.mask_cells || tile.blocked_cells);  // one count for the whole tile
    }
    // A change of one cell gives the tile its per-cell counts.
    grid.block_box({0, 0, 127, 127});
    // Only the tile of (5, 5) switches to per-cell counts, going from 2 to 1 there. Tile (1, 0),
    // with cell (70, 5), keeps its single count of 2.
    grid.unblock_box({5, 5, 5, 5});
    EXPECT_EQ(grid.blocked_at({5, 5}), 1);
    EXPECT_EQ(grid.blocked_at({6, 5}), 2);
    EXPECT_EQ(grid.blocked_at({70, 5}), 2);
    EXPECT_TRUE(grid.find_tile({5, 5})->blocked_cells);
    EXPECT_FALSE(grid.find_tile({70, 5})->blocked_cells);
    grid.occupy_cell({70, 5}, kAxisHorizontal, 3);
    // The tile was blocked twice, so it takes two removals. Net 3 then holds the one cell still
    // occupied, and the tile lives until that is released.
    grid.unblock_box({64, 0, 127, 63});
    grid.unblock_box({64, 0, 127, 63});
    EXPECT_TRUE(grid.occupied_at({70, 5}));
    EXPECT_EQ(grid.find_tile({70, 5})->occupied_cells, 1);
    grid.release_cell({70, 5}, kAxisHorizontal, 3);
    EXPECT_EQ(grid.find_tile({70, 5}), nullptr);
    // A bitmap setting every cell of a tile takes the same short way; a partial one does not.
    RoutingGrid bits(100);
    bits.block_cells({0, 0, 127, 63}, std::vector<uint8_t>(128 * 64 / 8, 0xFF));
    ASSERT_EQ(bits.tiles.size(), 2u);
    for (const auto& [key, tile] : bits.tiles) EXPECT_FALSE(tile.blocked_cells);
    // A single row of 64 cells covers only part of the tile, so row 0 goes to 2 while row 1 stays
    // at 1.
    bits.block_cells({0, 0, 63, 0}, std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(bits.blocked_at({10, 0}), 2);
    EXPECT_EQ(bits.blocked_at({10, 1}), 1);
    // A whole tile saturates like single cells.
    RoutingGrid saturated(100);
    for (int i = 0; i < 65536; ++i) saturated.block_box({0, 0, 63, 63});
    EXPECT_EQ(saturated.blocked_at({3, 3}), 65535);
    saturated.unblock_box({0, 0, 63, 63});
    EXPECT_EQ(saturated.blocked_at({3, 3}), 65534);
    saturated.clear_box({0, 0, 63, 63});
    EXPECT_TRUE(saturated.tiles.empty());
}

// Counters of the window around a box as every read gives them, against a count of occupied
// neighbours from scratch.
void expect_counts_from_occupancy(const RoutingGrid& grid, const RoutingGrid::CellBox& window) {
    // One step across each class. The loop walks both ways, so the sign of a step does not matter.
    const GridCell perp[4] = {{0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};
    int checked = 0;
    for (int x = window[0]; x <= window[2]; ++x)
        for (int y = window[1]; y <= window[3]; ++y)
            for (int a = 0; a < 4; ++a) {
                int clearance = 0, side = 0;
                for (int i = -std::max(grid.clearance_radius, grid.side_radius);
                     i <= std::max(grid.clearance_radius, grid.side_radius); ++i) {
                    if (i == 0 || !grid.occupied_at({x + i * perp[a][0], y + i * perp[a][1]})) continue;
                    if (std::abs(i) <= grid.clearance_radius) ++clearance;
                    // Side counters exist only for classes 0 and 2; the two diagonal classes must
                    // read 0.
                    if (std::abs(i) <= grid.side_radius && a % 2 == 0) ++side;
                }
                // A failed ASSERT here leaves this helper only; the calling test goes on.
                ASSERT_EQ(grid.clearance_at({x, y}, a), clearance) << x << "," << y << " class " << a;
                ASSERT_EQ(grid.side_at({x, y}, a), side) << x << "," << y << " class " << a;
                ++checked;
            }
    EXPECT_GT(checked, 0);
}

TEST(RoutingGridStore, FullTilesCountProximityOnRead) {
    RoutingGrid grid(100);
    grid.set_proximity_radii(3, 5);
    grid.occupy_cell({70, 70}, kAxisHorizontal, 9);
    // Cells 0..191 fill three tiles per axis, nine in all. The strips -10..-1 and 192..199 fill
    // their tiles only in part.
    grid.block_box({-10, -10, 199, 199});
    // Tiles (0..2, 0..2) are full and keep no counters; the rim keeps them.
    int counted = 0;
    for (const auto& [key, tile] : grid.tiles) {
        EXPECT_EQ(tile.counted_proximity, tile.occupied_cells == GridTile::kCells);
        if (tile.counted_proximity) {
            ++counted;
            EXPECT_TRUE(tile.clearance.empty() && tile.side.empty());
        }
    }
    EXPECT_EQ(counted, 9);
    // The windows lie on the lower corner, on a seam between full tiles (x 63/64, y 127/128) and
    // on the upper corner, where reads must look into neighbouring tiles.
    expect_counts_from_occupancy(grid, {-16, -16, 20, 20});
    expect_counts_from_occupancy(grid, {60, 120, 70, 135});
    expect_counts_from_occupancy(grid, {185, 185, 205, 205});
    // Changing the radii recounts with the same result as blocking under the new radii.
    RoutingGrid fresh(100);
    fresh.set_proximity_radii(2, 1);
    fresh.occupy_cell({70, 70}, kAxisHorizontal, 9);
    fresh.block_box({-10, -10, 199, 199});
    grid.set_proximity_radii(2, 1);
    for (int x = -14; x < 204; x += 3)
        for (int y = -14; y < 204; y += 5)
            for (int a = 0; a < 4; ++a) {
                ASSERT_EQ(grid.clearance_at({x, y}, a), fresh.clearance_at({x, y}, a));
                ASSERT_EQ(grid.side_at({x, y}, a), fresh.side_at({x, y}, a));
            }
    grid.set_proximity_radii(3, 5);

    // Freeing cells brings the counters of their tiles back.
    grid.unblock_box({100, 100, 102, 101});
    grid.clear_box({30, 64, 30, 64});
    // Blocks the freed cells again, which fills their tiles once more. Those cells now have one
    // obstacle and the others two.
    grid.block_box({-10, -10, 199, 199});
    grid.unblock_box({70, 70, 70, 70});
    grid.unblock_box({70, 70, 70, 70});  // still occupied by net 9
    EXPECT_TRUE(grid.find_tile({70, 70})->counted_proximity);
    expect_counts_from_occupancy(grid, {96, 96, 106, 106});
    expect_counts_from_occupancy(grid, {26, 60, 34, 68});
    // Net 9 was the last thing holding this cell. Its release makes the tile partly free, so the
    // tile must get stored counters again, including what the neighbouring tiles add.
    grid.release_cell({70, 70}, kAxisHorizontal, 9);
    EXPECT_FALSE(grid.find_tile({70, 70})->counted_proximity);
    expect_counts_from_occupancy(grid, {64, 64, 76, 76});
    // Two rounds, since most cells were blocked twice. For those at 1 or 0 the surplus removal
    // must do nothing.
    grid.unblock_box({-10, -10, 199, 199});
    grid.unblock_box({-10, -10, 199, 199});
    EXPECT_TRUE(grid.tiles.empty());
}

TEST(RoutingGridStore, LargeObstacleStaysSmall) {
    // A 5 mm square at a 1 µm grid with clearance and side radii: the full tiles keep one obstacle
    // count and no counters; only the rim has per-cell arrays.
    RoutingGrid grid(100000);
    grid.set_proximity_radii(2, 12);
    grid.block_box({0, 0, 4999, 4999});
    size_t bytes = 0, with_counters = 0;
    for (const auto& [key, tile] : grid.tiles) {
        bytes += sizeof(GridTile) + (tile.clearance.capacity() + tile.side.capacity()) * sizeof(int32_t) +
                 (tile.mask_cells ? sizeof(*tile.mask_cells) : 0) +
                 (tile.blocked_cells ? sizeof(*tile.blocked_cells) : 0);
        with_counters += !tile.clearance.empty();
    }
    // Cells 0..4999 span tiles 0..78, and the radii reach below 0 into tile -1: 80 per axis. At
    // the far end 4999 + 12 is still inside tile 78.
    EXPECT_EQ(grid.tiles.size(), 80u * 80u);  // and the rim that the radii reach
    EXPECT_LE(with_counters, 4u * 80 + 4);
    EXPECT_LT(bytes, size_t(64) << 20);
    EXPECT_EQ(grid.clearance_at({2500, 2500}, 0), 4);
    EXPECT_EQ(grid.side_at({5001, 2500}, 0), 0);
    // Class 2 looks along x: from 5001 the radius 12 reaches back to 4989, and 4989..4999 are 11
    // blocked cells. Class 0 looks along y, where x 5001 is free all the way.
    EXPECT_EQ(grid.side_at({5001, 2500}, 2), 11);
    EXPECT_EQ(grid.clearance_at({5001, 2500}, 2), 1);
}

// The register counts per cell, owner and class, so the two kAxisNone entries add up to 2 apart
// from the horizontal one. Removing owner 6, which was not entered, changes nothing, and the
// cell's entry disappears with its last count.
TEST(RoutingGridStore, CellOwnerRegister) {
    RoutingGrid grid(100);
    grid.update_cell_owners({1, 2}, kAxisNone, 5, true);
    grid.update_cell_owners({1, 2}, kAxisNone, 5, true);
    grid.update_cell_owners({1, 2}, kAxisHorizontal, 5, true);
    EXPECT_EQ((grid.cell_owners.at({1, 2}).at({5, kAxisNone})), 2);
    grid.update_cell_owners({1, 2}, kAxisNone, 6, false);
    grid.update_cell_owners({1, 2}, kAxisNone, 5, false);
    grid.update_cell_owners({1, 2}, kAxisNone, 5, false);
    grid.update_cell_owners({1, 2}, kAxisHorizontal, 5, false);
    EXPECT_TRUE(grid.cell_owners.empty());
}

}  // namespace
}  // namespace rindle
