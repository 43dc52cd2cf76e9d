// The layout events of the viewport scene builder: exact unit conversion, snapping and cleaning
// of outlines, circle and rectangle classification, paths on the Path grid, labels, placements,
// cells made for repeated shapes and texts, late OASIS names and the cycle check.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/config.h"
#include "core/rounding.h"
#include "geometry/circle.h"
#include "geometry/grid_multiples.h"
#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"
#include "layout/import_builder.h"
#include "layout/import_shapes.h"
#include "layout/repetition_offsets.h"
#include "paths/path.h"
#include "viewport/scene_builder.h"

namespace rindle {

namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Takes 128 bits so that a caller can widen one operand, add or subtract without overflow, and
// test the result before narrowing it.
bool fits_int64(__int128 value) { return value >= kInt64Min && value <= kInt64Max; }

// The radius is widened first, so a centre near either end of int64 cannot wrap while its bounds
// are being tested.
bool circle_bounds_fit(const Vector2i& center, int64_t radius) {
    const __int128 r = radius;
    return fits_int64(center[0] - r) && fits_int64(center[0] + r) && fits_int64(center[1] - r) &&
           fits_int64(center[1] + r);
}

// An outline whose coordinates are all below 2^46 in magnitude (and of fewer than 2^32 points)
// has spans in int64 and a doubled area far below 2^128: it needs no range test. Told by its box
// (`box` of its `count` points).
bool small_outline(const Box2i& box, size_t count) {
    // Coordinates within 2^46 give products of at most 2^92, so a cross term x0*y1 - x1*y0 is at
    // most 2^93 in magnitude and fewer than 2^32 of them sum to less than 2^125. The points
    // themselves are not looked at, so a box that is not theirs would make the answer meaningless.
    constexpr int64_t kSmall = int64_t(1) << 46;
    return count < (uint64_t(1) << 32) && box.min[0] >= -kSmall && box.max[0] < kSmall && box.min[1] >= -kSmall &&
           box.max[1] < kSmall;
}

constexpr const char* kPathRangeError = "GDSII path geometry exceeds the coordinate range";

// One operand is widened before the multiplication, so two counts near 2^32 give their true
// product instead of wrapping at 32 bits.
uint64_t copy_count(const layout::LayoutRepetition& repetition) {
    if (repetition.kind == layout::LayoutRepetition::Explicit) return repetition.offsets.size();
    return uint64_t(repetition.columns) * repetition.rows;
}

// Consecutive distinct points, counting a last point equal to the first as a repeat.
size_t distinct_points(const std::vector<Vector2i>& points) {
    // For A A B C A the loop counts A, B, C and the second A, which makes 4; the closing A is then
    // taken off, leaving 3. Equal points that are not neighbours still count separately, so A B A
    // C gives 4.
    size_t count = 0;
    for (size_t i = 0; i < points.size(); ++i)
        if (i == 0 || points[i] != points[i - 1]) ++count;
    // The test for more than one keeps a list of a single repeated point at 1: there the last
    // point equals the first without being a second run. It also keeps back() and front() off an
    // empty list.
    if (count > 1 && points.back() == points.front()) --count;
    return count;
}

// Kinds other than circle and path, rectangles among them, share the polygon wording.
const char* too_few_vertices_warning(uint32_t kind) {
    switch (kind) {
        case kViewportCircle: return "layout circle with fewer than three vertices was skipped";
        case kViewportPath: return "layout path with fewer than three vertices was skipped";
        default: return "layout polygon with fewer than three vertices was skipped";
    }
}

}  // namespace

ViewportSceneBuilder::ViewportSceneBuilder(std::shared_ptr<Technology> technology_, std::optional<std::string> top_cell,
                                           ErrorHandler& handler_)
    : technology(std::move(technology_)), top_cell_name(std::move(top_cell)), handler(handler_) {
    raw_name_index.max_load_factor(1.0f);
    display_name_index.max_load_factor(1.0f);
    duplicate_counters.max_load_factor(1.0f);
    names_in_use.max_load_factor(1.0f);
    layer_map.max_load_factor(1.0f);
}

ViewportSceneBuilder::~ViewportSceneBuilder() = default;

// Conversion goes through three tiers: a value within the integer factor's bound is refused here,
// a factor whose two parts fit int64 is worked in 128 bits, and the remainder goes to exact
// arithmetic. The label names the coordinate in the error text.
bool ViewportSceneBuilder::convert_beyond_bound(int64_t value, int64_t& out, const char* label) {
    if (fast.factor > 0 && value >= -fast.bound && value <= fast.bound) {
        // Scaled exactly by the integer factor, the product leaves int64 (load_layout's words).
        handler.set_error(std::string(label) + ": scaled value is outside the coordinate range");
        return false;
    }
    // A zero denominator means that begin_library found no int64 form of the factor, and this tier
    // is skipped.
    if (small_denominator > 0) {
        // |value| < 2^63 and |numerator| < 2^63: the product fits 128 bits.
        const __int128 product = (__int128)value * small_numerator;
        __int128 q = product;
        if (small_denominator != 1) {
            // The magnitude is divided unsigned, because signed division truncates toward zero and
            // would give remainders of either sign. The sign is put back afterwards.
            const unsigned __int128 magnitude = product < 0 ? (unsigned __int128)(-product) : product;
            const unsigned __int128 d = (unsigned __int128)small_denominator;
            unsigned __int128 m = magnitude / d;
            // The remainder is compared with what is missing to the next multiple. At a factor of
            // 1/2 the value 5 gives m = 2 with remainder 1, and 1 >= 2 - 1 rounds it up to 3,
            // while -5 becomes -3. At 1/3 the value 7 gives remainder 1, less than 3 - 1, and
            // stays at 2.
            if (magnitude % d >= d - magnitude % d) ++m;  // halves away from zero
            q = product < 0 ? -(__int128)m : (__int128)m;
        }
        if (fits_int64(q)) {
            out = int64_t(q);
            return true;
        }
    }
    // A quotient that does not fit int64 also ends here: out is still untouched, and the exact
    // routine is given the handler and label to report with.
    return layout::scale_to_range_exact(value, scale, kInt64Min, kInt64Max, out, handler, label);
}

// Keeps the factor in several forms: the exact ratio, a double, an integer factor and a pair of
// int64 values. The conversions below read these fields, so this has to run before the first event
// that carries a coordinate. A false return sets no error here; the caller must act on it.
bool ViewportSceneBuilder::begin_library(const layout::ExactRational& factor) {
    scale = factor;
    const long double numerator = scale.numerator.convert_to<long double>();
    const long double denominator = scale.denominator.convert_to<long double>();
    scale_value = double(numerator / denominator);
    fast = layout::integer_scale_of(scale);
    // Cleared first, so that a factor too large for the int64 pair does not leave the pair of an
    // earlier library in force.
    small_numerator = small_denominator = 0;
    // Both parts are positive when they are kept, so the sign of a product is that of the
    // coordinate alone, and the casts below lose nothing.
    if (scale.numerator > 0 && scale.denominator > 0 && scale.numerator <= kInt64Max &&
        scale.denominator <= kInt64Max) {
        small_numerator = static_cast<int64_t>(scale.numerator);
        small_denominator = static_cast<int64_t>(scale.denominator);
    }
    // The test is on the double, not the ratio: a positive ratio so small that it becomes 0 as a
    // double is refused too, as is one that becomes infinite.
    return scale_value > 0.0 && std::isfinite(scale_value);
}

// The first A keeps its name, the second becomes A_DUPLICATE_1 and the third A_DUPLICATE_2. The
// counter is kept per raw name, so a later repeat goes on from the last suffix tried. The loop
// steps over a suffixed name that is already taken, for instance by a cell that really has that
// name.
std::string ViewportSceneBuilder::unique_cell_name(const std::string& raw_name) {
    uint64_t& counter = duplicate_counters.try_emplace(raw_name, 0).first->second;
    std::string name = raw_name;
    if (counter != 0 || names_in_use.count(name)) {
        do {
            ++counter;
            name = raw_name + "_DUPLICATE_" + std::to_string(counter);
        } while (names_in_use.count(name));
    }
    names_in_use.insert(name);
    return name;
}

// The index returned is the cell's position in cells and is what later events pass as their cell.
uint64_t ViewportSceneBuilder::begin_cell(const std::string& raw_name) {
    const uint64_t index = cells.size();
    ViewportBuilderCell cell;
    cell.raw_name = raw_name;
    cell.display_name = unique_cell_name(raw_name);
    display_name_index[cell.display_name] = index;
    // try_emplace leaves an existing entry alone, so a reference by raw name reaches the first
    // cell begun under it; later duplicates are found by display name.
    raw_name_index.try_emplace(raw_name, index);
    cells.push_back(std::move(cell));
    return index;
}

// Makes a cell that has no record of its own, to hold one repeated shape or label. It is left out
// of raw_name_index, so a reference by name does not find it; the placement made for it carries
// its index instead.
uint64_t ViewportSceneBuilder::add_synthetic_cell(const std::string& prefix) {
    const uint64_t index = cells.size();
    ViewportBuilderCell cell;
    cell.raw_name = prefix + std::to_string(synthetic_counter++);
    cell.display_name = cell.raw_name;
    cell.synthetic = true;
    // Claiming the name makes a later cell of the same name take a suffix in unique_cell_name.
    names_in_use.insert(cell.display_name);
    display_name_index[cell.display_name] = index;
    cells.push_back(std::move(cell));
    return index;
}

bool ViewportSceneBuilder::known_cell(uint64_t cell) {
    if (cell < cells.size()) return true;
    handler.set_error("layout event refers to a cell that was not begun");
    return false;
}

bool ViewportSceneBuilder::check_circle_bounds(const Vector2i& center, int64_t radius) {
    if (circle_bounds_fit(center, radius)) return true;
    handler.set_error("layout circle bounds exceed the coordinate range");
    return false;
}

// Scales as convert does but leaves the shared handler untouched, so a caller can test a value and
// choose its own error. The 128-bit argument lets sums of a coordinate and an offset be passed
// without narrowing them first.
bool ViewportSceneBuilder::scaled_quietly(__int128 value, int64_t& out) const {
    if (!fits_int64(value)) return false;
    const int64_t v = int64_t(value);
    // The builtin returns true on overflow, hence the negation. Within the bound, a product that
    // leaves int64 is a refusal and is not retried in exact arithmetic.
    if (fast.factor > 0 && v >= -fast.bound && v <= fast.bound) return !__builtin_mul_overflow(v, fast.factor, &out);
    // A throwaway handler takes the error of a failed conversion.
    ErrorHandler quiet;
    return layout::scale_to_range_exact(v, scale, kInt64Min, kInt64Max, out, quiet, "");
}

// Tests a whole repetition by its extremes. Points and offsets are in file units, while reach, the
// margin around them, is already in scene units. If the extreme ends fit, the copies between them
// do as well, and no copy is visited. Otherwise refuse_copies goes copy by copy and has the last
// word, so its limits on counts apply just to repetitions that reach it.
bool ViewportSceneBuilder::copies_in_range(const layout::LayoutRepetition& repetition,
                                           const std::vector<Vector2i>& points, CopiedElement element, __int128 reach) {
    // With nothing to place, a regular repetition passes, while an explicit one goes on to be
    // refused with the proper message. Returning here also keeps columns - 1 and rows - 1 below
    // from wrapping at zero.
    if (points.empty() || copy_count(repetition) == 0)
        return repetition.kind != layout::LayoutRepetition::Explicit ||
               refuse_copies(repetition, points, element, reach);
    // The box of the copies' offsets.
    Vector2i low{kInt64Max, kInt64Max}, high{kInt64Min, kInt64Min};
    bool offsets_ok = true;
    const auto widen = [&](const Vector2i& d) {
        for (int axis = 0; axis < 2; ++axis) {
            low[axis] = std::min(low[axis], d[axis]);
            high[axis] = std::max(high[axis], d[axis]);
        }
    };
    if (repetition.kind == layout::LayoutRepetition::Explicit) {
        for (const Vector2i& d : repetition.offsets) widen(d);
    } else {
        // A regular array has its extremes at the corner copies, so an array of 1000 by 1000 needs
        // four offsets instead of a million. With a single column or row the same corner is simply
        // taken twice.
        for (uint32_t i : {0u, repetition.columns - 1})
            for (uint32_t j : {0u, repetition.rows - 1}) {
                Vector2i d;
                offsets_ok = offsets_ok && layout::regular_repetition_offset(repetition, i, j, d);
                if (offsets_ok) widen(d);
            }
    }
    const Box2i box = Box2i::bounding(points);
    const int64_t grid = config.grid;
    bool fit = offsets_ok;
    // The lowest point at the lowest offset and the highest point at the highest offset bound the
    // copies on this axis.
    for (int axis = 0; axis < 2 && fit; ++axis)
        for (__int128 end : {(__int128)box.min[axis] + low[axis], (__int128)box.max[axis] + high[axis]}) {
            int64_t scaled;
            fit = fit && scaled_quietly(end, scaled);
            // Among the elements only polygons are snapped, and a value that fits after scaling
            // can still leave int64 when it is moved to the grid.
            if (fit && element == CopiedElement::polygon && grid > 1 && scaled % grid != 0)
                fit = snap_half_up_checked(scaled, grid, scaled);
            // The reach is 128 bits wide, so these sums cannot wrap. It is a circle's radius or a
            // path's margin, and zero for polygons and labels.
            fit = fit && fits_int64(scaled - reach) && fits_int64(scaled + reach);
        }
    return fit || refuse_copies(repetition, points, element, reach);
}

// Finds the error to report for a repetition that failed the box test, in a fixed order: the
// count, a missing origin, then the copies one after another, so the first bad copy decides the
// message. It can still return true, and callers then go on.
bool ViewportSceneBuilder::refuse_copies(const layout::LayoutRepetition& repetition,
                                         const std::vector<Vector2i>& points, CopiedElement element, __int128 reach) {
    const uint64_t copies = copy_count(repetition);
    // Circles are limited by their number of copies, other elements by points times copies. That
    // product is tested by division so that it cannot overflow: under a limit of 10, three points
    // allow 10 / 3 = 3 copies, and a fourth would make 12. The test for no points comes first and
    // keeps the division from a zero divisor.
    if (element == CopiedElement::circle) {
        if (copies > layout::kMaxExpandedPoints) {
            handler.set_error("layout repetition count exceeds the configured bound");
            return false;
        }
    } else if (points.empty() ||
               (points.size() > layout::kMaxExpandedPoints ? copies != 0
                                                           : copies > layout::kMaxExpandedPoints / points.size())) {
        handler.set_error("layout expanded point count exceeds the configured bound");
        return false;
    }
    if (repetition.kind == layout::LayoutRepetition::Explicit && repetition.offsets.empty()) {
        handler.set_error("layout repetition has no origin");
        return false;
    }
    const bool circle = element == CopiedElement::circle;
    const char* label = element == CopiedElement::polygon ? "GDSII area coordinate"
                        : element == CopiedElement::path  ? "GDSII path coordinate"
                        : element == CopiedElement::label ? "GDSII label coordinate"
                                                          : "OASIS circle center";
    const int64_t grid = config.grid;
    // The translated copies of a label are all made before any is scaled.
    std::vector<Vector2i> translated;
    const bool all_translated = layout::each_repetition_offset(repetition, handler, [&](const Vector2i& offset) {
        for (const Vector2i& p : points)
            for (int axis = 0; axis < 2; ++axis) {
                // The sum is tested in 128 bits for the whole copy before anything is scaled; this
                // is what makes the plain int64 additions further down safe from overflow.
                const __int128 v = (__int128)p[axis] + offset[axis];
                if (!fits_int64(v)) {
                    handler.set_error(std::string(circle ? "layout repeated " : "layout translated ") +
                                      (axis == 0 ? "x" : "y") + " coordinate exceeds the supported coordinate range");
                    return false;
                }
            }
        if (element == CopiedElement::label) {
            for (const Vector2i& p : points) translated.push_back(Vector2i{p[0] + offset[0], p[1] + offset[1]});
            return true;
        }
        Box2i copy_box;
        for (size_t k = 0; k < points.size(); ++k) {
            Vector2i scaled;
            for (int axis = 0; axis < 2; ++axis) {
                int64_t value;
                // The copy's file coordinate is scaled as one number, not the point and offset
                // apart, so rounding happens once.
                if (!convert(points[k][axis] + offset[axis], value, label)) return false;
                if (element == CopiedElement::polygon && grid > 1 && value % grid != 0 &&
                    !snap_half_up_checked(value, grid, value)) {
                    handler.set_error("layout area snapping exceeds the coordinate range");
                    return false;
                }
                scaled[axis] = value;
            }
            // The box starts at the first point, so it does not take in the origin by accident.
            if (k == 0) copy_box = Box2i(scaled, scaled);
            copy_box.min = Vector2i{std::min(copy_box.min[0], scaled[0]), std::min(copy_box.min[1], scaled[1])};
            copy_box.max = Vector2i{std::max(copy_box.max[0], scaled[0]), std::max(copy_box.max[1], scaled[1])};
        }
        // A circle has a single point, its centre, so the minimum of the box is that centre. The
        // reach came from an int64 radius and narrows back without loss.
        if (circle) return check_circle_bounds(copy_box.min, int64_t(reach));
        // For a path the span of the copy must fit int64 as well as its ends, the same conditions
        // that add_path sets for the path itself.
        for (int axis = 0; axis < 2; ++axis)
            if (element == CopiedElement::path &&
                (!fits_int64((__int128)copy_box.max[axis] - copy_box.min[axis]) ||
                 !fits_int64(copy_box.min[axis] - reach) || !fits_int64(copy_box.max[axis] + reach))) {
                handler.set_error(kPathRangeError);
                return false;
            }
        return true;
    });
    if (!all_translated) return false;
    // This second phase has work just for labels. A label copy whose translation overflows is thus
    // reported ahead of an earlier copy that fails in scaling.
    for (const Vector2i& p : translated) {
        int64_t x, y;
        if (!convert(p[0], x, label) || !convert(p[1], y, label)) return false;
    }
    return true;  // no copy leaves the range after all
}

// Moves the value in place. A grid of 1 or less needs no snapping, and a value already on the grid
// passes without being touched, so an error arises only where the snapped value would leave int64.
bool ViewportSceneBuilder::snapped_to_grid(int64_t& value) {
    const int64_t grid = config.grid;
    if (grid <= 1 || grid_multiples(grid).contains(value) || snap_half_up_checked(value, grid, value)) return true;
    handler.set_error("layout area snapping exceeds the coordinate range");
    return false;
}

// Expects points that were already multiplied by fast.factor, since the shortcut on the factor
// rests on that: with a factor of 1000 and a grid of 5 no point is looked at. The caller uses
// moved to learn whether a box or a test for repeats made before the call still holds.
bool ViewportSceneBuilder::scaled_onto_grid(std::vector<Vector2i>& points, bool& moved) {
    moved = false;
    const int64_t grid = config.grid;
    // A factor that is a multiple of the grid puts every product on it.
    if (grid <= 1 || fast.factor % grid == 0) return true;
    const GridMultiples& multiples = grid_multiples(grid);
    bool on_grid = true;
    // The bitwise operators evaluate both tests without a branch, so the usual ring that lies on
    // the grid is passed in one plain loop.
    for (const Vector2i& p : points) on_grid &= multiples.contains(p[0]) & multiples.contains(p[1]);
    if (on_grid) return true;
    moved = true;
    for (Vector2i& p : points)
        for (int axis = 0; axis < 2; ++axis) {
            int64_t value = p[axis];
            if (!snapped_to_grid(value)) return false;
            p[axis] = value;
        }
    return true;
}

bool ViewportSceneBuilder::add_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i>&& points,
                                       const layout::LayoutRepetition& repetition, std::shared_ptr<Properties>,
                                       uint64_t source_tag) {
    if (!known_cell(cell)) return false;
    // This has to come before the scaling, which overwrites the points in place, because the
    // copies are tested in file units.
    if (repetition.kind != layout::LayoutRepetition::Single &&
        !copies_in_range(repetition, points, CopiedElement::polygon, 0))
        return false;
    // Points within the integer factor's bound, as nearly all are, are scaled in one pass without a
    // test each; any other goes the general way, point by point, with its errors. The box of the
    // file's points tells whether all are within, and scaled by the positive factor it is the box
    // of the scaled points: the ring's box, which the tests below and staging take, costs no pass
    // of its own unless points are snapped.
    const int64_t limit = scaling_limit();
    Box2i box = Box2i::bounding(points);
    const bool within = limit >= 0 && (points.empty() || (box.min[0] >= -limit && box.max[0] <= limit &&
                                                          box.min[1] >= -limit && box.max[1] <= limit));
    bool boxed = false;
    if (within) {
        for (Vector2i& p : points) p[0] *= fast.factor, p[1] *= fast.factor;
        bool moved;
        if (!scaled_onto_grid(points, moved)) return false;
        // Once a point has been snapped, the box measured earlier may be wrong, so boxed stays
        // false and the box is measured again later.
        if (!moved && !points.empty()) {
            box = Box2i{box.min * fast.factor, box.max * fast.factor};
            boxed = true;
        }
    } else {
        // Here each coordinate is converted and then snapped, stopping at the first failure. A
        // ring with no points that is not within the limit also passes through and is dropped with
        // a warning further on.
        for (Vector2i& p : points)
            for (int axis = 0; axis < 2; ++axis) {
                int64_t value;
                if (!convert(p[axis], value, "GDSII area coordinate") || !snapped_to_grid(value)) return false;
                p[axis] = value;
            }
    }
    return add_converted_polygon(cell, is_box, layer, points, repetition, boxed ? &box : nullptr, source_tag);
}

// Reads count points of eight bytes, x before y. The scratch list is the caller's: it receives the
// scaled ring and comes back empty, with storage that can serve the next record.
bool ViewportSceneBuilder::add_polygon_be32(uint64_t cell, Layer layer, const uint8_t* xy, size_t count,
                                            std::vector<Vector2i>& scratch, uint64_t source_offset) {
    // Every 32-bit value lies within the integer factor's bound (as with any factor of a file in
    // nanometres): the points are decoded, scaled and boxed in one pass, as add_polygon would take
    // them from the reader's decoding.
    if (scaling_limit() < (int64_t(1) << 31) || count == 0)
        return EventSink::add_polygon_be32(cell, layer, xy, count, scratch, source_offset);
    // At least one point is certain from here on, which the read of the last point below depends
    // on.
    if (!known_cell(cell)) return false;
    scratch.resize(count);
    const int64_t factor = fast.factor;
    int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = INT64_MIN, max_y = INT64_MIN;
    // Whether a point equals the one before it, the first counting the last as the one before.
    int64_t before_x = load_be32(xy + 8 * (count - 1)), before_y = load_be32(xy + 8 * (count - 1) + 4);
    // Starting from the last point makes a ring that repeats its first point at the end count as
    // having a repeat: for A B C A the first comparison is already A with A. Such a ring goes
    // through remove_repeated_points later.
    bool repeats = false;
    for (size_t k = 0; k < count; ++k) {
        const int64_t x = load_be32(xy + 8 * k), y = load_be32(xy + 8 * k + 4);
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        repeats |= (x == before_x) & (y == before_y);
        before_x = x, before_y = y;
        scratch[k] = {x * factor, y * factor};
    }
    // The extremes were taken from the file's values and are scaled once here; a positive factor
    // keeps their order.
    Box2i box{{min_x * factor, min_y * factor}, {max_x * factor, max_y * factor}};
    bool moved;
    // Snapping can shift the box and can bring two neighbours onto the same grid point. After a
    // move, therefore, neither the box nor the finding of no repeats is handed on.
    if (!scaled_onto_grid(scratch, moved)) return false;
    // Points the factor scaled alone repeat where the file's do.
    return add_converted_polygon(cell, false, layer, scratch, layout::LayoutRepetition(), moved ? nullptr : &box,
                                 source_offset, !moved && !repeats);
}

// Takes points in scene units, already snapped. The known box, if given, must be that of these
// points, and distinct promises that no neighbours are equal, the last and first included. An
// outline that is too small is dropped with a warning and still returns true, so reading goes on.
bool ViewportSceneBuilder::add_converted_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i>& points,
                                                 const layout::LayoutRepetition& repetition, const Box2i* known_box,
                                                 uint64_t source_tag, bool distinct) {
    // A rectangle record keeps its four corners as they are, but one that collapses to fewer
    // than three distinct points is dropped like any other outline.
    if (!is_box && !distinct) remove_repeated_points(points);
    // A rectangle record may still hold repeats, so its distinct corners are counted: (0,0) (0,5)
    // (0,5) (0,0) has two and is dropped. Other rings have been freed of repeats, and their size
    // is enough.
    if (is_box ? distinct_points(points) < 3 : points.size() < 3) {
        add_unique_warning(warnings, too_few_vertices_warning(kViewportPolygon));
        return true;
    }
    // Dropping repeated points leaves the box as it was.
    const Box2i box = known_box ? *known_box : Box2i::bounding(points);
    int64_t radius = 0;
    Vector2i center{0, 0};
    Box2i rectangle;
    uint32_t kind = kViewportPolygon;
    // No ring of fewer than five points fits a circle: a rectangle skips the call.
    // A ring that fits a circle whose box leaves the coordinate range stays a polygon.
    if (!small_outline(box, points.size()) && !layout::check_outline_range(points, handler)) return false;
    // Its box turns nearly every ring that is no circle away before the fit's scan of its edges and area.
    const bool tried = !is_box && points.size() >= 5;
    const bool circle = tried && fit_circle(points, radius, center, &box) && circle_bounds_fit(center, radius);
    if (circle) {
        kind = kViewportCircle;
    } else if (is_axis_aligned_rectangle(points, rectangle) &&
               ((__int128)rectangle.max[0] - rectangle.min[0]) % 2 == 0 &&
               ((__int128)rectangle.max[1] - rectangle.min[1]) % 2 == 0) {
        // The spans must be even for the middle to fall on whole coordinates: 0 to 4 has its
        // middle at 2, but 0 to 3 has it at 1.5 and stays a polygon. The circle test comes first,
        // so a ring that passes it does not reach this one.
        kind = kViewportRectangle;
    }
    // Every field named, so the shape is not cleared first (a cost every shape would pay).
    // Snapped to the grid, then freed of repeats: the points are a polygon's own, which staging
    // need not normalise again (a multiple of the grid snaps to itself). A recognised circle keeps
    // the outline it was read with, as the loaded layout's circle does: it is shown as that ring
    // (its record's kind alone says circle), not redrawn from its centre and radius.
    ViewportShape shape{.layer = layer,
                        .kind = kind,
                        .outline = std::move(points),
                        .circle = false,
                        .center = Vector2i{0, 0},
                        .radius = 0,
                        .min_evals = 0,
                        .source_tag = source_tag,
                        .normal = !is_box && config.grid >= 1,
                        .bounds = {box.min[0], box.min[1], box.max[0], box.max[1]},
                        .bounded = true};
    // The last argument skips the count of distinct points in add_shape, since that was settled
    // above.
    const bool added = add_shape(cell, shape, repetition, true);
    // Staging leaves a rectangle's list as it was, emptied: the reader gets its storage back for
    // the next element instead of growing a new list.
    points.swap(shape.outline);
    // Whatever staging left in the list is discarded; clearing keeps the storage.
    points.clear();
    return added;
}

bool ViewportSceneBuilder::add_circle(uint64_t cell, Layer layer, int64_t center_x, int64_t center_y, int64_t radius,
                                      const layout::LayoutRepetition& repetition, std::shared_ptr<Properties>,
                                      uint64_t source_tag) {
    // The checks run in the order centre, radius, bounds, copies, budget, and the first to fail
    // decides the error. The outline is built only after they have passed.
    if (!known_cell(cell)) return false;
    int64_t x, y, r;
    if (!convert(center_x, x, "OASIS circle center") || !convert(center_y, y, "OASIS circle center")) return false;
    if (radius < 0) {
        handler.set_error("OASIS circle radius exceeds the supported range");
        return false;
    }
    if (!convert(radius, r, "OASIS circle radius") || !check_circle_bounds(Vector2i{x, y}, r)) return false;
    // The centre is passed in file units, since the offsets are added before scaling, but the
    // radius is the scaled one.
    if (repetition.kind != layout::LayoutRepetition::Single &&
        !copies_in_range(repetition, {Vector2i{center_x, center_y}}, CopiedElement::circle, r))
        return false;
    // A few bytes of a file can ask for a circle of millions of points: its mesh is charged first.
    if (!budget.take(1, kCircleDisplayBytesPerPoint * ellipse_point_count(r, r, 0), handler)) return false;
    // Nothing to draw, reported as load_layout reports it.
    if (r == 0) {
        add_unique_warning(warnings, layout::kZeroRadiusCircleWarning);
        return true;
    }
    Circle circle(Vector2i{r, r}, Vector2i{0, 0}, Vector2i{x, y}, Vector2d{0.0, 0.0}, 0.0, 0u);
    Polygon outline = circle.to_polygon(handler);
    // The handler is the only sign that to_polygon failed, so it is asked before the vertices are
    // used.
    if (handler.has_error()) return false;
    ViewportShape shape;
    shape.layer = layer;
    shape.kind = kViewportCircle;
    shape.outline = std::move(outline.vertices);
    // The centre and radius come from the record itself and stay with the shape, unlike a polygon
    // recognised as a circle, which is marked false here and keeps just its ring.
    shape.circle = true;
    shape.center = Vector2i{x, y};
    shape.radius = r;
    shape.source_tag = source_tag;
    return add_shape(cell, shape, repetition);
}

bool ViewportSceneBuilder::add_path(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, int64_t width,
                                    bool width_scales, int32_t path_type, int64_t begin_extension,
                                    int64_t end_extension, const layout::LayoutRepetition& repetition,
                                    std::shared_ptr<Properties>, uint64_t source_tag) {
    if (!known_cell(cell)) return false;
    // An empty path is an error rather than a skipped shape; the code below reads points[0]
    // without a further test.
    if (points.empty()) {
        handler.set_error("layout path without vertices");
        return false;
    }
    int64_t w;
    if (!convert(width, w, "GDSII path width")) return false;
    // The points as the file gives them, for the copies of a repeated path.
    std::vector<Vector2i> file_points;
    // The loop below overwrites the points with scaled ones, and the offsets of a repetition have
    // to be added in file units. A single path saves the copy.
    if (repetition.kind != layout::LayoutRepetition::Single) file_points = points;
    for (Vector2i& p : points) {
        int64_t x, y;
        if (!convert(p[0], x, "GDSII path coordinate") || !convert(p[1], y, "GDSII path coordinate")) return false;
        p = Vector2i{x, y};
    }
    int64_t begin = 0, end = 0;
    // Extensions are read for type 4 alone; with other types even an extension out of range is
    // ignored.
    if (path_type == 4 && (!convert(begin_extension, begin, "GDSII path begin extension") ||
                           !convert(end_extension, end, "GDSII path end extension")))
        return false;

    // The width is widened before it is negated, because the negative of the lowest int64 does not
    // fit int64. The margin takes the full width, not half: with width 10 and extensions 3 and 7
    // it is 17, so a spine from 0 to 100 is tested from -17 to 117.
    __int128 margin = w < 0 ? -(__int128)w : (__int128)w;
    if (path_type == 4) margin += std::max(begin, end);
    const Box2i box = Box2i::bounding(points);
    for (int axis = 0; axis < 2; ++axis) {
        const __int128 lo = box.min[axis], hi = box.max[axis];
        if (!fits_int64(hi - lo) || !fits_int64(lo - margin) || !fits_int64(hi + margin)) {
            handler.set_error(kPathRangeError);
            return false;
        }
    }
    // The list is empty for a single path. The margin is already scaled, as copies_in_range
    // expects of its reach.
    if (!file_points.empty() && !copies_in_range(repetition, file_points, CopiedElement::path, margin)) return false;
    const int64_t grid = config.grid;
    // Widths must be multiples of the grid, coordinates and extensions multiples of half of it:
    // for a grid of 10 these steps are 10 and 5. The lower limit of 1 keeps the remainders below
    // from dividing by zero.
    const int64_t width_step = std::max<int64_t>(grid, 1);
    const int64_t half_step = std::max<int64_t>(grid / 2, 1);
    // A path that is off the grid is refused, not snapped as a polygon is.
    if (w % width_step != 0 || (path_type == 4 && (begin % half_step != 0 || end % half_step != 0))) {
        handler.set_error("GDSII path width or extension is not representable on the configured Path grid");
        return false;
    }
    for (const Vector2i& p : points)
        if (p[0] % half_step != 0 || p[1] % half_step != 0) {
            handler.set_error("GDSII path coordinate is not representable on the configured Path grid");
            return false;
        }

    // A record of a few bytes can reuse a spine of any length: the outline's display mesh (two
    // points per point of the spine at least) is charged before it is made, as a circle's is.
    if (!budget.take(2 * uint64_t(points.size()), kCircleDisplayBytesPerPoint, handler)) return false;
    // Caps are extensions in units of the path's width: type 2 gives half a width at both ends,
    // and type 4 with width 10 and a begin extension of 5 gives 0.5. Type 1 has round ends
    // instead, and types not named here keep zero.
    Vector2d caps{0.0, 0.0};
    const bool round = path_type == 1;
    if (path_type == 2) caps = {0.5, 0.5};
    // A width of zero would divide by zero, so such a path keeps caps of zero.
    if (path_type == 4 && w != 0) caps = {double(begin) / double(w), double(end) / double(w)};
    Path path(points[0], w, 0, caps, round, round, width_scales);
    // The first point already starts the path. A path of one point leaves this list empty, and an
    // outline without three distinct points is dropped in add_shape.
    std::vector<Vector2i> rest(points.begin() + 1, points.end());
    PathInterpolatorPointer no_width, no_offset;
    path.segment(rest, false, false, 1.0, 0, 10000, no_width, no_offset, handler);
    if (handler.has_error()) return false;
    Polygon outline = path.to_polygon(handler);
    if (handler.has_error()) return false;
    ViewportShape shape;
    shape.layer = layer;
    shape.kind = kViewportPath;
    shape.outline = std::move(outline.vertices);
    shape.source_tag = source_tag;
    return add_shape(cell, shape, repetition);
}

// Stages one shape in the cell, or, if it is repeated, stages it once in a synthetic cell and
// places that cell with the repetition. The outline is in scene units by now, while the repetition
// is still in file units and is scaled by convert_placement.
bool ViewportSceneBuilder::add_shape(uint64_t cell, ViewportShape& shape, const layout::LayoutRepetition& repetition,
                                     bool distinct) {
    // Outlines of no area are drawn as outlines; those without three distinct points (a path
    // through one point, a circle of radius 0) have nothing to draw.
    if (!distinct && distinct_points(shape.outline) < 3) {
        add_unique_warning(warnings, too_few_vertices_warning(shape.kind));
        return true;
    }
    // A repeated shape stages in a cell of its own; a warning about it names the cell it is in.
    shape_owner = cell;
    if (repetition.kind == layout::LayoutRepetition::Single) return stage_geometry(cell, shape, false);
    const uint64_t synthetic = add_synthetic_cell("_TESSARINDLE_VIEWPORT_");
    // Copied out before staging, which gets the shape itself and may take its contents.
    const uint64_t source_tag = shape.source_tag;
    if (!stage_geometry(synthetic, shape, true)) return false;
    ViewportBuilderPlacement placement;
    placement.child_name = cells[synthetic].display_name;
    // The index is what resolve_child goes by, so the link holds even if names are changed later.
    placement.child_cell = synthetic;
    placement.parent_cell = cell;
    placement.source_tag = source_tag;
    // The placement sits at 0, 0 because the outline already holds its own position; another
    // origin would shift the copies twice. The budget is charged before conversion stores the
    // explicit offsets.
    if (!take_placement(placement.child_name.size(), repetition) || !convert_placement(0, 0, repetition, placement))
        return false;
    cells[cell].placements.push_back(std::move(placement));
    return true;
}

// A single label is stored once per point, in the cell itself. A repeated one is stored once in a
// synthetic cell, which is then placed at each of the points with the repetition.
bool ViewportSceneBuilder::add_label(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, std::string text,
                                     int32_t anchor, double rotation, double magnification, bool x_reflection,
                                     const layout::LayoutRepetition& repetition, std::shared_ptr<Properties>,
                                     uint64_t source_tag) {
    if (!known_cell(cell)) return false;
    // The layer is recorded ahead of the test for points, so a label without points still makes
    // its layer known.
    layers.insert(layer);
    if (points.empty()) return true;
    ViewportBuilderLabel label;
    label.layer = layer;
    label.cell = cell;
    label.text = std::move(text);
    label.rotation = rotation;
    label.scaling = magnification;
    label.anchor = anchor;
    label.x_reflection = x_reflection;
    label.source_tag = source_tag;
    // Each label is charged before it is kept: the builder's and the scene's, with its text in each.
    const uint64_t label_bytes = sizeof(ViewportBuilderLabel) + sizeof(ViewportLabel) + 2 * uint64_t(label.text.size());
    // A single label is charged for each point, as each gets its own copy of the text. A repeated
    // one is charged once here, and its placements are charged in the loop below.
    if (!budget.take(repetition.kind == layout::LayoutRepetition::Single ? points.size() : 1, label_bytes, handler))
        return false;
    if (repetition.kind == layout::LayoutRepetition::Single) {
        for (const Vector2i& p : points) {
            int64_t x, y;
            if (!convert(p[0], x, "GDSII label coordinate") || !convert(p[1], y, "GDSII label coordinate"))
                return false;
            ViewportBuilderLabel copy = label;
            copy.origin = Vector2i{x, y};
            cells[cell].labels.push_back(std::move(copy));
        }
        return true;
    }
    // Checked before the synthetic cell is made, so a refused label leaves no empty cell behind.
    if (!copies_in_range(repetition, points, CopiedElement::label, 0)) return false;
    const uint64_t synthetic = add_synthetic_cell("_TESSARINDLE_VIEWPORT_LABEL_");
    label.cell = synthetic;
    cells[synthetic].labels.push_back(std::move(label));
    for (const Vector2i& p : points) {
        ViewportBuilderPlacement placement;
        placement.child_name = cells[synthetic].display_name;
        placement.child_cell = synthetic;
        placement.parent_cell = cell;
        placement.source_tag = source_tag;
        // The point goes into the placement, since the label in the synthetic cell was given no
        // position.
        if (!take_placement(placement.child_name.size(), repetition) ||
            !convert_placement(p[0], p[1], repetition, placement))
            return false;
        cells[cell].placements.push_back(std::move(placement));
    }
    return true;
}

// Keeps a reference by the name of its target, which may be a cell that has not begun yet;
// resolve_child looks it up later. An origin or repetition out of range does not fail here but is
// noted for report_deferred_error.
bool ViewportSceneBuilder::add_reference(layout::LayoutPlacement event) {
    if (!known_cell(event.cell) || !take_placement(event.target.size(), event.repetition)) return false;
    ViewportBuilderPlacement placement;
    placement.child_name = std::move(event.target);
    placement.parent_cell = event.cell;
    placement.rotation = event.rotation;
    placement.scaling = event.magnification;
    placement.x_reflection = event.x_reflection;
    placement.source_tag = event.source_offset;
    // load_layout places the cells once the file is read: a placement out of range fails the open
    // then, with load_layout's words, unless the read fails first. It is left out meanwhile.
    const bool oasis = event.source == layout::oasis, array = event.source == layout::gdsii_aref;
    const char* origin_label = oasis   ? "OASIS placement coordinate"
                               : array ? "GDSII AREF origin"
                                       : "GDSII SREF coordinate";
    int64_t scaled;
    const char* refused = nullptr;
    // The origin is tried quietly first, so that a bad origin can be told from a bad repetition;
    // for OASIS the two have different messages.
    if (!scaled_quietly(event.origin[0], scaled) || !scaled_quietly(event.origin[1], scaled)) {
        refused = origin_label;
    } else if (!convert_placement(event.origin[0], event.origin[1], event.repetition, placement)) {
        // A failure without a message leaves nothing to defer, so it ends the read.
        if (handler.message.empty()) return false;
        // Takes back the error that convert_placement has just set, or the read would count as
        // failed. The level falls to 1 if there are warnings to keep and to 0 otherwise.
        handler.message.clear();
        handler.level = handler.warnings.empty() ? 0 : 1;
        refused = oasis ? "OASIS repetition endpoint exceeds the coordinate range" : origin_label;
    }
    if (refused) {
        // The name is kept with the message because the outcome depends on whether that cell
        // exists, and resolve_cell_names may still change it.
        refused_placements.push_back({std::move(placement.child_name), refused});
        return true;
    }
    cells[event.cell].placements.push_back(std::move(placement));
    return true;
}

// Charges the builder's and the scene's record together, the name once, and two vectors for each
// explicit offset. Regular repetitions add nothing for offsets, however many copies they have.
bool ViewportSceneBuilder::take_placement(uint64_t name_size, const layout::LayoutRepetition& repetition) {
    const uint64_t offsets = repetition.kind == layout::LayoutRepetition::Explicit ? repetition.offsets.size() : 0;
    return budget.take(1, sizeof(ViewportBuilderPlacement) + sizeof(ViewportPlacement) + name_size, handler) &&
           budget.take(offsets, 2 * sizeof(Vector2i), handler);
}

// Goes through the refused placements in the order they were read. The first whose target exists
// fails the load; one whose target is missing would place nothing and gives a warning instead. The
// lookup uses raw_name_index, so late names must have been resolved before this.
bool ViewportSceneBuilder::report_deferred_error() {
    for (const RefusedPlacement& refused : refused_placements) {
        if (raw_name_index.find(refused.child_name) != raw_name_index.end()) {
            handler.set_error(std::string(refused.label) + ": scaled value is outside the coordinate range");
            return false;
        }
        add_unique_warning(warnings, "cell '" + refused.child_name + "' missing in layout");
    }
    return true;
}

// Fills in the placement in scene units, both rounded to integers and as doubles. On failure the
// placement may be half filled and must not be kept.
bool ViewportSceneBuilder::convert_placement(int64_t x, int64_t y, const layout::LayoutRepetition& repetition,
                                             ViewportBuilderPlacement& p) {
    int64_t ox, oy;
    if (!convert(x, ox, "layout placement coordinate") || !convert(y, oy, "layout placement coordinate")) return false;
    p.origin = Vector2i{ox, oy};
    // The product is formed in long double and rounded to double once. These unrounded values are
    // kept beside the integer origin.
    const long double factor = scale_value;
    p.grid_origin = Vector2d{double(x * factor), double(y * factor)};
    const char* range_error = "layout repetition endpoint exceeds the coordinate range";
    if (repetition.kind == layout::LayoutRepetition::Explicit) {
        p.repetition_kind = 1;
        // The count is capped at what 32 bits hold; the list of offsets itself is not cut.
        p.columns = uint32_t(std::min<size_t>(repetition.offsets.size(), UINT32_MAX));
        p.rows = 1;
        p.explicit_offsets.reserve(repetition.offsets.size());
        for (const Vector2i& d : repetition.offsets) {
            // Each copy's position is scaled as a whole and the scaled origin then subtracted, so
            // that origin plus offset gives exactly the rounded position. At a factor of 1/2,
            // origin 1 becomes 1 and an offset of 1 leads to 2, which also becomes 1: the stored
            // offset is 0, where scaling the offset alone would give 1.
            const __int128 sx = (__int128)x + d[0], sy = (__int128)y + d[1];
            if (!fits_int64(sx) || !fits_int64(sy)) {
                handler.set_error(range_error);
                return false;
            }
            int64_t cx, cy;
            if (!convert(int64_t(sx), cx, "layout repeated placement coordinate") ||
                !convert(int64_t(sy), cy, "layout repeated placement coordinate"))
                return false;
            const __int128 rx = (__int128)cx - ox, ry = (__int128)cy - oy;
            if (!fits_int64(rx) || !fits_int64(ry)) {
                handler.set_error(range_error);
                return false;
            }
            p.explicit_offsets.push_back(Vector2i{int64_t(rx), int64_t(ry)});
        }
        return true;
    }
    p.repetition_kind = 0;
    p.columns = repetition.columns;
    p.rows = repetition.rows;
    // A divisor of 0 is taken as 1. The division is made in doubles and not rounded: a vector of
    // 10 with divisor 4 at a factor of 1 gives a step of 2.5, so the copy at index 2 lies at
    // exactly 5 and rounding does not add up along the array.
    const double column_divisor = std::max<uint32_t>(repetition.column_divisor, 1);
    const double row_divisor = std::max<uint32_t>(repetition.row_divisor, 1);
    p.column_vector = Vector2d{double(repetition.column_vector[0] * factor) / column_divisor,
                               double(repetition.column_vector[1] * factor) / column_divisor};
    p.row_vector = Vector2d{double(repetition.row_vector[0] * factor) / row_divisor,
                            double(repetition.row_vector[1] * factor) / row_divisor};
    // Positions are linear in column and row, so the four corners bound the array. The counts are
    // widened before 1 is subtracted, so a count of 0 gives -1 and not a huge index. The rounded
    // values serve the range test alone.
    for (int64_t column : {int64_t(0), int64_t(p.columns) - 1})
        for (int64_t row : {int64_t(0), int64_t(p.rows) - 1}) {
            const double c = double(column), r = double(row);
            int64_t ix, iy;
            if (!round_to_int64((p.grid_origin[0] + c * p.column_vector[0]) + r * p.row_vector[0], ix) ||
                !round_to_int64((p.grid_origin[1] + c * p.column_vector[1]) + r * p.row_vector[1], iy)) {
                handler.set_error(range_error);
                return false;
            }
        }
    // Integer spacing is filled in only when columns run along x and rows along y. For a skewed or
    // rotated array it stays zero, and the two vectors describe the array.
    p.spacing = Vector2i{0, 0};
    if (p.column_vector[1] == 0.0 && p.row_vector[0] == 0.0) {
        int64_t sx, sy;
        if (!round_to_int64(p.column_vector[0], sx) || !round_to_int64(p.row_vector[1], sy)) {
            handler.set_error(range_error);
            return false;
        }
        p.spacing = Vector2i{sx, sy};
    }
    return true;
}

// Replaces names that the map knows in cells, label texts, placements and refused placements; a
// name without an entry stays as it is. Refused placements are included because
// report_deferred_error looks them up by the final name.
void ViewportSceneBuilder::resolve_cell_names(const layout::NameResolution& names) {
    for (ViewportBuilderCell& cell : cells) {
        if (!cell.synthetic) {
            auto found = names.find(cell.raw_name);
            if (found != names.end()) cell.raw_name = found->second;
        }
        // Synthetic cells are visited here too, since the texts of repeated labels are stored in
        // them.
        for (ViewportBuilderLabel& label : cell.labels) {
            auto found = names.find(label.text);
            if (found != names.end()) label.text = found->second;
        }
        for (ViewportBuilderPlacement& placement : cell.placements) {
            auto found = names.find(placement.child_name);
            if (found != names.end()) placement.child_name = found->second;
        }
    }
    for (RefusedPlacement& placement : refused_placements) {
        auto found = names.find(placement.child_name);
        if (found != names.end()) placement.child_name = found->second;
    }
    // The indexes still hold the old names, so without this step a reference under its new name
    // would not find its cell.
    rebuild_name_index();
}

// Replays the naming of begin_cell over the cells in the order they were begun, so display names
// and their suffixes can change. Positions in cells do not change, and placements that go by index
// stay valid.
void ViewportSceneBuilder::rebuild_name_index() {
    raw_name_index.clear();
    display_name_index.clear();
    duplicate_counters.clear();
    names_in_use.clear();
    for (uint64_t index = 0; index < cells.size(); ++index) {
        ViewportBuilderCell& cell = cells[index];
        // A synthetic cell keeps its name, which its placement also carries, and stays out of
        // raw_name_index as when it was made.
        if (cell.synthetic) {
            names_in_use.insert(cell.display_name);
            display_name_index[cell.display_name] = index;
            continue;
        }
        cell.display_name = unique_cell_name(cell.raw_name);
        raw_name_index.try_emplace(cell.raw_name, index);
        display_name_index[cell.display_name] = index;
    }
}

// An index within cells wins over the name. Placements from add_reference set no index and go by
// raw name, so they rely on the default index lying past the end of cells. A missing target gives
// kViewportNone, which callers have to test.
uint64_t ViewportSceneBuilder::resolve_child(const ViewportBuilderPlacement& placement) const {
    if (placement.child_cell < cells.size()) return placement.child_cell;
    auto found = raw_name_index.find(placement.child_name);
    return found == raw_name_index.end() ? kViewportNone : found->second;
}

// The result is true when a cycle was found, so here true is the bad outcome.
bool ViewportSceneBuilder::finish() { return has_dependency_cycle(); }

void ViewportSceneBuilder::log_unfilled_shapes() {
    // Display names are looked up when the texts are made, so the names have to be final by then.
    for (std::string& text : unfilled_shapes.warnings([this](uint64_t cell) { return cells[cell].display_name; }))
        add_unique_warning(warnings, std::move(text));
}

bool ViewportSceneBuilder::has_dependency_cycle() const {
    // Depth-first from each cell in order, with an explicit stack of (cell, next placement).
    std::vector<uint8_t> marks(cells.size(), 0);
    // Marks are 0 for a cell not yet seen, 1 for one on the stack and 2 for one that is finished.
    // The explicit stack keeps a deeply nested layout from using up the call stack.
    std::vector<std::pair<uint64_t, size_t>> stack;
    for (uint64_t start = 0; start < cells.size(); ++start) {
        if (marks[start] != 0) continue;
        marks[start] = 1;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            // These references point into the stack, and the push at the end of the loop may move
            // its storage. The placement counter is therefore advanced before the push, and
            // neither reference is used after it.
            auto& [cell, next] = stack.back();
            const std::vector<ViewportBuilderPlacement>& placements = cells[cell].placements;
            if (next >= placements.size()) {
                marks[cell] = 2;
                stack.pop_back();
                continue;
            }
            const uint64_t child = resolve_child(placements[next++]);
            // A missing target leads nowhere, and a finished cell is known to reach no cycle. Each
            // cell is thus expanded once, however many placements share it.
            if (child == kViewportNone || marks[child] == 2) continue;
            // A child still on the stack is an ancestor of this cell or the cell itself. If A
            // places B and B places A, both are marked 1 when B's placement is followed, and the
            // cycle is found.
            if (marks[child] == 1) return true;
            marks[child] = 1;
            stack.push_back({child, 0});
        }
    }
    return false;
}

}  // namespace rindle
