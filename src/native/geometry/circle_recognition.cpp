#include "geometry/circle_recognition.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

#include "core/load_path.h"
#include "core/shared_slab.h"
#include "core/thread_local_address.h"
#include "geometry/circle.h"
#include "geometry/circle_fit_lanes.h"
#include "geometry/polygon.h"
#include "geometry/ring_scan.h"

namespace rindle {

namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// The hash by which the kept outlines of n offsets (at(k) the k-th) are shared: of the count and
// up to 16 offsets spread over the ring (the offsets compared decide; the few tell apart the
// outlines of most files' circles, which differ all around, in a fraction of a pass).
template <class At>
uint64_t offsets_hash(size_t n, At&& at) {
    OffsetsHash hashing;
    hashing.add_spread(n, at);
    return hashing.value(n);
}

// The vertex a kept outline takes first: the ring's first, or its last when taken backward.
const Vector2i& offsets_first(const std::vector<Vector2i>& ring, bool backward) {
    return backward ? ring.back() : ring.front();
}

// The ring less the centre, taken backward from its last vertex when `backward`, their hash
// (offsets_hash) and box; false when an offset leaves int64.
bool offsets_from(const std::vector<Vector2i>& ring, const Vector2i& center, bool backward,
                  std::vector<Vector2i>& offsets, uint64_t& hash, Box2i& box) {
    const size_t n = ring.size();
    offsets.resize(n);
    const int64_t cx = center.x(), cy = center.y();
    bool overflow = false;
    int64_t min_x = kInt64Max, min_y = kInt64Max, max_x = kInt64Min, max_y = kInt64Min;
    for (size_t k = 0; k < n; ++k) {
        const Vector2i& p = ring[backward ? n - 1 - k : k];
        int64_t x, y;
        overflow |= __builtin_sub_overflow(p.x(), cx, &x);
        overflow |= __builtin_sub_overflow(p.y(), cy, &y);
        offsets[k] = {x, y};
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    hash = offsets_hash(n, [&](size_t k) { return offsets[k]; });
    box = Box2i{{min_x, min_y}, {max_x, max_y}};
    return !overflow;
}

// The ring of box `bounds` less the centre, taken backward from its last vertex when `backward`,
// made as they are asked for: the corners of the box less the centre are the offsets' box, and no
// offset leaves int64 when none of them does (else the offsets are not made: false).
class RingOffsets {
public:
    RingOffsets(const std::vector<Vector2i>& ring, const Vector2i& center, bool backward)
        : in_(ring.data()), n_(ring.size()), cx_(center.x()), cy_(center.y()), backward_(backward) {}

    static bool box_of(const Box2i& bounds, const Vector2i& center, Box2i& box) {
        int64_t min_x, min_y, max_x, max_y;
        if (__builtin_sub_overflow(bounds.min.x(), center.x(), &min_x) |
            __builtin_sub_overflow(bounds.min.y(), center.y(), &min_y) |
            __builtin_sub_overflow(bounds.max.x(), center.x(), &max_x) |
            __builtin_sub_overflow(bounds.max.y(), center.y(), &max_y))
            return false;
        box = Box2i{{min_x, min_y}, {max_x, max_y}};
        return true;
    }

    size_t size() const { return n_; }
    Vector2i operator[](size_t k) const {
        const Vector2i& p = in_[backward_ ? n_ - 1 - k : k];
        return {p.x() - cx_, p.y() - cy_};
    }
    // The offsets_hash of the offsets, as offsets_from takes it.
    uint64_t hash() const {
        return offsets_hash(n_, [&](size_t k) { return (*this)[k]; });
    }
    // Into the cells of an outline (see write_kept_cells), narrowed: the box holds the offsets.
    template <class Cell>
    void write(Cell* out) const {
        if constexpr (std::is_same_v<Cell, Vector2i>) {
            if (n_ >= 2 && circle_fit_lanes_available()) return write_pairs(out);
        } else if (circle_fit_lanes_available()) {
            if (n_ >= 4 && circle_fit_wide_lanes_switch()) return write_narrowed_fours(out);
            if (n_ >= kNarrowedRun<Cell>) return write_narrowed_runs(out);
        }
        using Value = typename Cell::value_type;
        for (size_t k = 0; k < n_; ++k) {
            const Vector2i p = (*this)[k];
            out[k] = Cell{{static_cast<Value>(p.x()), static_cast<Value>(p.y())}};
        }
    }
    bool equals(const KeptOffsets& kept) const {
        return kept.visit([&](const auto* cells) {
            for (size_t k = 0; k < n_; ++k) {
                const Vector2i p = (*this)[k];
                if (cells[k][0] != p.x() || cells[k][1] != p.y()) return false;
            }
            return true;
        });
    }

private:
    // write() two offsets at a time: the pair of vertices k and k + 1 (forward), or of n - 2 - k and
    // n - 1 - k with its halves swapped (backward), less the centre in both halves. The differences
    // are those of operator[] (no offset leaves int64 where the box's corners do not).
    // (The ring and its size are read once: the stores into the outline might otherwise alias them.)
    [[gnu::target("avx2")]] void write_pairs(Vector2i* out) const {
        static_assert(sizeof(Vector2i) == 16);
        const Vector2i* const in = in_;
        const size_t n = n_;
        const __m256i centre = _mm256_setr_epi64x(cx_, cy_, cx_, cy_);
        size_t k = 0;
        if (backward_) {
            for (; k + 2 <= n; k += 2) {
                const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + n - 2 - k));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                                    _mm256_sub_epi64(_mm256_permute4x64_epi64(pair, 0x4e), centre));
            }
        } else {
            for (; k + 2 <= n; k += 2) {
                const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_sub_epi64(pair, centre));
            }
        }
        if (k < n) out[k] = (*this)[k];
    }

    // The vertices write_narrowed_runs takes at a time: eight into cells of 16 bits (one vector's
    // cells), four into cells of 32 bits.
    template <class Cell>
    static constexpr size_t kNarrowedRun = sizeof(typename Cell::value_type) == 2 ? 8 : 4;

    // write() of narrow cells with AVX2, kNarrowedRun<Cell> offsets at a time: the vertices k to
    // k + run - 1 (forward), or n - run - k to n - 1 - k in the other order (backward), cut to the
    // cell's width before the centre is taken off (the low bits of a difference are the difference
    // of the low bits, wrapping, and the box holds every offset), then put in the cells' order. The
    // last run ends at the last vertex: it writes again some cells of the one before, with the same
    // values. (The ring, its size, the centre and the order are read once, before any store.)
    template <class Cell>
    [[gnu::target("avx2")]] void write_narrowed_runs(Cell* out) const {
        static_assert(sizeof(Vector2i) == 16 && sizeof(Cell) == 2 * sizeof(typename Cell::value_type));
        constexpr size_t run = kNarrowedRun<Cell>;
        constexpr bool wide = sizeof(typename Cell::value_type) == 4;
        const Vector2i* const in = in_;
        const size_t n = n_;
        const bool backward = backward_;
        const __m256i centre =
            wide ? _mm256_setr_epi32((int)cx_, (int)cx_, (int)cy_, (int)cy_, (int)cx_, (int)cx_, (int)cy_, (int)cy_)
                 : _mm256_setr_epi16((short)cx_, (short)cx_, (short)cx_, (short)cx_, (short)cy_, (short)cy_, (short)cy_,
                                     (short)cy_, (short)cx_, (short)cx_, (short)cx_, (short)cx_, (short)cy_, (short)cy_,
                                     (short)cy_, (short)cy_);
        // (The place of each cell's values in the vector narrowed_run makes.)
        const __m256i order =
            wide ? backward ? _mm256_setr_epi32(5, 7, 1, 3, 4, 6, 0, 2) : _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)
            : backward ? _mm256_setr_epi32(7, 3, 6, 2, 5, 1, 4, 0)
                       : _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (size_t k = 0;; k += run) {
            if (k + run > n) k = n - run;
            const __m256i offsets = narrowed_run<wide>(in + (backward ? n - run - k : k), centre);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(offsets, order));
            if (k + run == n) break;
        }
    }

    // Two pairs of vertices from `in` in one vector of their low 32 bits: x0 x2 y0 y2 | x1 x3 y1 y3.
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i low_halves(const Vector2i* in) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2));
        return _mm256_blend_epi32(first, _mm256_slli_epi64(second, 32), 0xAA);
    }

    // One run of write_narrowed_runs from the vertices at `in`, less the centre (in the run's own
    // order), in cells of 32 bits (kWide) or 16, each cell's values side by side.
    template <bool kWide>
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i narrowed_run(const Vector2i* in, __m256i centre) {
        if constexpr (kWide) return _mm256_sub_epi32(low_halves(in), centre);
        // (Four pairs in 16-bit values: x0 x4 x2 x6 y0 y4 y2 y6 | x1 x5 x3 x7 y1 y5 y3 y7; each
        // lane's cells gathered: v0 v2 v4 v6 | v1 v3 v5 v7.)
        const __m256i cells = _mm256_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15, 0, 1, 8, 9, 4, 5,
                                               12, 13, 2, 3, 10, 11, 6, 7, 14, 15);
        const __m256i halves = _mm256_blend_epi16(low_halves(in), _mm256_slli_epi32(low_halves(in + 4), 16), 0xAA);
        return _mm256_shuffle_epi8(_mm256_sub_epi16(halves, centre), cells);
    }

#if !defined(__clang__)
// GCC 12's vector intrinsics start from self-initialised "undefined" values, which its
// uninitialised-use analysis reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
    // write() of narrow cells four offsets at a time: the vertices k to k + 3 (forward), or
    // n - 4 - k to n - 1 - k in the other order (backward), less the centre, each coordinate cut to
    // the cell's width, which holds it (the box holds every offset).
    template <class Cell>
    [[gnu::target("avx2,avx512f,avx512vl")]] void write_narrowed_fours(Cell* out) const {
        static_assert(sizeof(Vector2i) == 16 && sizeof(Cell) == 2 * sizeof(typename Cell::value_type));
        const Vector2i* const in = in_;
        const size_t n = n_;
        const __m512i centre = _mm512_setr_epi64(cx_, cy_, cx_, cy_, cx_, cy_, cx_, cy_);
        // (The pairs of lanes of a backward four taken last to first.)
        const __m512i turned = _mm512_setr_epi64(6, 7, 4, 5, 2, 3, 0, 1);
        size_t k = 0;
        if (backward_) {
            for (; k + 4 <= n; k += 4)
                store_narrowed(
                    out + k,
                    _mm512_sub_epi64(_mm512_permutexvar_epi64(turned, _mm512_loadu_si512(in + n - 4 - k)), centre));
        } else {
            for (; k + 4 <= n; k += 4) store_narrowed(out + k, _mm512_sub_epi64(_mm512_loadu_si512(in + k), centre));
        }
        using Value = typename Cell::value_type;
        for (; k < n; ++k) {
            const Vector2i p = (*this)[k];
            out[k] = Cell{{static_cast<Value>(p.x()), static_cast<Value>(p.y())}};
        }
    }
    // Four offsets (x, y lanes in turn) into four cells.
    template <class Cell>
    [[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] static void store_narrowed(Cell* out,
                                                                                            __m512i offsets) {
        if constexpr (sizeof(typename Cell::value_type) == 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi16(offsets));
        else _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32(offsets));
    }

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    const Vector2i* in_;
    size_t n_;
    int64_t cx_, cy_;
    bool backward_;
};

// The circle fit_circle takes the ring for, when its box lies in range (out's centre, radius and
// vertex count).
bool fitted_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, const Box2i* bounds,
                   RecognisedCircle& out, CircleFitPasses* passes = nullptr, bool screened = false,
                   const RingScan* scanned = nullptr) {
    // (A circle's min_evals holds no more vertices than this.)
    if (ring.size() > kMaxEvaluations || settings.grid <= 0) return false;
    int64_t radius = 0;
    Vector2i center;
    if (!fit_circle(ring, settings, radius, center, bounds, passes, screened, scanned) ||
        !circle_box_in_range(center.x(), center.y(), radius))
        return false;
    out.center = center;
    out.radius = radius;
    out.vertex_count = static_cast<uint32_t>(ring.size());
    return true;
}

// The hash by which a share tells the outlines of rings of one shape (of hash `shape_hash`, see
// recognise_circle): their offsets are equal exactly where their centres lie alike from the first
// vertices of the outlines.
uint64_t shape_outline_hash(uint64_t shape_hash, const Vector2i& centre_from_first) {
    OffsetsHash hashing;
    hashing.add_pair(centre_from_first, {(int64_t)shape_hash, 0});
    return hashing.value(1);
}

// The ring kept as the outline of the circle fitted to it (out.outline); false when an offset
// leaves int64.
// (Where the ring's box is known, the offsets are written straight into the outline, or compared
// with a kept one, without a copy of their own.)
RINDLE_LOAD_PATH bool kept_outline_of(const std::vector<Vector2i>& ring, bool clockwise, const Box2i* bounds,
                                      KeptOutlineShare* share, RecognisedCircle& out,
                                      const uint64_t* shape_hash = nullptr) {
    Box2i box;
    if (bounds) {
        if (!RingOffsets::box_of(*bounds, out.center, box)) return false;
        const RingOffsets offsets(ring, out.center, clockwise);
        const auto write = [&](auto* into) { offsets.write(into); };
        if (!share) {
            void* into = nullptr;
            out.outline = make_kept_outline_for_overwrite(offsets.size(), box, nullptr, into);
            write_kept_cells(into, out.outline->offsets.width(), write);
            return true;
        }
        const uint64_t hash =
            shape_hash ? shape_outline_hash(*shape_hash, out.center - offsets_first(ring, clockwise)) : offsets.hash();
        out.outline = share->share(
            offsets.size(), hash, box, [&](const KeptOffsets& kept) { return offsets.equals(kept); }, write);
        return true;
    }
    thread_local std::vector<Vector2i> offsets;
    uint64_t hash;
    if (!offsets_from(ring, out.center, clockwise, offsets, hash, box)) return false;
    out.outline = share ? share->share(offsets, hash, box) : make_kept_outline(offsets, box);
    return true;
}

// A loaded circle's min_evals (as given, the vertex count of its outline) and kept outline.
RINDLE_LOAD_PATH void loaded_circle_fields(Circle& circle, uint32_t min_evals, KeptOutlinePtr outline) {
    circle.min_evals = min_evals;
    circle.clear_cache();
    if (outline) circle.keep_outline(std::move(outline));
}

}  // namespace

RINDLE_LOAD_PATH uint64_t ring_shape_hash(const RingScan& scan, size_t n, const Vector2i& first) {
    OffsetsHash hashing;
    hashing.add_pair(
        {scan.max_x - scan.min_x, scan.max_y - scan.min_y},
        {(int64_t)(scan.sum_x - n * (uint64_t)first.x()), (int64_t)(scan.sum_y - n * (uint64_t)first.y())});
    // (The longest edge squared: a whole number within 2^64 where the box lies within kRingScanReach,
    // as it does where the scan is made.)
    hashing.add({(int64_t)truncated_longest2(scan.longest2), 0});
    return hashing.value(n);
}

bool circle_box_in_range(int64_t center_x, int64_t center_y, int64_t radius) {
    const auto fits = [](__int128 v) { return v >= kInt64Min && v <= kInt64Max; };
    const __int128 r = radius;
    return fits(center_x - r) && fits(center_x + r) && fits(center_y - r) && fits(center_y + r);
}

std::shared_ptr<Circle> make_loaded_circle(const Vector2i& center, int64_t radius, uint32_t min_evals,
                                           KeptOutlinePtr outline) {
    auto circle =
        std::make_shared<Circle>(Vector2i{radius, radius}, Vector2i{0, 0}, center, Vector2d{0.0, 0.0}, 0.0, 0u);
    loaded_circle_fields(*circle, min_evals, std::move(outline));
    return circle;
}

std::shared_ptr<Circle> make_loaded_circle(const RecognisedCircle& circle) {
    return make_loaded_circle(circle.center, circle.radius, circle.vertex_count, circle.outline);
}

// (Made as a Structure here: a caller that converted the Circle made would read its pointers back
// right after the stores that made them, and wait for them.)
RINDLE_LOAD_PATH std::shared_ptr<Structure> make_loaded_circle(RecognisedCircle&& circle, SlabArena& slab,
                                                               KeptOutlineShare* share) {
    auto made = slab.make_shared<Circle>(Vector2i{circle.radius, circle.radius}, Vector2i{0, 0}, circle.center,
                                         Vector2d{0.0, 0.0}, 0.0, 0u);
    loaded_circle_fields(*made, circle.vertex_count, std::move(circle.outline));
    if (share) share->settle(made->kept_outline());
    return made;
}

bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, bool clockwise,
                      RecognisedCircle& out, const Box2i* bounds, KeptOutlineShare* share, bool screened,
                      const RingScan* scanned, const uint64_t* shape_hash) {
    return fitted_circle(ring, settings, bounds, out, nullptr, screened, scanned) &&
           kept_outline_of(ring, clockwise, bounds, share, out, shape_hash);
}

bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, bool clockwise,
                      RecognisedCircle& out, const Box2i* bounds, KeptOutlineShare* share, RecognisedShape& shape,
                      bool screened, const RingScan* scanned, const uint64_t* shape_hash) {
    if (!fitted_circle(ring, settings, bounds, out, &shape.fit, screened, scanned)) return false;
    const Vector2i from_first = out.center - ring[0];
    if (shape.outline && from_first == shape.centre_from_first) {
        out.outline = shape.outline;
        return true;
    }
    if (!kept_outline_of(ring, clockwise, bounds, share, out, shape_hash)) return false;
    shape.centre_from_first = from_first;
    shape.outline = out.outline;
    return true;
}

RINDLE_LOAD_PATH bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings,
                                       RecognisedCircle& out, const Box2i* bounds, KeptOutlineShare* share) {
    // (The turn is asked only of the few outlines the fit takes.)
    return fitted_circle(ring, settings, bounds, out) &&
           kept_outline_of(ring, ring_signed_area(ring).negative, bounds, share, out);
}

// The screens see the box by its sides alone (differences of its ends, exact in extended
// precision), with the count, the area and the settings: the verdict of the last outline with the
// same ones is this outline's (a file's many copies of one shape ask in a row). The box screen sees
// no area: its verdicts are kept for the latest boxes of a few dozen hashes of their sides and
// count, so that the copies of one shape placed all over (whose areas, and often sides, differ by
// the rounding of their vertices) take it from there, with the bounds within which the area screen
// surely passes them (area_sure_bounds).
struct CircleScreenMemo {
    // (What the screens see of an outline but its area.)
    struct BoxKey {
        size_t n = 0;
        uint64_t width = 0, height = 0;
        int64_t grid = 0, tolerance = 0;
        bool operator==(const BoxKey&) const = default;
    };
    struct Last {
        bool made = false;
        BoxKey key;
        long double twice_area = 0;
        bool verdict = false;
    };
    struct BoxVerdict {
        bool made = false;
        BoxKey key;
        bool verdict = false;
        // (Where the box passes: the areas its area screen surely passes.)
        AreaSureBounds sure;
    };
    static constexpr size_t kBoxVerdicts = 64;
    static_assert(std::has_single_bit(kBoxVerdicts), "a slot is read from the top bits of a hash");
    static constexpr int kSlotShift = 64 - std::countr_zero(kBoxVerdicts);
    // A file whose boxes do not repeat (the pieces of a cut slab, shapes of many sizes) would pay
    // the table on every outline: after this many misses in a row it rests for the next outlines.
    static constexpr uint32_t kMissesBeforeRest = 32, kRest = 1024;

    Last last;
    BoxVerdict boxes[kBoxVerdicts];
    uint32_t misses = 0, resting = 0;
};

CircleScreenMemo& circle_screen_memo_of_thread() {
    thread_local CircleScreenMemo memo;
    return thread_local_address(memo);
}

bool may_recognise_circle(size_t n, const Box2i& bounds, long double twice_area, const CircleSettings& settings) {
    return may_recognise_circle(n, bounds, twice_area, settings, circle_screen_memo_of_thread());
}

RINDLE_LOAD_PATH bool may_recognise_circle(size_t n, const Box2i& bounds, long double twice_area,
                                           const CircleSettings& settings, CircleScreenMemo& kept) {
    if (n > kMaxEvaluations || settings.grid <= 0) return false;
    using Memo = CircleScreenMemo;
    const bool proper = bounds.max.x() >= bounds.min.x() && bounds.max.y() >= bounds.min.y();
    if (!proper) return box_may_fit_circle(bounds, n, settings) && area_may_fit_circle(bounds, n, twice_area, settings);
    const uint64_t width = (uint64_t)bounds.max.x() - (uint64_t)bounds.min.x();
    const uint64_t height = (uint64_t)bounds.max.y() - (uint64_t)bounds.min.y();
    const Memo::BoxKey key{n, width, height, settings.grid, settings.tolerance};
    Memo::Last& last = kept.last;
    if (last.made && last.key == key && last.twice_area == twice_area) return last.verdict;
    bool verdict = false;
    if (kept.resting > 0) {
        --kept.resting;
        verdict = box_may_fit_circle(bounds, n, settings) && area_may_fit_circle(bounds, n, twice_area, settings);
    } else {
        // Each part of the key multiplied by its own odd constant, so that it reaches the top bits.
        const uint64_t hash =
            (width * 0x9e3779b97f4a7c15ull) ^ (height * 0xc2b2ae3d27d4eb4full) ^ (uint64_t(n) * 0x27d4eb2f165667c5ull);
        Memo::BoxVerdict& slot = kept.boxes[hash >> Memo::kSlotShift];
        if (slot.made && slot.key == key) {
            kept.misses = 0;
        } else {
            if (++kept.misses == Memo::kMissesBeforeRest) {
                kept.misses = 0;
                kept.resting = Memo::kRest;
            }
            // (Entries are written field by field: a whole entry made apart and copied in would be
            // read back before its stores land.)
            slot.made = true;
            slot.key = key;
            slot.verdict = box_may_fit_circle(bounds, n, settings);
            slot.sure = slot.verdict ? area_sure_bounds(bounds, n, settings) : AreaSureBounds{};
        }
        verdict = slot.verdict &&
                  (area_surely_fits(slot.sure, twice_area) || area_may_fit_circle(bounds, n, twice_area, settings));
    }
    last.made = true;
    last.key = key;
    last.twice_area = twice_area;
    last.verdict = verdict;
    return verdict;
}

}  // namespace rindle
