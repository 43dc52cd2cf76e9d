/*
 * Keeps a sparse map of square tiles recording which cells are held by route owners, per axis
 * class, or by obstacles, and how many occupied cells lie beside each cell. Only a change between
 * free and occupied moves the proximity counters of the cells around. Tiles found full when
 * obstacles are added drop their counters and are counted on read, until a cell is freed and the
 * counters are stored again. Adding obstacles therefore marks full tiles before updating counters,
 * while removal updates first and recounts afterwards.
 */
#include "routing/routing_grid.h"

#include <algorithm>
#include <cmath>

#include "ports/port.h"

namespace rindle {

namespace {

constexpr GridCell kSteps[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
// Entry k is at right angles to kSteps[k]. The sign does not matter to the proximity counts, which
// walk from -radius to +radius along it.
constexpr GridCell kPerpendicular[4] = {{0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};
constexpr double kSqrt2 = 1.4142135623730951;

int floor_div64(int x) {
    // Rounds down for negative cells too, so cell -1 falls in tile -1 and not in tile 0. Widening
    // to 64 bits before the negation keeps the lowest int from overflowing.
    return x >= 0 ? x / GridTile::kSide : -((-(int64_t)x + GridTile::kSide - 1) / GridTile::kSide);
}

}  // namespace

GridCell direction_step(int direction_index) { return kSteps[direction_index & 7]; }
GridCell perpendicular_offset(int axis_class) { return kPerpendicular[axis_class & 3]; }

// Returns the multiple of 45 nearest to the angle, brought into 0..315, and reports through
// `exact` whether the angle was that multiple already. 44 gives 45 and not exact; -45 gives 315
// and exact. A caller that needs a true 45-degree direction must look at `exact`, since an angle
// in between still returns a direction.
int snap_direction(double angle, bool& exact) {
    // Angles too large for whole multiples of 45 in 64 bits (or not numbers) snap to 0.
    if (!(std::fabs(angle) < 4e18)) {
        exact = false;
        return 0;
    }
    const uint64_t steps = static_cast<uint64_t>(std::llround(angle / 45.0));
    // The multiple taken modulo 2^32, as a 32-bit value.
    int a = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(steps * 45u))) % 360;
    if (a < 0) a += 360;
    // The wrap to 32 bits can leave a value that is no multiple of 45 for very large angles; those
    // become 0.
    if (a % 45 != 0) a = 0;
    double r = std::fmod(angle, 360.0);
    if (r < 0) r += 360.0;
    // The tolerance is below the spacing of doubles at 45 and above, so there it amounts to
    // equality.
    exact = std::fabs(r - a) <= 1e-16;
    return a;
}

bool is_axis_direction(int direction) {
    return direction == 0 || direction == 90 || direction == 180 || direction == 270;
}

// Gives b's position as seen from a, in a frame whose first axis points opposite to a's input
// direction and whose second axis is 90 degrees counterclockwise from it. With a at 270 and b at
// 90 the first axis is +y, so dx = 5, dy = 100 gives (100, -5). The first value is negative when b
// lies behind a. Ports that do not face opposite ways, or whose directions are not exact multiples
// of 45, give no offset.
std::optional<PortPairOffset> port_pair_offset(const Port& a, const Port& b) {
    bool exact_a = false, exact_b = false;
    const int da = snap_direction(a.input_direction, exact_a);
    const int db = snap_direction(b.input_direction, exact_b);
    if (!exact_a || !exact_b) return std::nullopt;
    const int64_t dx = b.center[0] - a.center[0];
    const int64_t dy = b.center[1] - a.center[1];
    // Diagonal pairs are accepted only when b lies on the line through a, so the second value is 0
    // and the first is the distance along it: dx = dy = 100 at 225 and 45 gives 141.
    auto diagonal = [&](double v) { return PortPairOffset{std::llround(v * kSqrt2), 0, da}; };
    if (da == 180 && db == 0) return PortPairOffset{dx, dy, da};
    if (da == 270 && db == 90) return PortPairOffset{dy, -dx, da};
    if (da == 0 && db == 180) return PortPairOffset{-dx, -dy, da};
    if (da == 90 && db == 270) return PortPairOffset{-dy, dx, da};
    if (da == 225 && db == 45 && dx == dy) return diagonal(static_cast<double>(dx));
    if (da == 45 && db == 225 && dx == dy) return diagonal(-static_cast<double>(dx));
    if (da == 135 && db == 315 && dx == -dy) return diagonal(static_cast<double>(dx));
    if (da == 315 && db == 135 && dx == -dy) return diagonal(-static_cast<double>(dx));
    return std::nullopt;
}

// ---- GridTile --------------------------------------------------------------------------------

void GridTile::add_owner(int pos, int axis_class, uint64_t who) {
    // A slot is one cell and axis class, in one of three states: count 0, one owner held inline
    // with its own count, or shared, where extra_owners lists each owner's count and the slot
    // holds their total. The same owner may use a slot repeatedly and must be removed as often.
    if (!owners) owners = std::make_unique<OwnerSlots>();
    const int s = pos * kClasses + axis_class;
    if (owners->count[s] == 0) {
        owners->owner[s] = who;
        owners->count[s] = 1;
    } else if (owners->shared[s]) {
        OwnerList& list = extra_owners[s];
        auto found = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == who; });
        if (found != list.end()) ++found->second;
        else list.emplace_back(who, 1);
        ++owners->count[s];
    } else if (owners->owner[s] == who) {
        ++owners->count[s];
    } else {
        // The inline owner moves into the list with its count: A used twice and then B gives {A 2,
        // B 1} and a total of 3.
        extra_owners[s] = OwnerList{{owners->owner[s], owners->count[s]}, {who, 1}};
        owners->shared[s] = 1;
        ++owners->count[s];
    }
    mask_ref(pos) |= uint8_t(1u << axis_class);
}

bool GridTile::remove_owner(int pos, int axis_class, uint64_t who) {
    const int s = pos * kClasses + axis_class;
    // Returns false, with nothing changed, when this owner has no use here; release_cell relies on
    // that to leave the occupancy and counters alone.
    if (!owners || owners->count[s] == 0) return false;
    const uint8_t bit = uint8_t(1u << axis_class);
    if (!owners->shared[s]) {
        if (owners->owner[s] != who) return false;
        if (owners->count[s] < 2) {
            owners->count[s] = 0;
            owners->owner[s] = 0;
            mask_ref(pos) &= uint8_t(~bit);
        } else {
            --owners->count[s];
        }
        return true;
    }
    auto list_it = extra_owners.find(s);
    if (list_it == extra_owners.end()) return false;
    OwnerList& list = list_it->second;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == who; });
    if (found == list.end()) return false;
    // Lowered only once the owner is found, so the total stays equal to the sum of the list.
    --owners->count[s];
    if (found->second >= 2) {
        --found->second;
        return true;
    }
    list.erase(found);
    if (owners->count[s] == 0) {
        extra_owners.erase(list_it);
        owners->shared[s] = 0;
        owners->owner[s] = 0;
        mask_ref(pos) &= uint8_t(~bit);
    } else if (list.size() == 1) {
        // Back to the inline form with the remaining owner's own count. The list entry is erased
        // last because `list` refers into it.
        owners->owner[s] = list[0].first;
        owners->count[s] = list[0].second;
        owners->shared[s] = 0;
        extra_owners.erase(list_it);
    }
    return true;
}

uint8_t& GridTile::mask_ref(int pos) {
    if (!mask_cells) mask_cells = std::make_unique<std::array<uint8_t, kCells>>();
    return (*mask_cells)[pos];
}

uint16_t& GridTile::blocked_ref(int pos) {
    // Obstacle counts start as one number for the whole tile and are split per cell on the first
    // single-cell access. The uniform count is moved into the cells and zeroed, so it is not held
    // in both places. Whole-tile changes apply only while no split has taken place, which is why
    // the callers test blocked_cells first.
    if (!blocked_cells) {
        blocked_cells = std::make_unique<std::array<uint16_t, kCells>>();
        blocked_cells->fill(uniform_blocked);
        uniform_blocked = 0;
    }
    return (*blocked_cells)[pos];
}

namespace {
// The cells without a use, which change state when their obstacle count leaves or reaches 0.
int mark_unused(const GridTile& tile, std::bitset<GridTile::kCells>& changed) {
    int n = 0;
    for (int pos = 0; pos < GridTile::kCells; ++pos)
        if (tile.mask(pos) == 0) {
            changed.set(pos);
            ++n;
        }
    return n;
}
}  // namespace

int GridTile::block_all(std::bitset<kCells>& changed) {
    // At the ceiling the count stays put. Only the step from 0 to 1 can occupy cells, and of those
    // only the ones without an owner were free; they are set in `changed` for the proximity update
    // that follows.
    if (uniform_blocked == kSaturated) return 0;
    const int n = uniform_blocked == 0 ? mark_unused(*this, changed) : 0;
    ++uniform_blocked;
    occupied_cells += n;
    return n;
}

int GridTile::unblock_all(std::bitset<kCells>& changed) {
    if (uniform_blocked == 0) return 0;
    // Cells become free only when the last obstacle goes, and those still held by an owner stay
    // occupied.
    const int n = --uniform_blocked == 0 ? mark_unused(*this, changed) : 0;
    occupied_cells = std::max<int64_t>(0, occupied_cells - n);
    return n;
}

int GridTile::clear_all(std::bitset<kCells>& changed) {
    if (uniform_blocked == 0) return 0;
    // Drops every layer at once, so cells without an owner become free whatever the count was.
    uniform_blocked = 0;
    const int n = mark_unused(*this, changed);
    occupied_cells = std::max<int64_t>(0, occupied_cells - n);
    return n;
}

// ---- RoutingGrid -----------------------------------------------------------------------------

int RoutingGrid::cell_index(int64_t v) const {
    // Adding half a grid step and rounding down picks the nearest cell, with halves going up: on a
    // grid of 100, 149 gives 1, 150 gives 2, -50 gives 0 and -51 gives -1.
    const int32_t h = static_cast<int32_t>(grid_size / 2);
    const double index = std::floor((static_cast<double>(v) + h) / static_cast<double>(grid_size));
    // Coordinates beyond the cells' 32-bit range stay on its ends.
    return static_cast<int>(std::clamp(index, -2147483648.0, 2147483647.0));
}

GridCell RoutingGrid::tile_of(const GridCell& cell) { return GridCell{floor_div64(cell[0]), floor_div64(cell[1])}; }

int RoutingGrid::position_in_tile(const GridCell& cell) {
    // Row by row from the tile's lowest corner. Because tile_of rounds down, lx and ly stay in
    // 0..kSide-1 for negative cells as well: x = -1 is the last column of tile -1.
    const GridCell t = tile_of(cell);
    const int lx = cell[0] - GridTile::kSide * t[0];
    const int ly = cell[1] - GridTile::kSide * t[1];
    return lx + GridTile::kSide * ly;
}

const GridTile* RoutingGrid::find_tile(const GridCell& cell) const {
    auto found = tiles.find(tile_of(cell));
    return found == tiles.end() ? nullptr : &found->second;
}

GridTile* RoutingGrid::find_existing_tile(const GridCell& cell) {
    auto found = tiles.find(tile_of(cell));
    return found == tiles.end() ? nullptr : &found->second;
}

// Makes the tile when it is absent, so it belongs in writes; reads go through find_tile and leave
// the map as it is.
GridTile& RoutingGrid::tile_for(const GridCell& cell) { return tiles[tile_of(cell)]; }

void RoutingGrid::erase_if_empty(const GridCell& tile_key) {
    // Pointers and references to the tile are dead after this, so callers that still need it must
    // look it up again.
    auto found = tiles.find(tile_key);
    if (found != tiles.end() && found->second.empty()) tiles.erase(found);
}

void RoutingGrid::occupy_cell(const GridCell& cell, AxisClass axis_class, uint64_t owner) {
    GridTile& tile = tile_for(cell);
    const int pos = position_in_tile(cell);
    // A cell with any owner is occupied already, so another use changes neither the occupied count
    // nor the neighbours' counters.
    if (tile.mask(pos) != 0) {
        tile.add_owner(pos, axis_class, owner);
        return;
    }
    const uint16_t blocked = tile.blocked(pos);
    tile.add_owner(pos, axis_class, owner);
    // An obstacle had the cell occupied and counted already; only a cell that was free is
    // announced to its neighbours.
    if (blocked == 0) {
        ++tile.occupied_cells;
        update_proximity(cell, 1);
    }
}

void RoutingGrid::release_cell(const GridCell& cell, AxisClass axis_class, uint64_t owner) {
    GridTile* tile = find_existing_tile(cell);
    if (!tile) return;
    const int pos = position_in_tile(cell);
    const bool was_free = !tile->occupied(pos);
    const bool removed = tile->remove_owner(pos, axis_class, owner);
    // Goes on only when this removal turned the cell from occupied to free; another owner, another
    // axis class or an obstacle keeps it occupied.
    if (!removed || was_free || tile->occupied(pos)) return;
    if (tile->occupied_cells > 0) --tile->occupied_cells;
    // Read before the updates, which may erase a tile that is left empty.
    const bool counted = tile->counted_proximity;
    update_proximity(cell, -1);
    // A tile that has lost a cell is no longer full and needs stored counters. The recount sees
    // the cell as free already, so it must follow the update above, which skips counted tiles; the
    // other way round the cell would be taken off twice.
    if (counted) store_counted_proximity(tile_of(cell));
    erase_if_empty(tile_of(cell));
}

void RoutingGrid::change_proximity(std::vector<int32_t> GridTile::*counters, int radius, int classes_step,
                                   const GridCell& cell, int delta) {
    // Adds or removes one occupied cell in the counters of the cells beside it. For each axis
    // class it walks `radius` cells both ways along the perpendicular, so a counter holds the
    // number of occupied cells on that line through its own cell, itself left out. Only the sign
    // of `delta` matters. A step of 2 covers just classes 0 and 2, the horizontal and vertical
    // axes.
    for (int a = 0; a < GridTile::kProximityClasses; a += classes_step) {
        const GridCell perp = kPerpendicular[a];
        for (int i = -radius; i <= radius; ++i) {
            if (i == 0) continue;
            const GridCell c{cell[0] + i * perp[0], cell[1] + i * perp[1]};
            const int index = position_in_tile(c) * GridTile::kProximityClasses + a;
            if (delta > 0) {
                // Counters can be needed where nothing is occupied, so a neighbouring tile may be
                // created just to hold them.
                GridTile& tile = tile_for(c);
                if (tile.counted_proximity) continue;
                std::vector<int32_t>& v = tile.*counters;
                if (v.empty()) v.assign(GridTile::kCells * GridTile::kProximityClasses, 0);
                // proximity_entries is the number of nonzero counters in both vectors together, so
                // it changes only when a counter leaves or reaches 0.
                if (v[index] == 0) ++tile.proximity_entries;
                ++v[index];
            } else {
                GridTile* tile = find_existing_tile(c);
                if (!tile || tile->counted_proximity) continue;
                std::vector<int32_t>& v = tile->*counters;
                if (v.empty() || v[index] == 0) continue;
                if (--v[index] == 0) {
                    if (tile->proximity_entries > 0) --tile->proximity_entries;
                    // May destroy the tile that `v` belongs to, so nothing may use either after
                    // this; the next pass looks its tile up afresh.
                    erase_if_empty(tile_of(c));
                }
            }
        }
    }
}

void RoutingGrid::update_proximity(const GridCell& cell, int delta) {
    if (delta == 0) return;
    if (clearance_radius > 0) change_proximity(&GridTile::clearance, clearance_radius, 1, cell, delta);
    if (side_radius > 0) change_proximity(&GridTile::side, side_radius, 2, cell, delta);
}

template <class Visit>
void RoutingGrid::for_each_tile_part(const CellBox& box, bool create, Visit&& visit) {
    // Splits an inclusive box {x low, y low, x high, y high} at the tile borders and hands over
    // each tile's part in grid cells, not tile positions. For x from -3 to kSide + 1 the parts are
    // -3..-1, 0..kSide-1 and kSide..kSide+1. Without `create` the tile may be null, and the
    // visitor has to handle that. An inverted box visits nothing.
    if (box[0] > box[2] || box[1] > box[3]) return;
    const GridCell low_tile = tile_of({box[0], box[1]});
    const GridCell high_tile = tile_of({box[2], box[3]});
    for (int ty = low_tile[1]; ty <= high_tile[1]; ++ty) {
        for (int tx = low_tile[0]; tx <= high_tile[0]; ++tx) {
            const GridCell key{tx, ty};
            GridTile* tile = nullptr;
            if (create) {
                tile = &tiles[key];
            } else {
                auto found = tiles.find(key);
                if (found != tiles.end()) tile = &found->second;
            }
            // In 64 bits, since the far edge of an outermost tile can pass the int range.
            const int64_t x0 = std::max<int64_t>(box[0], (int64_t)tx * GridTile::kSide);
            const int64_t x1 = std::min<int64_t>(box[2], (int64_t)tx * GridTile::kSide + GridTile::kSide - 1);
            const int64_t y0 = std::max<int64_t>(box[1], (int64_t)ty * GridTile::kSide);
            const int64_t y1 = std::min<int64_t>(box[3], (int64_t)ty * GridTile::kSide + GridTile::kSide - 1);
            visit(key, tile, x0, x1, y0, y1);
        }
    }
}

int32_t RoutingGrid::count_occupied(const GridCell& cell, const GridCell& offset, int radius) const {
    // Gives on demand what change_proximity would have stored: the line is the same in both
    // directions, so the cells that would have counted this one are those it counts here.
    int32_t count = 0;
    for (int i = -radius; i <= radius; ++i)
        if (i != 0 && occupied_at({cell[0] + i * offset[0], cell[1] + i * offset[1]})) ++count;
    return count;
}

void RoutingGrid::count_full_tiles_on_read(const ChangedCells& changed) {
    // Full tiles would hold counters for all their cells, so they give them up and are counted on
    // read. This has to run before update_changed_proximity, which then leaves these tiles out.
    if (clearance_radius == 0 && side_radius == 0) return;
    for (const auto& [key, cells] : changed) {
        GridTile* tile = find_existing_tile({key[0] * GridTile::kSide, key[1] * GridTile::kSide});
        if (!tile || tile->counted_proximity || tile->occupied_cells < GridTile::kCells) continue;
        // Swapping with an empty vector releases the memory, which clear() need not do.
        std::vector<int32_t>().swap(tile->clearance);
        std::vector<int32_t>().swap(tile->side);
        tile->proximity_entries = 0;
        tile->counted_proximity = true;
    }
}

void RoutingGrid::update_changed_proximity(const ChangedCells& changed, int delta) {
    if (clearance_radius == 0 && side_radius == 0) return;
    const int r = std::max(clearance_radius, side_radius);
    for (const auto& [key, cells] : changed) {
        // Which of the tile and its eight neighbours count on read: a cell needs no updates when
        // every tile within r of it does.
        bool counted[3][3] = {};
        // The eight neighbours cover everything within reach only while r is below the tile side.
        // Otherwise the flags stay false and each changed cell is updated in full.
        if (r < GridTile::kSide)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    auto found = tiles.find(GridCell{key[0] + dx, key[1] + dy});
                    counted[dy + 1][dx + 1] = found != tiles.end() && found->second.counted_proximity;
                }
        for (int pos = 0; pos < GridTile::kCells; ++pos) {
            if (!cells[pos]) continue;
            const int lx = pos % GridTile::kSide, ly = pos / GridTile::kSide;
            if (counted[1][1]) {
                // Picks the neighbours that the reach of r touches: with r = 2, column 1 reaches
                // into the tile on the left and column 2 does not. Skipping saves work without
                // changing a result, as change_proximity passes over counted tiles anyway.
                const int x_low = lx < r ? 0 : 1, x_high = lx > GridTile::kSide - 1 - r ? 2 : 1;
                const int y_low = ly < r ? 0 : 1, y_high = ly > GridTile::kSide - 1 - r ? 2 : 1;
                bool all = true;
                for (int ty = y_low; ty <= y_high && all; ++ty)
                    for (int tx = x_low; tx <= x_high && all; ++tx) all = counted[ty][tx];
                if (all) continue;
            }
            update_proximity(GridCell{key[0] * GridTile::kSide + lx, key[1] * GridTile::kSide + ly}, delta);
        }
    }
}

void RoutingGrid::store_counted_proximity(const GridCell& tile_key) {
    GridTile* tile = find_existing_tile({tile_key[0] * GridTile::kSide, tile_key[1] * GridTile::kSide});
    if (!tile || !tile->counted_proximity) return;
    // Rebuilds from current occupancy the counters that were dropped when the tile was full. The
    // occupancy must be final by now, and a later update for a cell already included here would
    // count it a second time.
    tile->counted_proximity = false;
    tile->proximity_entries = 0;
    // The occupancy of the tile and of the cells within the radii around it, read tile by tile.
    const int r = std::max(clearance_radius, side_radius);
    const int span = GridTile::kSide + 2 * r;
    const int64_t base_x = int64_t(tile_key[0]) * GridTile::kSide - r;
    const int64_t base_y = int64_t(tile_key[1]) * GridTile::kSide - r;
    // A byte map of the tile with a border of r cells; parts where no tile exists keep their 0 and
    // read as free.
    std::vector<uint8_t> occupied(size_t(span) * span, 0);
    const CellBox around{int(base_x), int(base_y), int(base_x + span - 1), int(base_y + span - 1)};
    for_each_tile_part(around, false,
                       [&](const GridCell& key, GridTile* t, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
                           if (!t) return;
                           for (int64_t y = y0; y <= y1; ++y)
                               for (int64_t x = x0; x <= x1; ++x)
                                   occupied[size_t(y - base_y) * span + size_t(x - base_x)] =
                                       t->occupied(int(x - int64_t(key[0]) * GridTile::kSide) +
                                                   GridTile::kSide * int(y - int64_t(key[1]) * GridTile::kSide));
                       });
    std::vector<int32_t> counts;
    auto fill = [&](std::vector<int32_t>& counters, int radius, int classes_step) {
        counters.clear();
        if (radius <= 0) return;
        counts.assign(GridTile::kCells * GridTile::kProximityClasses, 0);
        int64_t entries = 0;
        for (int pos = 0; pos < GridTile::kCells; ++pos) {
            // Shifted by the border, so with r = 3 the tile's column 0 is column 3 of the map.
            // Both radii are at most r, which keeps the walk below inside the map.
            const int cx = pos % GridTile::kSide + r, cy = pos / GridTile::kSide + r;
            for (int a = 0; a < GridTile::kProximityClasses; a += classes_step) {
                const GridCell p = kPerpendicular[a];
                int32_t n = 0;
                for (int i = -radius; i <= radius; ++i)
                    if (i != 0) n += occupied[size_t(cy + i * p[1]) * span + size_t(cx + i * p[0])];
                counts[pos * GridTile::kProximityClasses + a] = n;
                entries += n != 0;
            }
        }
        // A tile left with no neighbours keeps no counters, as if none had been increased.
        if (entries == 0) return;
        tile->proximity_entries += entries;
        // The finished counters are handed over without a copy; the next fill sizes `counts`
        // again.
        counters.swap(counts);
    };
    fill(tile->clearance, clearance_radius, 1);
    fill(tile->side, side_radius, 2);
    if (tile->clearance.empty()) std::vector<int32_t>().swap(tile->clearance);
    if (tile->side.empty()) std::vector<int32_t>().swap(tile->side);
}

void RoutingGrid::store_counters_of_partial_tiles(const ChangedCells& changed) {
    for (const auto& [key, cells] : changed) {
        const GridTile* tile = find_tile({key[0] * GridTile::kSide, key[1] * GridTile::kSide});
        // Tiles that are still full go on counting on read.
        if (tile && tile->counted_proximity && tile->occupied_cells < GridTile::kCells) store_counted_proximity(key);
    }
}

namespace {
int local_position(const GridCell& key, int64_t x, int64_t y) {
    return int(x - (int64_t)key[0] * GridTile::kSide) + GridTile::kSide * int(y - (int64_t)key[1] * GridTile::kSide);
}

// Tells whether the part handed to a visitor is the complete tile, the condition for changing the
// uniform count instead of single cells.
bool whole_tile(const GridCell& key, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    return x0 == (int64_t)key[0] * GridTile::kSide && y0 == (int64_t)key[1] * GridTile::kSide &&
           x1 - x0 == GridTile::kSide - 1 && y1 - y0 == GridTile::kSide - 1;
}

// One more obstacle on a cell (saturating); true when the cell was free.
bool block_one(GridTile& tile, int pos) {
    const uint16_t old = tile.blocked(pos);
    // Leaves before blocked_ref, which would split a uniform count for no change.
    if (old == GridTile::kSaturated) return false;
    tile.blocked_ref(pos) = uint16_t(old + 1);
    // A cell with an owner or an earlier obstacle was occupied already, so it must not be reported
    // as changed.
    if (tile.mask(pos) != 0 || old != 0) return false;
    ++tile.occupied_cells;
    return true;
}

// One obstacle less (or none, with `clear`); true when the cell became free.
bool unblock_one(GridTile& tile, int pos, bool clear) {
    const uint16_t old = tile.blocked(pos);
    // Nothing to take off, and leaving here also avoids allocating per-cell counts in blocked_ref.
    if (old == 0) return false;
    const uint16_t now = clear ? 0 : uint16_t(old - 1);
    tile.blocked_ref(pos) = now;
    if (now != 0 || tile.mask(pos) != 0) return false;
    if (tile.occupied_cells > 0) --tile.occupied_cells;
    return true;
}
}  // namespace

void RoutingGrid::block_cells(const CellBox& box, const std::vector<uint8_t>& bitmap) {
    // Ends here for an inverted box, whose width below would wrap round.
    if (box[0] > box[2] || box[1] > box[3]) return;
    const uint64_t width = uint64_t((int64_t)box[2] - box[0] + 1);
    auto bit_set = [&](int64_t x, int64_t y) {
        // Bits run row by row over the box, lowest bit of each byte first: in a box 10 wide, the
        // cell 3 across and 2 up is bit 23, which is bit 7 of byte 2. Cells past the end of the
        // bitmap read as not set.
        const uint64_t bit = uint64_t(x - box[0]) + uint64_t(y - box[1]) * width;
        return (bit >> 3) < bitmap.size() && (bitmap[bit >> 3] & (1u << (bit & 7)));
    };
    ChangedCells changed;
    // Tiles are made only for cells whose bit is set.
    for_each_tile_part(box, false,
                       [&](const GridCell& key, GridTile* tile, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
                           std::bitset<GridTile::kCells> cells;
                           bool all = whole_tile(key, x0, x1, y0, y1);
                           for (int64_t y = y0; y <= y1 && all; ++y)
                               for (int64_t x = x0; x <= x1 && all; ++x) all = bit_set(x, y);
                           // A fully covered tile costs one uniform count instead of one per cell.
                           // A tile already split must go cell by cell, because its counts are no
                           // longer uniform.
                           if (all && (!tile || !tile->blocked_cells)) {
                               if (!tile) tile = &tiles[key];
                               tile->block_all(cells);
                           } else {
                               for (int64_t y = y0; y <= y1; ++y)
                                   for (int64_t x = x0; x <= x1; ++x) {
                                       if (!bit_set(x, y)) continue;
                                       if (!tile) tile = &tiles[key];
                                       const int pos = local_position(key, x, y);
                                       if (block_one(*tile, pos)) cells.set(pos);
                                   }
                           }
                           if (cells.any()) changed.emplace_back(key, cells);
                       });
    count_full_tiles_on_read(changed);
    update_changed_proximity(changed, 1);
}

void RoutingGrid::block_box(const CellBox& box) {
    ChangedCells changed;
    // Every cell of the box gets an obstacle, so missing tiles can be made up front, unlike in
    // block_cells.
    for_each_tile_part(box, true,
                       [&](const GridCell& key, GridTile* tile, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
                           std::bitset<GridTile::kCells> cells;
                           if (whole_tile(key, x0, x1, y0, y1) && !tile->blocked_cells) {
                               tile->block_all(cells);
                           } else {
                               for (int64_t y = y0; y <= y1; ++y)
                                   for (int64_t x = x0; x <= x1; ++x) {
                                       const int pos = local_position(key, x, y);
                                       if (block_one(*tile, pos)) cells.set(pos);
                                   }
                           }
                           if (cells.any()) changed.emplace_back(key, cells);
                       });
    count_full_tiles_on_read(changed);
    update_changed_proximity(changed, 1);
}

// Takes one obstacle (or, with `clear`, every obstacle) off each cell of the box.
void RoutingGrid::remove_obstacles(const CellBox& box, bool clear) {
    ChangedCells changed;
    for_each_tile_part(box, false,
                       [&](const GridCell& key, GridTile* tile, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
                           if (!tile) return;
                           std::bitset<GridTile::kCells> cells;
                           if (whole_tile(key, x0, x1, y0, y1) && !tile->blocked_cells) {
                               if (clear) tile->clear_all(cells);
                               else tile->unblock_all(cells);
                           } else {
                               // A box that covers only part of a uniformly blocked tile splits
                               // the count first, through blocked_ref, so the cells outside it
                               // keep their obstacles.
                               for (int64_t y = y0; y <= y1; ++y)
                                   for (int64_t x = x0; x <= x1; ++x) {
                                       const int pos = local_position(key, x, y);
                                       if (unblock_one(*tile, pos, clear)) cells.set(pos);
                                   }
                           }
                           if (cells.any()) changed.emplace_back(key, cells);
                       });
    // The freed cells are taken off the stored counters first, and only then are tiles that are no
    // longer full recounted, from an occupancy that lacks those cells already. The reverse order
    // would subtract them twice.
    update_changed_proximity(changed, -1);
    store_counters_of_partial_tiles(changed);
    // Freeing cells does not by itself erase a tile, so those left with nothing are collected at
    // the end, when no visitor holds a pointer to them.
    prune_tiles();
}

void RoutingGrid::unblock_box(const CellBox& box) { remove_obstacles(box, false); }

void RoutingGrid::clear_box(const CellBox& box) { remove_obstacles(box, true); }

void RoutingGrid::set_proximity_radii(int clearance, int side) {
    clearance = std::max(clearance, 0);
    side = std::max(side, 0);
    // The rebuild below visits every cell of every tile, so unchanged radii return early.
    if (clearance == clearance_radius && side == side_radius) return;
    clearance_radius = clearance;
    side_radius = side;
    ChangedCells occupied;
    // Stored counters hold for the old radii only, so they are all dropped and rebuilt from the
    // occupied cells. The cells are gathered first because the updates can add tiles, which must
    // not happen while this loop walks the map.
    for (auto& [key, tile] : tiles) {
        std::vector<int32_t>().swap(tile.clearance);
        std::vector<int32_t>().swap(tile.side);
        tile.proximity_entries = 0;
        tile.counted_proximity = false;
        std::bitset<GridTile::kCells> cells;
        for (int pos = 0; pos < GridTile::kCells; ++pos)
            if (tile.occupied(pos)) cells.set(pos);
        if (cells.any()) occupied.emplace_back(key, cells);
    }
    count_full_tiles_on_read(occupied);
    update_changed_proximity(occupied, 1);
    // Tiles that held only counters for the old radii may now be empty.
    prune_tiles();
}

void RoutingGrid::prune_tiles() {
    // Keys are gathered first, as erasing inside the range loop would invalidate its iterator.
    std::vector<GridCell> empty;
    for (const auto& [key, tile] : tiles)
        if (tile.empty()) empty.push_back(key);
    for (const GridCell& key : empty) tiles.erase(key);
}

void RoutingGrid::add_history(const GridCell& cell, int direction_index, int amount) {
    // Returns before a tile or a history array is made, so an amount below 1 leaves no trace.
    if (amount < 1) return;
    GridTile& tile = tile_for(cell);
    if (!tile.history) tile.history = std::make_unique<std::array<uint16_t, GridTile::kCells * 8>>();
    // Eight counters per cell, one per direction; the mask wraps the index, so 8 is 0 and -1 is 7.
    uint16_t& entry = (*tile.history)[position_in_tile(cell) * 8 + (direction_index & 7)];
    if (entry == 0) ++tile.history_entries;
    // Added in 64 bits and capped, so a large amount cannot wrap the 16-bit entry back to a small
    // one.
    entry = uint16_t(std::min<int64_t>(GridTile::kSaturated, int64_t(entry) + amount));
}

void RoutingGrid::collect_owners(const GridCell& cell, AxisClass axis_class, std::set<uint64_t>& out) const {
    // Adds to `out` without clearing it, so results of several cells or classes can be merged,
    // each owner once.
    const GridTile* tile = find_tile(cell);
    if (!tile) return;
    const int pos = position_in_tile(cell);
    if (tile->owner_count(pos, axis_class) == 0) return;
    if (!tile->shared(pos, axis_class)) {
        out.insert(tile->owner(pos, axis_class));
        return;
    }
    // The key must be formed as `s` is in add_owner, or shared owners are not found.
    auto found = tile->extra_owners.find(uint64_t(pos) * GridTile::kClasses + axis_class);
    if (found == tile->extra_owners.end()) return;
    for (const auto& [owner, count] : found->second) out.insert(owner);
}

void RoutingGrid::collect_all_owners(const GridCell& cell, std::set<uint64_t>& out) const {
    for (int k = 0; k < GridTile::kClasses; ++k) collect_owners(cell, AxisClass(k), out);
}

void RoutingGrid::update_cell_owners(const GridCell& cell, AxisClass axis_class, uint64_t owner, bool add) {
    // Counts uses per cell, owner and axis class in a map apart from the tiles; masks and
    // proximity are not touched. Removing a use that was not recorded does nothing, and the entry
    // and then the cell go when their last use does.
    const OwnerKey key{owner, axis_class};
    if (add) {
        ++cell_owners[cell][key];
        return;
    }
    auto found = cell_owners.find(cell);
    if (found == cell_owners.end()) return;
    auto entry = found->second.find(key);
    if (entry == found->second.end()) return;
    if (entry->second < 2) {
        found->second.erase(entry);
        if (found->second.empty()) cell_owners.erase(found);
    } else {
        --entry->second;
    }
}

uint8_t RoutingGrid::mask_at(const GridCell& cell) const {
    const GridTile* tile = find_tile(cell);
    return tile ? tile->mask(position_in_tile(cell)) : 0;
}
uint16_t RoutingGrid::blocked_at(const GridCell& cell) const {
    const GridTile* tile = find_tile(cell);
    return tile ? tile->blocked(position_in_tile(cell)) : 0;
}
bool RoutingGrid::occupied_at(const GridCell& cell) const {
    const GridTile* tile = find_tile(cell);
    return tile && tile->occupied(position_in_tile(cell));
}
int32_t RoutingGrid::clearance_at(const GridCell& cell, int axis_class) const {
    const GridTile* tile = find_tile(cell);
    if (!tile) return 0;
    // Hides the two ways a tile keeps its counts: a full tile is counted here, over the whole
    // radius on each read, others return the stored counter. The range test guards the index into
    // kPerpendicular.
    if (tile->counted_proximity)
        return axis_class >= 0 && axis_class < GridTile::kProximityClasses
                   ? count_occupied(cell, kPerpendicular[axis_class], clearance_radius)
                   : 0;
    return tile->clearance_count(position_in_tile(cell), axis_class);
}
int32_t RoutingGrid::side_at(const GridCell& cell, int axis_class) const {
    const GridTile* tile = find_tile(cell);
    if (!tile) return 0;
    // Only classes 0 and 2 have side counts, matching the step of 2 in update_proximity; the
    // others read 0.
    if (tile->counted_proximity)
        return axis_class == 0 || axis_class == 2 ? count_occupied(cell, kPerpendicular[axis_class], side_radius) : 0;
    return tile->side_count(position_in_tile(cell), axis_class);
}
uint16_t RoutingGrid::history_at(const GridCell& cell, int direction_index) const {
    const GridTile* tile = find_tile(cell);
    return tile ? tile->history_count(position_in_tile(cell), direction_index & 7) : 0;
}

}  // namespace rindle
