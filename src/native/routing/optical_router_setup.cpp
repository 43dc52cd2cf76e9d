// Set-up of the optical router: validation and normalised placement of the bend, 45-degree bend
// and crossing, their stamps, obstacles entered into the grid, and the placement of sections
// along a route.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "component/component.h"
#include "component/placed_ports.h"
#include "core/rounding.h"
#include "ports/port.h"
#include "routing/grid_rasterization.h"
#include "routing/optical_router.h"
#include "routing/router_limits.h"

namespace rindle {

namespace {

// Works in 128 bits so that it can take the difference of two 64-bit coordinates, which may not
// fit in 64.
__int128 magnitude(__int128 v) { return v < 0 ? -v : v; }

// The direction a port's input direction snaps to, or -1 when it is not within 1e-16 of a
// multiple of 45 degrees.
int exact_direction(double angle) {
    bool exact = false;
    const int direction = snap_direction(angle, exact);
    return exact ? direction : -1;
}

// Checks a bend's two ports and places the reference so that the first port is entered going
// east on the x axis and the turn's corner (or, for the 45-degree bend, the diagonal through the
// origin) holds the second port.
bool normalise_bend(Reference& reference, std::array<std::string, 2>& names, bool diagonal, ErrorHandler& error) {
    const Component& component = *reference.component;
    if (component.ports.size() != 2) {
        error.set_error(diagonal ? "45° bend is expected to have 2 waveguide ports."
                                 : "90° bend is expected to have 2 waveguide ports.");
        return false;
    }
    // The first port in the component's own order becomes the entry and the other the exit;
    // create_stamp indexes the port cells in that order.
    auto first = component.ports.begin();
    auto second = std::next(first);
    if (!first->second || !second->second) {
        error.set_error("Bend ports bend must be axis- or 45° aligned.");
        return false;
    }
    names = {first->first, second->first};
    const double d1 = first->second->input_direction;
    const int s1 = exact_direction(d1);
    const int s2 = exact_direction(second->second->input_direction);
    if (s1 < 0 || s2 < 0) {
        error.set_error("Bend ports bend must be axis- or 45° aligned.");
        return false;
    }
    // C++ gives % the sign of the dividend, so 360 is added to bring the result into 0 to 359:
    // directions 0 and 270 give 270. That pair is a left turn, as a route leaving north goes
    // against the second port's input direction.
    const int turn = ((s2 - s1) % 360 + 360) % 360;
    if (!diagonal) {
        if (!is_axis_direction(s1) || !is_axis_direction(s2)) {
            error.set_error("Ports in 90° bend must be axis-aligned.");
            return false;
        }
        if (turn != 90 && turn != 270) {
            error.set_error("Ports in 90° bend must have orthogonal directions.");
            return false;
        }
    } else if (turn != 135 && turn != 225) {
        error.set_error("Ports in 45° bend must have relative input directions of 135°.");
        return false;
    }
    // Turns of 270 and 225 go left and are kept; 90 and 135 go right and are mirrored, so a
    // normalised bend turns left. Mirroring flips the sign of the input direction, hence d1
    // instead of -d1 to bring it to east.
    const bool reflect = turn == 90 || turn == 135;
    reference = Reference(reference.component, Vector2i{0, 0}, reflect ? d1 : -d1, 1.0, reflect);
    const PlacedList<Port> p1 = reference_ports_by_name(reference, names[0]);
    const PlacedList<Port> p2 = reference_ports_by_name(reference, names[1]);
    if (p1.empty() || p2.empty()) return false;
    const Vector2i a = p1[0]->center, b = p2[0]->center;
    // The 45-degree bend is shifted until its second port lies on x = y. Turned ports a = (0, 0)
    // and b = (30, 10) give 10 - 0 - 30 = -20 and land on (-20, 0) and (10, 10). The 90-degree
    // bend gets its second port on x = 0.
    const int64_t origin_x = diagonal ? clamp_int64((__int128)b[1] - a[1] - b[0]) : saturating_negate(b[0]);
    reference.origin = Vector2i{origin_x, saturating_negate(a[1])};
    return true;
}

// Checks the crossing's four ports and centres the reference on the crossing point.
bool normalise_crossing(Reference& reference, std::array<std::string, 4>& names, ErrorHandler& error) {
    const Component& component = *reference.component;
    if (component.ports.size() != 4) {
        error.set_error("Crossing is expected to have 4 waveguide ports.");
        return false;
    }
    std::vector<std::pair<std::string, const Port*>> horizontal, vertical;
    for (const auto& [name, port] : component.ports) {
        const int direction = port ? exact_direction(port->input_direction) : -1;
        if (direction < 0 || !is_axis_direction(direction)) {
            error.set_error("Crossing ports must be axis-aligned.");
            return false;
        }
        (direction == 0 || direction == 180 ? horizontal : vertical).emplace_back(name, port.get());
    }
    // Each pair must face opposite ways: two ports facing the same way leave no path through.
    auto opposite = [](const std::vector<std::pair<std::string, const Port*>>& pair) {
        // The size test comes first so that pair[1] is read only when it exists. Both directions
        // lie on one axis by now, so different means opposite.
        return pair.size() == 2 &&
               exact_direction(pair[0].second->input_direction) != exact_direction(pair[1].second->input_direction);
    };
    if (!opposite(horizontal) || !opposite(vertical)) {
        error.set_error("Crossing must have 2 horizontal and 2 vertical ports.");
        return false;
    }
    // The lower port first; the later one in port order on a tie.
    if (horizontal[0].second->center[0] >= horizontal[1].second->center[0]) std::swap(horizontal[0], horizontal[1]);
    if (vertical[0].second->center[1] >= vertical[1].second->center[1]) std::swap(vertical[0], vertical[1]);
    // Left, right, bottom, top: alignment_steps, in_region and build_crossing_moves index the
    // ports in this order.
    names = {horizontal[0].first, horizontal[1].first, vertical[0].first, vertical[1].first};
    const __int128 ax = horizontal[0].second->center[0], ay = horizontal[0].second->center[1];
    const __int128 bx = horizontal[1].second->center[0], by = horizontal[1].second->center[1];
    const __int128 cx = vertical[0].second->center[0], cy = vertical[0].second->center[1];
    const __int128 dx = vertical[1].second->center[0], dy = vertical[1].second->center[1];
    // Sums are compared with doubled centres so that halving cannot round. Ports at (-10, 0), (10,
    // 0), (0, -10) and (0, 10) pass; with the top one at (0, 12), 2 * ay is 0 but cy + dy is 2.
    // The last test asks for equal spans on both axes.
    if (ay != by || cx != dx || ax + bx != 2 * cx || 2 * ay != cy + dy || magnitude(ax - bx) != magnitude(cy - dy)) {
        error.set_error("Crossing must have symmetrically placed ports around the center.");
        return false;
    }
    // The vertical pair's x and the horizontal pair's y meet at the crossing point, which moves to
    // (0, 0). build_crossing_moves relies on this when it looks for cells with coordinate 0.
    reference.origin = Vector2i{clamp_int64(-cx), clamp_int64(-ay)};
    return true;
}

std::shared_ptr<Reference> copy_reference(const Reference& reference) {
    return std::make_shared<Reference>(reference.component, reference.origin, reference.rotation, reference.scaling,
                                       reference.x_reflection, reference.repetition);
}

// The turn placed from (x0, y0) going a to (x1, y1) going b; a 45-degree bend takes the
// difference of the two points as its diagonal run.
std::shared_ptr<Reference> place_bend(const Reference& reference, bool diagonal, int a, int b, int64_t x0, int64_t y0,
                                      int64_t x1, int64_t y1) {
    // Stamps are entered along an axis, so a turn from 45 to 90 is placed as one from 270 to 225:
    // a becomes b turned by 180 and the end points swap.
    if (!is_axis_direction(a)) {
        // A turn that starts diagonally is placed from its other end.
        switch (b) {
            case 45: a = 225; break;
            case 90: a = 270; break;
            case 135: a = 315; break;
            case 180: a = 0; break;
            case 225: a = 45; break;
            case 270: a = 90; break;
            case 315: a = 135; break;
            default: a = 180; break;
        }
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    std::shared_ptr<Reference> placed = copy_reference(reference);
    // The runs locate the corner. An eastward 45-degree bend from (0, 0) to (30, 10) has dy = 10
    // and origin (20, 0), which puts the normalised ports (-20, 0) and (10, 10) on the two ends.
    // For a 90-degree bend both runs are 0 and the origin is the plain corner.
    const int64_t dx = diagonal ? clamp_int64(magnitude((__int128)x0 - x1)) : 0;
    const int64_t dy = diagonal ? clamp_int64(magnitude((__int128)y0 - y1)) : 0;
    bool reflect = false;
    Vector2i origin{0, 0};
    switch (a) {
        case 0:
            // The stamp turns left, so it is mirrored when the end lies to the right of travel:
            // below the start when heading east, east of it when heading north.
            reflect = y1 < y0;
            origin = Vector2i{clamp_int64((__int128)x1 - dy), y0};
            break;
        case 90:
            reflect = x0 < x1;
            origin = Vector2i{x0, clamp_int64((__int128)y1 - dx)};
            break;
        case 180:
            reflect = y0 < y1;
            origin = Vector2i{clamp_int64((__int128)x1 + dy), y0};
            break;
        case 270:
            reflect = x1 < x0;
            origin = Vector2i{x0, clamp_int64((__int128)y1 + dx)};
            break;
        default: break;
    }
    placed->transform(origin[0], origin[1], reflect, a, 1.0);
    return placed;
}

}  // namespace

// Stores and checks the settings, then builds the step records and the stamps of the given
// sections. A failure returns early and leaves the later parts unbuilt, so the caller must look at
// error before routing.
OpticalRouter::OpticalRouter(std::shared_ptr<Component> bend, std::shared_ptr<Component> bend45,
                             std::shared_ptr<Component> crossing, SBendByOffset s_bend_factory_,
                             int32_t clearance_cells_, double length_weight_, double bend_cost, double bend45_cost,
                             double crossing_cost, double clearance_weight_, double side_weight_, int64_t grid_size_,
                             int64_t max_iterations_, std::vector<Layer> collision_layers_, int64_t collision_offset_,
                             int64_t search_margin_, bool allow_s_bends_, ErrorHandler& error)
    : RoutingGrid(grid_size_) {
    max_iterations = max_iterations_;
    search_margin = search_margin_;
    allow_diagonal = bend45 != nullptr;
    length_weight = length_weight_;
    bend_price = bend_cost;
    bend45_price = bend45 ? bend45_cost : 0.0;
    side_weight = side_weight_;
    clearance_weight = clearance_weight_;
    clearance_cells = clearance_cells_;
    collision_layers = std::move(collision_layers_);
    collision_offset = std::max<int64_t>(0, collision_offset_);
    allow_s_bends = allow_s_bends_;
    s_bend_factory = std::move(s_bend_factory_);
    crossing_stamp.cost = 0.0;
    // Settings beyond the bounds would make the stamps and counters below unaffordable.
    const std::string limits =
        optical_router_settings_error(clearance_cells, length_weight, bend_cost, bend45_cost, crossing_cost,
                                      clearance_weight, side_weight, grid_size, collision_offset);
    if (!limits.empty()) {
        error.set_error(limits);
        return;
    }
    for (const auto& [section, label] :
         {std::pair{bend.get(), "bend"}, std::pair{bend45.get(), "bend45"}, std::pair{crossing.get(), "crossing"}}) {
        const std::string cells = section_cells_error(section, label, grid_size, collision_offset);
        if (!cells.empty()) {
            error.set_error(cells);
            return;
        }
    }
    // Needs grid_size and collision_offset to have passed the limits, as their ratio sets how many
    // cells each record holds.
    build_step_records();

    if (!bend) {
        error.set_error("90° bend must be provided.");
        return;
    }
    bend_stamp.reference = Reference(bend, Vector2i{0, 0}, 0.0, 1.0, false);
    if (!normalise_bend(bend_stamp.reference, bend_port_names, false, error)) return;
    // Set before create_stamp, which adds the price of the straight steps the bend spans.
    bend_stamp.cost = bend_cost;
    if (!create_stamp<2>(bend_stamp, bend_port_names, PathEventKind::Bend90, error)) return;
    {
        // The extent is the larger axis distance between the placed ports, not rounded to cells:
        // (-10, 0) and (0, 12) give 12.
        const PlacedList<Port> p1 = reference_ports_by_name(bend_stamp.reference, bend_port_names[0]);
        const PlacedList<Port> p2 = reference_ports_by_name(bend_stamp.reference, bend_port_names[1]);
        if (!p1.empty() && !p2.empty())
            bend_extent = clamp_int64(std::max(magnitude((__int128)p2[0]->center[0] - p1[0]->center[0]),
                                               magnitude((__int128)p2[0]->center[1] - p1[0]->center[1])));
    }
    if (bend45) {
        bend45_stamp.reference = Reference(bend45, Vector2i{0, 0}, 0.0, 1.0, false);
        if (!normalise_bend(bend45_stamp.reference, bend45_port_names, true, error)) return;
        bend45_stamp.cost = bend45_cost;
        if (!create_stamp<2>(bend45_stamp, bend45_port_names, PathEventKind::Bend45, error)) return;
    }
    if (crossing) {
        crossing_stamp.reference = Reference(crossing, Vector2i{0, 0}, 0.0, 1.0, false);
        if (!normalise_crossing(crossing_stamp.reference, crossing_port_names, error)) return;
        crossing_stamp.cost = crossing_cost;
        if (!create_stamp<4>(crossing_stamp, crossing_port_names, PathEventKind::Crossing, error)) return;
        build_crossing_moves();
    }
    // Comes last because the side radius is taken from the size of the crossing stamp. A weight of
    // zero gives a radius of zero.
    set_proximity_radii(clearance_weight != 0.0 ? clearance_cells : 0,
                        side_weight != 0.0 ? std::max(crossing_stamp.size[0], crossing_stamp.size[1]) : 0);
}

// Rasterises the polygon within the cells of its bounding box. An error returns before
// block_cells, so the grid is not changed by a polygon that failed.
void OpticalRouter::add_obstacle(const Polygon& polygon, ErrorHandler& error) {
    Polygon copy(polygon);
    const Box2i bounds = copy.bounds(error);
    if (error.has_error()) return;
    const GridCell low = point_cell(bounds.min[0], bounds.min[1]);
    const GridCell high = point_cell(bounds.max[0], bounds.max[1]);
    const CellBox box{low[0], low[1], high[0], high[1]};
    std::vector<Polygon> shapes;
    shapes.push_back(std::move(copy));
    const std::vector<uint8_t> bitmap = rasterize(*this, shapes, box, error);
    if (error.has_error()) return;
    block_cells(box, bitmap);
}

namespace {
int64_t box_cells(const RoutingGrid::CellBox& box) {
    // Corners are inclusive: {2, 3, 4, 3} gives w = 3 and h = 1, so 3 cells. An inverted box
    // counts as 0, and widening before the subtraction keeps far corners from overflowing.
    const int64_t w = (int64_t)box[2] - box[0] + 1, h = (int64_t)box[3] - box[1] + 1;
    return w <= 0 || h <= 0 ? 0 : w * h;
}
}  // namespace

// The result here and in the two methods below is the area of the box, not the number of cells
// whose state changed.
int64_t OpticalRouter::add_blocked_box(const CellBox& box) {
    block_box(box);
    return box_cells(box);
}
int64_t OpticalRouter::remove_blocked_box(const CellBox& box) {
    unblock_box(box);
    return box_cells(box);
}
int64_t OpticalRouter::clear_blocked_box(const CellBox& box) {
    clear_box(box);
    return box_cells(box);
}

std::shared_ptr<Reference> OpticalRouter::make_bend_reference(int start_direction, int end_direction, int64_t x0,
                                                              int64_t y0, int64_t x1, int64_t y1) const {
    return place_bend(bend_stamp.reference, false, start_direction, end_direction, x0, y0, x1, y1);
}

// The constructor fills bend45_stamp only when a 45-degree bend was given, so this must not be
// called without one.
std::shared_ptr<Reference> OpticalRouter::make_bend45_reference(int start_direction, int end_direction, int64_t x0,
                                                                int64_t y0, int64_t x1, int64_t y1) const {
    return place_bend(bend45_stamp.reference, true, start_direction, end_direction, x0, y0, x1, y1);
}

std::shared_ptr<Reference> OpticalRouter::make_section_reference(int direction, int64_t offset, int64_t x0, int64_t y0,
                                                                 int64_t x1, int64_t y1) {
    // This lookup may make and cache the S-bend, so the method cannot be const. Null means offset
    // 0 or no usable S-bend.
    const ComponentStamp<2>* stamp = s_bend_stamp(offset);
    if (!stamp) return nullptr;
    std::shared_ptr<Reference> placed = copy_reference(stamp->reference);
    bool reflect = false;
    // The stamp rises to the left of travel; the end points, not the sign of offset, decide the
    // mirror. Its entry port is at (0, 0), so (x0, y0) is the whole shift. A direction off the
    // axes returns the unmoved copy.
    switch (direction) {
        case 0: reflect = y1 < y0; break;
        case 90: reflect = x0 < x1; break;
        case 180: reflect = y0 < y1; break;
        case 270: reflect = x1 < x0; break;
        default: return placed;
    }
    placed->transform(x0, y0, reflect, direction, 1.0);
    return placed;
}

std::shared_ptr<Reference> OpticalRouter::make_crossing_reference(int64_t x0, int64_t y0, int64_t x1,
                                                                  int64_t y1) const {
    std::shared_ptr<Reference> placed = copy_reference(crossing_stamp.reference);
    // The stored origin centres the crossing on (0, 0), so adding the midpoint places it: x0 = 0
    // and x1 = 40 add 20. It needs no rotation, as its arms already lie along both axes.
    placed->origin = Vector2i{clamp_int64((__int128)placed->origin[0] + ((__int128)x0 + x1) / 2),
                              clamp_int64((__int128)placed->origin[1] + ((__int128)y0 + y1) / 2)};
    return placed;
}

std::shared_ptr<Component> OpticalRouter::make_s_bend(int64_t offset) const {
    if (!s_bend_factory) return nullptr;
    // The factory gets the size of the offset without its sign; the side is settled by mirroring.
    // This call goes past the shape cache.
    return s_bend_factory(offset < 0 ? saturating_negate(offset) : offset);
}

}  // namespace rindle
