#pragma once
// The parts of port congestion avoidance that work on plain numbers: spreading the ports of one
// instance side over grid cells, the escape run that the largest spreading needs, the access
// line outside the footprint and the approach corridor in front of an access point.
#include <cstdint>
#include <vector>

#include "routing/batch_router.h"

namespace rindle {

// Moves the sorted cells of one side apart to at least `spacing` cells: a conflicting cell is
// alternately pushed forward and pulled back together with its predecessors (the last cell is
// always pushed). Three cells in one cell c come out at c - m, c, c + m.
void spread_side_cells(std::vector<int64_t>& cells, int64_t spacing);

// The length along the port direction of the S-bend that shifts a port sideways by the largest
// spreading displacement (at most 2 radius), rounded up to the layout grid.
int64_t escape_run(int64_t max_displacement, int64_t radius, int64_t layout_grid);

// The first cell line at or beyond `edge` going outward in direction d (0, 90, 180 or 270).
int64_t access_line(int64_t edge, int direction, int64_t cell_size);

// The corridor of length s in front of the access point (ax, ay) for outward direction d, in
// cells of size P. The 180-degree row is deliberately not the mirror of the 0-degree row.
Box64 corridor_box(int direction, int64_t ax, int64_t ay, int64_t s, int64_t cell_size);

}  // namespace rindle
