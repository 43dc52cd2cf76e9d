#pragma once
// Length inserts built from 90-degree bends: the trombone (U-shaped loops leaving a leg) and the
// staircase (a two-step excursion with six bends): their length formulas and corner polylines.
#include <vector>

#include "geometry/polygon.h"
#include "matching/match_planner.h"

namespace rindle {

// Added measured value of an insert of the given depth (um); loops count only for the trombone.
double insert_delta(bool staircase, int loops, const MatchBendModel& model, double depth);
// The depth that adds `delta`, never below two bend extents.
double insert_depth(bool staircase, int loops, const MatchBendModel& model, double delta);
// The smallest value an insert of that many bends adds: 0 for none, -1 when no insert carries
// that many bends.
double min_insert_delta(int bends, const MatchBendModel& model);

// The sharp corners of the bends between `from` and `to` (internal units, kept unchanged), the
// insert centred at `center` along the leg (x for vertical 0, else y) over `span` um.
Ring trombone_corners(const Vector2i& from, const Vector2i& to, int vertical, int loops, double center, double span,
                      double depth, double pitch);
Ring staircase_corners(const Vector2i& from, const Vector2i& to, int vertical, double center, double span,
                       double depth);

}  // namespace rindle
