#pragma once
// What one pass over a ring gives the circle fit's screen and the fit: its box, its longest edge
// squared, the sums of its coordinates and its area. A ring decoded from the steps between its
// vertices takes the same numbers in the decoding pass (StepScan), without a pass of its own.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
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

// A scan's longest edge squared truncated to a whole number, at most 2^63 (as a cast of the
// lesser of it and 2^63 gives it), for a key of the ring's shape. Taken from the extended
// number's own fields where it has them: the cast is made on the x87 unit, its rounding switched
// to truncation and back around the store, and that switch stalls the pipeline for as long as
// the rest of a loaded ring's key takes. `longest2` is never negative.
inline uint64_t truncated_longest2(long double longest2) {
#if (defined(__x86_64__) || defined(__i386__)) && __LDBL_MANT_DIG__ == 64
    // The 64-bit significand (its leading bit explicit), then the sign and the 15-bit exponent.
    uint64_t significand;
    uint16_t sign_and_exponent;
    std::memcpy(&significand, &longest2, sizeof significand);
    std::memcpy(&sign_and_exponent, reinterpret_cast<const unsigned char*>(&longest2) + 8, sizeof sign_and_exponent);
    // The number is the significand times 2^(exponent - 63); infinities and NaNs have the
    // largest exponent, and the cast makes 2^63 of them too.
    const int exponent = int(sign_and_exponent & 0x7fff) - 16383;
    if (exponent >= 63) return uint64_t(1) << 63;
    if (exponent < 0) return 0;
    return significand >> (63 - exponent);
#else
    return (uint64_t)std::min<long double>(longest2, 0x1p63L);
#endif
}

RingScan scan_ring(const std::vector<Vector2i>& ring);
// The same scan of a ring whose box (`bounds`, narrower than kRingScanReach each way) and twice
// signed area (exact) are known: only the sums and the longest edge take a pass.
RingScan scan_ring(const std::vector<Vector2i>& ring, const Box2i& bounds, __int128 twice_area);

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

    // The vertices of `count` steps, each one word (x in the low 32 bits, y in the high ones, as
    // a packed polygon keeps them), into out[0..count): as step() of each in turn gives them, two
    // at a time where the processor has AVX2, four at a time where it has AVX-512 too (the same
    // sums, extremes and squares, which no order changes).
    void steps(const int64_t* words, size_t count, Vector2i* out) {
        size_t k = 0;
        if (count >= 4 && lanes() != Lanes::kNone)
            k = lanes() == Lanes::kAvx512 ? wide_lane_steps(words, count, out) : lane_steps(words, count, out);
        for (; k < count; ++k) {
            const uint64_t bits = (uint64_t)words[k];
            out[k] = step((int32_t)(uint32_t)bits, (int32_t)(uint32_t)(bits >> 32));
        }
    }

    Box2i box() const { return Box2i{{min_x_, min_y_}, {max_x_, max_y_}}; }

    // The scan of the ring of the vertices given (all of them), or none where scan_ring takes
    // the longest edge in extended precision (a box of kRingScanReach or more).
    // (Made field by field in place: a scan cleared first and then written costs a block clear for
    // every ring.)
    std::optional<RingScan> finish() const {
        using real = long double;
        const real width = (real)max_x_ - (real)min_x_, height = (real)max_y_ - (real)min_y_;
        if (!(width < (real)kRingScanReach && height < (real)kRingScanReach)) return std::nullopt;
        const uint64_t cx = (uint64_t)first_x_ - (uint64_t)x_, cy = (uint64_t)first_y_ - (uint64_t)y_;
        return RingScan{.min_x = min_x_,
                        .max_x = max_x_,
                        .min_y = min_y_,
                        .max_y = max_y_,
                        .longest2 = (real)std::max(longest_, cx * cx + cy * cy),
                        .sum_x = sum_x_,
                        .sum_y = sum_y_,
                        .twice_area = 0,
                        .has_area = false};
    }

    // The form steps() takes: the widest the processor runs (asked once), unless set lower (the
    // tests compare every form).
    enum class Lanes { kNone, kAvx2, kAvx512 };
    static Lanes& lanes() {
        static Lanes form = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? Lanes::kAvx512
                            : __builtin_cpu_supports("avx2")                                        ? Lanes::kAvx2
                                                                                                    : Lanes::kNone;
        return form;
    }

private:
    // steps() for the first steps, four at a time, then two (an even count of them, all but fewer
    // than two): gives their count. Each vertex in a vector of two (x, y, x, y): the step pair's
    // prefix sum (the first step added to the second) plus the last vertex (pair_step); the
    // extremes, sums and longest square kept lane by lane, merged at the end (merge). A square of a
    // step within 32 bits is below 2^62, so the sum of two (four_lengths, pair_length) is below
    // 2^63 + 1 and compares as unsigned (with its top bit flipped, as signed).
    [[gnu::target("avx2")]] size_t lane_steps(const int64_t* words, size_t count, Vector2i* out) {
        const __m256i top = _mm256_set1_epi64x(INT64_MIN);
        __m256i at = _mm256_set_epi64x(y_, x_, y_, x_), steps;
        __m256i low = at, high = at, sums = _mm256_setzero_si256(), longest = top;
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            const __m256i first = pair_step(words + k, at, steps, out + k);
            at = pair_step(words + k + 2, first, steps, out + k + 2);
            // (The extremes of the two pairs, then with those before: the same extremes.)
            const __m256i least = _mm256_blendv_epi8(first, at, _mm256_cmpgt_epi64(first, at));
            const __m256i most = _mm256_blendv_epi8(first, at, _mm256_cmpgt_epi64(at, first));
            low = _mm256_blendv_epi8(low, least, _mm256_cmpgt_epi64(low, least));
            high = _mm256_blendv_epi8(high, most, _mm256_cmpgt_epi64(most, high));
            sums = _mm256_add_epi64(sums, _mm256_add_epi64(first, at));
            const __m256i lengths = _mm256_xor_si256(four_lengths(words + k), top);
            longest = _mm256_blendv_epi8(longest, lengths, _mm256_cmpgt_epi64(lengths, longest));
        }
        if (k + 2 <= count) {
            at = pair_step(words + k, at, steps, out + k);
            low = _mm256_blendv_epi8(low, at, _mm256_cmpgt_epi64(low, at));
            high = _mm256_blendv_epi8(high, at, _mm256_cmpgt_epi64(at, high));
            const __m256i lengths = _mm256_xor_si256(pair_length(steps), top);
            longest = _mm256_blendv_epi8(longest, lengths, _mm256_cmpgt_epi64(lengths, longest));
            sums = _mm256_add_epi64(sums, at);
            k += 2;
        }
        merge(low, high, sums, _mm256_xor_si256(longest, top), out + k - 1);
        return k;
    }

#if !defined(__clang__)
// GCC 12's vector intrinsics start from self-initialised "undefined" values, which its
// uninitialised-use analysis reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
    // steps() four at a time with AVX-512 (the first steps, a multiple of four of them: gives their
    // count): the four steps widened into one vector (x, y, x, y, x, y, x, y), their prefix sums
    // within it in two shifts, plus the last vertex in every pair of lanes. The last vertex of the
    // next four is the last one plus the four's sum, one addition in the chain from one four to the
    // next (the shuffles, which share one port, lie outside it). The squares of the steps come from
    // the words as they are (x in the low 32 bits, y shifted down), without a shuffle. The vertices
    // and every extreme, sum and square are step()'s: integers, in an order that changes none.
    [[gnu::target("avx2,avx512f,avx512vl")]] size_t wide_lane_steps(const int64_t* words, size_t count, Vector2i* out) {
        static_assert(sizeof(Vector2i) == 16);
        const __m512i zero = _mm512_setzero_si512();
        __m512i last = _mm512_set_epi64(y_, x_, y_, x_, y_, x_, y_, x_);
        __m512i low = last, high = last, sums = zero;
        __m256i longest = _mm256_setzero_si256();
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + k));
            const __m512i steps = _mm512_cvtepi32_epi64(four);
            // (alignr of a vector over zeros: its lanes moved up by one step, then by two.)
            __m512i prefix = _mm512_add_epi64(steps, _mm512_alignr_epi64(steps, zero, 6));
            prefix = _mm512_add_epi64(prefix, _mm512_alignr_epi64(prefix, zero, 4));
            const __m512i vertices = _mm512_add_epi64(prefix, last);
            _mm512_storeu_si512(reinterpret_cast<void*>(out + k), vertices);
            last = _mm512_add_epi64(last, _mm512_shuffle_i64x2(prefix, prefix, 0xFF));
            low = _mm512_min_epi64(low, vertices);
            high = _mm512_max_epi64(high, vertices);
            sums = _mm512_add_epi64(sums, vertices);
            const __m256i ys = _mm256_srli_epi64(four, 32);
            longest =
                _mm256_max_epu64(longest, _mm256_add_epi64(_mm256_mul_epi32(four, four), _mm256_mul_epi32(ys, ys)));
        }
        // (The two halves of each vector merged lane by lane: the pairs of lanes stay x, y, x, y.)
        const __m256i low_halves = _mm256_min_epi64(_mm512_castsi512_si256(low), _mm512_extracti64x4_epi64(low, 1));
        const __m256i high_halves = _mm256_max_epi64(_mm512_castsi512_si256(high), _mm512_extracti64x4_epi64(high, 1));
        const __m256i sum_halves = _mm256_add_epi64(_mm512_castsi512_si256(sums), _mm512_extracti64x4_epi64(sums, 1));
        merge(low_halves, high_halves, sum_halves, longest, out + k - 1);
        return k;
    }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // The pair of vertices after `at` (the last vertex, in both halves) from the two steps of
    // `words`, written to out[0..2); `steps` gets the steps widened (x, y, x, y).
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i pair_step(const int64_t* words, __m256i at,
                                                                         __m256i& steps, Vector2i* out) {
        static_assert(sizeof(Vector2i) == 16);
        steps = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
        const __m256i first_to_second = _mm256_permute2x128_si256(steps, steps, 0x08);
        const __m256i pair =
            _mm256_add_epi64(_mm256_add_epi64(steps, first_to_second), _mm256_permute4x64_epi64(at, 0xEE));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pair);
        return pair;
    }

    // The squared lengths of the four steps of `words`, one a lane.
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i four_lengths(const int64_t* words) {
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
        const __m256i ys = _mm256_srli_epi64(four, 32);
        return _mm256_add_epi64(_mm256_mul_epi32(four, four), _mm256_mul_epi32(ys, ys));
    }

    // The squared length of each step, in both of its lanes.
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i pair_length(__m256i steps) {
        const __m256i squares = _mm256_mul_epi32(steps, steps);
        return _mm256_add_epi64(squares, _mm256_shuffle_epi32(squares, 0x4E));
    }

    // The lanes' extremes, sums and longest square (unsigned) merged into the scan, `last` the last
    // vertex made.
    [[gnu::target("avx2"), gnu::always_inline]] void merge(__m256i low, __m256i high, __m256i sums, __m256i longest,
                                                           const Vector2i* last) {
        alignas(32) int64_t lanes[4][4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), high);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), sums);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), longest);
        x_ = last->x();
        y_ = last->y();
        min_x_ = std::min({min_x_, lanes[0][0], lanes[0][2]});
        min_y_ = std::min({min_y_, lanes[0][1], lanes[0][3]});
        max_x_ = std::max({max_x_, lanes[1][0], lanes[1][2]});
        max_y_ = std::max({max_y_, lanes[1][1], lanes[1][3]});
        sum_x_ += (uint64_t)lanes[2][0] + (uint64_t)lanes[2][2];
        sum_y_ += (uint64_t)lanes[2][1] + (uint64_t)lanes[2][3];
        for (const int64_t length : lanes[3]) longest_ = std::max(longest_, (uint64_t)length);
    }

    int64_t first_x_, first_y_;
    int64_t x_, y_;
    int64_t min_x_, max_x_, min_y_, max_y_;
    uint64_t sum_x_, sum_y_;
    uint64_t longest_ = 0;
};

}  // namespace rindle
