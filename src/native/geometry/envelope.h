#pragma once
// The envelope of a set of polygons: its convex hull or bounding box, optionally grown.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "geometry/offset.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"

namespace rindle {

struct EnvelopeSettings {
    int64_t offset = 0;  // margin, not negative
    BoxTrim trim;        // sides kept at the operands' own extent
    bool round_joins = false;
    bool use_box = false;
};

// Exactly one of the two is set when no error was recorded.
struct Envelope {
    std::shared_ptr<Rectangle> rectangle;
    std::shared_ptr<Polygon> polygon;
};

// The bounding box as a Rectangle (use_box without round joins), or one Polygon: the convex
// hull (or the box with round joins), grown by the offset, with the trimmed sides pulled back.
// A grown envelope that is not one polygon records "Invalid envelope offset result."; a trim
// that does not leave one polygon records "Invalid boolean result.".
Envelope envelope_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, const EnvelopeSettings& settings,
                           ErrorHandler& error);

}  // namespace rindle
