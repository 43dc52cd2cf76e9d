#pragma once
// The routing lattice and the sparse grid store of the optical router: square cells of the
// router's grid size, eight directions of travel in steps of 45 degrees, and per cell an
// obstacle count, the nets using it (per axis class), proximity counters of its surroundings and
// reroute history. Cells live in 64 x 64 tiles that exist only while they hold something.
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vector.h"

namespace rindle {

class Port;

using GridCell = Vector<int, 2>;

// How a cell is used: 0 horizontal (0 and 180 degrees), 1 diagonal (45, 225), 2 vertical (90,
// 270), 3 anti-diagonal (135, 315), 4 none (cells of component sections and connectors).
enum AxisClass : uint8_t {
    kAxisHorizontal = 0,
    kAxisDiagonal = 1,
    kAxisVertical = 2,
    kAxisAntiDiagonal = 3,
    kAxisNone = 4,
};

// The unit step of a direction index (direction / 45, 0..7).
GridCell direction_step(int direction_index);
// The offset across an axis class (0..3) along which its proximity counters count.
GridCell perpendicular_offset(int axis_class);

// The multiple of 45 degrees nearest to the angle, in [0, 360); `exact` tells whether the angle
// is that direction within 1e-16 (modulo 360).
int snap_direction(double angle, bool& exact);
bool is_axis_direction(int direction);

// Where b lies as seen by a route leaving a (travelling in a's direction + 180): the distance
// along that direction, the offset to its left, and a's snapped direction. Empty unless both
// directions are exact multiples of 45 degrees and the ports face each other (diagonal ones on
// one diagonal line).
struct PortPairOffset {
    int64_t along;
    int64_t across;
    int direction;
};
std::optional<PortPairOffset> port_pair_offset(const Port& a, const Port& b);

// One 64 x 64 block of cells. Every per-cell part is allocated when first written: the use
// masks, the obstacle counts (one count serves all cells until they differ), the owner slots,
// history and proximity counters, so a tile inside an obstacle stays small. Reads of a part not
// allocated give 0 (the shared count for obstacles).
struct GridTile {
    static constexpr int kSide = 64;
    static constexpr int kCells = kSide * kSide;
    static constexpr int kClasses = 5;
    static constexpr int kProximityClasses = 4;
    static constexpr uint16_t kSaturated = 65535;

    struct OwnerSlots {
        uint64_t owner[kCells * kClasses] = {};
        int64_t count[kCells * kClasses] = {};
        uint8_t shared[kCells * kClasses] = {};
    };
    using OwnerList = std::vector<std::pair<uint64_t, int64_t>>;

    // Per-cell use masks and obstacle counts, allocated when first needed: until then every cell
    // has mask 0 and the obstacle count `uniform_blocked`, so that a tile inside a large obstacle
    // holds no per-cell arrays at all.
    std::unique_ptr<std::array<uint8_t, kCells>> mask_cells;
    std::unique_ptr<std::array<uint16_t, kCells>> blocked_cells;
    uint16_t uniform_blocked = 0;
    std::unique_ptr<std::array<uint16_t, kCells * 8>> history;
    std::vector<int32_t> clearance;
    std::vector<int32_t> side;
    std::unique_ptr<OwnerSlots> owners;
    std::unordered_map<uint64_t, OwnerList> extra_owners;
    int64_t occupied_cells = 0;
    int64_t history_entries = 0;
    int64_t proximity_entries = 0;
    // A fully occupied tile keeps no proximity counters: they are counted from the occupancy of
    // the surrounding cells when read (a large obstacle would otherwise carry 128 KB of
    // counters per tile). The counters come back when a cell of the tile is freed.
    bool counted_proximity = false;

    bool empty() const { return occupied_cells == 0 && history_entries == 0 && proximity_entries == 0; }
    uint8_t mask(int pos) const { return mask_cells ? (*mask_cells)[pos] : 0; }
    uint16_t blocked(int pos) const { return blocked_cells ? (*blocked_cells)[pos] : uniform_blocked; }
    bool occupied(int pos) const { return mask(pos) != 0 || blocked(pos) != 0; }
    // Writable cells (the arrays are made on first use).
    uint8_t& mask_ref(int pos);
    uint16_t& blocked_ref(int pos);
    // Whole-tile obstacle changes while the counts are uniform; each returns the number of cells
    // that changed between free and occupied and marks them in `changed`.
    int block_all(std::bitset<kCells>& changed);
    int unblock_all(std::bitset<kCells>& changed);
    int clear_all(std::bitset<kCells>& changed);

    uint64_t owner(int pos, int axis_class) const { return owners ? owners->owner[pos * kClasses + axis_class] : 0; }
    int64_t owner_count(int pos, int axis_class) const {
        return owners ? owners->count[pos * kClasses + axis_class] : 0;
    }
    bool shared(int pos, int axis_class) const { return owners && owners->shared[pos * kClasses + axis_class]; }
    uint16_t history_count(int pos, int direction_index) const {
        return history ? (*history)[pos * 8 + direction_index] : 0;
    }
    // Stored counters; RoutingGrid::clearance_at and side_at also answer for tiles whose
    // counters are counted on read.
    int32_t clearance_count(int pos, int axis_class) const {
        return clearance.empty() ? 0 : clearance[pos * kProximityClasses + axis_class];
    }
    int32_t side_count(int pos, int axis_class) const {
        return side.empty() ? 0 : side[pos * kProximityClasses + axis_class];
    }

    void add_owner(int pos, int axis_class, uint64_t owner);
    // False, changing nothing, when the owner holds no use of the slot.
    bool remove_owner(int pos, int axis_class, uint64_t owner);
};

struct GridCellLess {
    bool operator()(const GridCell& a, const GridCell& b) const { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; }
};

struct GridCellHash {
    size_t operator()(const GridCell& c) const {
        return std::hash<uint64_t>{}((uint64_t(uint32_t(c[0])) << 32) | uint32_t(c[1]));
    }
};

// The grid store of the optical router (its first members). Cell boxes are (x0, y0, x1, y1)
// with both ends included.
class RoutingGrid {
public:
    using CellBox = std::array<int, 4>;
    using OwnerKey = std::pair<uint64_t, uint8_t>;  // (owner, class)

    explicit RoutingGrid(int64_t grid_size) : grid_size(grid_size) { tiles.max_load_factor(1.0f); }

    // ---- Lattice ----
    int64_t cell_coordinate(int index) const { return (int64_t)index * grid_size; }
    int cell_index(int64_t v) const;
    GridCell point_cell(int64_t x, int64_t y) const { return GridCell{cell_index(x), cell_index(y)}; }
    std::pair<GridCell, GridCell> cell_box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
        return {point_cell(x0, y0), point_cell(x1, y1)};
    }

    // The tile of a cell and the cell's place in it.
    static GridCell tile_of(const GridCell& cell);
    static int position_in_tile(const GridCell& cell);
    // The tile holding a cell, or null (never creates one).
    const GridTile* find_tile(const GridCell& cell) const;

    // ---- Store ----
    void occupy_cell(const GridCell& cell, AxisClass axis_class, uint64_t owner);
    void release_cell(const GridCell& cell, AxisClass axis_class, uint64_t owner);
    void update_proximity(const GridCell& cell, int delta);
    // bitmap: bit (x - x0) + (y - y0) * (x1 - x0 + 1) per cell of the box.
    void block_cells(const CellBox& box, const std::vector<uint8_t>& bitmap);
    void block_box(const CellBox& box);
    void unblock_box(const CellBox& box);
    void clear_box(const CellBox& box);
    void set_proximity_radii(int clearance, int side);
    void prune_tiles();
    // `amount` more reroute passages through the cell in a direction (saturating at 65535);
    // history only grows, so amounts below 1 change nothing.
    void add_history(const GridCell& cell, int direction_index, int amount = 1);
    void collect_owners(const GridCell& cell, AxisClass axis_class, std::set<uint64_t>& out) const;
    void collect_all_owners(const GridCell& cell, std::set<uint64_t>& out) const;
    void update_cell_owners(const GridCell& cell, AxisClass axis_class, uint64_t owner, bool add);

    // Reads of one cell (0 where nothing is stored).
    uint8_t mask_at(const GridCell& cell) const;
    uint16_t blocked_at(const GridCell& cell) const;
    bool occupied_at(const GridCell& cell) const;
    int32_t clearance_at(const GridCell& cell, int axis_class) const;
    int32_t side_at(const GridCell& cell, int axis_class) const;
    uint16_t history_at(const GridCell& cell, int direction_index) const;

    std::unordered_map<GridCell, GridTile, GridCellHash> tiles;
    int clearance_radius = 0;
    int side_radius = 0;
    std::map<GridCell, std::map<OwnerKey, int64_t>, GridCellLess> cell_owners;
    int64_t grid_size;

private:
    // Cells of one tile whose occupancy changed in one operation.
    using ChangedCells = std::vector<std::pair<GridCell, std::bitset<GridTile::kCells>>>;

    GridTile& tile_for(const GridCell& cell);
    GridTile* find_existing_tile(const GridCell& cell);
    void erase_if_empty(const GridCell& tile_key);
    void change_proximity(std::vector<int32_t> GridTile::*counters, int radius, int classes_step, const GridCell& cell,
                          int delta);
    // Visits the part of the box in each tile it touches (tile key, tile or null, cell range);
    // with `create` every such tile is made.
    template <class Visit>
    void for_each_tile_part(const CellBox& box, bool create, Visit&& visit);
    // The number of occupied cells at distances 1..radius on both sides along the offset.
    int32_t count_occupied(const GridCell& cell, const GridCell& offset, int radius) const;
    // Full tiles among the changed ones stop storing counters (when radii are set).
    void count_full_tiles_on_read(const ChangedCells& changed);
    // Proximity updates for every changed cell, skipping cells whose every neighbour within the
    // radii lies in tiles that count on read.
    void update_changed_proximity(const ChangedCells& changed, int delta);
    // Stores the counters of a tile that counted them on read, from the current occupancy.
    void store_counted_proximity(const GridCell& tile_key);
    void store_counters_of_partial_tiles(const ChangedCells& changed);
    void remove_obstacles(const CellBox& box, bool clear);
};

}  // namespace rindle
