#pragma once
// One cell's bucket grid built record by record in the scene's grid tables, with the cell's layer
// list and record figures: what `ViewportScene::build_cell_grids` makes for the cell. A scene being
// assembled grids its flat top cell so while the records are appended (each with the fields it was
// appended with), and the grids of the other cells follow as before.
#include <cstdint>

#include "viewport/cell_grid_axis.h"
#include "viewport/viewport_scene.h"

namespace rindle {

class CellGridFiller {
public:
    // Starts the grid of cell `k` after the grids in the tables, sized for `records` records within
    // `bounds` (the cell's bounds once the scene is finished); the cells before `k` have theirs.
    CellGridFiller(ViewportScene& scene, uint64_t k, uint64_t records, const ViewportBounds& bounds);
    // Record `index` of the geometry table, the cell's next.
    void add(uint64_t index);
    // The same with the fields the grid takes of the record given as it was appended with them: its
    // scene layer, bounds, and triangle and edge counts.
    void add(uint64_t index, uint64_t layer, const ViewportBounds& bounds, uint64_t triangles, uint64_t edges);
    // The cell's grid, after its last record.
    void finish();

private:
    ViewportScene& scene_;
    uint64_t k_;
    uint64_t added_ = 0;
    ViewportCellGrid grid_;
    CellGridAxis x_axis_, y_axis_;
};

}  // namespace rindle
