#pragma once
// Manhattan routes without the grid router: a two-port route component is filled with references
// to bend, straight and S-bend components from the caller, chosen by a case analysis of the two
// route ends, optionally through waypoints. Lengths in internal units, angles in degrees.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/vector.h"

namespace rindle {

class Component;

// The sections a route is drawn with. Each is entered through the port named like the route's
// first port (in name order) and left through the port named like its second. A null result
// means the supplier failed and keeps the reason.
class ManhattanSections {
public:
    virtual ~ManhattanSections() = default;
    // Turning left for positive angles.
    virtual std::shared_ptr<Component> bend(double angle) = 0;
    // length > 0.
    virtual std::shared_ptr<Component> straight(int64_t length) = 0;
    // length > 0; offset to the left of the direction of travel.
    virtual std::shared_ptr<Component> s_bend(int64_t length, int64_t offset) = 0;
    // Issues a warning; false when that ended the routing (the supplier keeps the reason).
    virtual bool warn(const std::string& text, int stack_level) = 0;
};

struct ManhattanWaypoint {
    Vector2i position;
    double angle = -1.0;  // direction of travel through the point; negative for automatic
};

enum class ManhattanFailure { None, Supplier, InvalidDirection, Runtime };

struct ManhattanStatus {
    ManhattanFailure failure = ManhattanFailure::None;
    std::string message;  // for InvalidDirection and Runtime
};

inline constexpr const char* kNonManhattanDirection = "Internal routing received non-manhattan port direction.";
inline constexpr const char* kManhattanTooManySteps =
    "Routing did not reach the required port within the allowed number of steps.";

// Routes from the route component's first port (in name order) to its second through the
// waypoints. `radius` and `grid` are internal units (grid > 0). A route whose ends do not meet
// is warned about ("Routing unable to connect the required ports. ...") and kept. Sections
// appended before a failure stay in the component. Exceptions of the placement (coordinates out
// of range) propagate.
bool route_manhattan(Component& route, int64_t radius, int64_t grid, const std::vector<ManhattanWaypoint>& waypoints,
                     ManhattanSections& sections, ManhattanStatus& status);

}  // namespace rindle
