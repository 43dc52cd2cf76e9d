#pragma once
// Which way round the offsetting library sweeps a run. Where a ring's points lie on a grid much
// finer than the ring bends (a long arc), the turn from one edge to the next is set by the rounding
// of its points, left and right by turns, and the offset folds back at every other point. The
// library closes a piece of outline at such a fold and joins it to the outline beside it, and each
// join seeks the lowest point of the outline it grows anew. Along a stretch of ring that runs one
// way against the sweep, the outline joined is the one grown along the stretch so far: a stretch
// of n points costs about n^2 steps. The same stretch turned half round joins short outlines.
#include <vector>

#include "geometry/polygon.h"

namespace rindle {

// Whether a run over the polygons, turned `quarters` quarter turns counter-clockwise (as the run
// would be), is estimated to cost clearly more than the same run turned half round again: the
// edges that fold against the sweep are counted ring by ring, both ways round, and the half turn
// pays where the squares of the counts of the run as turned add up to more than 64 steps per
// point of the run, and to more than twice those of the half turn. A run of few points, or of
// rings that bend through every direction (whole circles), keeps its turn.
bool half_turn_sweeps_faster(const std::vector<const Polygon*>& polygons, int quarters, bool growth);

}  // namespace rindle
