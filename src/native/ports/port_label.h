#pragma once
// The name label of a port symbol in a component picture, anchored away from the port by the
// quadrant of its direction.
namespace rindle {

// The text-anchor and dominant-baseline attributes for a direction in degrees: quarter turns
// truncated toward zero, remainder with the sign of the dividend, negative directions moved up
// by three (so -90 gives the third quadrant while 270 gives the fourth).
const char* port_name_anchors(double direction);

}  // namespace rindle
