// Rasterisation of polygons onto the routing grid: one strip intersection per row sets the cells
// between the polygons' horizontal extent, one per column clears what lies above or below their
// vertical extent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "geometry/polygon.h"
#include "ports/port.h"
#include "routing/grid_rasterization.h"

namespace rindle {
namespace {

constexpr int64_t g = 100000;
constexpr int64_t h = g / 2;

Polygon rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Rows from the top of the box down, '#' for a set cell.
std::vector<std::string> picture(const std::vector<Polygon>& polygons, const RoutingGrid::CellBox& box) {
    RoutingGrid grid(g);
    ErrorHandler error;
    const std::vector<uint8_t> bits = rasterize(grid, polygons, box, error);
    EXPECT_FALSE(error.has_error());
    const int width = box[2] - box[0] + 1;
    std::vector<std::string> rows;
    for (int y = box[3]; y >= box[1]; --y) {
        std::string row;
        for (int x = box[0]; x <= box[2]; ++x) {
            const int bit = (x - box[0]) + (y - box[1]) * width;
            row += (bits[bit / 8] >> (bit % 8)) & 1 ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<Polygon> one(Polygon&& p) {
    std::vector<Polygon> v;
    v.push_back(std::move(p));
    return v;
}

TEST(GridRasterization, RectangleInsideAndOnCellBoundaries) {
    const std::vector<std::string> expected = {"........", "..####..", "..####..", "..####..", "........"};
    // Just inside the boundaries of cells 2..5 x 1..3 (one layout grid step).
    EXPECT_EQ(picture(one(rect(2 * g - h + 100, g - h + 100, 5 * g + h - 100, 3 * g + h - 100)), {0, 0, 7, 4}),
              expected);
    // Exactly on the boundaries: the neighbouring rows and columns are only touched.
    EXPECT_EQ(picture(one(rect(2 * g - h, g - h, 5 * g + h, 3 * g + h)), {0, 0, 7, 4}), expected);
    // Negative cells; a polygon edge through a cell's middle takes the cell.
    EXPECT_EQ(picture(one(rect(-3 * g, -g, -g, 0)), {-4, -2, 0, 0}),
              (std::vector<std::string>{".###.", ".###.", "....."}));
}

TEST(GridRasterization, UShapeRingAndGaps) {
    // A U opening upwards: the columns between the arms meet only the base.
    const Polygon u(
        Ring{{0, 0}, {5 * g, 0}, {5 * g, 4 * g}, {4 * g, 4 * g}, {4 * g, g}, {g, g}, {g, 4 * g}, {0, 4 * g}});
    EXPECT_EQ(picture(one(Polygon(u)), {0, 0, 5, 4}),
              (std::vector<std::string>{"##..##", "##..##", "##..##", "######", "######"}));
    // A square ring: every row and column through the hole meets the ring on both sides.
    const Polygon ring(Ring{{0, 0}, {5 * g, 0}, {5 * g, 5 * g}, {0, 5 * g}},
                       std::vector<Ring>{{{2 * g, 2 * g}, {2 * g, 3 * g}, {3 * g, 3 * g}, {3 * g, 2 * g}}});
    for (const std::string& row : picture(one(Polygon(ring)), {0, 0, 5, 5})) EXPECT_EQ(row, "######");
    // Two rectangles in one row: the gap is cleared by its columns unless they meet shapes above
    // and below.
    std::vector<Polygon> pair;
    pair.push_back(rect(-h, -h, g + h, h));
    pair.push_back(rect(4 * g - h, -h, 5 * g + h, h));
    EXPECT_EQ(picture(pair, {0, 0, 5, 0}), (std::vector<std::string>{"##..##"}));
    pair.push_back(rect(2 * g - h, 2 * g - h, 2 * g + h, 2 * g + h));
    pair.push_back(rect(2 * g - h, -2 * g - h, 2 * g + h, -2 * g + h));
    EXPECT_EQ(picture(pair, {0, -2, 5, 2}),
              (std::vector<std::string>{"..#...", "......", "###.##", "......", "..#..."}));
    // Columns see only the rows of the box: shapes outside it do not keep the gap.
    EXPECT_EQ(picture(pair, {0, 0, 5, 0}), (std::vector<std::string>{"##..##"}));
    // Nothing to rasterise.
    EXPECT_EQ(picture({}, {0, 0, 2, 1}), (std::vector<std::string>{"...", "..."}));
}

TEST(GridRasterization, ReferenceCells) {
    auto spec = std::shared_ptr<PortSpec>();
    auto cell = std::make_shared<Component>("cell", nullptr);
    cell->structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(rect(-h + 100, -h + 100, g + h - 100, h - 100)));
    cell->set_port(std::make_shared<Port>(Vector2i{0, 0}, 0.0, 0, spec), "P0");
    cell->set_port(std::make_shared<Port>(Vector2i{3 * g, 0}, 180.0, 0, spec), "P1");
    Reference reference(cell, Vector2i{0, 2 * g}, 0.0, 1.0, false);
    RoutingGrid grid(g);
    std::vector<GridCell> cells;
    // Polygon cells (0, 2) and (1, 2), then the two port cells.
    EXPECT_EQ(reference_cells(grid, {}, reference, cells), 4);
    EXPECT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], (GridCell{0, 2}));
    EXPECT_EQ(cells[1], (GridCell{1, 2}));
    // Without polygons on the collision layers only the port cells are listed.
    EXPECT_EQ(reference_cells(grid, {Layer{2, 0}}, reference, cells), 2);
    std::vector<GridCell> sorted = cells;
    std::sort(sorted.begin(), sorted.end(), GridCellLess{});
    EXPECT_EQ(sorted, (std::vector<GridCell>{{0, 2}, {3, 2}}));
}

}  // namespace
}  // namespace rindle
