#pragma once
// One window shared by the one-loop trombones of several nets running side by side: a common
// center, nested spans and stacked crossbars.
#include <vector>

#include "matching/match_planner.h"
#include "matching/route_measure.h"

namespace rindle {

// Plans per net in the order of `routes`; `side` +1 puts the loops towards larger across
// coordinates, -1 towards smaller ones. Failures are messages in the result.
WindowPlan plan_shared_window(const std::vector<MeasuredRoute>& routes, const std::vector<double>& targets,
                              const MatchBendModel& model, double min_gap, double side);

}  // namespace rindle
