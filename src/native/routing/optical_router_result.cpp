/*
 * Turns a route section's kind into a readable label, returned as a string literal that callers
 * must not free.
 */
#include "routing/optical_router_result.h"

namespace rindle {

const char* path_event_label(PathEventKind kind) {
    switch (kind) {
        case PathEventKind::Bend90: return "90\u00b0 bend";
        case PathEventKind::Bend45: return "45\u00b0 bend";
        case PathEventKind::Crossing: return "Crossing";
        case PathEventKind::SBend: return "S bend";
        // EndPoint has no case of its own and lands here, so the result is never null.
        default: return "Route section";
    }
}

}  // namespace rindle
