// Section stamps of the optical router: a section component rasterised on the grid with its
// ports aligned outward to cell centres, its move records turned for every direction of travel,
// the S-bend stamps made per lateral offset, and the records of straight steps and crossing
// passes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "component/component.h"
#include "component/placed_ports.h"
#include "core/rounding.h"
#include "geometry/offset.h"
#include "paths/path.h"
#include "ports/port.h"
#include "routing/grid_rasterization.h"
#include "routing/optical_router.h"
#include "routing/router_limits.h"

namespace rindle {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// One outward alignment of a port cell: the port, the axis and the outward step.
struct AlignmentStep {
    int port;
    int axis;
    GridCell outward;
    double weight;
};

// Outward is the way out of the section in its normalised placement: port 0 is entered going east,
// so it points west. Port 1 of the 45-degree bend lies on x = y and moves along (1, 1), so
// comparing x alone is enough.
std::vector<AlignmentStep> alignment_steps(PathEventKind kind) {
    switch (kind) {
        case PathEventKind::Bend90: return {{0, 0, {-1, 0}, 1.0}, {1, 1, {0, 1}, 1.0}};
        case PathEventKind::Bend45: return {{0, 0, {-1, 0}, 1.0}, {1, 0, {1, 1}, kSqrt2}};
        case PathEventKind::Crossing:
            return {{0, 0, {-1, 0}, 1.0}, {1, 0, {1, 0}, 1.0}, {2, 1, {0, -1}, 1.0}, {3, 1, {0, 1}, 1.0}};
        case PathEventKind::SBend: return {{0, 0, {-1, 0}, 1.0}, {1, 0, {1, 0}, 1.0}};
        default: return {};
    }
}

// Whether a cell lies in the section's own region, judged from its aligned port cells, so that
// the neighbouring straight runs do not count as the section's footprint.
template <size_t N>
bool in_region(PathEventKind kind, const std::array<GridCell, N>& p, const GridCell& c) {
    // The port cells must be aligned before this is called. For a 45-degree bend the far edge runs
    // across the diagonal: with port 1 in cell (6, 6), cell (7, 5) has sum 12 and stays, while (7,
    // 6) has 13 and is dropped.
    switch (kind) {
        case PathEventKind::Bend90: return c[0] >= p[0][0] && c[1] <= p[1][1];
        case PathEventKind::Bend45: return c[0] >= p[0][0] && c[0] + c[1] <= p[1][0] + p[1][1];
        case PathEventKind::Crossing:
            // The constexpr test keeps p[2] and p[3] out of the two-port form, which has no such
            // cells.
            if constexpr (N >= 4) return p[0][0] <= c[0] && c[0] <= p[1][0] && p[2][1] <= c[1] && c[1] <= p[3][1];
            return true;
        case PathEventKind::SBend: return p[0][0] <= c[0] && c[0] <= p[1][0];
        default: return true;
    }
}

// The lattice symmetry that turns stamp-frame offsets into the frame of a direction of travel.
GridCell turn_into(int direction, bool left, const GridCell& v) {
    // Axis directions pass the stamp forwards from port 0, so left is a pure rotation and right
    // adds a mirror. Diagonal directions pass it backwards from port 1, which swaps the hand, so
    // there left is the mirrored one. At 45 turning left, (-3, -1) becomes (1, 3): one diagonal
    // step and two north.
    const int x = v[0], y = v[1];
    switch (direction) {
        case 0: return left ? GridCell{x, y} : GridCell{x, -y};
        case 45: return left ? GridCell{-y, -x} : GridCell{-x, -y};
        case 90: return left ? GridCell{-y, x} : GridCell{y, x};
        case 135: return left ? GridCell{x, -y} : GridCell{y, -x};
        case 180: return left ? GridCell{-x, -y} : GridCell{-x, y};
        case 225: return left ? GridCell{y, x} : GridCell{x, y};
        case 270: return left ? GridCell{y, -x} : GridCell{-y, -x};
        case 315: return left ? GridCell{-x, y} : GridCell{-y, x};
        default: return v;
    }
}

int sign(int v) { return (v > 0) - (v < 0); }

// The straight steps a route would take between a bend's entry and exit cells: along both axes
// for a 90-degree bend, the diagonal and the rest of the longer axis for a 45-degree bend.
double bend_steps(PathEventKind kind, const GridCell& entry, const GridCell& exit) {
    // Converting to double first avoids integer overflow. Spans of 30 and 10 cells count as 20 +
    // 14.14 = 34.14 steps for a 45-degree bend and 40 for a 90-degree one.
    const double dx = std::fabs(double(exit[0]) - entry[0]), dy = std::fabs(double(exit[1]) - entry[1]);
    if (kind == PathEventKind::Bend45) return std::max(dx, dy) - std::min(dx, dy) + kSqrt2 * std::min(dx, dy);
    return dx + dy;
}

}  // namespace

// ---- StepRecord ------------------------------------------------------------------------------

void StepRecord::update_bounds() {
    if (cells.empty()) {
        min = max = GridCell{0, 0};
        return;
    }
    min = max = cells[0];
    for (const GridCell& c : cells) {
        min = GridCell{std::min(min[0], c[0]), std::min(min[1], c[1])};
        max = GridCell{std::max(max[0], c[0]), std::max(max[1], c[1])};
    }
}

StepRecord StepRecord::straight(const GridCell& delta) {
    StepRecord record;
    // delta must run along an axis or an exact diagonal. (3, 3) gives (1, 1), (2, 2) and (3, 3):
    // the exit is listed but the entry is not. A zero delta gives no cells.
    const int n = std::max(std::abs(delta[0]), std::abs(delta[1]));
    const int sx = sign(delta[0]), sy = sign(delta[1]);
    record.cells.reserve(n);
    for (int i = 1; i <= n; ++i) record.cells.push_back(GridCell{sx * i, sy * i});
    record.exit_offset = delta;
    record.update_bounds();
    return record;
}

void StepRecord::place(const StepRecord& record, const GridCell& entry, std::vector<GridCell>& out) {
    out.clear();
    out.reserve(record.cells.size());
    for (const GridCell& c : record.cells) out.push_back(GridCell{c[0] + entry[0], c[1] + entry[1]});
}

// ---- ComponentStamp ----------------------------------------------------------------------------

template <size_t N>
StepRecord ComponentStamp<N>::transform(int direction, bool left, bool clearance) const {
    const bool known = direction >= 0 && direction < 360 && direction % 45 == 0;
    const bool odd = known && (direction / 45) % 2 == 1;
    // Diagonal travel enters at port 1 and axis travel at port 0, as turn_into expects; the
    // entered port cell becomes (0, 0) of the record. An unknown direction is treated as 0 turning
    // left, which leaves offsets unturned.
    const GridCell reference_cell = port_cells[odd ? 1 : 0];
    const GridCell other = port_cells[odd ? 0 : 1];
    auto relative = [&](const GridCell& c) {
        return turn_into(known ? direction : 0, known ? left : true,
                         GridCell{c[0] - reference_cell[0], c[1] - reference_cell[1]});
    };
    StepRecord record;
    record.exit_offset = relative(other);
    const std::vector<GridCell>& source = clearance ? grown_cells : body_cells;
    record.cells.reserve(source.size());
    for (const GridCell& c : source) record.cells.push_back(relative(c));
    record.update_bounds();
    return record;
}

template struct ComponentStamp<2>;
template struct ComponentStamp<4>;

// ---- OpticalRouter -----------------------------------------------------------------------------

template <size_t N>
bool OpticalRouter::create_stamp(ComponentStamp<N>& stamp, const std::array<std::string, N>& port_names,
                                 PathEventKind kind, ErrorHandler& error) const {
    // Expects a normalised reference, and stamp.cost already holding the section's own price,
    // since amounts are added to it. The order matters: port cells are aligned first, then the
    // cost and box follow from them, then the cells are rasterised and last the moves are turned.
    const PlacedMap<Port> ports = reference_ports(stamp.reference);
    int64_t min_x = std::numeric_limits<int64_t>::max(), min_y = min_x;
    int64_t max_x = std::numeric_limits<int64_t>::min(), max_y = max_x;
    // Rasterising is confined to this box, so it must hold the port centres as well as the grown
    // obstacles. The inverted start values are not used as they are: a missing port returns before
    // the box is turned into cells.
    auto extend = [&](const Vector2i& p) {
        min_x = std::min<int64_t>(min_x, p[0]);
        min_y = std::min<int64_t>(min_y, p[1]);
        max_x = std::max<int64_t>(max_x, p[0]);
        max_y = std::max<int64_t>(max_y, p[1]);
    };
    for (const auto& [name, placed] : ports)
        if (!placed.empty() && placed[0]) extend(placed[0]->center);

    std::vector<Polygon> polygons = reference_obstacles(stamp.reference, collision_layers, error);
    if (error.has_error()) return false;
    // Layers without polygons give a warning and not a failure; the stamp then holds its port
    // cells and whatever the alignment puts in extra.
    if (polygons.empty() && !collision_layers.empty())
        error.warn(std::string(path_event_label(kind)) +
                   " contains no polygons in the provided 'collision_layers'. Collisions cannot be calculated for "
                   "this route section.");
    std::vector<Polygon> grown = offset_polygons(polygons, collision_offset, kOffsetJoinRound, error);
    if (error.has_error()) return false;
    for (Polygon& polygon : grown) {
        const Box2i bounds = polygon.bounds(error);
        extend(bounds.min);
        extend(bounds.max);
    }

    std::array<const Port*, N> placed_ports{};
    for (size_t i = 0; i < N; ++i) {
        auto found = ports.find(port_names[i]);
        if (found == ports.end() || found->second.empty() || !found->second[0]) {
            error.set_error(std::string(path_event_label(kind)) + " has no port named '" + port_names[i] + "'.");
            return false;
        }
        placed_ports[i] = found->second[0].get();
        stamp.port_cells[i] = point_cell(placed_ports[i]->center[0], placed_ports[i]->center[1]);
    }
    GridCell low = point_cell(min_x, min_y), high = point_cell(max_x, max_y);
    auto grow_box = [&](const GridCell& c) {
        low = GridCell{std::min(low[0], c[0]), std::min(low[1], c[1])};
        high = GridCell{std::max(high[0], c[0]), std::max(high[1], c[1])};
    };

    // Port cells move outward (away from the section) to the cell whose centre the port reaches.
    // An S-bend, priced by its own length, is charged the straight piece that fills the gap; a
    // bend or crossing is priced by the steps between its aligned port cells, which hold it.
    const int64_t h = grid_size / 2;
    const int32_t h32 = static_cast<int32_t>(h);
    std::vector<GridCell> extra;
    for (const AlignmentStep& step : alignment_steps(kind)) {
        if (step.port >= (int)N) continue;
        GridCell& cell = stamp.port_cells[step.port];
        const int64_t v = placed_ports[step.port]->center[step.axis];
        int64_t e = cell_coordinate(cell[step.axis]);
        if (v == e) continue;
        const int u = step.outward[step.axis];
        // Shifting v outward by half a cell and rounding finds the cell whose centre the port
        // reaches. With grid_size 10, u = 1 and a port in cell 2, centred on 20: v = 23 gives
        // floor(33 / 10) = 3 and the cell moves out; v = 17 gives floor(27 / 10) = 2 and it stays.
        const double n =
            std::floor((static_cast<double>(v) + static_cast<double>(u * h) + h32) / static_cast<double>(grid_size));
        if (n != static_cast<double>(cell[step.axis])) {
            const int old = cell[step.axis];
            cell = GridCell{cell[0] + step.outward[0], cell[1] + step.outward[1]};
            grow_box(cell);
            e = cell_coordinate(old + u);
            // The cell moved diagonally from (x - 1, y - 1) to (x, y), so the two cells beside
            // that step are taken as well. They go into both the body and the grown cells.
            if (kind == PathEventKind::Bend45 && step.port == 1) {
                extra.push_back(GridCell{cell[0], cell[1] - 1});
                extra.push_back(GridCell{cell[0] - 1, cell[1]});
            }
        }
        // Multiplying by u makes the gap positive on either side. A port at 23 whose cell moved
        // out to 30 adds 0.7 of a cell at grid_size 10, times length_weight.
        if (kind == PathEventKind::SBend)
            stamp.cost +=
                step.weight * (static_cast<double>(e - v) * u / static_cast<double>(grid_size)) * length_weight;
    }
    // A bend costs the cells it spans like the straight steps it replaces, and its price on top:
    // turning is then never cheaper than running straight, at any grid size.
    if (kind == PathEventKind::Bend90 || kind == PathEventKind::Bend45)
        stamp.cost += length_weight * bend_steps(kind, stamp.port_cells[0], stamp.port_cells[1]);

    stamp.origin = low;
    stamp.size = GridCell{high[0] - low[0] + 1, high[1] - low[1] + 1};
    const RoutingGrid::CellBox box{low[0], low[1], high[0], high[1]};
    auto fill = [&](const std::vector<Polygon>& shapes, std::vector<GridCell>& out) {
        out = extra;
        if (shapes.empty()) return;
        const std::vector<uint8_t> bitmap = rasterize(*this, shapes, box, error);
        const int64_t width = (int64_t)box[2] - box[0] + 1;
        for (int64_t y = box[1]; y <= box[3]; ++y)
            for (int64_t x = box[0]; x <= box[2]; ++x) {
                // Bits run row by row from the low corner, lowest bit first. In a box 7 wide, the
                // cell 3 right and 2 up is bit 17: byte 2, mask 1 << 1. The size test keeps a
                // bitmap shorter than the box from being read past its end.
                const uint64_t bit = uint64_t(x - box[0]) + uint64_t(y - box[1]) * uint64_t(width);
                const GridCell c{int(x), int(y)};
                if ((bit >> 3) < bitmap.size() && (bitmap[bit >> 3] & (1u << (bit & 7))) &&
                    in_region(kind, stamp.port_cells, c))
                    out.push_back(c);
            }
    };
    fill(polygons, stamp.body_cells);
    fill(grown, stamp.grown_cells);
    // Port cells join both lists whatever the polygons cover, so the section occupies its own
    // ends. One that fill already found is then listed twice.
    for (const GridCell& c : stamp.port_cells) {
        stamp.body_cells.push_back(c);
        stamp.grown_cells.push_back(c);
    }
    // Turns the stamp once for eight directions and both hands, 16 records of each kind. This must
    // follow the filling above, as transform reads the port cells and both cell lists.
    for (int d = 0; d < 360; d += 45)
        for (bool left : {false, true}) {
            stamp.body_moves[move_index(d, left)] = stamp.transform(d, left, false);
            stamp.clearance_moves[move_index(d, left)] = stamp.transform(d, left, true);
        }
    return !error.has_error();
}

// The template body is in this file, so the two forms that the constructor in the set-up file
// calls are instantiated here.
template bool OpticalRouter::create_stamp<2>(ComponentStamp<2>&, const std::array<std::string, 2>&, PathEventKind,
                                             ErrorHandler&) const;
template bool OpticalRouter::create_stamp<4>(ComponentStamp<4>&, const std::array<std::string, 4>&, PathEventKind,
                                             ErrorHandler&) const;

// Makes the S-bend for the size of offset on first use. Successes and failures are both
// remembered, so this method does not ask the factory again for the same size. The pointer refers
// to the cache's own entry; null means offset 0, no factory or a failed attempt.
const SBendShape* OpticalRouter::s_bend_shape(int64_t offset) {
    if (offset == 0 || !s_bend_factory) return nullptr;
    const int64_t k = offset < 0 ? saturating_negate(offset) : offset;
    auto cached = s_bend_shapes.find(k);
    if (cached != s_bend_shapes.end()) return &cached->second;
    if (failed_s_bend_offsets.count(k)) return nullptr;
    auto fail = [&]() -> const SBendShape* {
        failed_s_bend_offsets.insert(k);
        return nullptr;
    };

    const std::shared_ptr<Component> component = s_bend_factory(k);
    if (!component || component->ports.size() != 2) return fail();
    auto first = component->ports.begin();
    auto second = std::next(first);
    if (!first->second || !second->second) return fail();
    if (second->second->center[0] < first->second->center[0]) std::swap(first, second);
    const Port& a = *first->second;
    const Port& b = *second->second;
    bool exact_a = false, exact_b = false;
    const int da = snap_direction(a.input_direction, exact_a);
    const int db = snap_direction(b.input_direction, exact_b);
    // The route must enter going east at a, leave going east at b further right, and rise by
    // exactly k. With k = 5000, ports at (0, 0) and (20000, 5000) pass; a second port at (20000,
    // 4999) fails.
    if (!exact_a || !exact_b || da != 0 || db != 180 || b.center[0] <= a.center[0] ||
        (__int128)b.center[1] - a.center[1] != k)
        return fail();
    // Names are taken from the first S-bend made; the factory makes every S-bend alike.
    s_bend_port_names = {first->first, second->first};

    SBendShape shape;
    // Moves the entry port to (0, 0), which lets make_section_reference shift the S-bend by its
    // start point alone.
    shape.reference = Reference(component, Vector2i{-a.center[0], -a.center[1]}, 0.0, 1.0, false);
    shape.span = b.center[0] - a.center[0];
    auto layer = component->structures.begin();
    Path* path = nullptr;
    if (layer != component->structures.end() && !layer->second.empty())
        path = dynamic_cast<Path*>(layer->second.front().get());
    if (path) {
        // A local handler keeps a failed length from reaching the caller; the cost becomes 0 and
        // the estimate below takes over.
        ErrorHandler length_error;
        const double length = path->length(false, length_error);
        shape.cost = length_error.level == 0 ? length * length_weight / static_cast<double>(grid_size) : 0.0;
    }
    // The estimate is the run along both axes: span 20000 and k = 5000 at grid_size 1000 cost 25
    // times length_weight.
    if (shape.cost == 0.0)
        shape.cost = static_cast<double>(shape.span + k) * length_weight / static_cast<double>(grid_size);
    return &s_bend_shapes.emplace(k, std::move(shape)).first->second;
}

// Looks in the caches without calling the factory, so it can be const. Null with asked true means
// the attempt failed; null with asked false means none has been recorded.
const SBendShape* OpticalRouter::made_s_bend_shape(int64_t offset, bool& asked) const {
    const int64_t k = offset < 0 ? saturating_negate(offset) : offset;
    auto made = s_bend_shapes.find(k);
    asked = made != s_bend_shapes.end() || failed_s_bend_offsets.count(k) != 0;
    return made == s_bend_shapes.end() ? nullptr : &made->second;
}

const ComponentStamp<2>* OpticalRouter::s_bend_stamp(int64_t offset) {
    const SBendShape* shape = s_bend_shape(offset);
    if (!shape) return nullptr;
    const int64_t k = offset < 0 ? saturating_negate(offset) : offset;
    auto cached = s_bend_stamps.find(k);
    if (cached != s_bend_stamps.end()) return &cached->second;
    // A shape can exist although its stamp failed, so the failures are checked here even after
    // s_bend_shape has returned a shape.
    if (failed_s_bend_offsets.count(k)) return nullptr;

    ComponentStamp<2> stamp;
    stamp.reference = shape->reference;
    stamp.cost = shape->cost;
    // Errors and warnings from stamping stay in this handler; the caller just sees null.
    ErrorHandler stamp_error;
    if (!create_stamp<2>(stamp, s_bend_port_names, PathEventKind::SBend, stamp_error)) {
        failed_s_bend_offsets.insert(k);
        return nullptr;
    }
    return &s_bend_stamps.emplace(k, std::move(stamp)).first->second;
}

// Hands out a copy that does not depend on the cache. When there is no stamp, out is left as it
// was.
bool OpticalRouter::copy_s_bend_stamp(int64_t offset, ComponentStamp<2>& out) {
    const ComponentStamp<2>* stamp = s_bend_stamp(offset);
    if (!stamp) return false;
    out = *stamp;
    return true;
}

void OpticalRouter::build_step_records() {
    for (int index = 0; index < 8; ++index) {
        const GridCell u = direction_step(index);
        step_bodies[index] = StepRecord::straight(u);
        const bool diagonal = index % 2 == 1;
        // s is the distance between neighbouring cells on the line across the step. With grid_size
        // 10 and an offset of 25, an axis step reaches ceil(2.5) = 3 cells to each side, 7 in all;
        // a diagonal one reaches ceil(1.77) = 2, so 5.
        const double s = static_cast<double>(grid_size) * (diagonal ? kSqrt2 : 1.0);
        // At most the bound on the offset in cells (and a cell beyond it for the diagonal's
        // longer reach), however large the offset of a router assembled by hand.
        const double reach = std::ceil(static_cast<double>(collision_offset) / s);
        // Clamped while still a double, so that the cast to int stays in range.
        const int l = static_cast<int>(std::clamp(reach, 0.0, static_cast<double>(kMaxCollisionOffsetCells + 1)));
        StepRecord& clearance = step_clearances[index];
        clearance = StepRecord{};
        clearance.exit_offset = u;
        // The line across the step through the entered cell.
        for (int i = -l; i <= l; ++i) clearance.cells.push_back(GridCell{u[0] - i * u[1], u[1] + i * u[0]});
        // Cells on a diagonal line touch only at their corners. For u = (1, 1) the cells added are
        // (0, 1), (1, 2), (2, 1) and (1, 0), the four axis neighbours of the entered cell.
        if (diagonal) {
            // A diagonal step also grazes the two axis neighbours on either side.
            clearance.cells.push_back(GridCell{u[0] - u[1], u[1]});
            clearance.cells.push_back(GridCell{u[0], u[1] + u[0]});
            clearance.cells.push_back(GridCell{u[0] + u[1], u[1]});
            clearance.cells.push_back(GridCell{u[0], u[1] - u[0]});
        }
        clearance.update_bounds();
    }
}

// Must run after create_stamp has filled the crossing stamp, whose port cells, grown cells and
// cost it reads.
void OpticalRouter::build_crossing_moves() {
    struct Pass {
        int entry, exit;
        uint8_t crossed_class;
        int centre_axis;  // the crossed centre line is where this coordinate is 0
    };
    // The passes run east, north, west and south, with ports numbered left, right, bottom, top as
    // normalise_crossing orders them. Each crosses the line of the other axis.
    constexpr Pass kPasses[4] = {
        {0, 1, kAxisVertical, 0}, {2, 3, kAxisHorizontal, 1}, {1, 0, kAxisVertical, 0}, {3, 2, kAxisHorizontal, 1}};
    for (int p = 0; p < 4; ++p) {
        const Pass& pass = kPasses[p];
        const GridCell ref = crossing_stamp.port_cells[pass.entry];
        const GridCell exit = crossing_stamp.port_cells[pass.exit];
        CrossingMove& move = crossing_moves[p];
        move = CrossingMove{};
        move.crossed_class = pass.crossed_class;
        move.crossed_mask = uint8_t(1u << pass.crossed_class);
        move.clearance.exit_offset = GridCell{exit[0] - ref[0], exit[1] - ref[1]};
        // clearance.cells, on_centre_line and cell_masks are parallel lists: the same index in
        // each means the same cell, so they must grow together.
        for (const GridCell& c : crossing_stamp.grown_cells) {
            move.clearance.cells.push_back(GridCell{c[0] - ref[0], c[1] - ref[1]});
            // Tested on the stamp's own coordinates, where the crossing point is in cell 0, and
            // not on those relative to the entry.
            const bool on_line = c[pass.centre_axis] == 0;
            move.on_centre_line.push_back(on_line ? 1 : 0);
            move.cell_masks.push_back(on_line ? move.crossed_mask : 0);
        }
        move.clearance.update_bounds();
        move.body = StepRecord::straight(move.clearance.exit_offset);
        // The crossing's price and the straight steps of the arm it is passed along.
        move.cost = crossing_stamp.cost +
                    length_weight * (std::abs(move.clearance.exit_offset[0]) + std::abs(move.clearance.exit_offset[1]));
        // Leads from the entry cell to the centre. Ports in cells (-4, 0) and (4, 0) give an exit
        // offset of (8, 0), a centre offset of (4, 0) and 8 times length_weight on top of the
        // crossing's price.
        move.centre_offset = GridCell{-ref[0], -ref[1]};
    }
}

}  // namespace rindle
