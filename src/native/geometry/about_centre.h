#pragma once
// The pass of the circle fit around a whole centre, in 64-bit integers.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/vector.h"
#include "geometry/circle_fit_passes.h"

namespace rindle {

// What the tests after the fit take from one pass over the ring around the rounded centre (every
// point within 2^30 of it in each coordinate, fewer than 2^32 points): the extremes of the squared
// distances, the smallest cross product of two neighbours' radii in size, the counts of left turns
// and of steps from the upper side (y >= 0) to the lower one (packed in one word), and twice the
// area about the centre (a wrapping sum: exact, and the value, when every partial sum stays below
// 2^62). A closed ring goes down as often as up, so when every step turns left the downward steps
// are its crossings of the negative x axis, and when every step turns right so are the upward ones.
class AboutCentre {
public:
    AboutCentre(const std::vector<Vector2i>& ring, const Vector2i& center) : center_(center) {
        if (ring.empty()) return;
        ax_ = ring.back().x() - center.x();
        ay_ = ring.back().y() - center.y();
    }

    // The step to the next point of the ring (the first follows the last).
    void add(const Vector2i& p) {
        const int64_t bx = p.x() - center_.x(), by = p.y() - center_.y();
        const int64_t q = bx * bx + by * by;
        min_q = std::min(min_q, q);
        max_q = std::max(max_q, q);
        const int64_t cross = ax_ * by - ay_ * bx;
        smallest_cross = std::min(smallest_cross, cross < 0 ? -cross : cross);
        counts += (uint64_t)(cross > 0) + (((uint64_t)(~ay_ & by) >> 63) << 32);
        twice_area += (uint64_t)cross;
        ax_ = bx;
        ay_ = by;
    }

    // The totals of a pass over other steps of the ring (the order of the steps changes none of
    // them), added to these.
    void merge(const CircleFitPasses::AboutTotals& totals) {
        min_q = std::min(min_q, totals.min_q);
        max_q = std::max(max_q, totals.max_q);
        smallest_cross = std::min(smallest_cross, totals.smallest_cross);
        counts += totals.counts;
        twice_area += totals.twice_area;
    }
    // The next step added starts from p.
    void continue_from(const Vector2i& p) {
        ax_ = p.x() - center_.x();
        ay_ = p.y() - center_.y();
    }

    const Vector2i& center() const { return center_; }
    // What the pass summed, and the same taken from a pass of a ring of the shape around the
    // centre at the same place relative to it (see CircleFitPasses).
    CircleFitPasses::AboutTotals totals() const { return {min_q, max_q, smallest_cross, counts, twice_area}; }
    void take(const CircleFitPasses::AboutTotals& totals) {
        min_q = totals.min_q;
        max_q = totals.max_q;
        smallest_cross = totals.smallest_cross;
        counts = totals.counts;
        twice_area = totals.twice_area;
    }
    uint64_t left_turns() const { return counts & 0xffffffff; }
    uint64_t crossings() const { return counts >> 32; }

    int64_t min_q = std::numeric_limits<int64_t>::max(), max_q = -1;
    int64_t smallest_cross = std::numeric_limits<int64_t>::max();
    uint64_t counts = 0, twice_area = 0;

private:
    Vector2i center_;
    int64_t ax_ = 0, ay_ = 0;
};

}  // namespace rindle
