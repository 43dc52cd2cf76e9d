#pragma once
// Healing of polygon sets: features and gaps narrower than a size are removed.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "geometry/polygon.h"

namespace rindle {

// Offsets by -s/2, +s and -s/2 with miter joins (miter limit 5). For s > 0 this is an opening
// (features narrower than s vanish) followed by a closing (gaps narrower than s fill); for s < 0
// the order is reversed. Coordinates the offsetting library cannot take record an error.
std::vector<Polygon> smooth_polygons(const std::vector<Polygon>& polygons, int64_t feature_size, ErrorHandler& error);
std::vector<Polygon> smooth_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t feature_size,
                                     ErrorHandler& error);

}  // namespace rindle
