// Routes written into the grid store: the cells each move of a grid path enters, the direct
// connections between a net's end ports and the ends of its grid route, plain cell lists and the
// reroute history. Marking with add and then without, with the same owner, are exact inverses.
#include <algorithm>
#include <cstdlib>

#include "component/component.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/rounding.h"
#include "ports/port.h"
#include "routing/grid_rasterization.h"
#include "routing/optical_router.h"

namespace rindle {

namespace {

// The double modulo maps negative angles into 0 to 179 and gives opposite directions one class:
// 225 becomes 45, and -45 becomes 135. The default branch also takes angles that are not multiples
// of 45, so the caller has to pass a valid direction.
AxisClass direction_class(int direction) {
    switch (((direction % 180) + 180) % 180) {
        case 0: return kAxisHorizontal;
        case 45: return kAxisDiagonal;
        case 90: return kAxisVertical;
        default: return kAxisAntiDiagonal;
    }
}

bool is_direction(int direction) { return direction >= 0 && direction < 360 && direction % 45 == 0; }

}  // namespace

// A move of zero length is not straight in any direction. The anti-diagonal sums are widened to 64
// bits because dx + dy can overflow an int.
bool is_straight_move(int d, int dx, int dy) {
    switch (d) {
        case 0: return dx > 0 && dy == 0;
        case 45: return dx == dy && dx > 0;
        case 90: return dy > 0 && dx == 0;
        case 135: return dy > 0 && (int64_t)dx + dy == 0;
        case 180: return dx < 0 && dy == 0;
        case 225: return dx == dy && dx < 0;
        case 270: return dy < 0 && dx == 0;
        case 315: return dx > 0 && (int64_t)dx + dy == 0;
        default: return false;
    }
}

// Lists the cells one step of a grid path enters. A change of direction takes them from a bend
// stamp, a straight run steps cell by cell, and a sideways move with unchanged direction uses an
// S-bend stamp. `out` is cleared first and stays empty for an invalid direction or a move that
// fits none of these. Only straight runs set an axis class; the others leave kAxisNone.
void OpticalRouter::move_cells(const GridStep& from, const GridStep& to, std::vector<GridCell>& out,
                               AxisClass& axis_class) {
    out.clear();
    axis_class = kAxisNone;
    if (!is_direction(from.direction) || !is_direction(to.direction)) return;
    const GridCell entry{from.x, from.y};
    if (to.direction != from.direction) {
        // Brings the turn into -179 to 180 so that its sign tells the side: 315 to 0 gives 45, and
        // 0 to 315 gives -45. The position of `to` is not read for a turn; the stamp is placed
        // from the entry cell alone.
        int turn = ((to.direction - from.direction) % 360 + 360) % 360;
        if (turn > 180) turn -= 360;
        const ComponentStamp<2>& stamp = std::abs(turn) == 90 ? bend_stamp : bend45_stamp;
        StepRecord::place(stamp.body_moves[move_index(from.direction, turn > 0)], entry, out);
        return;
    }
    // The differences are taken in 64 bits, since subtracting two ints can overflow, and are
    // checked against INT32_MAX before they are narrowed for is_straight_move.
    const int64_t dx = (int64_t)to.x - from.x, dy = (int64_t)to.y - from.y;
    if (std::abs(dx) <= INT32_MAX && std::abs(dy) <= INT32_MAX && is_straight_move(from.direction, int(dx), int(dy))) {
        const int64_t n = std::max(std::abs(dx), std::abs(dy));
        const GridCell u = direction_step(from.direction / 45);
        out.reserve(size_t(n));
        // Counting from 1 leaves out the starting cell: from (2,5) to (5,5) the cells have x = 3,
        // 4 and 5. The cell where two straight moves meet is therefore listed once, by the move
        // that arrives there.
        for (int64_t i = 1; i <= n; ++i) out.push_back(GridCell{int(from.x + i * u[0]), int(from.y + i * u[1])});
        axis_class = direction_class(from.direction);
        return;
    }
    // The sideways offset in cells, positive to the left of travel: heading 90 with dx = -2 gives
    // 2. Its sign later picks the mirrored variant of the stamp.
    int64_t lateral = 0;
    switch (from.direction) {
        case 0: lateral = dy; break;
        case 90: lateral = -dx; break;
        case 180: lateral = -dy; break;
        case 270: lateral = dx; break;
        default: return;  // a diagonal run that is not straight
    }
    // The product is formed in 128 bits and then clamped, so a large offset cannot overflow
    // int64_t when converted from cells to layout units.
    const ComponentStamp<2>* stamp = s_bend_stamp(clamp_int64((__int128)lateral * grid_size));
    if (!stamp) return;
    StepRecord::place(stamp->body_moves[move_index(from.direction, lateral > 0)], entry, out);
}

// The stamps come from this router while the occupancy goes to `grid`, which may be another one.
// The returned count adds up the cells of each move, so a cell entered by two moves counts twice.
// update_cell_owners is not called here, whereas mark_connection calls it.
int64_t OpticalRouter::mark_route(OpticalRouter& grid, const std::vector<GridStep>& path, bool add, uint64_t owner) {
    if (path.size() < 2) return 0;
    int64_t handled = 0;
    std::vector<GridCell> cells;
    AxisClass axis_class = kAxisNone;
    for (size_t i = 1; i < path.size(); ++i) {
        move_cells(path[i - 1], path[i], cells, axis_class);
        for (const GridCell& cell : cells) {
            if (add) grid.occupy_cell(cell, axis_class, owner);
            else grid.release_cell(cell, axis_class, owner);
        }
        handled += (int64_t)cells.size();
    }
    return handled;
}

// Finds the cells of the lead between two ports. Ports in line give a plain run of cells; ports
// with a sideways offset need `factory` to build a two-port component that joins them. Ports
// without a pair offset, or with no forward distance, give no cells.
int64_t OpticalRouter::connection_cells(const Port& a, const Port& b, const SBendFactory& factory,
                                        std::vector<GridCell>& out) {
    out.clear();
    const std::optional<PortPairOffset> offset = port_pair_offset(a, b);
    if (!offset || offset->along <= 0) return 0;
    if (offset->across == 0) {
        const GridCell ca = point_cell(a.center[0], a.center[1]);
        const GridCell cb = point_cell(b.center[0], b.center[1]);
        const int64_t dx = (int64_t)cb[0] - ca[0], dy = (int64_t)cb[1] - ca[1];
        const int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
        // Both end cells are included here, unlike in move_cells: from (2,5) to (5,5) n is 4.
        const int64_t n = std::max(std::abs(dx), std::abs(dy)) + 1;
        out.reserve(size_t(n));
        for (int64_t i = 0; i < n; ++i) out.push_back(GridCell{int(ca[0] + i * sx), int(ca[1] + i * sy)});
        return n;
    }
    if (!factory) return 0;
    // Errors stay in this local handler, so a failed build or connection shows up to the caller
    // only as a count of 0.
    ErrorHandler error;
    const std::shared_ptr<Component> component = factory(offset->along, offset->across, a.spec, error);
    if (error.has_error() || !component || component->ports.size() != 2) return 0;
    Reference reference(component, Vector2i{0, 0}, 0.0, 1.0, false);
    const std::string& first = component->ports.begin()->first;
    const std::string& second = std::next(component->ports.begin())->first;
    // The first port fixes the placement by being joined to `a`. The second port is then compared
    // with `b`, and a component that does not end there contributes no cells.
    if (!reference_connect(reference, first, a, 0, error) || error.has_error()) return 0;
    const PlacedList<Port> end = reference_ports_by_name(reference, second);
    if (end.size() != 1 || !end[0] || !end[0]->is_connected_to(b)) return 0;
    return reference_cells(*this, collision_layers, reference, out);
}

// Occupancy is written to `grid`, but the cell owners updated are those of this router. Releasing
// computes the cells again instead of remembering them, so it needs the same ports, owner and
// factory result as the marking it undoes.
int64_t OpticalRouter::mark_connection(OpticalRouter& grid, const Port& a, const Port& b, bool add, uint64_t owner,
                                       const SBendFactory& factory) {
    std::vector<GridCell> cells;
    connection_cells(a, b, factory, cells);
    const std::optional<PortPairOffset> offset = port_pair_offset(a, b);
    // Only a lead without sideways offset has a single axis. Without an offset the cell list is
    // empty too, so the class is then not used.
    const AxisClass axis_class = offset && offset->across == 0 ? direction_class(offset->direction) : kAxisNone;
    for (const GridCell& cell : cells) {
        if (add) {
            grid.occupy_cell(cell, axis_class, owner);
            update_cell_owners(cell, axis_class, owner, true);
        } else {
            grid.release_cell(cell, axis_class, owner);
            update_cell_owners(cell, axis_class, owner, false);
        }
    }
    return (int64_t)cells.size();
}

// Marks the leads from the start port to the first grid point and from the last grid point to the
// end port. Nothing is marked unless the outermost sections are both end points with a reference.
int64_t OpticalRouter::mark_route_ends(OpticalRouter& grid, const OpticalRouterResult& result, bool add,
                                       const SBendFactory& factory) {
    if (result.sections.size() < 2 || !result.start_port || !result.end_port) return 0;
    const RouteSection& first = result.sections.front();
    const RouteSection& last = result.sections.back();
    if (first.kind != PathEventKind::EndPoint || last.kind != PathEventKind::EndPoint || !first.reference ||
        !last.reference)
        return 0;
    const Port& start = *result.start_port;
    const Port& end = *result.end_port;
    Port p(first.reference->origin, first.reference->rotation, 0, start.spec, true, !start.inverted);
    p.center = first.reference->origin;
    // Here the grid point is the first port of the pair instead of the second, so it is turned by
    // 180 degrees relative to `p`. The centre is assigned after construction so that it equals the
    // reference origin exactly.
    Port q(last.reference->origin, last.reference->rotation + 180.0, 0, end.spec, true, !end.inverted);
    q.center = last.reference->origin;
    return mark_connection(grid, start, p, add, result.net_key, factory) +
           mark_connection(grid, q, end, add, result.net_key, factory);
}

// Duplicates in `cells` are occupied and counted once per appearance, so release_cells has to
// receive the same list and owner to balance them.
int64_t OpticalRouter::occupy_cells(const std::vector<GridCell>& cells, uint64_t owner) {
    for (const GridCell& cell : cells) {
        occupy_cell(cell, kAxisNone, owner);
        update_cell_owners(cell, kAxisNone, owner, true);
    }
    return (int64_t)cells.size();
}

int64_t OpticalRouter::release_cells(const std::vector<GridCell>& cells, uint64_t owner) {
    for (const GridCell& cell : cells) {
        release_cell(cell, kAxisNone, owner);
        update_cell_owners(cell, kAxisNone, owner, false);
    }
    return (int64_t)cells.size();
}

void OpticalRouter::add_route_history(const OpticalRouterResult& result, int amount) {
    if (amount == 0 || result.grid_path.size() < 2) return;
    std::vector<GridCell> cells;
    AxisClass axis_class = kAxisNone;
    for (size_t i = 1; i < result.grid_path.size(); ++i) {
        const GridStep& from = result.grid_path[i - 1];
        const GridStep& to = result.grid_path[i];
        move_cells(from, to, cells, axis_class);
        // The history goes to the direction in which the move ends: a turn from 0 to 90 uses index
        // 2, a straight run heading 0 uses index 0. For an invalid direction move_cells returns no
        // cells, so the index is not used.
        const int index = (to.direction != from.direction ? to.direction : from.direction) / 45;
        for (const GridCell& cell : cells) add_history(cell, index, amount);
    }
}

}  // namespace rindle
