/*
 * Converts a placed reference into the list of routing grid cells that it covers. reference_cells
 * drives the work: it gathers the polygons through reference_obstacles, finds their common bounds,
 * has rasterize turn them into a bitmap and lists the set cells, followed by the cells of the
 * ports. The bitmap comes from cutting the polygons with strips one cell wide, first by row and
 * then by column. The functions share no state, and failures travel through the error handler that
 * is passed along.
 */
#include "routing/grid_rasterization.h"

#include <algorithm>
#include <limits>

#include "component/placed_polygons.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "geometry/polygon_boolean.h"
#include "ports/port.h"

namespace rindle {

namespace {

Polygon strip(int64_t x_low, int64_t y_low, int64_t x_high, int64_t y_high) {
    return Polygon(Ring{{x_low, y_low}, {x_high, y_low}, {x_high, y_high}, {x_low, y_high}});
}

// The extent along one axis of the polygons' part inside the strip; false when that part is
// empty.
bool strip_extent(const std::vector<Polygon>& polygons, Polygon&& band, int axis, int64_t& low, int64_t& high) {
    std::vector<Polygon> bands;
    bands.push_back(std::move(band));
    // The axis-parallel engine covers the same area as the general one, so the extents agree.
    const std::vector<Polygon> parts = fast_boolean_polygon_sets(bands, polygons, kBooleanIntersection);
    // The bounds are only ever widened, so the caller must seed them inverted, with low at the far
    // end and high at the near end. Gaps between parts are not reported, only the outermost
    // coordinates.
    bool any = false;
    for (const Polygon& part : parts) {
        for (const Vector2i& v : part.vertices) {
            low = std::min<int64_t>(low, v[axis]);
            high = std::max<int64_t>(high, v[axis]);
            any = true;
        }
    }
    return any;
}

}  // namespace

std::vector<Polygon> reference_obstacles(const Reference& reference, const std::vector<Layer>& collision_layers,
                                         ErrorHandler& error) {
    // An empty layer list means no layer filter, not an empty result.
    if (collision_layers.empty()) return reference_polygons(reference, nullptr, -1, error);
    std::vector<Polygon> result;
    for (const Layer& layer : collision_layers) {
        std::vector<Polygon> on_layer = reference_polygons(reference, &layer, -1, error);
        // What was collected so far is still returned, so callers must check the error before
        // using it.
        if (error.has_error()) break;
        for (Polygon& polygon : on_layer) result.push_back(std::move(polygon));
    }
    return result;
}

// The row pass fills everything between the leftmost and rightmost coverage, gaps included. The
// column pass then clears cells below the lowest or above the highest coverage. A notch open to
// the top is thus cleared, while an enclosed hole stays set. An inverted box gives an empty
// bitmap.
std::vector<uint8_t> rasterize(const RoutingGrid& grid, const std::vector<Polygon>& polygons,
                               const RoutingGrid::CellBox& box, ErrorHandler& error) {
    const int64_t x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
    if (x0 > x1 || y0 > y1) return {};
    const int64_t width = x1 - x0 + 1, height = y1 - y0 + 1;
    std::vector<uint8_t> bitmap(static_cast<size_t>((width * height + 7) / 8), 0);
    if (polygons.empty()) return bitmap;
    // Cells are centred on multiples of the grid size: with a size of 10, cell 3 spans 25 to 35.
    const int64_t g = grid.grid_size, h = g / 2;
    auto set = [&](int64_t x, int64_t y, bool on) {
        // Bits run row by row without padding: at width 5, the cell 3 to the right and 1 up from
        // the corner is bit 8, the lowest bit of byte 1.
        const uint64_t bit = uint64_t(x - x0) + uint64_t(y - y0) * uint64_t(width);
        if (on) bitmap[bit >> 3] |= uint8_t(1u << (bit & 7));
        else bitmap[bit >> 3] &= uint8_t(~(1u << (bit & 7)));
    };
    for (int64_t y = y0; y <= y1; ++y) {
        int64_t low = x1 * g + h, high = x0 * g - h;
        if (!strip_extent(polygons, strip(x0 * g - h, y * g - h, x1 * g + h, y * g + h), 0, low, high)) continue;
        // Clamping keeps an extent on the edge of the box from addressing a cell outside the
        // bitmap.
        const int64_t a = std::max<int64_t>(x0, grid.cell_index(low));
        const int64_t b = std::min<int64_t>(x1, grid.cell_index(high));
        for (int64_t x = a; x <= b; ++x) set(x, y, true);
    }
    for (int64_t x = x0; x <= x1; ++x) {
        int64_t low = y1 * g + h, high = y0 * g - h;
        strip_extent(polygons, strip(x * g - h, y0 * g - h, x * g + h, y1 * g + h), 1, low, high);
        // An empty column keeps low above high, clearing the whole column.
        const int64_t c = grid.cell_index(low), d = grid.cell_index(high);
        for (int64_t y = y0; y <= std::min<int64_t>(y1, c - 1); ++y) set(x, y, false);
        for (int64_t y = std::max<int64_t>(y0, d + 1); y <= y1; ++y) set(x, y, false);
    }
    (void)error;
    return bitmap;
}

// Returns the number of entries, not of distinct cells: a port inside a polygon adds its cell a
// second time. Every port copy is listed, even where no polygon covers it.
int64_t reference_cells(const RoutingGrid& grid, const std::vector<Layer>& collision_layers, const Reference& reference,
                        std::vector<GridCell>& out) {
    out.clear();
    const PlacedMap<Port> ports = reference_ports(reference);
    int64_t min_x = std::numeric_limits<int64_t>::max(), min_y = min_x;
    int64_t max_x = std::numeric_limits<int64_t>::min(), max_y = max_x;
    auto extend = [&](const Vector2i& p) {
        min_x = std::min<int64_t>(min_x, p[0]);
        min_y = std::min<int64_t>(min_y, p[1]);
        max_x = std::max<int64_t>(max_x, p[0]);
        max_y = std::max<int64_t>(max_y, p[1]);
    };
    for (const auto& [name, placed] : ports)
        if (!placed.empty() && placed[0]) extend(placed[0]->center);
    // The handler is local, so a failure reaches the caller only as a count of 0 with an empty
    // list.
    ErrorHandler error;
    std::vector<Polygon> polygons = reference_obstacles(reference, collision_layers, error);
    if (error.has_error()) return 0;
    for (Polygon& polygon : polygons) {
        const Box2i bounds = polygon.bounds(error);
        extend(bounds.min);
        extend(bounds.max);
    }
    if (!polygons.empty()) {
        const GridCell low = grid.point_cell(min_x, min_y), high = grid.point_cell(max_x, max_y);
        const RoutingGrid::CellBox box{low[0], low[1], high[0], high[1]};
        const std::vector<uint8_t> bitmap = rasterize(grid, polygons, box, error);
        if (error.has_error()) {
            out.clear();
            return 0;
        }
        const int64_t width = (int64_t)box[2] - box[0] + 1;
        for (int64_t y = box[1]; y <= box[3]; ++y)
            for (int64_t x = box[0]; x <= box[2]; ++x) {
                // Must match the bit layout that rasterize writes.
                const uint64_t bit = uint64_t(x - box[0]) + uint64_t(y - box[1]) * uint64_t(width);
                if (bitmap[bit >> 3] & (1u << (bit & 7))) out.push_back(GridCell{int(x), int(y)});
            }
    }
    for (const auto& [name, placed] : ports)
        for (const auto& port : placed)
            if (port) out.push_back(grid.point_cell(port->center[0], port->center[1]));
    return static_cast<int64_t>(out.size());
}

}  // namespace rindle
