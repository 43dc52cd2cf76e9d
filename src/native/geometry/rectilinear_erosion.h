#pragma once
// Erosion of a merged rectilinear region by a square, on the corners the axis-parallel engine
// keeps of it.
#include <span>
#include <utility>
#include <vector>

namespace rindle {

// A corner of a rectilinear region as the axis-parallel engine holds it: (major, (minor, count)).
// The counts are the region's mixed derivative: the region covers a point when the counts of the
// corners at or below it on both axes add up to 1. A point where the derivative is 2 or -2 (two
// pieces meeting at a corner) holds two corners of count 1 or -1. A region's corners, each point
// once with its count's sign, sorted as pairs are (by major, then minor), are the engine's merged
// form of it.
using RectilinearCorner = std::pair<long long, std::pair<long long, int>>;

// The corners of the merged region eroded by a square of half side `distance` (> 0): the points
// whose square lies within the region. `corners` is a merged region sorted by major coordinate
// (the engine's merged form); `output` (cleared first) gets the eroded region in the engine's
// merged form with the two axes swapped: sorted by what was the minor coordinate. Slivers and
// gaps no wider than 2 * distance vanish; pieces that only touch at a corner stay apart. The
// region's coordinates and coordinates moved by the distance must fit in a long long.
void erode_rectilinear_corners(std::span<const RectilinearCorner> corners, long long distance,
                               std::vector<RectilinearCorner>& output);

}  // namespace rindle
