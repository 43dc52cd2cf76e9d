#include "layout/gds_outline_pass.h"

#include <algorithm>
#include <cstring>

#include "core/load_path.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RINDLE_OUTLINE_PASS_X86 1
#endif

namespace rindle::layout {

namespace {

int32_t load_be32(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// Vertices `from` to n - 1 (from >= 1) into the survey, each with the one before it. Twice the
// signed area is the sum over the ring's steps from u to v of (u_x + v_x) (v_y - u_y), in wrapping
// 64-bit arithmetic.
RINDLE_LOAD_PATH void scalar_part(const uint8_t* xy, size_t from, size_t n, uint32_t q, uint64_t* steps,
                                  GdsOutlineSurvey& s) {
    int32_t min_x = s.min_x, max_x = s.max_x, min_y = s.min_y, max_y = s.max_y;
    uint64_t doubled = s.doubled;
    bool repeated = s.repeated;
    for (size_t k = from; k < n; ++k) {
        const uint8_t* p = xy + 8 * k;
        const int32_t x = load_be32(p), y = load_be32(p + 4), u_x = load_be32(p - 8), u_y = load_be32(p - 4);
        const uint32_t dx = (uint32_t)x - (uint32_t)u_x, dy = (uint32_t)y - (uint32_t)u_y;
        steps[k - 1] = ((uint64_t)(dy * q) << 32) | (uint32_t)(dx * q);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
        repeated |= x == u_x && y == u_y;
        doubled += (uint64_t)((int64_t)u_x + x) * (uint64_t)((int64_t)y - u_y);
    }
    s.min_x = min_x;
    s.max_x = max_x;
    s.min_y = min_y;
    s.max_y = max_y;
    s.doubled = doubled;
    s.repeated = repeated;
}

RINDLE_LOAD_PATH void start(const uint8_t* xy, GdsOutlineSurvey& s) {
    s.min_x = s.max_x = load_be32(xy);
    s.min_y = s.max_y = load_be32(xy + 4);
    s.doubled = 0;
    s.repeated = false;
}

// The closing step from the last vertex to the first: its area term, with every x taken less
// `origin_x`, and its repetition.
RINDLE_LOAD_PATH [[gnu::always_inline]] inline void close(const uint8_t* xy, size_t n, int64_t origin_x,
                                                          GdsOutlineSurvey& s) {
    const uint8_t* last = xy + 8 * (n - 1);
    const int64_t x0 = load_be32(xy), y0 = load_be32(xy + 4), x = load_be32(last), y = load_be32(last + 4);
    s.doubled += (uint64_t)(x + x0 - 2 * origin_x) * (uint64_t)(y0 - y);
    s.repeated |= x == x0 && y == y0;
}

uint64_t step_back(uint64_t word) {
    return ((uint64_t)(0u - (uint32_t)(word >> 32)) << 32) | (uint32_t)(0u - (uint32_t)word);
}

// steps[i..j) reversed and taken back, pairs swapped from both ends inward.
RINDLE_LOAD_PATH void scalar_reverse_part(uint64_t* steps, size_t i, size_t j) {
    for (; i + 1 < j; ++i, --j) {
        const uint64_t a = steps[i];
        steps[i] = step_back(steps[j - 1]);
        steps[j - 1] = step_back(a);
    }
    if (i + 1 == j) steps[i] = step_back(steps[i]);
}

void scalar_reverse(uint64_t* steps, size_t count) { scalar_reverse_part(steps, 0, count); }

RINDLE_LOAD_PATH void scalar_pass(const uint8_t* xy, size_t n, uint32_t q, uint64_t* steps, GdsOutlineSurvey& s) {
    start(xy, s);
    scalar_part(xy, 1, n, q, steps, s);
    close(xy, n, 0, s);
}

#ifdef RINDLE_OUTLINE_PASS_X86
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The lanes avx2_pass gathers: the box's low and high corners, repeats, area terms; and what each
// sum of two x has taken from it, twice the x the area is taken about (in every 32-bit lane).
struct Avx2Lanes {
    __m256i low, high, equal, doubled, twice_origin;
};

// The vertices k to n - 1 (one to three, k >= 1) in one more round: over the last four when there
// are five or more (the steps, box and repeats of those already taken come out the same again, and
// their area terms are masked off), else from vertex 1 with masked loads and stores (lanes past
// the last keep the first vertex for the box and add nothing). Out of line, so that the loop's
// lanes stay in the registers it keeps them in.
RINDLE_LOAD_PATH [[gnu::noinline]] __attribute__((target("avx2"))) void avx2_last_round(const uint8_t* xy, size_t n,
                                                                                        size_t k, uint32_t q,
                                                                                        uint64_t* steps,
                                                                                        Avx2Lanes& lanes) {
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                          11, 10, 9, 8, 15, 14, 13, 12);
    const size_t at = n >= 5 ? n - 4 : 1;
    const __m256i index = _mm256_setr_epi64x(0, 1, 2, 3);
    const __m256i valid = _mm256_cmpgt_epi64(_mm256_set1_epi64x((int64_t)(n - at)), index);
    const __m256i fresh = _mm256_and_si256(valid, _mm256_cmpgt_epi64(index, _mm256_set1_epi64x((int64_t)(k - at) - 1)));
    const __m256i raw = _mm256_maskload_epi64(reinterpret_cast<const long long*>(xy + 8 * at), valid);
    const __m256i raw_before = _mm256_maskload_epi64(reinterpret_cast<const long long*>(xy + 8 * at - 8), valid);
    const __m256i v = _mm256_shuffle_epi8(raw, swap), u = _mm256_shuffle_epi8(raw_before, swap);
    const __m256i d = _mm256_sub_epi32(v, u);
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(steps + at - 1), valid,
                           _mm256_mullo_epi32(d, _mm256_set1_epi32((int32_t)q)));
    lanes.low = _mm256_min_epi32(lanes.low, _mm256_blendv_epi8(lanes.low, v, valid));
    lanes.high = _mm256_max_epi32(lanes.high, _mm256_blendv_epi8(lanes.high, v, valid));
    lanes.equal = _mm256_or_si256(lanes.equal, _mm256_and_si256(valid, _mm256_cmpeq_epi64(raw, raw_before)));
    const __m256i sums = _mm256_sub_epi32(_mm256_add_epi32(u, v), lanes.twice_origin);
    const __m256i terms = _mm256_mul_epi32(sums, _mm256_srli_epi64(d, 32));
    lanes.doubled = _mm256_add_epi64(lanes.doubled, _mm256_and_si256(fresh, terms));
}

// Four vertices a round, each with the one before it, in 32-bit lanes (x even, y odd), and the rest
// in one more (avx2_last_round); n >= 2. The area terms are 32 × 32-bit signed products of a sum
// of two x and a difference of two y, each exact while every x lies within [-2^30, 2^30) of
// `origin_x` and the height stays below 2^31: the x are taken about the origin when `kAbout`
// (the ring's area stays what it is), else about 0 (origin_x is 0). The steps are low 32-bit
// products; the box, repeats and closing step as the scalar path.
template <bool kAbout>
RINDLE_LOAD_PATH __attribute__((target("avx2"))) void avx2_pass_about(const uint8_t* xy, size_t n, uint32_t q,
                                                                      uint64_t* steps, int32_t origin_x,
                                                                      GdsOutlineSurvey& s) {
    start(xy, s);
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                          11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i factor = _mm256_set1_epi32((int32_t)q);
    const __m256i twice_origin = _mm256_set1_epi32((int32_t)(2u * (uint32_t)origin_x));
    __m256i low = _mm256_set1_epi64x((int64_t)(((uint64_t)(uint32_t)s.min_y << 32) | (uint32_t)s.min_x));
    __m256i high = low;
    __m256i equal = _mm256_setzero_si256(), doubled = _mm256_setzero_si256();
    size_t k = 1;
    for (; k + 4 <= n; k += 4) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xy + 8 * k));
        const __m256i raw_before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xy + 8 * k - 8));
        const __m256i v = _mm256_shuffle_epi8(raw, swap), u = _mm256_shuffle_epi8(raw_before, swap);
        const __m256i d = _mm256_sub_epi32(v, u);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + k - 1), _mm256_mullo_epi32(d, factor));
        low = _mm256_min_epi32(low, v);
        high = _mm256_max_epi32(high, v);
        equal = _mm256_or_si256(equal, _mm256_cmpeq_epi64(raw, raw_before));
        __m256i sums = _mm256_add_epi32(u, v);
        if constexpr (kAbout) sums = _mm256_sub_epi32(sums, twice_origin);
        doubled = _mm256_add_epi64(doubled, _mm256_mul_epi32(sums, _mm256_srli_epi64(d, 32)));
    }
    if (k < n) {
        Avx2Lanes lanes{low, high, equal, doubled, twice_origin};
        avx2_last_round(xy, n, k, q, steps, lanes);
        low = lanes.low;
        high = lanes.high;
        equal = lanes.equal;
        doubled = lanes.doubled;
    }
    // (The lanes started from the first vertex, the survey's box: their extremes are the box's,
    // folded across the lanes' halves, then their quarters, down to one pair of x and y.)
    low = _mm256_min_epi32(low, _mm256_permute4x64_epi64(low, 0x4E));
    low = _mm256_min_epi32(low, _mm256_shuffle_epi32(low, 0x4E));
    high = _mm256_max_epi32(high, _mm256_permute4x64_epi64(high, 0x4E));
    high = _mm256_max_epi32(high, _mm256_shuffle_epi32(high, 0x4E));
    s.min_x = _mm256_extract_epi32(low, 0);
    s.min_y = _mm256_extract_epi32(low, 1);
    s.max_x = _mm256_extract_epi32(high, 0);
    s.max_y = _mm256_extract_epi32(high, 1);
    alignas(32) uint64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), doubled);
    s.doubled = sums[0] + sums[1] + sums[2] + sums[3];
    s.repeated = _mm256_movemask_epi8(equal) != 0;
    // The upper halves cleared before code without the vector extensions runs (else every one of
    // its vector instructions waits on them).
    _mm256_zeroupper();
    close(xy, n, origin_x, s);
}

// Whether avx2_pass_about took the area of an outline of this box exactly about `origin_x`.
bool avx2_area_exact(const GdsOutlineSurvey& s, int32_t origin_x) {
    constexpr int64_t kNear = int64_t(1) << 30;
    return (int64_t)s.min_x - origin_x >= -kNear && (int64_t)s.max_x - origin_x < kNear &&
           (int64_t)s.max_y - s.min_y < 2 * kNear;
}

// The area of an outline beyond the reach of the pass about 0, taken again about its first x, or
// else by the scalar pass, whose terms are exact anywhere (one 2^30 wide or 2^31 high or more; the
// pass gives the same box, steps and repeats). Out of line, so that the pass about 0 keeps its
// registers to itself.
RINDLE_LOAD_PATH [[gnu::noinline]] __attribute__((target("avx2"))) void avx2_far_area(const uint8_t* xy, size_t n,
                                                                                      uint32_t q, uint64_t* steps,
                                                                                      GdsOutlineSurvey& s) {
    const int32_t origin_x = load_be32(xy);
    if (avx2_area_exact(s, origin_x)) avx2_pass_about<true>(xy, n, q, steps, origin_x, s);
    else scalar_pass(xy, n, q, steps, s);
}

RINDLE_LOAD_PATH __attribute__((target("avx2"))) void avx2_pass(const uint8_t* xy, size_t n, uint32_t q,
                                                                uint64_t* steps, GdsOutlineSurvey& s) {
    avx2_pass_about<false>(xy, n, q, steps, 0, s);
    if (!avx2_area_exact(s, 0)) avx2_far_area(xy, n, q, steps, s);
}

// The four steps at i and the four ending at j, each group reversed across its lanes, negated in
// 32-bit lanes and stored in the other's place. Both are loaded before either is stored, so the
// groups may overlap: a step both stores write gets the same value from each.
__attribute__((target("avx2"), always_inline)) inline void avx2_swap_back(uint64_t* steps, size_t i, size_t j) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i front = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + i));
    const __m256i back = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + j - 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + i),
                        _mm256_sub_epi32(zero, _mm256_permute4x64_epi64(back, 0x1B)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + j - 4),
                        _mm256_sub_epi32(zero, _mm256_permute4x64_epi64(front, 0x1B)));
}

// Four steps from each end a round; four to seven left in the middle in one more round whose groups
// overlap, fewer as the scalar path.
RINDLE_LOAD_PATH __attribute__((target("avx2"))) void avx2_reverse(uint64_t* steps, size_t count) {
    size_t i = 0, j = count;
    for (; j - i >= 8; i += 4, j -= 4) avx2_swap_back(steps, i, j);
    if (j - i >= 4) {
        avx2_swap_back(steps, i, j);
        i = j;
    }
    _mm256_zeroupper();
    scalar_reverse_part(steps, i, j);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

RINDLE_LOAD_PATH void scalar_scaled(const uint8_t* xy, size_t n, uint32_t q, int64_t* out) {
    for (size_t k = 0; k < 2 * n; ++k) out[k] = (int64_t)load_be32(xy + 4 * k) * q;
}

#ifdef RINDLE_OUTLINE_PASS_X86
// Four vertices a round: their eight values swapped to the machine's order, widened to 64 bits and
// multiplied as signed 32-bit values (so for factors below 2^31; the scalar path takes the others).
RINDLE_LOAD_PATH __attribute__((target("avx2"))) void avx2_scaled(const uint8_t* xy, size_t n, uint32_t q,
                                                                  int64_t* out) {
    if (q > uint32_t(INT32_MAX)) return scalar_scaled(xy, n, q, out);
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                          11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i factor = _mm256_set1_epi64x((int64_t)q);
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xy + 8 * k)), swap);
        const __m256i first = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v));
        const __m256i second = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k), _mm256_mul_epi32(first, factor));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k + 4), _mm256_mul_epi32(second, factor));
    }
    _mm256_zeroupper();
    scalar_scaled(xy + 8 * k, n - k, q, out + 2 * k);
}
#endif

using Reverse = void (*)(uint64_t*, size_t);
using Scaled = void (*)(const uint8_t*, size_t, uint32_t, int64_t*);
using Pass = void (*)(const uint8_t*, size_t, uint32_t, uint64_t*, GdsOutlineSurvey&);

// The functions of one path.
struct PathFunctions {
    Pass pass;
    Reverse reverse;
    Scaled scaled;
};

PathFunctions functions_of(GdsOutlinePath path) {
#ifdef RINDLE_OUTLINE_PASS_X86
    if (path == GdsOutlinePath::kAvx2) return {avx2_pass, avx2_reverse, avx2_scaled};
#endif
    (void)path;
    return {scalar_pass, scalar_reverse, scalar_scaled};
}

// Those of the fastest path this processor supports.
const PathFunctions& fastest_functions() {
    static const PathFunctions fastest = functions_of(
        gds_outline_path_supported(GdsOutlinePath::kAvx2) ? GdsOutlinePath::kAvx2 : GdsOutlinePath::kScalar);
    return fastest;
}

}  // namespace

bool gds_outline_path_supported(GdsOutlinePath path) {
#ifdef RINDLE_OUTLINE_PASS_X86
    __builtin_cpu_init();
    if (path == GdsOutlinePath::kAvx2) return __builtin_cpu_supports("avx2");
    return true;
#else
    return path == GdsOutlinePath::kScalar;
#endif
}

RINDLE_LOAD_PATH void gds_outline_pass(const uint8_t* xy, size_t n, uint32_t q, uint64_t* steps,
                                       GdsOutlineSurvey& survey) {
    static const Pass fastest = fastest_functions().pass;
    fastest(xy, n, q, steps, survey);
}

void gds_outline_pass(GdsOutlinePath path, const uint8_t* xy, size_t n, uint32_t q, uint64_t* steps,
                      GdsOutlineSurvey& survey) {
    functions_of(path).pass(xy, n, q, steps, survey);
}

RINDLE_LOAD_PATH void gds_scaled_vertices(const uint8_t* xy, size_t n, uint32_t q, int64_t* out) {
    static const Scaled fastest = fastest_functions().scaled;
    fastest(xy, n, q, out);
}

void gds_scaled_vertices(GdsOutlinePath path, const uint8_t* xy, size_t n, uint32_t q, int64_t* out) {
    functions_of(path).scaled(xy, n, q, out);
}

RINDLE_LOAD_PATH void gds_reverse_steps(uint64_t* steps, size_t count) {
    static const Reverse fastest = fastest_functions().reverse;
    fastest(steps, count);
}

void gds_reverse_steps(GdsOutlinePath path, uint64_t* steps, size_t count) { functions_of(path).reverse(steps, count); }

}  // namespace rindle::layout
