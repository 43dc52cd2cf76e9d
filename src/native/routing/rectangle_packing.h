#pragma once
// Rectangle packing by the MaxRects method: the free space of a bin is held as the list of its
// maximal free rectangles, and each rectangle goes into the free rectangle that a heuristic
// scores best. The bin starts at the rectangles' total area with a requested aspect ratio and
// grows until everything fits or the size limits are passed. Internal units throughout.
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"

namespace rindle {

enum class PackingHeuristic : int {
    BestShortSideFit = 0,  // "bssf"
    BestLongSideFit = 1,   // "blsf"
    BestAreaFit = 2,       // "baf"
    BottomLeft = 3,        // "bl"
    ContactPoint = 4,      // "cp"
};

// x, y: the corner with the smallest coordinates; the bin spans [0, width] x [0, height].
struct PackingRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

struct PackedRectangle {
    uint64_t index = 0;  // into the sizes
    int64_t x = 0;
    int64_t y = 0;
    bool rotated = false;  // placed with width and height exchanged
};

struct PackingOptions {
    PackingHeuristic heuristic = PackingHeuristic::BestShortSideFit;
    int64_t max_width = 0;    // 0 or less: no limit
    int64_t max_height = 0;   // 0 or less: no limit
    bool online = true;       // place in input order; otherwise the best-scoring remaining one each time
    double aspect_ratio = 0;  // bin width / height; 0 or less: max width / max height
    double growth = 0;        // per failed attempt; 1 or less: 1.1
    bool rotation = false;
};

// The placements of the last attempt: in input order online, in placement order otherwise.
// Rectangles that did not fit within the limits are absent. Sizes must be positive (the error
// "Sizes must all be positive for packing." otherwise, with an empty result).
std::vector<PackedRectangle> pack_rectangles_max_rects(const std::vector<Vector2i>& sizes,
                                                       const PackingOptions& options, ErrorHandler& error);

}  // namespace rindle
