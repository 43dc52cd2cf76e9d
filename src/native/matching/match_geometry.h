#pragma once
// The length matching of drawn routes: lengthens the routes of one group in place until each
// measure reaches its target, or undoes every change and says why. All-or-nothing per group.
#include "core/error_handler.h"
#include "matching/splice_records.h"

namespace rindle {

inline constexpr const char* kMatchTargetCount = "'targets' must hold one value per route.";

// Records only the interruption (and the target count check); errors left by the clearance
// checks end the run with everything reverted and an empty report.
SpliceReport match_geometry_core(const SpliceContext& context, ErrorHandler& error);

}  // namespace rindle
