#pragma once
// Which routes of a run come too close to something: in collision mode any overlap with an
// obstacle or another route, in spacing mode routes that come within twice the gap of each other.
#include <vector>

#include "core/error_handler.h"
#include "matching/splice_records.h"

namespace rindle {

// One flag per route of `context.routes`; `gap` (um) grows each route before the test. An error
// recorded while collecting the routes' polygons leaves `flags` empty.
void route_clearance_flags(std::vector<bool>& flags, const SpliceContext& context, ErrorHandler& error, bool spacing,
                           double gap);

// Both checks of a finished change: collisions with gap 0, then (when `min_gap` is above 0 and no
// error is recorded) the spacing floor with half the minimum gap; `spacing` stays empty otherwise.
void route_clearance_checks(std::vector<bool>& collision, std::vector<bool>& spacing, const SpliceContext& context,
                            ErrorHandler& error);
// Some flag is set.
bool any_flag(const std::vector<bool>& flags);

}  // namespace rindle
