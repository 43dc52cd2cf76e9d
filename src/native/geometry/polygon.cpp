/*
 * Snaps, measures, validates and writes polygons made of an outer ring and hole rings.
 * Constructors given rings, transform and translate end in normalize(), which drops the caches and
 * snaps the points to the configured grid. Area, perimeter and boxes are computed on demand and
 * kept, with a zero or empty value meaning "not known yet". The rings can be written from outside,
 * so code that changes them directly has to call clear_caches() itself. Ring areas take a fast
 * 128-bit pass first and fall back to wider arithmetic for rings it refuses.
 */
#include "geometry/polygon.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/config.h"
#include "core/load_path.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"
#include "geometry/grid.h"
#include "geometry/grid_multiples.h"
#include "geometry/polygon_boolean.h"
#include "geometry/svg.h"

namespace rindle {

namespace {

// Exact cross product a.x * b.y - a.y * b.x of two int64 difference vectors.
bool fits_int64(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// a × d − b × c for differences of coordinates; differences of points far apart can leave
// the 64-bit range, and those terms are computed in 256 bits (saturating at 128).
ExactArea exact_cross(__int128 ax, __int128 ay, __int128 bx, __int128 by) {
    // All four differences must fit before the casts below, which would cut off the high bits of a
    // difference such as 2^63.
    if (fits_int64(ax) && fits_int64(ay) && fits_int64(bx) && fits_int64(by)) {
        ExactArea r = ExactArea::from_product((int64_t)ax, (int64_t)by);
        r += -ExactArea::from_product((int64_t)ay, (int64_t)bx);
        return r;
    }
    using boost::multiprecision::int256_t;
    // Each product of two such differences is below 2^128 in magnitude, so their difference stays
    // far inside 256 bits.
    int256_t value = int256_t(ax) * int256_t(by) - int256_t(ay) * int256_t(bx);
    ExactArea r;
    r.negative = value < 0;
    int256_t magnitude = abs(value);
    static const int256_t kMax = int256_t(~uint128(0));
    r.magnitude = magnitude > kMax ? ~uint128(0) : static_cast<uint128>(magnitude);
    if (r.magnitude == 0) r.negative = false;
    return r;
}

// Whether snap_ring_dropping_repeats would leave the ring as it is. A coordinate that is
// a multiple of the grid stays where it is; one that is not moves, unless it is held at the end of
// the range, which only the snapping itself tells.
bool ring_normal(const Ring& ring, const GridMultiples& multiples, long long grid) {
    const size_t n = ring.size();
    // The closing pair is compared only from two points up, since a lone point would equal itself.
    bool off = false, repeated = n >= 2 && ring.back() == ring.front();
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& p = ring[i];
        off |= !multiples.contains(p[0]) || !multiples.contains(p[1]);
        if (i > 0) repeated |= p == ring[i - 1];
    }
    // Equal neighbours stay equal whatever the grid, so snapping would drop one of them and no
    // coordinate needs looking at.
    if (repeated) return false;
    if (!off) return true;
    const int64_t half = grid / 2;
    const double inverse = 1.0 / (double)grid;
    // Once no coordinate moves, the neighbours found distinct above remain distinct, so repeats
    // need no second check.
    for (const Vector2i& p : ring)
        if (snap_coordinate(p[0], grid, half, inverse) != p[0] || snap_coordinate(p[1], grid, half, inverse) != p[1])
            return false;
    return true;
}

void write_fixed_point(std::ostream& out, const Vector2i& p) {
    out << double(p[0]) * kMicronsPerUnit << ',' << double(p[1]) * kMicronsPerUnit;
}

// Writes one closed subpath. The leading space of later rings separates them from the "z" before,
// and an empty ring writes nothing.
void write_svg_ring(std::ostream& out, const Ring& ring, bool first_ring) {
    if (ring.empty()) return;
    out << (first_ring ? "M " : " M ");
    write_fixed_point(out, ring[0]);
    for (size_t i = 1; i < ring.size(); ++i) {
        out << ' ';
        write_fixed_point(out, ring[i]);
    }
    out << " z";
}

// The doubled signed area of a ring of fewer than 2^45 points spanning less than 2^40 units in x
// and in y, in one pass: the sum of (x_i - x_0) (y_{i+1} - y_{i-1}) over the ring (the shoelace
// sum, exact in integers), each product below 2^80 and the sum inside 128 bits. Differences are
// taken in wrapping unsigned arithmetic, so that a wider ring overflows nothing on its way to
// being refused. With kNoteRepeats the same pass tells whether two neighbours (the last point
// and the first included) are equal.
template <bool kNoteRepeats>
bool plain_ring_area(const Ring& ring, __int128& total, bool& repeated, Box2i* bounds = nullptr) {
    const size_t n = ring.size();  // at least 3
    // Fewer than 2^45 products below 2^80 sum to less than 2^125, which leaves room in the signed
    // 128-bit total.
    if (n >= (size_t(1) << 45)) return false;
    const long long x0 = ring[0][0];
    auto term = [x0](const Vector2i& p, const Vector2i& before, const Vector2i& after) {
        const int64_t x = int64_t(uint64_t(p[0]) - uint64_t(x0));
        const int64_t dy = int64_t(uint64_t(after[1]) - uint64_t(before[1]));
        return __int128(x) * dy;
    };
    auto equal = [](const Vector2i& a, const Vector2i& b) {
        return ((uint64_t(a[0]) ^ uint64_t(b[0])) | (uint64_t(a[1]) ^ uint64_t(b[1]))) == 0;
    };
    long long min_x = x0, max_x = x0, min_y = ring[0][1], max_y = min_y;
    auto extend = [&](const Vector2i& p) {
        min_x = std::min(min_x, p[0]);
        max_x = std::max(max_x, p[0]);
        min_y = std::min(min_y, p[1]);
        max_y = std::max(max_y, p[1]);
    };
    // The first point's term is zero.
    __int128 sum = term(ring[n - 1], ring[n - 2], ring[0]);
    extend(ring[n - 1]);
    bool same = false;
    // The loop below compares each point up to the last but one with its predecessor; the two
    // pairs that involve the last point are taken here.
    if constexpr (kNoteRepeats) same = equal(ring[n - 1], ring[0]) || equal(ring[n - 1], ring[n - 2]);
    // The last point's term is already in the sum, so neighbours here need no wrapping. For the
    // square (0,0), (10,0), (10,10), (0,10) the second and third points give 10 * 10 each and the
    // others 0: a total of 200, twice the area.
    for (size_t i = 1; i + 1 < n; ++i) {
        const Vector2i& p = ring[i];
        extend(p);
        sum += term(p, ring[i - 1], ring[i + 1]);
        if constexpr (kNoteRepeats) same |= equal(p, ring[i - 1]);
    }
    constexpr uint64_t kLimit = uint64_t(1) << 40;
    // The unsigned subtraction gives the true span even where it exceeds the signed range. A
    // refusal leaves the outputs untouched, so callers must not read them then.
    if (!(uint64_t(max_x) - uint64_t(min_x) < kLimit && uint64_t(max_y) - uint64_t(min_y) < kLimit)) return false;
    total = sum;
    repeated = same;
    if (bounds) *bounds = Box2i{{min_x, min_y}, {max_x, max_y}};
    return true;
}

// Half a doubled signed area, the magnitude truncated toward zero.
ExactArea area_of_doubled(__int128 total) {
    ExactArea area;
    area.negative = total < 0;
    // The magnitude is shifted, not the signed value: -3 becomes -1, where a signed shift would
    // give -2.
    area.magnitude = static_cast<uint128>(total < 0 ? -total : total) >> 1;
    // A doubled area of -1 halves to 0, and zero is kept without a sign.
    if (area.magnitude == 0) area.negative = false;
    return area;
}

}  // namespace

void snap_ring_dropping_repeats(Ring& ring, long long grid) {
    const int64_t half = grid / 2;
    const double inverse = 1.0 / (double)grid;
    const size_t n = ring.size();
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        // Repeats are judged after snapping, so distinct points that land on the same grid point
        // merge. A narrow ring can end with fewer than three points.
        const Vector2i p{snap_coordinate(ring[i][0], grid, half, inverse),
                         snap_coordinate(ring[i][1], grid, half, inverse)};
        // (kept <= i: the point is read before its place, or one before it, is written.)
        if (kept == 0 || p != ring[kept - 1]) ring[kept++] = p;
    }
    ring.resize(kept);
    // One removal is enough: the kept neighbours differ, so the new last point differs from the
    // one removed and hence from the first.
    if (kept >= 2 && ring.back() == ring.front()) ring.pop_back();
}

ExactArea ring_signed_area(const Ring& ring) {
    ExactArea sum;
    if (ring.size() < 3) return sum;
    const Vector2i& p0 = ring[0];
    bool unused = false;
    if (__int128 total = 0; plain_ring_area<false>(ring, total, unused)) return area_of_doubled(total);
    for (size_t i = 1; i + 1 < ring.size(); ++i) {
        // The doubled area of the triangle from the first point to this edge. Subtracting in 128
        // bits keeps differences that would overflow int64_t.
        sum += exact_cross((__int128)ring[i][0] - p0[0], (__int128)ring[i][1] - p0[1], (__int128)ring[i + 1][0] - p0[0],
                           (__int128)ring[i + 1][1] - p0[1]);
    }
    // The halving waits for the full sum, because halving each triangle would lose odd units: two
    // triangles of doubled area 1 make 1 together, but 0 if halved apart.
    sum.magnitude >>= 1;  // halving the magnitude truncates toward zero
    if (sum.magnitude == 0) sum.negative = false;
    return sum;
}

bool ring_doubled_area(const Ring& ring, __int128& doubled, Box2i& bounds) {
    bool unused = false;
    // The size test has to come first, as the pass reads the last two points without checking.
    return ring.size() >= 3 && plain_ring_area<false>(ring, doubled, unused, &bounds);
}

ExactArea area_from_doubled(__int128 doubled) { return area_of_doubled(doubled); }

ExactArea ring_signed_area_noting_repeats(const Ring& ring, bool& repeated) {
    if (ring.size() >= 3) {
        if (__int128 total = 0; plain_ring_area<true>(ring, total, repeated)) return area_of_doubled(total);
    }
    // The pass sets the flag only when it succeeds, so short and wide rings have their neighbours
    // compared here.
    repeated =
        std::adjacent_find(ring.begin(), ring.end()) != ring.end() || (ring.size() >= 2 && ring.front() == ring.back());
    return ring_signed_area(ring);
}

// Compacts the ring in place without snapping and returns how many points went, the closing repeat
// included: A A B A becomes A B and gives 2.
size_t remove_repeated_points(Ring& ring) {
    if (ring.size() < 2) return 0;
    const size_t before = ring.size();
    size_t kept = 1;
    for (size_t i = 1; i < ring.size(); ++i) {
        if (ring[i] != ring[kept - 1]) ring[kept++] = ring[i];
    }
    ring.resize(kept);
    if (ring.size() >= 2 && ring.back() == ring.front()) ring.pop_back();
    return before - ring.size();
}

bool polygons_equal(const Polygon& a, const Polygon& b) {
    if (&a == &b) return true;
    // Rings are compared point by point from their first points, so the same outline started at
    // another vertex counts as different. Properties are not compared.
    return a.vertices == b.vertices && a.holes == b.holes;
}

void write_point_vector(std::ostream& out, const Ring& ring) {
    out << '[';
    for (size_t i = 0; i < ring.size(); ++i) {
        if (i > 0) out << ", ";
        out << '(' << double(ring[i][0]) * kMicronsPerUnit << ", " << double(ring[i][1]) * kMicronsPerUnit << ')';
    }
    out << ']';
}

RINDLE_LOAD_PATH Polygon::Polygon() : Structure(ObjectKind::Polygon, StructureType::Polygon) {}

Polygon::Polygon(Ring&& outer) : Structure(ObjectKind::Polygon, StructureType::Polygon), vertices(std::move(outer)) {
    normalize();
}

Polygon::Polygon(const Ring& outer) : Structure(ObjectKind::Polygon, StructureType::Polygon), vertices(outer) {
    normalize();
}

Polygon::Polygon(Ring&& outer, std::vector<Ring>&& hole_rings)
    : Structure(ObjectKind::Polygon, StructureType::Polygon), vertices(std::move(outer)), holes(std::move(hole_rings)) {
    normalize();
}

Polygon::Polygon(const Polygon& other) = default;

// The rings are moved in without snapping, so the candidate must already be normal. Its own caches
// stay behind and no longer describe it.
void Polygon::take_rings(Polygon& candidate) {
    vertices = std::move(candidate.vertices);
    holes = std::move(candidate.holes);
    clear_caches();
}

void Polygon::clear_caches() {
    area_cache_ = ExactArea();
    perimeter_cache_ = 0;
    bounds_cache_ = kZeroBox;
    hole_boxes_cache_.clear();
}

// The grid is read at each call, so a polygon made under another grid moves onto the current one
// here. Orientation is left alone, and a hole that shrinks to a point or two stays in the list.
void Polygon::normalize() {
    clear_caches();
    const long long grid = config.grid;
    snap_ring_dropping_repeats(vertices, grid);
    for (auto& hole : holes) snap_ring_dropping_repeats(hole, grid);
}

bool ring_is_normal(const Ring& ring) {
    const long long grid = config.grid;
    return ring_normal(ring, GridMultiples(grid), grid);
}

bool Polygon::is_normal() const {
    const long long grid = config.grid;
    const GridMultiples multiples(grid);
    if (!ring_normal(vertices, multiples, grid)) return false;
    for (const Ring& hole : holes)
        if (!ring_normal(hole, multiples, grid)) return false;
    return true;
}

bool Polygon::validate() { return validate_with_area(ring_signed_area(vertices)); }

// The given area is cached unchecked when there are no holes, so it must belong to the vertices as
// they are now.
bool Polygon::validate_with_area(ExactArea outer_area) {
    if (outer_area.is_zero()) return false;
    // Reversing the points flips only the sign of the area, so the magnitude is still good for the
    // cache.
    if (outer_area.negative) {
        std::reverse(vertices.begin(), vertices.end());
        outer_area.negative = false;
        clear_caches();
    }
    if (holes.empty()) {
        area_cache_ = outer_area;
        return true;
    }
    clear_caches();
    std::vector<Polygon> hole_polygons;
    hole_polygons.reserve(holes.size());
    for (auto& hole : holes) {
        // Each hole becomes a polygon of its own, which snaps it; validating it then orients it
        // counter-clockwise as a solid to subtract, or refuses it for zero area.
        hole_polygons.emplace_back(std::move(hole));
        if (!hole_polygons.back().validate()) {
            // The holes handled so far have been moved out, so a refused polygon keeps its outer
            // ring and no holes.
            holes.clear();
            return false;
        }
    }
    holes.clear();
    std::vector<Polygon> exterior;
    // The exterior is a copy, so the vertices survive if the difference is refused below.
    exterior.emplace_back(Ring(vertices));
    std::vector<Polygon> difference = boolean_polygon_sets(exterior, hole_polygons, kBooleanDifference);
    // No piece means the holes cover the exterior, several mean they cut it apart: a 10 by 10
    // square with a hole across its full width from y = 4 to 6 leaves two.
    if (difference.size() != 1) return false;
    vertices = std::move(difference[0].vertices);
    holes = std::move(difference[0].holes);
    clear_caches();
    return true;
}

ExactArea Polygon::area(ErrorHandler&) {
    // A polygon of zero area looks uncached and is summed again at each call, with the same
    // result.
    if (!area_cache_.is_zero()) return area_cache_;
    ExactArea total = ring_signed_area(vertices);
    // Holes are added, not subtracted, which relies on them running clockwise: a 10 by 10 square
    // with a 2 by 2 hole gives 100 + (-4) = 96.
    for (const auto& hole : holes) total += ring_signed_area(hole);
    area_cache_ = total;
    return total;
}

int64_t Polygon::perimeter(ErrorHandler&) {
    if (perimeter_cache_ != 0) return perimeter_cache_;
    double sum = 0.0;
    auto add_ring = [&sum](const Ring& ring) {
        if (ring.empty()) return;
        // Starting from the last point brings in the closing edge: (0,0), (3,0), (0,4) adds 4, 3
        // and 5, giving 12.
        const Vector2i* previous = &ring.back();
        for (const auto& p : ring) {
            const double dx = double(p[0] - (*previous)[0]);
            const double dy = double(p[1] - (*previous)[1]);
            sum += std::sqrt(dx * dx + dy * dy);
            previous = &p;
        }
    };
    add_ring(vertices);
    for (const auto& hole : holes) add_ring(hole);
    // Adding a half before the cast rounds the total once, to the nearest unit, rather than edge
    // by edge.
    perimeter_cache_ = static_cast<int64_t>(sum + 0.5);
    return perimeter_cache_;
}

// The box of a ring's points; an empty ring gives the zero box.
static Box2i ring_box(const Ring& ring) {
    if (ring.empty()) return kZeroBox;
    return Box2i::bounding(ring);
}

Box2i Polygon::bounds(ErrorHandler&) {
    if (bounds_cache_ != kZeroBox) return bounds_cache_;
    // Only the outer ring counts, so a hole reaching outside it would not widen the box.
    bounds_cache_ = ring_box(vertices);
    return bounds_cache_;
}

std::vector<Box2i> Polygon::bounds_of_holes() {
    // Only the number of holes is compared, so replacing a hole by another without clear_caches()
    // would keep the old boxes.
    if (hole_boxes_cache_.size() != holes.size()) {
        hole_boxes_cache_.clear();
        hole_boxes_cache_.reserve(holes.size());
        for (const auto& hole : holes) hole_boxes_cache_.push_back(ring_box(hole));
    }
    return hole_boxes_cache_;
}

bool Polygon::is_empty(ErrorHandler& error) {
    if (vertices.empty()) return true;
    return area(error).is_zero();
}

void Polygon::transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                        ErrorHandler&) {
    // Only a reflection reverses orientation: a negative magnification is a half turn.
    const bool reverse = x_reflection;
    transform_vector2i_in_place(vertices, translation, rotation, magnification, x_reflection);
    // A mirror image turns the rings the other way; reversing the points keeps the outer ring and
    // the holes in the directions area() relies on.
    if (reverse) std::reverse(vertices.begin(), vertices.end());
    for (auto& hole : holes) {
        transform_vector2i_in_place(hole, translation, rotation, magnification, x_reflection);
        if (reverse) std::reverse(hole.begin(), hole.end());
    }
    // Rotation and scaling can leave points off the grid or on top of each other, and the cached
    // measures are stale.
    normalize();
}

void Polygon::translate(const Vector2i& vector, ErrorHandler&) {
    for (auto& p : vertices) p += vector;
    for (auto& hole : holes)
        for (auto& p : hole) p += vector;
    normalize();
}

std::shared_ptr<Structure> Polygon::copy() const {
    // The rings pass through the normalizing constructor, so the copy starts with empty caches and
    // lies on the current grid, unlike one made by the copy constructor.
    auto result = std::make_shared<Polygon>(Ring(vertices), std::vector<Ring>(holes));
    result->copy_properties(*this);
    return result;
}

Polygon Polygon::to_polygon(ErrorHandler&) {
    Polygon result{Ring(vertices), std::vector<Ring>(holes)};
    result.copy_properties(*this);
    return result;
}

bool Polygon::operator==(const Polygon& other) const { return polygons_equal(*this, other); }

bool Polygon::content_key(std::string& key, ContentKeyTable&) const {
    append_bytes<int32_t>(key, static_cast<int32_t>(structure_type));
    auto append_ring = [&key](const Ring& ring) {
        // The counts mark where rings end; without them the rings A B, C and A, B C would give the
        // same bytes.
        append_bytes<uint64_t>(key, ring.size());
        for (const auto& p : ring) {
            append_bytes<int64_t>(key, p[0]);
            append_bytes<int64_t>(key, p[1]);
        }
    };
    append_ring(vertices);
    append_bytes<uint64_t>(key, holes.size());
    for (const auto& hole : holes) append_ring(hole);
    return true;
}

std::string Polygon::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Polygon(vertices=";
        write_point_vector(out, vertices);
        out << ", holes=[";
        for (size_t i = 0; i < holes.size(); ++i) {
            if (i > 0) out << ", ";
            write_point_vector(out, holes[i]);
        }
        out << "])";
    } else {
        out << "Polygon with " << vertices.size() << " vertices and " << holes.size() << " holes";
    }
    return out.str();
}

std::string Polygon::to_svg(const std::string& class_name, bool fragment, ErrorHandler& error) {
    std::ostringstream out;
    // A default stream keeps six significant digits and would write 1234.5678 as 1234.57; fixed
    // notation keeps six decimals instead.
    out.setf(std::ios::fixed);
    out.precision(6);
    out << "<path class=\"" << class_name << "\" d=\"";
    write_svg_ring(out, vertices, true);
    // The holes share one path with the outer ring, as separate paths would be painted over it.
    // Under SVG's default nonzero fill rule they stay open only if wound against the outer ring.
    for (const auto& hole : holes) write_svg_ring(out, hole, false);
    out << "\" />";
    if (fragment) return out.str();
    return make_svg_document_for_bounds(out.str(), bounds(error));
}

}  // namespace rindle
