#include "python/functions/route_matching_hook.h"

namespace rindle::py {

// The matching of routed nets is not there yet: a request for it fails the call before any
// route is assembled, instead of returning routes that were silently left unmatched.
bool match_routed_groups(const std::vector<RouteMatchingGroup>&, std::vector<OpticalRouterResult>&,
                         const RouteMatchingContext&, ErrorHandler& error, Ref&) {
    error.set_error("Length matching of route groups is not built yet.");
    return false;
}

}  // namespace rindle::py
