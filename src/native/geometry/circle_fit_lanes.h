#pragma once
// The passes of the circle fit over a ring four points at a time, on processors with AVX2: the
// sums of the centre's fit and of the distances from the centre in doubles, and the pass around a
// whole centre (AboutCentre) in integers.
//
// Each term is the one the passes two at a time in geometry_utils.cpp take (the same operations on
// the same doubles, rounded alike: AVX2 brings no fused multiply-add; the AVX-512 form of the
// distance pass may fuse a square's multiply and add, which rounds once where the others round
// twice, so the bound on its terms' error is the smaller), summed in another order:
// four partial sums, one per lane, the points left after the fours in a last four whose lanes of
// points summed before add zeros, which round nothing. The error bounds those sums are taken with
// (fitted_centre_in_doubles: n^2 eps times the largest term for the summation of each; and
// mean_distance_rounds: n 2^-53 times the sum) are the worst case of summing n terms in any order
// (each partial sum is rounded once, with a relative error of at most eps, and no term takes part
// in more than n - 1 of them), so they cover these sums as they covered the two-lane ones; every
// decision taken from them is the one the sums in extended precision give. The pass around the
// centre sums integers exactly and takes extremes, which no order changes.
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/vector.h"
#include "geometry/about_centre.h"
#include "geometry/circle_fit_passes.h"

namespace rindle {

// Whether the fit takes the passes below: where the processor runs them (asked once), unless
// switched off (the tests compare the fits both ways).
inline bool& circle_fit_lanes_switch() {
    static bool on = __builtin_cpu_supports("avx2");
    return on;
}
inline bool circle_fit_lanes_available() { return circle_fit_lanes_switch(); }
// Whether the pass around the centre takes its extremes and sizes in one AVX-512 instruction each
// (where AVX2 compares and blends): where the processor runs it, unless switched off (the tests
// compare both forms).
inline bool& circle_fit_wide_lanes_switch() {
    static bool on =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return on;
}
// The least ring they take.
inline constexpr size_t kCircleFitLanesLeast = 8;

namespace circle_fit_lanes {

// The x and the y of four consecutive points (in the lanes' order 0, 2, 1, 3: the sums and the pass
// around the centre take the points in any order, and a neighbour loaded alike pairs lane by lane).
[[gnu::target("avx2"), gnu::always_inline]] inline void load_four(const Vector2i* points, __m256i& x, __m256i& y) {
    static_assert(sizeof(Vector2i) == 16);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + 2));
    x = _mm256_unpacklo_epi64(low, high);
    y = _mm256_unpackhi_epi64(low, high);
}

// The lanes of the last four points of a ring of `count` (at least four), loaded from
// points + count - 4, whose points come at or after `first` (the first not taken before): all bits
// set in those, clear in the others.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i last_four_from(size_t count, size_t first) {
    const int64_t last = (int64_t)count - 1;
    // (The points of the lanes, in load_four's order.)
    const __m256i at = _mm256_setr_epi64x(last - 3, last - 1, last - 2, last);
    return _mm256_cmpgt_epi64(at, _mm256_set1_epi64x((int64_t)first - 1));
}

constexpr double kShift = 0x1.8p52;

// (v - o) - f for coordinates v within 2^51 of o, as small_differences in geometry_utils.cpp makes
// them (the bits of 1.5 * 2^52 plus the exact difference, less 1.5 * 2^52, less f); `shifted` holds
// the bits of 1.5 * 2^52 less o (wrapping).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d offsets(__m256i values, __m256i shifted, __m256d fraction) {
    const __m256d difference =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(values, shifted)), _mm256_set1_pd(kShift));
    return _mm256_sub_pd(difference, fraction);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i shifted_origin(int64_t origin) {
    return _mm256_set1_epi64x((int64_t)(std::bit_cast<uint64_t>(kShift) - (uint64_t)origin));
}

[[gnu::target("avx2"), gnu::always_inline]] inline double lane_total(__m256d v) {
    const __m128d low = _mm256_castpd256_pd128(v), high = _mm256_extractf128_pd(v, 1);
    const __m128d pair = _mm_add_pd(low, high);
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// The signed 64-bit lanes' least, largest and sum.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lane_min(__m256i a, __m256i b) {
    return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(a, b));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lane_max(__m256i a, __m256i b) {
    return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(b, a));
}
// The least, the largest and the (wrapping) sum of the four lanes: folded across the halves, then
// across the quarters.
template <class Fold>
[[gnu::target("avx2"), gnu::always_inline]] inline int64_t folded(__m256i v, Fold fold) {
    v = fold(v, _mm256_permute4x64_epi64(v, 0x4E));
    v = fold(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm_cvtsi128_si64(_mm256_castsi256_si128(v));
}
[[gnu::target("avx2"), gnu::always_inline]] inline int64_t least_of(__m256i v) { return folded(v, lane_min); }
[[gnu::target("avx2"), gnu::always_inline]] inline int64_t largest_of(__m256i v) { return folded(v, lane_max); }
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t sum_of(__m256i v) {
    return (uint64_t)folded(v, _mm256_add_epi64);
}

// Four steps of a ring, each from a point of (ax, ay) to the one of (bx, by); `taking`: all bits
// set in the lanes of steps not taken before (the others' steps are taken again: their extremes
// stay as they are, their sums and counts add nothing).
struct FourSteps {
    __m256i ax, ay, bx, by;
    __m256i taking;
};

// The pass around the centre over four steps at once, each from a point of (ax, ay) to the one of
// (bx, by), all less the centre: every coordinate within 2^30 of it, so each is its low 32 bits,
// which _mm256_mul_epi32 multiplies into exact 64-bit products (squares and cross products below
// 2^61 in size, as AboutCentre::add takes them).
struct AboutLanes {
    __m256i min_q, max_q, smallest_cross, left_turns, downward, twice_area;

    [[gnu::target("avx2"), gnu::always_inline]] AboutLanes()
        : min_q(_mm256_set1_epi64x(std::numeric_limits<int64_t>::max())),
          max_q(_mm256_set1_epi64x(-1)),
          smallest_cross(_mm256_set1_epi64x(std::numeric_limits<int64_t>::max())),
          left_turns(_mm256_setzero_si256()),
          downward(_mm256_setzero_si256()),
          twice_area(_mm256_setzero_si256()) {}

    [[gnu::target("avx2"), gnu::always_inline]] void add(const FourSteps& steps) {
        __m256i q, cross;
        add_sums(steps, q, cross);
        min_q = lane_min(min_q, q);
        max_q = lane_max(max_q, q);
        const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), cross);
        const __m256i size = _mm256_sub_epi64(_mm256_xor_si256(cross, negative), negative);
        smallest_cross = lane_min(smallest_cross, size);
    }

    // The same with AVX-512's extremes and sizes of 64-bit lanes.
    [[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] void add_wide(const FourSteps& steps) {
        __m256i q, cross;
        add_sums(steps, q, cross);
        min_q = _mm256_min_epi64(min_q, q);
        max_q = _mm256_max_epi64(max_q, q);
        smallest_cross = _mm256_min_epi64(smallest_cross, _mm256_abs_epi64(cross));
    }

    // (The counts of left turns and of downward steps summed in one word, the second in its high
    // half, as AboutCentre keeps them.)
    [[gnu::target("avx2"), gnu::always_inline]] CircleFitPasses::AboutTotals totals() const {
        return {least_of(min_q), largest_of(max_q), least_of(smallest_cross),
                sum_of(_mm256_add_epi64(left_turns, _mm256_slli_epi64(downward, 32))), sum_of(twice_area)};
    }

private:
    // The squared distances q of the steps' ends and the cross products of the steps, with the
    // turns, the downward steps and the area added.
    [[gnu::target("avx2"), gnu::always_inline]] void add_sums(const FourSteps& steps, __m256i& q, __m256i& cross) {
        const auto& [ax, ay, bx, by, taking] = steps;
        q = _mm256_add_epi64(_mm256_mul_epi32(bx, bx), _mm256_mul_epi32(by, by));
        cross = _mm256_sub_epi64(_mm256_mul_epi32(ax, by), _mm256_mul_epi32(ay, bx));
        // (A true comparison is -1 in every bit.)
        left_turns =
            _mm256_sub_epi64(left_turns, _mm256_and_si256(_mm256_cmpgt_epi64(cross, _mm256_setzero_si256()), taking));
        downward =
            _mm256_add_epi64(downward, _mm256_srli_epi64(_mm256_and_si256(_mm256_andnot_si256(ay, by), taking), 63));
        twice_area = _mm256_add_epi64(twice_area, _mm256_and_si256(cross, taking));
    }
};

}  // namespace circle_fit_lanes

namespace circle_fit_lanes {

// The lanes of lane_centre_sums: its five sums, four partial sums each.
struct CentreTerms {
    __m256d cubes_x, cubes_y, squares_x, squares_y, products;

    [[gnu::target("avx2"), gnu::always_inline]] CentreTerms()
        : cubes_x(_mm256_setzero_pd()), cubes_y(cubes_x), squares_x(cubes_x), squares_y(cubes_x), products(cubes_x) {}

    [[gnu::target("avx2"), gnu::always_inline]] void add(__m256d dx, __m256d dy) {
        const __m256d xx = _mm256_mul_pd(dx, dx), yy = _mm256_mul_pd(dy, dy);
        const __m256d q = _mm256_add_pd(xx, yy);
        cubes_x = _mm256_add_pd(cubes_x, _mm256_mul_pd(q, dx));
        cubes_y = _mm256_add_pd(cubes_y, _mm256_mul_pd(q, dy));
        squares_x = _mm256_add_pd(squares_x, xx);
        squares_y = _mm256_add_pd(squares_y, yy);
        products = _mm256_add_pd(products, _mm256_mul_pd(dx, dy));
    }
};

}  // namespace circle_fit_lanes

// The sums over the points (count at least four) of q dx, q dy, dx dx, dy dy and dx dy into
// sums[0..5), with dx = (x - ox) - fx, dy = (y - oy) - fy and q = dx dx + dy dy (as centre_sums in
// geometry_utils.cpp takes them, before its factors 2 and 4), every coordinate within 2^51 of
// (ox, oy). The points left after the fours, fewer than four, are taken in a last four that ends
// at the last point, whose lanes of points summed before have offsets of 0 and add zeros.
[[gnu::target("avx2")]] inline void lane_centre_sums(const Vector2i* points, size_t count, int64_t ox, int64_t oy,
                                                     double fx, double fy, double sums[5]) {
    using namespace circle_fit_lanes;
    const __m256i shifted_x = shifted_origin(ox), shifted_y = shifted_origin(oy);
    const __m256d fraction_x = _mm256_set1_pd(fx), fraction_y = _mm256_set1_pd(fy);
    CentreTerms terms;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256i x, y;
        load_four(points + i, x, y);
        terms.add(offsets(x, shifted_x, fraction_x), offsets(y, shifted_y, fraction_y));
    }
    if (i < count) {
        const __m256d taking = _mm256_castsi256_pd(last_four_from(count, i));
        __m256i x, y;
        load_four(points + count - 4, x, y);
        terms.add(_mm256_and_pd(offsets(x, shifted_x, fraction_x), taking),
                  _mm256_and_pd(offsets(y, shifted_y, fraction_y), taking));
    }
    sums[0] = lane_total(terms.cubes_x);
    sums[1] = lane_total(terms.cubes_y);
    sums[2] = lane_total(terms.squares_x);
    sums[3] = lane_total(terms.squares_y);
    sums[4] = lane_total(terms.products);
}

namespace circle_fit_lanes {

// The sum of the distances (kDistances) and the steps around the centre (kAbout) in one pass over
// a ring of at least four points, four at a time (next_four()), each with its step from the one
// before (the first's from the last), which the caller adds to `lanes`; the points left, fewer
// than four, in a last four that ends at the last point, whose lanes of points taken already add
// nothing (finish()). Extremes see a point twice as once; sums and counts take those lanes as 0.
template <bool kDistances, bool kAbout>
struct DistancesAndSteps {
    [[gnu::target("avx2"), gnu::always_inline]] DistancesAndSteps(const Vector2i* points, size_t count, int64_t ox,
                                                                  int64_t oy, double fx, double fy, AboutCentre* about)
        : points(points),
          count(count),
          ox(ox),
          oy(oy),
          fx(fx),
          fy(fy),
          about(about),
          shifted_x(shifted_origin(ox)),
          shifted_y(shifted_origin(oy)),
          centre_x(_mm256_set1_epi64x(kAbout ? about->center().x() : 0)),
          centre_y(_mm256_set1_epi64x(kAbout ? about->center().y() : 0)),
          fraction_x(_mm256_set1_pd(fx)),
          fraction_y(_mm256_set1_pd(fy)),
          sums(_mm256_setzero_pd()) {}

    bool four_left() const { return next + 4 <= count; }

    // The distances of the first four points summed; gives the steps to them (from the last point
    // and the three first, all less the centre).
    [[gnu::target("avx2"), gnu::always_inline]] FourSteps first_four() {
        next = 4;
        return four_at<true, false>(0, _mm256_set1_epi64x(-1));
    }
    // The same of the next four points (the steps from the points before them).
    [[gnu::target("avx2"), gnu::always_inline]] FourSteps next_four() {
        FourSteps steps = four_at<false, false>(next, _mm256_set1_epi64x(-1));
        next += 4;
        return steps;
    }

    // The sum, the points left taken in a last four.
    [[gnu::target("avx2"), gnu::always_inline]] double finish() {
        if (next < count) {
            const FourSteps steps = four_at<false, true>(count - 4, last_four_from(count, next));
            if constexpr (kAbout) lanes.add(steps);
            next = count;
        }
        if constexpr (kAbout) about->merge(lanes.totals());
        return lane_total(sums);
    }

    const Vector2i* points;
    size_t count;
    int64_t ox, oy;
    double fx, fy;
    AboutCentre* about;
    __m256i shifted_x, shifted_y, centre_x, centre_y;
    __m256d fraction_x, fraction_y, sums;
    size_t next = 0;
    AboutLanes lanes;

private:
    // The four points from `first` on (kFirst: the first four), their distances summed in the lanes
    // of `taking` (all bits set; kLast: some lanes clear), and their steps.
    template <bool kFirst, bool kLast>
    [[gnu::target("avx2"), gnu::always_inline]] FourSteps four_at(size_t first, __m256i taking) {
        FourSteps steps{};
        __m256i x, y;
        load_four(points + first, x, y);
        if constexpr (kDistances) {
            const __m256d dx = offsets(x, shifted_x, fraction_x), dy = offsets(y, shifted_y, fraction_y);
            const __m256d distances = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
            sums = _mm256_add_pd(sums, kLast ? _mm256_and_pd(distances, _mm256_castsi256_pd(taking)) : distances);
        }
        if constexpr (kAbout) {
            __m256i before_x, before_y;
            if constexpr (kFirst) {
                // (The points before the first four: the last, then the first three, in the lanes'
                // order 0, 2, 1, 3.)
                const Vector2i& last = points[count - 1];
                before_x = _mm256_blend_epi32(_mm256_permute4x64_epi64(x, 0x48), _mm256_set1_epi64x(last.x()), 0x03);
                before_y = _mm256_blend_epi32(_mm256_permute4x64_epi64(y, 0x48), _mm256_set1_epi64x(last.y()), 0x03);
            } else {
                load_four(points + first - 1, before_x, before_y);
            }
            steps = {_mm256_sub_epi64(before_x, centre_x), _mm256_sub_epi64(before_y, centre_y),
                     _mm256_sub_epi64(x, centre_x), _mm256_sub_epi64(y, centre_y), taking};
        }
        return steps;
    }
};

template <bool kDistances, bool kAbout>
[[gnu::target("avx2")]] inline double distances_and_steps(const Vector2i* points, size_t count, int64_t ox, int64_t oy,
                                                          double fx, double fy, AboutCentre* about) {
    DistancesAndSteps<kDistances, kAbout> pass(points, count, ox, oy, fx, fy, about);
    if constexpr (kAbout) {
        pass.lanes.add(pass.first_four());
        while (pass.four_left()) pass.lanes.add(pass.next_four());
    } else {
        pass.first_four();
        while (pass.four_left()) pass.next_four();
    }
    return pass.finish();
}

// The same with the steps added by AboutLanes::add_wide (a pass that adds steps).
template <bool kDistances, bool kAbout>
[[gnu::target("avx2,avx512f,avx512vl")]] inline double wide_distances_and_steps(const Vector2i* points, size_t count,
                                                                                int64_t ox, int64_t oy, double fx,
                                                                                double fy, AboutCentre* about) {
    static_assert(kAbout);
    DistancesAndSteps<kDistances, kAbout> pass(points, count, ox, oy, fx, fy, about);
    pass.lanes.add_wide(pass.first_four());
    while (pass.four_left()) pass.lanes.add_wide(pass.next_four());
    return pass.finish();
}

}  // namespace circle_fit_lanes

// The sum of the distances sqrt(dx dx + dy dy) of the points (count at least 5), offsets as for
// lane_centre_sums. With `about`, the ring's steps are added to it on the way (every coordinate
// within 2^30 of its centre), every one (from the last point to the first, then each to the next),
// as about->add of every point in order does.
inline double lane_distance_sum(const Vector2i* points, size_t count, int64_t ox, int64_t oy, double fx, double fy,
                                AboutCentre* about) {
    using namespace circle_fit_lanes;
    if (!about) return distances_and_steps<true, false>(points, count, ox, oy, fx, fy, nullptr);
    return circle_fit_wide_lanes_switch() ? wide_distances_and_steps<true, true>(points, count, ox, oy, fx, fy, about)
                                          : distances_and_steps<true, true>(points, count, ox, oy, fx, fy, about);
}

// The ring's steps alone added to `about` (the same conditions).
inline void lane_about(const Vector2i* points, size_t count, AboutCentre& about) {
    using namespace circle_fit_lanes;
    if (circle_fit_wide_lanes_switch()) wide_distances_and_steps<false, true>(points, count, 0, 0, 0, 0, &about);
    else distances_and_steps<false, true>(points, count, 0, 0, 0, 0, &about);
}

}  // namespace rindle
