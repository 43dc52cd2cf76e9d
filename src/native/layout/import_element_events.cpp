// Shape, circle, path and label events of the import builder: repetitions are expanded copy by
// copy and every copy is converted exactly to internal units. In normal mode it is added to its
// cell's component at once (a plain rectangle or polygon packed as numbers, made an object when
// the component's structures are first read); in compact mode a shape or circle becomes an origin
// of a prototype.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "component/component.h"
#include "component/packed_structures.h"
#include "core/config.h"
#include "core/load_path.h"
#include "core/properties.h"
#include "core/rounding.h"
#include "geometry/circle.h"
#include "geometry/circle_recognition.h"
#include "geometry/geometry_utils.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "geometry/ring_scan.h"
#include "layout/gds_outline_pass.h"
#include "layout/import_builder.h"
#include "layout/import_shapes.h"
#include "layout/repetition_offsets.h"
#include "paths/path.h"

namespace rindle::layout {

namespace {

constexpr const char* kExpandedPointsError = "layout expanded point count exceeds the configured bound";
constexpr const char* kNoOriginError = "layout repetition has no origin";
// Reported once for every shape without area that a load leaves out.
constexpr const char* kWithoutAreaWarning = "layout polygon with fewer than three vertices was skipped";
// Labels a layer's list makes room for at its first one.
constexpr size_t kFirstLabels = 4;

uint64_t copy_count(const LayoutRepetition& repetition) {
    if (repetition.kind == LayoutRepetition::Explicit) return repetition.offsets.size();
    return static_cast<uint64_t>(repetition.columns) * repetition.rows;
}

// The first of p[from, n) whose x is `x`, n when none: four a round where AVX2 serves.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] size_t lane_first_at_x(const Vector2i* p, size_t from, size_t n, int64_t x) {
    const __m256i wanted = _mm256_set1_epi64x(x);
    size_t k = from;
    for (; k + 4 <= n; k += 4) {
        // Vertices k, k + 1 in one vector and k + 2, k + 3 in the other: an x in lanes 0 and 2.
        const __m256i a = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)), wanted);
        const __m256i b = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 2)), wanted);
        const int found =
            (_mm256_movemask_pd(_mm256_castsi256_pd(a)) & 5) | (_mm256_movemask_pd(_mm256_castsi256_pd(b)) & 5) << 4;
        if (found != 0) {
            _mm256_zeroupper();
            return k + std::countr_zero((unsigned)found) / 2;
        }
    }
    _mm256_zeroupper();
    for (; k < n; ++k)
        if (p[k].x() == x) break;
    return k;
}
#endif

size_t first_at_x(const Vector2i* p, size_t from, size_t n, int64_t x) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool lanes = __builtin_cpu_supports("avx2");
    if (lanes) return lane_first_at_x(p, from, n, x);
#endif
    for (size_t k = from; k < n; ++k)
        if (p[k].x() == x) return k;
    return n;
}

// out[k] = in[k] - o (forward) or in[-k] - o (backward) for k < count.
void offsets_forward(const Vector2i* in, size_t count, const Vector2i& o, Vector2i* out) {
    const int64_t ox = o.x(), oy = o.y();
    for (size_t k = 0; k < count; ++k) out[k] = {in[k].x() - ox, in[k].y() - oy};
}
void offsets_backward(const Vector2i* in, size_t count, const Vector2i& o, Vector2i* out) {
    const int64_t ox = o.x(), oy = o.y();
    for (size_t k = 0; k < count; ++k) out[k] = {in[-(ptrdiff_t)k].x() - ox, in[-(ptrdiff_t)k].y() - oy};
}

// The outline from its smallest vertex (by x, then y), in the direction whose vertex sequence is
// smaller, relative to that vertex; false when an offset leaves int64. So equal outlines in either
// orientation and from any start share one ring. `reversed`: the ring goes the other way round.
// `box`, when given, is the points' box, known to span less than 2^62, so that no offset can leave
// int64.
bool canonical_ring(const std::vector<Vector2i>& points, std::vector<Vector2i>& ring, Vector2i& origin, bool& reversed,
                    const Box2i* box) {
    const size_t n = points.size();
    const bool near = box != nullptr;
    const auto less = [](const Vector2i& a, const Vector2i& b) {
        return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
    };
    size_t start = 0;
    if (box) {
        // The smallest vertex lies on the box's left side: only the vertices there are compared.
        const Vector2i* const p = points.data();
        const int64_t left = box->min.x();
        start = first_at_x(p, 0, n, left);
        for (size_t k = start; k < n;) {
            k = first_at_x(p, k + 1, n, left);
            if (k < n && p[k].y() < p[start].y()) start = k;
        }
    }
    if (start == n || !box) {
        start = 0;
        for (size_t k = 1; k < n; ++k)
            if (less(points[k], points[start])) start = k;
    }
    const auto forward = [&](size_t k) -> const Vector2i& { return points[(start + k) % n]; };
    const auto backward = [&](size_t k) -> const Vector2i& { return points[(start + n - k) % n]; };
    bool reverse = false;
    for (size_t k = 1; k < n; ++k) {
        if (less(backward(k), forward(k))) {
            reverse = true;
            break;
        }
        if (less(forward(k), backward(k))) break;
    }
    origin = points[start];
    reversed = reverse;
    ring.resize(n);
    if (near) {
        // From the start forward, or backward: first to the end of the points, then from their
        // other end.
        Vector2i* const out = ring.data();
        const Vector2i* const in = points.data();
        if (!reverse) {
            offsets_forward(in + start, n - start, origin, out);
            offsets_forward(in, start, origin, out + n - start);
        } else {
            offsets_backward(in + start, start + 1, origin, out);
            offsets_backward(in + n - 1, n - 1 - start, origin, out + start + 1);
        }
        return true;
    }
    // Stepping round from the start (forward(k) or backward(k) without a division for each).
    size_t at = start;
    for (size_t k = 0; k < n; ++k) {
        const Vector2i& p = points[at];
        at = reverse ? (at == 0 ? n - 1 : at - 1) : (at + 1 == n ? 0 : at + 1);
        const __int128 dx = (__int128)p.x() - origin.x(), dy = (__int128)p.y() - origin.y();
        if (dx > std::numeric_limits<int64_t>::max() || dy > std::numeric_limits<int64_t>::max() ||
            dy < std::numeric_limits<int64_t>::min())
            return false;
        ring[k] = {static_cast<long long>(dx), static_cast<long long>(dy)};
    }
    return true;
}

// recognise_circle on an outline whose survey is known: the screens of may_recognise_circle from
// the survey alone first (most outlines go no further), then the fit, given the scan scan_ring
// would make of the outline from the survey's box and area where the box lies within
// kRingScanReach.
bool recognise_surveyed_circle(const std::vector<Vector2i>& ring, const OutlineSurvey& survey,
                               const CircleSettings& settings, CircleScreenMemo& screens, KeptOutlineShare& share,
                               RecognisedCircle& circle) {
    const Box2i& box = survey.bounds;
    const size_t n = ring.size();
    if (!may_recognise_circle(n, box, (long double)survey.doubled_area, settings, screens)) return false;
    const bool clockwise = survey.doubled_area < 0;
    if ((uint64_t)box.max.x() - (uint64_t)box.min.x() >= (uint64_t)kRingScanReach ||
        (uint64_t)box.max.y() - (uint64_t)box.min.y() >= (uint64_t)kRingScanReach)
        return recognise_circle(ring, settings, clockwise, circle, &box, &share, true);
    const RingScan scan = scan_ring(ring, box, survey.doubled_area);
    return recognise_circle(ring, settings, clockwise, circle, &box, &share, true, &scan);
}

// Whether the three packed steps of a four-vertex outline (x in the low 32 bits, y in the high ones,
// each exact) go round an axis-parallel box, whichever side comes first: the closing step then
// takes back the first's x or y.
bool steps_make_box(const uint64_t* steps) {
    const auto x = [&](int k) { return (int64_t)(int32_t)(uint32_t)steps[k]; };
    const auto y = [&](int k) { return (int64_t)(int32_t)(uint32_t)(steps[k] >> 32); };
    const bool vertical_first = x(0) == 0 && y(1) == 0 && x(2) == 0 && y(0) + y(2) == 0;
    const bool horizontal_first = y(0) == 0 && x(1) == 0 && y(2) == 0 && x(0) + x(2) == 0;
    return vertical_first || horizontal_first;
}

// ---- What one expanded copy takes (estimated heap bytes) ----

// A box becomes a rectangle; another outline a polygon holding its vertices, or a circle when it
// fits one.
uint64_t shape_copy_bytes(bool is_box, uint64_t vertices) {
    if (is_box) return sizeof(Rectangle) + kExpandedObjectOverhead;
    const uint64_t polygon = sizeof(Polygon) + sizeof(Vector2i) * vertices;
    return std::max<uint64_t>(polygon, sizeof(Circle)) + kExpandedObjectOverhead;
}

uint64_t circle_copy_bytes() { return sizeof(Circle) + kExpandedObjectOverhead; }

// A recognised circle as a prototype: (radius, vertex count) and the outline it keeps.
void circle_shape(RecognisedCircle&& circle, ShapePrototype& shape) {
    shape.circle = true;
    shape.vertices = {Vector2i{circle.radius, static_cast<long long>(circle.vertex_count)}};
    shape.outline = std::move(circle.outline);
}

// A path holds one segment section, which keeps the vertices and what it derives from them.
uint64_t path_copy_bytes(uint64_t vertices) {
    return sizeof(Path) + sizeof(SegmentPathSection) + 4 * sizeof(Vector2i) * vertices + 2 * kExpandedObjectOverhead;
}

// One label per position, each with its own copy of the text (and that copy's allocation header).
uint64_t label_copy_bytes(uint64_t positions, uint64_t text_size) {
    return positions * (sizeof(Label) + text_size + 16 + kExpandedObjectOverhead);
}

}  // namespace

uint64_t properties_copy_bytes(const Properties& properties) {
    uint64_t bytes = sizeof(Properties) + kExpandedObjectOverhead;
    const auto text_bytes = [](const auto& value) -> uint64_t {
        const std::string* text = std::get_if<std::string>(&value);
        return text ? text->size() : 0;
    };
    for (const auto& [name, list] : properties.entries) {
        bytes += name.size() + kExpandedObjectOverhead + sizeof(PropertyValue) * list.size();
        for (const PropertyValue& value : list) {
            bytes += text_bytes(value);
            if (const PropertyArray* items = std::get_if<PropertyArray>(&value)) {
                bytes += sizeof(PropertyScalar) * items->size();
                for (const PropertyScalar& item : *items) bytes += text_bytes(item);
            }
        }
    }
    return bytes;
}

namespace {

// vertices × copies within the bound (n vertices, c copies).
bool expansion_fits(uint64_t n, uint64_t c) {
    if (n > kMaxExpandedPoints) return c == 0;
    return c <= kMaxExpandedPoints / n;
}

}  // namespace

RINDLE_LOAD_PATH PackedStructures& CompactRindleBuilder::packed_structures(uint64_t cell) {
    // A store whose structures were made meanwhile (something read the map) is gone: a new one
    // takes what follows.
    if (!last_packed || cell != last_packed_cell || !cells[cell].component->structures.packed()) {
        last_packed = &cells[cell].component->structures.packing();
        last_packed_cell = cell;
    }
    return *last_packed;
}

void CompactRindleBuilder::append_structure(uint64_t cell, const Layer& layer, std::shared_ptr<Structure> structure) {
    packed_structures(cell).add_structure(layer, std::move(structure));
}

// Runs `copy(offset)` for every copy of a repetition (explicit offsets in order; a grid with
// columns outer and rows inner), after the common checks of vertex count and bound.
template <class Copy>
bool CompactRindleBuilder::for_each_copy(const LayoutRepetition& repetition, uint64_t vertex_count, uint64_t copy_bytes,
                                         Copy&& copy) {
    if (vertex_count == 0 || !expansion_fits(vertex_count, copy_count(repetition))) {
        errors->set_error(kExpandedPointsError);
        return false;
    }
    if (!take_expansion(copy_count(repetition), copy_bytes)) return false;
    if (repetition.kind == LayoutRepetition::Explicit && repetition.offsets.empty()) {
        errors->set_error(kNoOriginError);
        return false;
    }
    return each_repetition_offset(repetition, *errors, copy);
}

bool CompactRindleBuilder::translate_points_checked(const std::vector<Vector2i>& points, const Vector2i& offset,
                                                    std::vector<Vector2i>& out) {
    out.resize(points.size());
    for (size_t k = 0; k < points.size(); ++k) {
        int64_t x, y;
        if (!narrow_coordinate((__int128)points[k].x() + offset.x(), x, "layout translated x coordinate") ||
            !narrow_coordinate((__int128)points[k].y() + offset.y(), y, "layout translated y coordinate"))
            return false;
        out[k] = {x, y};
    }
    return true;
}

// ---- Polygons ----

bool CompactRindleBuilder::add_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i>&& points,
                                       const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                                       uint64_t) {
    if (properties) element_properties_received = true;
    const uint64_t copy_bytes = copy_estimate(shape_copy_bytes(is_box, points.size()), properties.get());
    if (repetition.kind == LayoutRepetition::Single) {
        if (!take_expansion(1, copy_bytes)) return false;
        if (!properties && !compact && fast_on_grid && in_layer_filter(layer) &&
            pack_outline_points(cell, is_box, layer, points))
            return true;
        return add_single_polygon(cell, is_box, layer, points, properties);
    }
    // One buffer for every copy: the structures take exact-size copies of what they keep.
    std::vector<Vector2i> moved;
    const auto expand = [&](const Vector2i& offset) {
        return translate_points_checked(points, offset, moved) &&
               add_single_polygon(cell, is_box, layer, moved, properties);
    };
    if (!is_box && !points.empty() && points.size() <= 2 && repetition.kind == LayoutRepetition::Regular) {
        // Dropped anyway: only the four corner copies are checked and give the warning.
        const uint64_t copies = static_cast<uint64_t>(repetition.columns) * repetition.rows;
        if (copies > kMaxExpandedPoints / points.size()) {
            errors->set_error(kExpandedPointsError);
            return false;
        }
        if (copies == 0) return true;
        for (uint32_t i : {0u, repetition.columns - 1})
            for (uint32_t j : {0u, repetition.rows - 1}) {
                Vector2i offset;
                if (!repetition_offset(repetition, i, j, offset) || !expand(offset)) return false;
            }
        return true;
    }
    return for_each_copy(repetition, points.size(), copy_bytes, expand);
}

RINDLE_LOAD_PATH bool CompactRindleBuilder::add_polygon_be32(uint64_t cell, Layer layer, const uint8_t* xy,
                                                             size_t count, std::vector<Vector2i>& points, uint64_t) {
    static const std::shared_ptr<Properties> kNoProperties;
    if (!take_expansion(1, copy_estimate(shape_copy_bytes(false, count), nullptr))) return false;
    if (!in_layer_filter(layer)) return true;
    // Every 32-bit value takes the fast path onto the grid: most outlines go from the file's bytes
    // to the packed store at once.
    const bool exact = fast_on_grid && fast_low <= INT32_MIN && fast_high >= INT32_MAX;
    if (exact && !compact && count == 4 && pack_file_box(cell, layer, xy)) return true;
    if (exact && !compact && count >= 3 && pack_file_polygon(cell, layer, xy, count)) return true;
    OutlineSurvey survey;
    if (exact && compact && count >= 3 && scale_file_outline(xy, count, file_points, survey))
        return add_scaled_polygon(cell, false, layer, file_points, kNoProperties, &survey);
    points.resize(count);
    Vector2i* const data = points.data();
    for (size_t k = 0; k < count; ++k) data[k] = {load_be32(xy + 8 * k), load_be32(xy + 8 * k + 4)};
    return add_single_polygon(cell, false, layer, points, kNoProperties);
}

RINDLE_LOAD_PATH bool CompactRindleBuilder::scale_file_outline(const uint8_t* xy, size_t n,
                                                               std::vector<Vector2i>& points, OutlineSurvey& survey) {
    // The box, area and repeats from one pass over the bytes (its steps are not kept). The area is
    // exact when 2 (n - 1) width height, which bounds it, stays below 2^63, wherever the outline
    // lies; scaled, it is the area of the scaled outline times q^2. The spans stay below
    // add_single_polygon's bound for a survey.
    const int64_t q = fast_factor;
    outline_steps.resize(n - 1);
    GdsOutlineSurvey pass;
    gds_outline_pass(xy, n, static_cast<uint32_t>(q), outline_steps.data(), pass);
    constexpr uint64_t kSurveyedSpan = uint64_t(1) << 40;
    const uint64_t width = (uint64_t)((int64_t)pass.max_x - pass.min_x);
    const uint64_t height = (uint64_t)((int64_t)pass.max_y - pass.min_y);
    if (pass.doubled == 0 || (unsigned __int128)(2 * (n - 1)) * width * height >= ((unsigned __int128)1 << 63) ||
        (unsigned __int128)width * (uint64_t)q >= kSurveyedSpan ||
        (unsigned __int128)height * (uint64_t)q >= kSurveyedSpan)
        return false;
    const Box2i bounds{{pass.min_x * q, pass.min_y * q}, {pass.max_x * q, pass.max_y * q}};
    // Scaled with repeated points taken away as add_single_polygon takes them: a vertex equal to
    // the one kept before it, then a last one equal to the first. Neither changes the box or the
    // area.
    points.resize(n);
    Vector2i* const data = points.data();
    size_t kept = 0;
    if (pass.repeated) {
        for (size_t k = 0; k < n; ++k) {
            const Vector2i p{load_be32(xy + 8 * k) * q, load_be32(xy + 8 * k + 4) * q};
            if (kept == 0 || p != data[kept - 1]) data[kept++] = p;
        }
        if (kept >= 2 && data[kept - 1] == data[0]) --kept;
        points.resize(kept);
        if (kept < 3) return false;
    } else {
        static_assert(sizeof(Vector2i) == 2 * sizeof(int64_t));
        gds_scaled_vertices(xy, n, static_cast<uint32_t>(q), reinterpret_cast<int64_t*>(data));
    }
    survey.doubled_area = (__int128)(int64_t)pass.doubled * q * q;
    survey.bounds = bounds;
    return true;
}

bool CompactRindleBuilder::pack_outline_points(uint64_t cell, bool is_box, const Layer& layer,
                                               const std::vector<Vector2i>& points) {
    const size_t n = points.size();
    if (n == 4 && in_fast_range(points) && pack_box(cell, layer, points.data())) return true;
    // Any other outline whose coordinates all fit in 32 bits takes the path of GDSII's file outlines
    // from their bytes.
    if (is_box || n < 3 || fast_low > INT32_MIN || fast_high < INT32_MAX) return false;
    outline_bytes.resize(8 * n);
    uint8_t* out = outline_bytes.data();
    for (const Vector2i& p : points) {
        if (p.x() < INT32_MIN || p.x() > INT32_MAX || p.y() < INT32_MIN || p.y() > INT32_MAX) return false;
        for (const int64_t value : {p.x(), p.y()}) {
            const uint32_t bits = static_cast<uint32_t>(value);
            out[0] = uint8_t(bits >> 24);
            out[1] = uint8_t(bits >> 16);
            out[2] = uint8_t(bits >> 8);
            out[3] = uint8_t(bits);
            out += 4;
        }
    }
    return pack_file_polygon(cell, layer, outline_bytes.data(), n);
}

RINDLE_LOAD_PATH bool CompactRindleBuilder::pack_file_box(uint64_t cell, const Layer& layer, const uint8_t* xy) {
    const Vector2i corners[4] = {{load_be32(xy), load_be32(xy + 4)},
                                 {load_be32(xy + 8), load_be32(xy + 12)},
                                 {load_be32(xy + 16), load_be32(xy + 20)},
                                 {load_be32(xy + 24), load_be32(xy + 28)}};
    return pack_box(cell, layer, corners);
}

RINDLE_LOAD_PATH bool CompactRindleBuilder::pack_box(uint64_t cell, const Layer& layer, const Vector2i* corners) {
    // Four corners with axis-parallel sides, both spans nonzero (so no two vertices are equal) and
    // even once scaled, are the rectangle add_single_polygon makes of them, a box or an outline:
    // the same centre and size. Any other four vertices are left to it.
    const int64_t x0 = corners[0].x(), y0 = corners[0].y(), x1 = corners[1].x(), y1 = corners[1].y();
    const int64_t x2 = corners[2].x(), y2 = corners[2].y(), x3 = corners[3].x(), y3 = corners[3].y();
    const bool vertical_first = x0 == x1 && y1 == y2 && x2 == x3 && y3 == y0;
    const bool horizontal_first = y0 == y1 && x1 == x2 && y2 == y3 && x3 == x0;
    if (!vertical_first && !horizontal_first) return false;
    // Every file coordinate times the factor lies in int64 (the exact case); a span may not.
    const int64_t q = fast_factor;
    const int64_t min_x = std::min(x0, x2) * q, max_x = std::max(x0, x2) * q;
    const int64_t min_y = std::min(y0, y2) * q, max_y = std::max(y0, y2) * q;
    int64_t span_x, span_y;
    if (__builtin_sub_overflow(max_x, min_x, &span_x) || __builtin_sub_overflow(max_y, min_y, &span_y) || span_x == 0 ||
        span_y == 0 || span_x % 2 != 0 || span_y % 2 != 0)
        return false;
    packed_structures(cell).add_rectangle(layer, Vector2i{min_x + span_x / 2, min_y + span_y / 2},
                                          Vector2i{span_x, span_y});
    return true;
}

RINDLE_LOAD_PATH bool CompactRindleBuilder::pack_file_polygon(uint64_t cell, const Layer& layer, const uint8_t* xy,
                                                              size_t n) {
    // A scaled step is (v - u) × q, whose low 32 bits the 32-bit product gives: the whole step when
    // the scaled box spans less than 2^31 each way, wherever it lies (every vertex times q stays in
    // int64, the exact case).
    const int64_t q = fast_factor;
    PackedStructures& packed = packed_structures(cell);
    int64_t* const out = packed.begin_steps(layer, n);
    uint64_t* const steps = reinterpret_cast<uint64_t*>(out + 2);
    GdsOutlineSurvey pass;
    gds_outline_pass(xy, n, static_cast<uint32_t>(q), steps, pass);
    const int32_t min_x = pass.min_x, max_x = pass.max_x, min_y = pass.min_y, max_y = pass.max_y;
    const uint64_t doubled = pass.doubled;
    const auto vertex = [&](size_t k) { return Vector2i{load_be32(xy + 8 * k) * q, load_be32(xy + 8 * k + 4) * q}; };
    constexpr uint64_t kSpan = uint64_t(1) << 31;
    const uint64_t width = (uint64_t)((int64_t)max_x - min_x), height = (uint64_t)((int64_t)max_y - min_y);
    const Box2i bounds{{min_x * q, min_y * q}, {max_x * q, max_y * q}};
    const auto drop = [&] {
        packed.drop_steps(n);
        return false;
    };
    // Twice the area is exact when 2 (n - 1) width height, which bounds it, stays below 2^63; the
    // steps are whole in 32 bits.
    if (doubled == 0 || (unsigned __int128)width * (uint64_t)q >= kSpan ||
        (unsigned __int128)height * (uint64_t)q >= kSpan ||
        (unsigned __int128)(2 * (n - 1)) * width * height >= ((unsigned __int128)1 << 63))
        return drop();
    // Repeated points go as add_single_polygon takes them away: a vertex equal to the one before
    // it is a zero step, and a last vertex equal to the first (once those are gone) goes with the
    // step to it. `last` is the last vertex kept.
    size_t kept = n;
    Vector2i last = vertex(n - 1);
    if (pass.repeated) {
        size_t k = 0;
        for (size_t i = 0; i + 1 < n; ++i) {
            steps[k] = steps[i];
            k += steps[i] != 0;
        }
        kept = k + 1;
        if (std::memcmp(xy, xy + 8 * (n - 1), 8) == 0) {
            --kept;
            size_t i = n - 1;
            while (i > 0 && std::memcmp(xy + 8 * i, xy, 8) == 0) --i;
            last = vertex(i);
        }
    }
    // What add_single_polygon would make of it is then this very polygon: at least three vertices,
    // no axis-parallel box (which may be a rectangle), of nonzero area (so not without area; the
    // repeats add none), no circle, every range check passed; oriented counter-clockwise.
    if (kept < 3 || (kept == 4 && steps_make_box(steps))) return drop();
    const Vector2i first = vertex(0);
    out[0] = first.x();
    out[1] = first.y();
    // (Twice the area in internal units: the steps are the file's times q, and the area exact.)
    const CircleSettings settings = CircleSettings::current();
    if (may_recognise_circle(kept, bounds, (long double)(int64_t)doubled * ((long double)q * (long double)q), settings,
                             circle_screens)) {
        // The box leaves a circle open: the vertices stay as the file has them, without repeats,
        // and are recognised with this load's grid and tolerance when the structures are first
        // read, becoming the circle add_scaled_polygon would make of them or else this polygon: the
        // candidate add_scaled_polygon packs of them (its spans below 2^31 too).
        packed.end_circle_candidate(n, kept, (int64_t)doubled < 0, settings);
        return true;
    }
    if ((int64_t)doubled < 0) {
        // Reversed: from the last vertex, each step the one before taken back.
        out[0] = last.x();
        out[1] = last.y();
        gds_reverse_steps(steps, kept - 1);
    }
    packed.end_steps(n, kept);
    return true;
}

bool CompactRindleBuilder::add_single_polygon(uint64_t cell, bool is_box, const Layer& layer,
                                              std::vector<Vector2i>& points,
                                              const std::shared_ptr<Properties>& properties) {
    if (!in_layer_filter(layer)) return true;
    // Scaled and snapped in one pass, which also drops a point equal to the one kept before it
    // (outlines other than boxes; the last against the first after the pass), as
    // remove_repeated_points does on the scaled points. A value on the fast path is v × q exactly,
    // a multiple of the grid when q is; only the others are tested.
    const auto scale = [&](int64_t value, int64_t& scaled) {
        if (value >= fast_low && value <= fast_high) {
            scaled = value * fast_factor;
            if (fast_on_grid) return true;
        } else if (!scale_coordinate_slowly(value, scaled, "GDSII area coordinate")) {
            return false;
        }
        if (grid > 1 && scaled % grid != 0 && !snap_half_up_checked(scaled, grid, scaled)) {
            errors->set_error("layout area snapping exceeds the coordinate range");
            return false;
        }
        return true;
    };
    // In locals: the stores to the points could otherwise alias the builder's fields.
    const bool drop_repeats = !is_box;
    const int64_t low = fast_low, high = fast_high, factor = fast_factor;
    Vector2i* const data = points.data();
    const size_t n = points.size();
    size_t k = 0, kept = 0;
    // On the way, the survey of the kept points: their box, and twice their signed area as the sum
    // of the cross products of neighbours' offsets from the first point (a repeated point adds
    // nothing, nor does a last point equal to the first), in wrapping offsets that are exact when
    // the box spans less than 2^40 units (then no product or sum leaves 128 bits).
    long long min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    uint64_t first_x = 0, first_y = 0;
    int64_t last_x = 0, last_y = 0;
    __int128 doubled = 0;
    const auto keep = [&](const Vector2i& scaled) {
        if (drop_repeats && kept != 0 && scaled == data[kept - 1]) return;
        data[kept++] = scaled;
        if (kept == 1) {
            min_x = max_x = scaled.x();
            min_y = max_y = scaled.y();
            first_x = (uint64_t)scaled.x();
            first_y = (uint64_t)scaled.y();
            return;
        }
        min_x = std::min(min_x, scaled.x());
        max_x = std::max(max_x, scaled.x());
        min_y = std::min(min_y, scaled.y());
        max_y = std::max(max_y, scaled.y());
        const auto x = (int64_t)((uint64_t)scaled.x() - first_x), y = (int64_t)((uint64_t)scaled.y() - first_y);
        doubled += (__int128)last_x * y - (__int128)last_y * x;
        last_x = x;
        last_y = y;
    };
    // The points on the fast path in a tight loop, up to the first that leaves it.
    if (fast_on_grid)
        for (; k < n; ++k) {
            const int64_t x = data[k].x(), y = data[k].y();
            if (x < low || x > high || y < low || y > high) break;
            keep(Vector2i{x * factor, y * factor});
        }
    for (; k < n; ++k) {
        int64_t x, y;
        if (!scale(data[k].x(), x) || !scale(data[k].y(), y)) return false;
        keep(Vector2i{x, y});
    }
    points.resize(kept);
    if (!is_box && points.size() >= 2 && points.back() == points.front()) points.pop_back();
    OutlineSurvey survey;
    constexpr uint64_t kSurveyed = uint64_t(1) << 40;
    const bool surveyed = points.size() >= 3 && (uint64_t)max_x - (uint64_t)min_x < kSurveyed &&
                          (uint64_t)max_y - (uint64_t)min_y < kSurveyed && points.size() < (size_t(1) << 45);
    if (surveyed) {
        survey.doubled_area = doubled;
        survey.bounds = Box2i{{min_x, min_y}, {max_x, max_y}};
    }
    return add_scaled_polygon(cell, is_box, layer, points, properties, surveyed ? &survey : nullptr);
}

bool CompactRindleBuilder::add_scaled_polygon(uint64_t cell, bool is_box, const Layer& layer,
                                              std::vector<Vector2i>& points,
                                              const std::shared_ptr<Properties>& properties,
                                              const OutlineSurvey* survey) {
    ShapePrototype shape;
    shape.layer = layer;
    shape.properties = properties;
    shape.explicit_rectangle = is_box;
    Vector2i origin{0, 0};
    // An outline without area (fewer than three vertices once those in line with their neighbours
    // are taken away) leaves nothing to draw or write, a rectangle record of zero width included.
    if (points.size() < 3 || outline_without_area(points, survey)) {
        add_unique_warning(warnings, kWithoutAreaWarning);
        return true;
    }
    // Outside compact mode, a surveyed outline without properties that may be a circle waits as a
    // candidate where that changes nothing (see pack_circle_candidate): recognised with this
    // load's grid and tolerance when the structures are first read, as the fast path's are.
    if (!is_box && !compact && !properties && survey &&
        pack_circle_candidate(points, layer, packed_structures(cell), *survey, CircleSettings::current()))
        return true;
    RecognisedCircle circle;
    const CircleSettings settings = CircleSettings::current();
    const bool recognised =
        !is_box && (survey ? recognise_surveyed_circle(points, *survey, settings, circle_screens, outline_share, circle)
                           : recognise_circle(points, settings, circle, nullptr, &outline_share));
    if (recognised) {
        origin = circle.center;
        circle_shape(std::move(circle), shape);
    }
    bool reversed = false;
    if (compact && !shape.circle) shape.vertices = std::move(ring_scratch);
    if (compact && (shape.circle ||
                    canonical_ring(points, shape.vertices, origin, reversed, survey ? &survey->bounds : nullptr))) {
        if (!shape.circle && !is_box && survey) {
            // The ring's survey: the same area, negated when taken the other way round, and the
            // box relative to the origin (whose offsets, those of vertices, fit).
            const Box2i& box = survey->bounds;
            OutlineSurvey ring;
            ring.doubled_area = reversed ? -survey->doubled_area : survey->doubled_area;
            ring.bounds = Box2i{{box.min.x() - origin.x(), box.min.y() - origin.y()},
                                {box.max.x() - origin.x(), box.max.y() - origin.y()}};
            return add_compact_shape(cell, std::move(shape), origin, &ring);
        }
        return add_compact_shape(cell, std::move(shape), origin);
    }
    // Compact mode keeps an outline whose offsets from its corner leave int64 as it is.
    // Scaled and snapped above, an outline other than a box is on the grid without repeats.
    if (!shape.circle)
        return pack_outline(points, layer, properties, packed_structures(cell), *errors,
                            survey && !is_box ? survey : nullptr);
    return add_materialized(cell, std::move(shape), origin);
}

bool CompactRindleBuilder::add_materialized(uint64_t cell, ShapePrototype&& shape, const Vector2i& origin) {
    const Layer layer = shape.layer;
    std::shared_ptr<Structure> structure;
    if (!materialize_shape(std::move(shape), origin.x(), origin.y(), structure, false, *errors)) return false;
    append_structure(cell, layer, std::move(structure));
    return true;
}

// ---- Circles ----

bool CompactRindleBuilder::add_circle(uint64_t cell, Layer layer, int64_t center_x, int64_t center_y, int64_t radius,
                                      const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                                      uint64_t) {
    if (properties) element_properties_received = true;
    const uint64_t copy_bytes = copy_estimate(circle_copy_bytes(), properties.get());
    if (repetition.kind == LayoutRepetition::Single)
        return take_expansion(1, copy_bytes) &&
               add_single_circle(cell, layer, center_x, center_y, radius, std::move(properties));
    if (copy_count(repetition) > kMaxExpandedPoints) {
        errors->set_error("layout repetition count exceeds the configured bound");
        return false;
    }
    if (repetition.kind == LayoutRepetition::Explicit && repetition.offsets.empty()) {
        errors->set_error(kNoOriginError);
        return false;
    }
    if (!take_expansion(copy_count(repetition), copy_bytes)) return false;
    const auto copy = [&](const Vector2i& offset) {
        int64_t x, y;
        return narrow_coordinate((__int128)center_x + offset.x(), x, "layout repeated x coordinate") &&
               narrow_coordinate((__int128)center_y + offset.y(), y, "layout repeated y coordinate") &&
               add_single_circle(cell, layer, x, y, radius, properties);
    };
    return each_repetition_offset(repetition, *errors, copy);
}

bool CompactRindleBuilder::add_single_circle(uint64_t cell, const Layer& layer, int64_t center_x, int64_t center_y,
                                             int64_t radius, std::shared_ptr<Properties> properties) {
    if (!in_layer_filter(layer)) return true;
    int64_t x, y, r;
    if (!scale_coordinate(center_x, x, "OASIS circle center") || !scale_coordinate(center_y, y, "OASIS circle center"))
        return false;
    if (radius < 0) {
        errors->set_error("OASIS circle radius exceeds the supported range");
        return false;
    }
    if (!scale_coordinate(radius, r, "OASIS circle radius") || !check_circle_bounds(x, y, r, *errors)) return false;
    // A circle of radius 0 on the grid has no area: left out as the other outlines without area,
    // which the writers would leave out as well, and reported as what it was.
    if (r == 0) {
        add_unique_warning(warnings, kZeroRadiusCircleWarning);
        return true;
    }
    ShapePrototype shape;
    shape.circle = true;
    shape.layer = layer;
    shape.vertices = {Vector2i{r, 0}};
    shape.properties = std::move(properties);
    if (compact) return add_compact_shape(cell, std::move(shape), Vector2i{x, y});
    std::shared_ptr<Structure> structure;
    if (!materialize_shape(shape, x, y, structure, false, *errors)) return false;
    append_structure(cell, layer, std::move(structure));
    return true;
}

// ---- Paths ----

bool CompactRindleBuilder::add_path(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, int64_t width,
                                    bool width_scales, int32_t path_type, int64_t begin_extension,
                                    int64_t end_extension, const LayoutRepetition& repetition,
                                    std::shared_ptr<Properties> properties, uint64_t) {
    if (properties) element_properties_received = true;
    if (repetition.kind == LayoutRepetition::Single)
        return take_expansion(1, path_copy_bytes(points.size())) &&
               add_single_path(cell, layer, points, width, width_scales, path_type, begin_extension, end_extension,
                               properties);
    return for_each_copy(repetition, points.size(), path_copy_bytes(points.size()), [&](const Vector2i& offset) {
        std::vector<Vector2i> moved;
        return translate_points_checked(points, offset, moved) &&
               add_single_path(cell, layer, moved, width, width_scales, path_type, begin_extension, end_extension,
                               properties);
    });
}

bool CompactRindleBuilder::add_single_path(uint64_t cell, const Layer& layer, const std::vector<Vector2i>& points,
                                           int64_t width, bool width_scales, int32_t path_type, int64_t begin_extension,
                                           int64_t end_extension, const std::shared_ptr<Properties>& properties) {
    if (!in_layer_filter(layer)) return true;
    if (points.empty()) {
        errors->set_error("layout path without vertices");
        return false;
    }
    int64_t w;
    if (!scale_coordinate(width, w, "GDSII path width")) return false;
    std::vector<Vector2i> vertices(points.size());
    for (size_t k = 0; k < points.size(); ++k) {
        int64_t x, y;
        if (!scale_coordinate(points[k].x(), x, "GDSII path coordinate") ||
            !scale_coordinate(points[k].y(), y, "GDSII path coordinate"))
            return false;
        vertices[k] = {x, y};
    }
    Vector2d caps{0.0, 0.0};
    bool round = false;
    int64_t begin = 0, end = 0;
    if (path_type == 4) {
        if (!scale_coordinate(begin_extension, begin, "GDSII path begin extension") ||
            !scale_coordinate(end_extension, end, "GDSII path end extension"))
            return false;
        if (w != 0) caps = {double(begin) / double(w), double(end) / double(w)};
    } else if (path_type == 2) {
        caps = {0.5, 0.5};
    } else if (path_type == 1) {
        round = true;
    }
    // The outline must stay in range: the span of the vertices, and the vertices pushed out by the
    // width (plus the longer extension).
    __int128 reach = w < 0 ? -(__int128)w : (__int128)w;
    if (path_type == 4) reach += std::max(begin, end);
    const Box2i box = Box2i::bounding(vertices);
    for (int axis = 0; axis < 2; ++axis) {
        const __int128 lo = box.min[axis], hi = box.max[axis];
        if (hi - lo > std::numeric_limits<int64_t>::max() || lo - reach < std::numeric_limits<int64_t>::min() ||
            hi + reach > std::numeric_limits<int64_t>::max()) {
            errors->set_error("GDSII path geometry exceeds the coordinate range");
            return false;
        }
    }
    const int64_t width_step = std::max<int64_t>(grid, 1);
    const int64_t half_step = grid / 2 >= 2 ? grid / 2 : 1;
    // A value scaled on the fast path is a whole multiple of the fast factor: where the factor lies
    // on the grid (or on half of it), so does the value, without a division to test it.
    const auto scaled_fast = [this](int64_t value) { return value >= fast_low && value <= fast_high; };
    const bool factor_on_half_steps = fast_factor != 0 && fast_factor % half_step == 0;
    const auto on_half_steps = [&](int64_t value, int64_t scaled) {
        return (factor_on_half_steps && scaled_fast(value)) || scaled % half_step == 0;
    };
    const bool width_on_grid = (fast_on_grid && scaled_fast(width)) || w % width_step == 0;
    if (!width_on_grid ||
        (path_type == 4 && (!on_half_steps(begin_extension, begin) || !on_half_steps(end_extension, end)))) {
        errors->set_error("GDSII path width or extension is not representable on the configured Path grid");
        return false;
    }
    for (size_t k = 0; k < vertices.size(); ++k)
        if (!on_half_steps(points[k].x(), vertices[k].x()) || !on_half_steps(points[k].y(), vertices[k].y())) {
            errors->set_error("GDSII path coordinate is not representable on the configured Path grid");
            return false;
        }
    // The section keeps the vertices' storage.
    auto path = Path::polyline(std::move(vertices), w, caps, round, width_scales, 1.0, 0, 10000);
    path->properties = properties;
    append_structure(cell, layer, std::move(path));
    return true;
}

// ---- Labels ----

// The positions of a repeated label's copies (out of line: nearly every label is single).
bool CompactRindleBuilder::label_copies(const std::vector<Vector2i>& points, size_t text_size,
                                        const LayoutRepetition& repetition, std::vector<Vector2i>& copies) {
    const uint64_t copy_bytes = label_copy_bytes(points.size(), text_size);
    return for_each_copy(repetition, points.size(), copy_bytes, [&](const Vector2i& offset) {
        std::vector<Vector2i> moved;
        if (!translate_points_checked(points, offset, moved)) return false;
        copies.insert(copies.end(), moved.begin(), moved.end());
        return true;
    });
}

bool CompactRindleBuilder::add_label(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, std::string text,
                                     int32_t anchor, double rotation, double magnification, bool x_reflection,
                                     const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                                     uint64_t) {
    if (properties) element_properties_received = true;
    if (!in_layer_filter(layer)) return true;
    // A single label's positions are the reader's, whose storage it keeps for the next element.
    std::vector<Vector2i> copies;
    const std::vector<Vector2i>& positions = repetition.kind == LayoutRepetition::Single ? points : copies;
    if (repetition.kind == LayoutRepetition::Single) {
        if (!take_expansion(1, label_copy_bytes(points.size(), text.size()))) return false;
    } else if (!label_copies(points, text.size(), repetition, copies)) {
        return false;
    }
    if (positions.empty()) return true;
    auto& labels = cells[cell].component->labels[layer];
    if (labels.capacity() == 0) labels.reserve(kFirstLabels);
    for (size_t k = 0; k < positions.size(); ++k) {
        const Vector2i& p = positions[k];
        int64_t x, y;
        if (!scale_coordinate(p.x(), x, "GDSII label coordinate") ||
            !scale_coordinate(p.y(), y, "GDSII label coordinate"))
            return false;
        // The last label takes the text, the others a copy.
        auto label = std::make_shared<Label>(k + 1 == positions.size() ? std::move(text) : text, Vector2i{x, y},
                                             static_cast<LabelAnchor>(anchor), rotation, magnification, x_reflection);
        label->properties = properties;
        labels.push_back(std::move(label));
    }
    return true;
}

}  // namespace rindle::layout
