#include "layout/placement_export_checks.h"

#include <cmath>

#include "core/text_format.h"
#include "core/units.h"

namespace rindle::layout {

int right_angle_quarter_turns(double rotation) {
    // Reduced by whole turns, which is exact; most rotations are less than a turn already.
    const double reduced = std::fabs(rotation) < 360.0 ? rotation : std::fmod(rotation, 360.0);
    if (!(std::fabs(reduced) < 360.0)) return -1;  // not finite
    const double quarters = reduced / 90.0;
    const int turns = static_cast<int>(quarters < 0 ? quarters - 0.5 : quarters + 0.5);  // halves away from zero
    if (!(std::fabs(turns * 90.0 - reduced) < 1e-16)) return -1;
    return (turns % 4 + 4) % 4;
}

std::string placement_export_error(const char* format, const Reference& reference, const std::string& detail) {
    return std::string(format) + " reference to '" + reference.component_name() + "': " + detail;
}

std::string micron_text(double units) { return format_double(units * kMicronsPerUnit) + " um"; }

}  // namespace rindle::layout
