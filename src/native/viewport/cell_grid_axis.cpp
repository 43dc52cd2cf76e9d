#include "viewport/cell_grid_axis.h"

#include <algorithm>
#include <cmath>

#include "viewport/viewport_scene.h"

namespace rindle {

CellGridAxis::CellGridAxis(int64_t low, int64_t high, uint32_t count) : low_(low), count_(count) {
    single_ = count <= 1 || low >= high;
    if (single_) return;
    scale_ = double(count) / (double(high) - double(low));
    starts_.assign(count, low);
    auto reaches = [&](int64_t value, uint32_t k) { return cell_grid_bucket(value, low, high, count) >= k; };
    // Bucket k starts in (starts_[k − 1], high]: the value `high` lies in the last bucket. The
    // search starts at the even split and widens its step until it brackets the start.
    for (uint32_t k = 1; k < count; ++k) {
        const int64_t below = starts_[k - 1];
        if (reaches(below, k)) {
            starts_[k] = below;  // bucket k − 1 holds no whole value
            continue;
        }
        const long double even = (long double)low + ((long double)high - (long double)low) * k / count;
        int64_t guess = even <= (long double)below ? below + 1 : even >= (long double)high ? high : int64_t(even);
        guess = std::clamp(guess, below + 1, high);
        // Invariant: reaches(hi) and !reaches(lo), lo < hi.
        int64_t lo, hi;
        unsigned __int128 step = 1;
        if (reaches(guess, k)) {
            hi = guess;
            lo = below;
            for (;;) {
                const __int128 next = (__int128)hi - (__int128)step;
                if (next <= below) break;
                if (!reaches(int64_t(next), k)) {
                    lo = int64_t(next);
                    break;
                }
                hi = int64_t(next);
                step *= 2;
            }
        } else {
            lo = guess;
            hi = high;
            for (;;) {
                const __int128 next = (__int128)lo + (__int128)step;
                if (next >= high) break;
                if (reaches(int64_t(next), k)) {
                    hi = int64_t(next);
                    break;
                }
                lo = int64_t(next);
                step *= 2;
            }
        }
        while ((__int128)hi - lo > 1) {
            const int64_t mid = int64_t(lo + (((__int128)hi - lo) >> 1));
            (reaches(mid, k) ? hi : lo) = mid;
        }
        starts_[k] = hi;
    }
}

}  // namespace rindle
