#pragma once
// What one pass over a ring gives the circle fit's screen and the fit: its box, its longest edge
// squared, the sums of its coordinates and its area. A ring decoded from the steps between its
// vertices takes the same numbers in the decoding pass (StepScan), without a pass of its own.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/vector.h"

namespace rindle {

// Rings whose box is narrower than this in each coordinate have their longest edge and area
// exact in 64-bit integers.
inline constexpr int64_t kRingScanReach = int64_t(1) << 30;

// The box, the longest edge squared (exact: in 64-bit integers within kRingScanReach, in extended
// precision beyond) and the sums of the coordinates, wrapping in 64 bits.
struct RingScan {
    int64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    long double longest2 = 0;
    uint64_t sum_x = 0, sum_y = 0;
    // Twice the signed area (exact, then rounded once), when the box is within kRingScanReach.
    long double twice_area = 0;
    bool has_area = false;
};

RingScan scan_ring(const std::vector<Vector2i>& ring);

// The scan of a ring taken vertex by vertex, the first given and every later one as its step from
// the one before (within 32 bits): the same box, sums and longest edge as scan_ring's, in the same
// wrapping arithmetic (the closing edge is the first vertex less the last), without the area
// (has_area false), which only the area screen takes: for rings that passed it before (see
// fit_circle's `screened`).
class StepScan {
public:
    explicit StepScan(const Vector2i& first)
        : first_x_(first.x()),
          first_y_(first.y()),
          x_(first_x_),
          y_(first_y_),
          min_x_(x_),
          max_x_(x_),
          min_y_(y_),
          max_y_(y_),
          sum_x_((uint64_t)x_),
          sum_y_((uint64_t)y_) {}

    // The next vertex, `step` from the last one; gives it.
    [[gnu::always_inline]] Vector2i step(int64_t step_x, int64_t step_y) {
        x_ += step_x;
        y_ += step_y;
        min_x_ = std::min(min_x_, x_);
        max_x_ = std::max(max_x_, x_);
        min_y_ = std::min(min_y_, y_);
        max_y_ = std::max(max_y_, y_);
        sum_x_ += (uint64_t)x_;
        sum_y_ += (uint64_t)y_;
        const uint64_t ex = (uint64_t)step_x, ey = (uint64_t)step_y;
        longest_ = std::max(longest_, ex * ex + ey * ey);
        return {x_, y_};
    }

    Box2i box() const { return Box2i{{min_x_, min_y_}, {max_x_, max_y_}}; }

    // The scan of the ring of the vertices given (all of them), or false where scan_ring takes
    // the longest edge in extended precision (a box of kRingScanReach or more).
    bool finish(RingScan& scan) const {
        using real = long double;
        const real width = (real)max_x_ - (real)min_x_, height = (real)max_y_ - (real)min_y_;
        if (!(width < (real)kRingScanReach && height < (real)kRingScanReach)) return false;
        scan.min_x = min_x_;
        scan.max_x = max_x_;
        scan.min_y = min_y_;
        scan.max_y = max_y_;
        scan.sum_x = sum_x_;
        scan.sum_y = sum_y_;
        const uint64_t cx = (uint64_t)first_x_ - (uint64_t)x_, cy = (uint64_t)first_y_ - (uint64_t)y_;
        scan.longest2 = (real)std::max(longest_, cx * cx + cy * cy);
        scan.twice_area = 0;
        scan.has_area = false;
        return true;
    }

private:
    int64_t first_x_, first_y_;
    int64_t x_, y_;
    int64_t min_x_, max_x_, min_y_, max_y_;
    uint64_t sum_x_, sum_y_;
    uint64_t longest_ = 0;
};

}  // namespace rindle
