// The import builder's conversions and repetitions, which GDSII files cannot reach (OASIS feeds
// them through the same events): exact scaling and its fast path, repetition offsets, expansion
// bounds, circles, degenerate grids and placement origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "core/config.h"
#include "geometry/circle.h"
#include "geometry/circle_recognition.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "paths/path.h"
#include "layout/gds_records.h"
#include "layout/import_builder.h"
#include "layout/import_shapes.h"
#include "seeded_random.h"

using namespace rindle;
using namespace rindle::layout;
using rindle::testing_support::SeededRandom;

namespace {

// The range tests put a value exactly on one of these limits and then one step past it, so an
// off-by-one in a bounds check shows up. Sums that go beyond the limits are formed in __int128 or
// left to the builder, because signed int64 overflow in the test itself would be undefined.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Holds a CompactRindleBuilder together with the objects it is given pointers to: the layer set,
// the cell list and the status. These are declared before the builder, so they are constructed
// first and destroyed last. A copied or moved Builder would have an inner builder still pointing
// into the old object, so tests construct each one in place. A failed call leaves its message in
// status, which is why most refusals are tried on a fresh Builder.
struct Builder {
    explicit Builder(BigInt numerator = 100, BigInt denominator = 1)
        : builder(nullptr, &layers, &cells, false, &status, "") {
        // The factor goes in through begin_library before the first cell is begun. The default of
        // 100/1 multiplies every coordinate by 100; tests that want plain numbers pass 1, 1.
        ExactRational factor;
        EXPECT_TRUE(make_rational(numerator, denominator, factor, status, "test"));
        builder.begin_library(factor);
        // Keeps the index of cell "A". Later begin_cell calls on the inner builder do not change
        // it, so a test can begin "B" and still add to "A" through this index.
        cell = builder.begin_cell("A");
    }
    std::shared_ptr<Component> component() { return builder.builder_cells()[cell].component; }
    // Sums over all layers of cell "A". Labels live in a separate container and are not counted,
    // so label tests have to look at component()->labels.
    size_t structure_count() {
        size_t n = 0;
        for (const auto& [layer, structures] : component()->structures) n += structures.size();
        return n;
    }

    std::unordered_set<Layer> layers;
    std::vector<std::string> cells;
    ErrorHandler status;
    CompactRindleBuilder builder;
    uint64_t cell = 0;
};

// Builds a regular repetition in which copy (i, j) lies at i * first / d1 + j * second / d2. With
// first {10, 0} and d1 = 3, column 3 is at x = 30 / 3 = 10, while column 1 falls between units.
// axis_aligned keeps its default, so tests that need it set it themselves.
LayoutRepetition grid(uint32_t columns, uint32_t rows, Vector2i first, Vector2i second, uint32_t d1 = 1,
                      uint32_t d2 = 1) {
    LayoutRepetition r;
    r.kind = LayoutRepetition::Regular;
    r.columns = columns;
    r.rows = rows;
    r.column_vector = first;
    r.row_vector = second;
    r.column_divisor = d1;
    r.row_divisor = d2;
    return r;
}

// Scaling factors: lengths in metres as GDSII reals give them (to internal units of 10^-11 m),
// then exact fractions.
std::vector<ExactRational> scaling_factors(std::initializer_list<double> lengths,
                                           std::initializer_list<std::pair<int, int>> fractions) {
    ErrorHandler status;
    std::vector<ExactRational> factors;
    for (double metres : lengths) {
        uint64_t pattern = 0;
        // The length passes through the eight-byte GDSII real and back, so the factor is the one a
        // file would yield. 1e-9 has no exact binary form, so its factor comes out very close to
        // 100 with a large denominator, and not as 100/1.
        ExactRational exact = exact_rational_of(metres), real, scale;
        EXPECT_TRUE(encode_gds_real(exact, pattern, status));
        EXPECT_TRUE(decode_gds_real(pattern, real, status));
        // Multiplying the numerator as a BigInt keeps the factor an exact fraction; a double
        // product would round once more.
        EXPECT_TRUE(make_rational(real.numerator * BigInt(100000000000LL), real.denominator, scale, status, "s"));
        factors.push_back(scale);
    }
    // These fractions are stored as written, without make_rational, and a later test compares
    // their denominators with 2 and 3. Give them in lowest terms with a positive denominator.
    for (auto [n, d] : fractions) factors.push_back({BigInt(n), BigInt(d)});
    return factors;
}

}  // namespace

TEST(ImportBuilder, ScalingTakesTheFastPathOnlyWhereItIsExact) {
    Builder integer;
    int64_t out = 0;
    // 92233720368547758 * 100 = 9223372036854775800, which is 7 below the int64 maximum. One more
    // input unit adds 100 and overshoots, so these two neighbours pin down the largest accepted
    // value.
    EXPECT_TRUE(integer.builder.scale_coordinate(92233720368547758LL, out, "x"));
    EXPECT_EQ(out, 9223372036854775800LL);
    EXPECT_FALSE(integer.builder.scale_coordinate(92233720368547759LL, out, "x"));
    EXPECT_EQ(integer.status.message, "x: scaled value is outside the coordinate range");

    // 5/2: q = 3 with remainder -1, so only 0 is on the fast path; halves go away from zero.
    Builder half(5, 2);
    // The expected values show rounding by magnitude, the same on both sides of zero: 3 * 5 / 2 =
    // 7.5 becomes 8 and -7.5 becomes -8. Rounding halves upwards would give -7.
    for (auto [value, expected] :
         std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 3}, {-1, -3}, {3, 8}, {-3, -8}}) {
        ASSERT_TRUE(half.builder.scale_coordinate(value, out, "x"));
        EXPECT_EQ(out, expected) << value;
    }
    // Below one half: every value is converted exactly.
    Builder small(1, 3);
    // 8 / 3 = 2.67 rounds to 3; truncation would give 2.
    ASSERT_TRUE(small.builder.scale_coordinate(8, out, "x"));
    EXPECT_EQ(out, 3);
    // The exact conversion words its refusal differently from the one above, with a byte position
    // and "output range". Checking the full text therefore also shows which route refused the
    // value.
    EXPECT_FALSE(half.builder.scale_coordinate(kMax, out, "y"));
    EXPECT_EQ(half.status.message, "y at byte 0: scaled value is outside the output range");
}

TEST(ImportBuilder, FractionsAndNarrowing) {
    ErrorHandler status;
    ExactRational one;
    ASSERT_TRUE(make_rational(1, 1, one, status, "one"));
    int64_t out = 0;
    // With a factor of one only the division rounds: -5 / 2 = -2.5 goes to -3 and 2.5 to 3, the
    // same rule as for whole coordinates.
    ASSERT_TRUE(scale_fraction_exact(-5, 2, one, out, status, "f"));
    EXPECT_EQ(out, -3);
    ASSERT_TRUE(scale_fraction_exact(5, 2, one, out, status, "f"));
    EXPECT_EQ(out, 3);
    // A zero denominator is reported through status, so callers can pass a divisor read from input
    // without testing it first.
    EXPECT_FALSE(scale_fraction_exact(5, 0, one, out, status, "f"));
    EXPECT_EQ(status.message, "f: invalid denominator");

    Builder b;
    // The argument is 128 bits wide so that a sum can be formed first and checked afterwards. kMin
    // itself must pass, and kMax + 1 is computed after widening because in int64 it would overflow
    // before the check ran.
    EXPECT_TRUE(b.builder.narrow_coordinate(__int128(kMin), out, "n"));
    EXPECT_EQ(out, kMin);
    EXPECT_FALSE(b.builder.narrow_coordinate(__int128(kMax) + 1, out, "layout translated x coordinate"));
    EXPECT_EQ(b.status.message, "layout translated x coordinate exceeds the supported coordinate range");
}

TEST(ImportBuilder, RepetitionOffsetsAreExact) {
    Builder b;
    Vector2i offset;
    // With both divisors 3, column 3 gives 30 / 3 = 10, a whole offset. Copy (1, 1) has x = 10 /
    // 3, which is not whole, so it is refused even though its y of 9 / 3 = 3 is. The message
    // speaks of the range in that case too.
    const LayoutRepetition thirds = grid(4, 2, {10, 0}, {0, 9}, 3, 3);
    ASSERT_TRUE(b.builder.repetition_offset(thirds, 3, 0, offset));
    EXPECT_EQ(offset, (Vector2i{10, 0}));
    ASSERT_TRUE(b.builder.repetition_offset(thirds, 0, 0, offset));
    EXPECT_EQ(offset, (Vector2i{0, 0}));
    EXPECT_FALSE(b.builder.repetition_offset(thirds, 1, 1, offset));
    EXPECT_EQ(b.status.message, "layout repetition offset exceeds the supported coordinate range");
    Builder zero;
    // A zero divisor is refused even for copy (0, 0), where the index would make the numerator
    // zero.
    EXPECT_FALSE(zero.builder.repetition_offset(grid(1, 1, {0, 0}, {0, 0}, 0, 1), 0, 0, offset));
}

TEST(ImportBuilder, RepeatedPolygonsExpandWithinTheBound) {
    Builder b(1, 1);
    const std::vector<Vector2i> triangle{{0, 0}, {100, 0}, {0, 100}};
    // 3 columns by 2 rows make 6 separate structures. The counts below are running totals on the
    // same cell.
    ASSERT_TRUE(b.builder.add_polygon(b.cell, false, {1, 0}, triangle, grid(3, 2, {200, 0}, {0, 300}), nullptr, 0));
    EXPECT_EQ(b.structure_count(), 6u);

    // An explicit repetition lists the offset of every copy, the first included, so these two
    // entries add two structures and the total goes from 6 to 8.
    LayoutRepetition offsets;
    offsets.kind = LayoutRepetition::Explicit;
    offsets.offsets = {{0, 0}, {1000, 0}};
    ASSERT_TRUE(b.builder.add_polygon(b.cell, false, {1, 0}, triangle, offsets, nullptr, 0));
    EXPECT_EQ(b.structure_count(), 8u);
    // A regular grid with no rows has no copies: the call succeeds and adds nothing. An explicit
    // repetition with an empty list is treated differently, as an error, further down.
    ASSERT_TRUE(b.builder.add_polygon(b.cell, false, {1, 0}, triangle, grid(3, 0, {200, 0}, {0, 300}), nullptr, 0));
    EXPECT_EQ(b.structure_count(), 8u);

    // A two-vertex outline on a huge grid: four corner copies checked, one warning.
    ASSERT_TRUE(
        b.builder.add_polygon(b.cell, false, {1, 0}, {{0, 0}, {5, 5}}, grid(1000, 1000, {10, 0}, {0, 10}), nullptr, 0));
    EXPECT_EQ(b.builder.warnings.messages,
              std::vector<std::string>{"layout polygon with fewer than three vertices was skipped"});
    EXPECT_FALSE(b.status.has_error());

    // The y values keep the hundred points from lying on one line. 400 * 500 copies of 100
    // vertices come to 20,000,000 points, so it is the product of copies and vertices that passes
    // the bound.
    std::vector<Vector2i> hundred;
    for (int k = 0; k < 100; ++k) hundred.push_back({k * 1000, (k * k) % 777});
    EXPECT_FALSE(b.builder.add_polygon(b.cell, false, {2, 0}, hundred, grid(400, 500, {1, 0}, {0, 1}), nullptr, 0));
    EXPECT_EQ(b.status.message, "layout expanded point count exceeds the configured bound");

    Builder empty(1, 1);
    // With the list emptied, the explicit repetition does not even place the original, and the
    // record fails instead of vanishing silently.
    offsets.offsets.clear();
    EXPECT_FALSE(empty.builder.add_polygon(empty.cell, false, {1, 0}, triangle, offsets, nullptr, 0));
    EXPECT_EQ(empty.status.message, "layout repetition has no origin");

    // The layer filter acts per copy, after the repetition checks.
    Builder filtered(1, 1);
    // The polygon is on layer {1, 0}, which is not in the set, yet the oversized repetition must
    // still be reported. Filtering first would let the same bad record pass or fail depending on
    // the chosen layers.
    filtered.layers.insert({9, 9});
    EXPECT_FALSE(filtered.builder.add_polygon(filtered.cell, false, {1, 0}, hundred, grid(400, 500, {1, 0}, {0, 1}),
                                              nullptr, 0));
    EXPECT_EQ(filtered.status.message, "layout expanded point count exceeds the configured bound");
}

TEST(ImportBuilder, Circles) {
    Builder b(1, 1);
    ASSERT_TRUE(b.builder.add_circle(b.cell, {1, 0}, 500, -300, 1000, LayoutRepetition{}, nullptr, 0));
    // The static_cast relies on this being the first structure on the layer and on its having been
    // made as a Circle; nothing checks the type at run time.
    const auto& circle = static_cast<const Circle&>(*b.component()->structures.at({1, 0}).at(0));
    EXPECT_EQ(circle.radius, (Vector2i{1000, 1000}));
    EXPECT_EQ(circle.center, (Vector2i{500, -300}));
    // 2 * 3 copies join the single circle from above, giving 7.
    ASSERT_TRUE(b.builder.add_circle(b.cell, {1, 0}, 0, 0, 10, grid(2, 3, {100, 0}, {0, 100}), nullptr, 0));
    EXPECT_EQ(b.structure_count(), 7u);

    Builder negative(1, 1);
    EXPECT_FALSE(negative.builder.add_circle(negative.cell, {1, 0}, 0, 0, -1, LayoutRepetition{}, nullptr, 0));
    EXPECT_EQ(negative.status.message, "OASIS circle radius exceeds the supported range");
    Builder edge(1, 1);
    // The centre fits, but its right edge is kMax - 4 + 5 = kMax + 1. The whole extent has to fit,
    // not just the centre.
    EXPECT_FALSE(edge.builder.add_circle(edge.cell, {1, 0}, kMax - 4, 0, 5, LayoutRepetition{}, nullptr, 0));
    EXPECT_EQ(edge.status.message, "layout circle bounds exceed the coordinate range");
    Builder many(1, 1);
    // 5000 * 5000 is 25,000,000 copies. A circle has no vertex list to multiply by, so here the
    // copies themselves are counted, with a message of their own.
    EXPECT_FALSE(many.builder.add_circle(many.cell, {1, 0}, 0, 0, 1, grid(5000, 5000, {1, 0}, {0, 1}), nullptr, 0));
    EXPECT_EQ(many.status.message, "layout repetition count exceeds the configured bound");
}

TEST(ImportBuilder, RepeatedLabelsAndPaths) {
    Builder b(1, 1);
    ASSERT_TRUE(b.builder.add_label(b.cell, {1, 0}, {{0, 0}}, "t", 8, 0, 1, false, grid(3, 2, {1000, 0}, {0, 100}),
                                    nullptr, 0));
    std::vector<Vector2i> origins;
    for (const auto& label : b.component()->labels.at({1, 0})) origins.push_back(label->origin);
    // The order is part of the check: columns form the outer loop and rows the inner one, so both
    // rows of column 0 come before column 1.
    EXPECT_EQ(origins, (std::vector<Vector2i>{{0, 0}, {0, 100}, {1000, 0}, {1000, 100}, {2000, 0}, {2000, 100}}));
    // The path runs along x and the column vector points along y, so the two copies lie side by
    // side 1000 apart.
    ASSERT_TRUE(b.builder.add_path(b.cell, {2, 0}, {{0, 0}, {1000, 0}}, 100, true, 0, 0, 0,
                                   grid(2, 1, {0, 1000}, {0, 0}), nullptr, 0));
    EXPECT_EQ(b.component()->structures.at({2, 0}).size(), 2u);
    // A path without points is refused, and the message is that of the point bound, although
    // nothing here is large.
    EXPECT_FALSE(b.builder.add_path(b.cell, {2, 0}, {}, 100, true, 0, 0, 0, grid(2, 1, {0, 1000}, {0, 0}), nullptr, 0));
    EXPECT_EQ(b.status.message, "layout expanded point count exceeds the configured bound");

    Builder far(1, 1);
    // The centre line at kMax - 10 fits. The width of 100 carries the path's edge past the limit,
    // so the range check has to cover the outline and not only the given points.
    EXPECT_FALSE(far.builder.add_path(far.cell, {2, 0}, {{kMax - 10, 0}, {kMax - 10, 1000}}, 100, true, 0, 0, 0,
                                      LayoutRepetition{}, nullptr, 0));
    EXPECT_EQ(far.status.message, "GDSII path geometry exceeds the coordinate range");
}

TEST(ImportBuilder, PlacementOriginsRoundOnceAfterScaling) {
    Builder b(1, 1);
    b.builder.begin_cell("B");
    PlacementRecord record;
    record.cell = b.cell;
    record.target = "B";
    record.source = gdsii_aref;
    // The column step is 10 / 3. Copy 1 is at 3.33 and rounds to 3, copy 2 is at 6.67 and rounds
    // to 7. Adding up a step already rounded to 3 would put copy 2 at 6.
    record.repetition = grid(3, 1, {10, 0}, {0, 5}, 3, 1);
    Vector2i origin;
    ASSERT_TRUE(b.builder.placement_origin(record, 1, 0, 0, origin));
    EXPECT_EQ(origin, (Vector2i{3, 0}));
    ASSERT_TRUE(b.builder.placement_origin(record, 2, 0, 0, origin));
    EXPECT_EQ(origin, (Vector2i{7, 0}));
    // With factor 3 copy 1 is at 10 / 3 * 3 = 10 exactly. Rounding the offset to 3 before scaling
    // would give 9, so the division has to stay exact until the scaling is done.
    Builder tripled(3, 1);
    ASSERT_TRUE(tripled.builder.placement_origin(record, 1, 0, 0, origin));
    EXPECT_EQ(origin, (Vector2i{10, 0}));

    // OASIS placements word their errors by the copy.
    record.source = oasis;
    record.origin = {kMax, 0};
    record.repetition = grid(2, 1, {1, 0}, {0, 0});
    // Factor 2 pushes the origin of kMax out of range already for copy 0, so the error names the
    // placement coordinate.
    Builder over(2, 1);
    EXPECT_FALSE(over.builder.placement_origin(record, 0, 0, 0, origin));
    EXPECT_EQ(over.status.message, "OASIS placement coordinate: scaled value is outside the coordinate range");
    // With factor 1 copy 0 fits exactly at kMax. Only the step of 1 to the next copy leaves the
    // range, and the error then names the repetition endpoint.
    Builder later(1, 1);
    EXPECT_FALSE(later.builder.placement_origin(record, 1, 0, 0, origin));
    EXPECT_EQ(later.status.message,
              "OASIS repetition endpoint exceeds the coordinate range: scaled value is outside the coordinate range");

    // Explicit offsets expand in order; a regular grid with integer steps stays one array.
    Builder placed(1, 1);
    const uint64_t target = placed.builder.begin_cell("B");
    (void)target;
    PlacementRecord explicit_record;
    // The references go into cell "A" although "B" was begun later; the record's cell index
    // decides the owner, not the order of the begin_cell calls.
    explicit_record.cell = placed.cell;
    explicit_record.target = "B";
    explicit_record.source = oasis;
    explicit_record.repetition.kind = LayoutRepetition::Explicit;
    explicit_record.repetition.offsets = {{5, 0}, {0, 7}};
    ASSERT_TRUE(placed.builder.add_reference(explicit_record));
    PlacementRecord array_record = explicit_record;
    // 4 copies 20 apart along y and 3 copies 10 apart along x must come out as 3 columns and 4
    // rows with spacing {10, 20}. Counts and spacings have to be swapped together, or the array
    // would have the wrong shape.
    array_record.repetition = grid(4, 3, {0, 20}, {10, 0});  // vertical first vector: swapped
    ASSERT_TRUE(placed.builder.add_reference(array_record));
    // The references are read from the result of take_components, since placements are expanded
    // there and not in add_reference. Two explicit offsets and one array make three.
    const LayoutComponentMap result = placed.builder.take_components();
    const auto& references = result.at("A")->references;
    ASSERT_EQ(references.size(), 3u);
    EXPECT_EQ(references[0]->origin, (Vector2i{5, 0}));
    EXPECT_EQ(references[1]->origin, (Vector2i{0, 7}));
    EXPECT_EQ(references[2]->repetition.columns, 3u);
    EXPECT_EQ(references[2]->repetition.rows, 4u);
    EXPECT_EQ(references[2]->repetition.spacing, (Vector2i{10, 20}));
}

TEST(ImportBuilder, RegularArraysPlaceEachCopyWhereItRoundsAlone) {
    // Axis-aligned arrays (either vector first, whole and fractional steps) at origins from near
    // zero to beyond the factor's fast range: the references made place every copy where
    // placement_origin puts it alone, as one array or expanded, and a load fails only where a copy
    // cannot be placed.
    const std::vector<ExactRational> factors = scaling_factors({1e-9, 1.5e-9, 2.5e-10}, {{100, 1}, {5, 2}, {10, 3}});
    // The fixed seed makes a failing trial come back on every run; the trial number in the
    // assertion is enough to find it.
    SeededRandom random{777};
    const auto next = [&random] { return random.next(); };
    // Picks a random power of two first and then a value below it, so small and large sizes are
    // about equally common. magnitude(8) stays within 127 either side of zero, and magnitude(63)
    // goes up to 2^62 - 1. A plain uniform draw would almost never produce small values.
    const auto magnitude = [&](int bits) {
        const int64_t value = static_cast<int64_t>(next() % (uint64_t(1) << (next() % bits)));
        return next() % 2 ? value : -value;
    };
    uint64_t arrays = 0, expanded = 0, failed = 0;
    for (const ExactRational& factor : factors)
        for (int trial = 0; trial < 600; ++trial) {
            const uint32_t columns = 1 + next() % 6, rows = 1 + next() % 6;
            const uint32_t d1 = 1 + next() % 3, d2 = 1 + next() % 3;
            // Odd trials use long steps and even ones short steps. About half the steps are
            // multiplied by their divisor, which makes them whole; the rest may be fractional, and
            // those are the ones whose copies can round unevenly and rule out a single array.
            const int64_t step1 = magnitude(trial % 2 ? 40 : 8) * (next() % 2 ? d1 : 1);
            const int64_t step2 = magnitude(trial % 2 ? 40 : 8) * (next() % 2 ? d2 : 1);
            const bool swapped = next() % 2;
            PlacementRecord record;
            record.target = "B";
            record.source = gdsii_aref;
            record.origin = {magnitude(63), magnitude(63)};
            record.repetition = swapped ? grid(columns, rows, {0, step1}, {step2, 0}, d1, d2)
                                        : grid(columns, rows, {step1, 0}, {0, step2}, d1, d2);
            record.repetition.axis_aligned = true;
            // The reference answer comes from a separate builder that places every copy alone, so
            // no state or error is shared with the builder under test.
            Builder alone(factor.numerator, factor.denominator);
            std::vector<std::pair<int64_t, int64_t>> expected;
            bool placeable = true;
            // The loops stop at the first copy that cannot be placed. The origin pushed for that
            // copy means nothing, but the list is not used then, because the load has to fail too.
            for (uint32_t i = 0; i < columns && placeable; ++i)
                for (uint32_t j = 0; j < rows && placeable; ++j) {
                    Vector2i origin;
                    placeable = alone.builder.placement_origin(record, i, j, 0, origin);
                    expected.push_back({origin.x(), origin.y()});
                }
            Builder loaded(factor.numerator, factor.denominator);
            loaded.builder.begin_cell("B");
            record.cell = loaded.cell;
            // add_reference accepts the record even when its copies cannot be placed. The failure
            // appears later, as an empty map from take_components.
            ASSERT_TRUE(loaded.builder.add_reference(record));
            const LayoutComponentMap result = loaded.builder.take_components();
            if (result.empty()) {
                EXPECT_FALSE(placeable) << loaded.status.message;
                ++failed;
                continue;
            }
            ASSERT_TRUE(placeable);
            std::vector<std::pair<int64_t, int64_t>> placed;
            // Turns the references back into single positions. An expanded reference goes through
            // the same loops as a one by one array, so both forms can be compared with one list.
            for (const auto& reference : result.at("A")->references) {
                const Repetition& repetition = reference->repetition;
                for (uint32_t c = 0; c < repetition.columns; ++c)
                    for (uint32_t r = 0; r < repetition.rows; ++r)
                        placed.push_back({reference->origin.x() + int64_t(c) * repetition.spacing.x(),
                                          reference->origin.y() + int64_t(r) * repetition.spacing.y()});
            }
            (result.at("A")->references.size() == 1 ? arrays : expanded) += 1;
            // Swapped arrays list their copies in another order, so both lists are sorted.
            // Duplicates stay in: a zero step puts several copies on one point, and their number
            // has to match as well.
            std::sort(expected.begin(), expected.end());
            std::sort(placed.begin(), placed.end());
            ASSERT_EQ(placed, expected) << trial;
        }
    // Of the 6 * 600 trials each outcome must occur often enough, or the test could pass without
    // having tried one of them. A grid of a single copy counts as an array here.
    EXPECT_GT(arrays, 1000u);
    EXPECT_GT(expanded, 100u);
    EXPECT_GT(failed, 100u);
}

TEST(ImportBuilder, LatticeExtents) {
    // The extent is count - 1 steps of vector over divisor. Two copies take one step of kMax,
    // which fits. Three copies with a step of kMax / 2 + 1 = 2^62 span 2^63, one past kMax.
    EXPECT_TRUE(lattice_extent_fits(2, 1, kMax, 0));
    EXPECT_FALSE(lattice_extent_fits(3, 1, kMax / 2 + 1, 0));
    // One copy takes no step, so the size of the vector does not matter.
    EXPECT_TRUE(lattice_extent_fits(1, 1, kMax, kMin));
    EXPECT_TRUE(lattice_extent_fits(2, 2, kMin, 0));
    // Two steps of kMin / 2 add up to kMin, which an int64 can hold, and the answer is still no.
    // The check is therefore stricter than asking whether the end point fits; do not rely on it
    // accepting that last value.
    EXPECT_FALSE(lattice_extent_fits(3, 2, kMin, 0));
}

TEST(ImportBuilder, CycleTestAndNames) {
    Builder b;
    const uint64_t second = b.builder.begin_cell("B");
    b.builder.begin_cell("A");
    // Cells are numbered in the order they are begun: "A" is 0, "B" is 1 and the second "A" is 2.
    // The repeated name is made unique instead of replacing or merging with the first cell.
    EXPECT_EQ(b.builder.builder_cells()[2].unique_name, "A_DUPLICATE_1");
    PlacementRecord record;
    record.cell = second;
    record.target = "UNKNOWN";
    ASSERT_TRUE(b.builder.add_reference(record));
    // The result of finish answers the question about cycles, not whether it succeeded. A
    // reference to a name without a cell closes no cycle and gives false; once "B" also places
    // itself the answer is true.
    EXPECT_FALSE(b.builder.finish());
    record.target = "B";
    ASSERT_TRUE(b.builder.add_reference(record));
    EXPECT_TRUE(b.builder.finish());
}

TEST(ImportBuilder, ShapeMaterialization) {
    ErrorHandler status;
    ShapePrototype ring;
    // The ring is given relative to its placement, here {5, 5}. Four corners of an upright box
    // become a Rectangle without being flagged as one.
    ring.vertices = {{0, 0}, {10, 0}, {10, 4}, {0, 4}};
    std::shared_ptr<Structure> out;
    ASSERT_TRUE(materialize_shape(ring, 5, 5, out, false, status));
    EXPECT_EQ(out->structure_type, StructureType::Rectangle);
    ShapePrototype circle;
    circle.circle = true;
    // A circle prototype stores no ring: its single vertex holds the radius in x and the vertex
    // count in y. Here that is radius 5 with a count of 0.
    circle.vertices = {{5, 0}};
    EXPECT_FALSE(materialize_shape(circle, kMax - 4, 0, out, false, status));
    EXPECT_EQ(status.message, "layout circle bounds exceed the coordinate range");
    // Each further case gets its own handler, so the error left by the refusal above cannot be
    // mistaken for a new one.
    ErrorHandler second;
    // kMax - 5 + 5 lands exactly on kMax and is accepted; one unit further right, in the case
    // above, it was refused.
    ASSERT_TRUE(materialize_shape(circle, kMax - 5, 0, out, false, second));
    ShapePrototype wide;
    // Every vertex fits, but the width is 2^62 + 2^62 = 2^63, one more than an int64 can hold.
    // Later differences between vertices would overflow, so the span is checked and not just the
    // corners.
    wide.vertices = {{-(int64_t(1) << 62), 0}, {int64_t(1) << 62, 0}, {0, 1}};
    ErrorHandler third;
    EXPECT_FALSE(materialize_shape(wide, 0, 0, out, false, third));
    EXPECT_EQ(third.message, "layout polygon span exceeds the coordinate range");
    ShapePrototype big;
    // Each side spans only 2^62, so the shape is accepted, although products of its coordinates
    // reach 2^124 and need more than 64 bits.
    big.vertices = {{0, 0}, {int64_t(1) << 62, 0}, {0, int64_t(1) << 62}};
    ErrorHandler fourth;
    EXPECT_TRUE(materialize_shape(big, 0, 0, out, false, fourth));
}

TEST(ImportBuilder, FastPlacementScalingAgreesWithTheExactOne) {
    // Factors as GDSII reals give them (1 nm, 0.1 nm, 1.5 nm, 3 nm in internal units), exact ones and
    // a factor below one half; fractions of every size near ties.
    const std::vector<ExactRational> factors =
        scaling_factors({1e-9, 1e-10, 1.5e-9, 3e-9, 2.5e-10}, {{100, 1}, {5, 2}, {1, 3}, {10, 3}});
    SeededRandom random{12345};
    const auto next = [&random] { return random.wide(); };
    for (const ExactRational& factor : factors) {
        Builder b(factor.numerator, factor.denominator);
        for (int trial = 0; trial < 20000; ++trial) {
            // Every third trial draws a denominator from 1 to 7, where exact ties are common. The
            // others go up to 65535 * 65535, which still fits an int64.
            const __int128 denominator = 1 + static_cast<int64_t>(next() % (trial % 3 == 0 ? 7 : 65535 * 65535ULL));
            // The power of two is drawn first so that all sizes occur. Even trials subtract 1000,
            // which makes the small numerators negative and exercises rounding below zero.
            __int128 numerator = static_cast<int64_t>(next() % (uint64_t(1) << (next() % 63))) - (trial % 2 ? 0 : 1000);
            // Every fifth trial uses a whole number plus a half, or just under a half when the
            // denominator is odd: with 7 it is 7n + 3. This is where a fast route that rounds
            // slightly differently would be caught.
            if (trial % 5 == 0) numerator = denominator * static_cast<int64_t>(next() % 1000) + denominator / 2;
            int64_t fast = 0, exact = 0;
            ErrorHandler exact_status;
            const bool fast_ok = b.builder.scale_fraction(numerator, denominator, fast, "p");
            // The BigInt computation is the reference. Both routes have to agree on refusal as
            // well as on the value, so the fast one may neither accept nor reject more.
            const bool exact_ok =
                scale_fraction_exact(BigInt(numerator), BigInt(denominator), factor, exact, exact_status, "p");
            ASSERT_EQ(fast_ok, exact_ok);
            if (exact_ok)
                ASSERT_EQ(fast, exact) << static_cast<long long>(numerator) << "/"
                                       << static_cast<long long>(denominator);
            // Failures are expected in these trials, so the error is cleared before the next one
            // starts.
            b.status = ErrorHandler();
        }
        // A single placement's origin plus an offset, scaled by one product where single_origin
        // takes it: the exact value rounded once, for exact and inexact factors alike.
        uint64_t taken = 0;
        for (int trial = 0; trial < 20000; ++trial) {
            const auto coordinate = [&] {
                const int64_t magnitude = static_cast<int64_t>(next() % (uint64_t(1) << (next() % 63)));
                return next() % 2 ? magnitude : -magnitude;
            };
            const Vector2i origin{coordinate(), coordinate()};
            // The extra shift of 0 to 63 bits makes many offsets far smaller than the origin. A
            // shifted negative value rounds down, so it ends at -1 and not at 0.
            const Vector2i offset{coordinate() >> (next() % 64), coordinate() >> (next() % 64)};
            Vector2i fast;
            // A false result means that single_origin declines the pair, not that the placement is
            // invalid; such a pair is left to the other route and skipped here.
            if (!b.builder.single_origin(origin, offset, fast)) continue;
            // Counted so that a single_origin which declined nearly everything could not pass this
            // test unnoticed.
            ++taken;
            for (int axis = 0; axis < 2; ++axis) {
                int64_t exact = 0;
                ErrorHandler exact_status;
                // Origin and offset are added before scaling. With factor 5/2, 1 and 1 give 2 * 5
                // / 2 = 5, while rounding each on its own would give 3 + 3 = 6.
                ASSERT_TRUE(scale_fraction_exact(BigInt(origin[axis]) + BigInt(offset[axis]), BigInt(1), factor, exact,
                                                 exact_status, "p"));
                ASSERT_EQ(fast[axis], exact)
                    << static_cast<long long>(origin[axis]) << " + " << static_cast<long long>(offset[axis]);
            }
        }
        // (5/2, 1/3 and 10/3 have fast ranges of a few units at most: they take next to nothing)
        if (factor.denominator != 2 && factor.denominator != 3)
            EXPECT_GT(taken, 1000u) << factor.numerator << "/" << factor.denominator;
    }
}

// Each repeated record is within its own bound, but a load may not expand without end: what the
// copies of a repetition will take is estimated before they are made and taken from a bound that
// grows with the file (a small file counts as 64 KiB).
TEST(ImportBuilder, ExpansionBoundGrowsWithTheFileAndSaturates) {
    // Files of 0 and 403 bytes get the same bound, since both are below the 65536-byte floor. From
    // there on the bound is file size times ratio: 2^20 * 4096 = 2^32.
    EXPECT_EQ(expansion_bound(0, 4096), uint64_t(65536) * 4096);
    EXPECT_EQ(expansion_bound(403, 4096), uint64_t(65536) * 4096);
    EXPECT_EQ(expansion_bound(uint64_t(1) << 20, 4096), uint64_t(1) << 32);
    // The true product is 2^80, whose low 64 bits are all zero. Wrapping would leave a huge file
    // with no allowance at all, so the bound stops at the maximum.
    EXPECT_EQ(expansion_bound(uint64_t(1) << 40, uint64_t(1) << 40), std::numeric_limits<uint64_t>::max());
    Builder b;
    // A builder that has not been told a file size starts with the bound of an empty file at the
    // configured ratio.
    EXPECT_EQ(b.builder.budget.left, expansion_bound(0, config.layout_expansion_ratio));
    // limit replaces both the bound and what is left of it. 100000 is above the floor, so the
    // result is 100000 * 7 = 700000.
    b.builder.budget.limit(100000, 7);
    EXPECT_EQ(b.builder.budget.left, 700000u);
    EXPECT_EQ(b.builder.budget.bound, 700000u);
}

TEST(ImportBuilder, TotalExpansionOfALoadIsBoundedByItsMemory) {
    const std::vector<Vector2i> triangle{{0, 0}, {100, 0}, {0, 100}};
    const std::vector<Vector2i> box{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    struct Case {
        const char* name;
        uint64_t object_bytes;  // the expanded object itself: the estimate covers at least this
        // These are plain function pointers, so the lambdas in the table cannot capture anything.
        // That is why the outline reaches them through the static pointer shape, which has to be
        // set before add is called.
        bool (*add)(Builder&, const LayoutRepetition&);
        size_t (*made)(Builder&);
    };
    static const std::vector<Vector2i>* shape;
    const auto structures = [](Builder& b) { return b.structure_count(); };
    const Case cases[] = {
        {"polygon", sizeof(Polygon),
         [](Builder& b, const LayoutRepetition& r) {
             return b.builder.add_polygon(b.cell, false, {1, 0}, *shape, r, nullptr, 0);
         },
         structures},
        {"circle", sizeof(Circle),
         [](Builder& b, const LayoutRepetition& r) {
             return b.builder.add_circle(b.cell, {3, 0}, 0, 0, 10, r, nullptr, 0);
         },
         structures},
        {"path", sizeof(Path),
         [](Builder& b, const LayoutRepetition& r) {
             return b.builder.add_path(b.cell, {2, 0}, {{0, 0}, {1000, 0}}, 100, true, 0, 0, 0, r, nullptr, 0);
         },
         structures},
        {"label", sizeof(Label),
         [](Builder& b, const LayoutRepetition& r) {
             return b.builder.add_label(b.cell, {1, 0}, {{0, 0}}, "t", 8, 0, 1, false, r, nullptr, 0);
         },
         [](Builder& b) {
             // at throws for a layer that is not there, so a count of zero is answered before it
             // is asked.
             return b.component()->labels.count({1, 0}) ? b.component()->labels.at({1, 0}).size() : 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shape = &triangle;
        Builder b(1, 1);
        // A file of 1000 bytes counts as 65536, so the bound is 65536 * 64 = 4194304. The error
        // text further down gives that bound but still names the real size of 1000.
        b.builder.budget.limit(1000, 64);
        const uint64_t bound = b.builder.budget.left;
        ASSERT_EQ(bound, uint64_t(65536) * 64);
        ASSERT_TRUE(c.add(b, grid(3, 2, {200, 0}, {0, 300})));
        ASSERT_EQ(c.made(b), 6u);
        const uint64_t taken = bound - b.builder.budget.left;
        // Every copy must be charged the same, so the total divides by 6, and each share must
        // cover at least the object and its fixed overhead.
        EXPECT_EQ(taken % 6, 0u);
        EXPECT_GE(taken / 6, c.object_bytes + kExpandedObjectOverhead);
        // Twice the copies take twice as much; one byte short of the next record refuses it whole.
        ASSERT_TRUE(c.add(b, grid(4, 3, {200, 0}, {0, 300})));
        // 12 copies after the first 6 make 18, three times the first charge. Nothing is charged
        // per record, only per copy.
        EXPECT_EQ(bound - b.builder.budget.left, 3 * taken);
        b.builder.budget.left = taken - 1;
        EXPECT_FALSE(c.add(b, grid(3, 2, {200, 0}, {0, 300})));
        EXPECT_EQ(b.status.message,
                  "layout expansion exceeds the bound of 4194304 bytes for a file "
                  "of 1000 bytes");
        // The count is still 6 + 12 = 18: the refusal comes before the first copy is made, so no
        // partial repetition stays in the cell.
        EXPECT_EQ(c.made(b), 18u);
    }
    // Boxes are estimated as rectangles, smaller than polygons of the same outline.
    shape = &box;
    // Two fresh builders start from the same bound, so the difference between what is left in them
    // is purely the difference between the two estimates.
    Builder boxes(1, 1), outlines(1, 1);
    const uint64_t bound = boxes.builder.budget.left;
    ASSERT_TRUE(boxes.builder.add_polygon(boxes.cell, true, {1, 0}, box, grid(2, 1, {200, 0}, {0, 0}), nullptr, 0));
    ASSERT_TRUE(cases[0].add(outlines, grid(2, 1, {200, 0}, {0, 0})));
    EXPECT_GE(bound - boxes.builder.budget.left, 2 * (sizeof(Rectangle) + kExpandedObjectOverhead));
    EXPECT_LT(bound - boxes.builder.budget.left, bound - outlines.builder.budget.left);
    // Placements expanded at the end take one reference each; a regular array is one reference and
    // takes nothing.
    Builder placed(1, 1);
    placed.builder.begin_cell("B");
    PlacementRecord record;
    record.cell = placed.cell;
    record.target = "B";
    record.repetition.kind = LayoutRepetition::Explicit;
    record.repetition.offsets = {{0, 0}, {1, 0}, {2, 0}};
    // Adding placements takes nothing from the budget yet; the limits set below still apply to
    // them because the charge is made in take_components. Two records of three offsets need 6
    // references.
    ASSERT_TRUE(placed.builder.add_reference(record));
    ASSERT_TRUE(placed.builder.add_reference(record));
    PlacementRecord array = record;
    array.repetition = grid(1000, 1000, {10, 0}, {0, 10});
    array.repetition.axis_aligned = true;
    ASSERT_TRUE(placed.builder.add_reference(array));
    placed.builder.budget.limit(1000, 1);
    // This has to follow limit, which would overwrite it. limit supplies the bound of 65536 that
    // the message quotes, and this line leaves one byte less than the 6 references need.
    placed.builder.budget.left = 6 * (sizeof(Reference) + kExpandedObjectOverhead) - 1;
    EXPECT_TRUE(placed.builder.take_components().empty());
    EXPECT_EQ(placed.status.message, "layout expansion exceeds the bound of 65536 bytes for a file of 1000 bytes");

    Builder enough(1, 1);
    enough.builder.begin_cell("B");
    ASSERT_TRUE(enough.builder.add_reference(record));
    ASSERT_TRUE(enough.builder.add_reference(record));
    ASSERT_TRUE(enough.builder.add_reference(array));
    // Exactly enough for the 6 expanded references. The array of 1000 by 1000 adds a seventh
    // reference without a charge, so the budget ends at 0.
    enough.builder.budget.left = 6 * (sizeof(Reference) + kExpandedObjectOverhead);
    const auto components = enough.builder.take_components();
    ASSERT_EQ(enough.status.message, "");
    EXPECT_EQ(components.at("A")->references.size(), 7u);
    EXPECT_EQ(enough.builder.budget.left, 0u);
}

TEST(ImportBuilder, OutlinesWithoutArea) {
    struct Case {
        std::vector<Vector2i> ring;
        // True when the outline encloses nothing, even if its points are not all on one line.
        // Signed area alone cannot decide this: the crossed ring {0, 0}, {4, 4}, {4, 0}, {0, 4}
        // sums to zero because its two triangles cancel, yet it covers area.
        bool flat;
    };
    // With coordinates near 2^40 the cross products reach about 2^80. The points built from it lie
    // on y = x + 1, and moving the last one from {0, 1} to {0, 2} must change the verdict, which
    // products cut to 64 bits or rounded to doubles could miss.
    const int64_t big = int64_t(1) << 40;
    const std::vector<Case> cases = {
        {{{0, 0}, {5, 0}, {3, 0}}, true},
        {{{0, 0}, {5, 0}, {0, 0}, {5, 0}}, true},
        {{{0, 10}, {2, 12}, {4, 10}, {2, 12}}, true},              // a spike out and back
        {{{0, 0}, {0, 0}, {5, 5}, {5, 5}}, true},                  // a rectangle of zero width, with repeats
        {{{3, 3}, {0, 0}, {1, 1}, {2, 2}}, true},                  // in line across the seam
        {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, false},     // a midpoint on an edge
        {{{0, 0}, {10, 0}, {10, 10}, {10, 20}, {10, 10}}, false},  // a spike on a triangle
        {{{kMin, kMin}, {0, 0}, {kMax, kMax}, {0, 0}}, true},      // differences beyond int64
        {{{kMin, kMin}, {kMax, kMin}, {0, kMax}}, false},
        {{{-big, 1 - big}, {big, big + 1}, {0, 1}}, true},  // products beyond int64
        {{{-big, 1 - big}, {big, big + 1}, {0, 2}}, false},
        // Spikes out and back on either side of a point: no signed area, yet not all in line.
        {{{0, 0}, {10, 0}, {0, 0}, {0, 10}}, true},
        {{{0, 0}, {10, 0}, {0, 0}, {0, 10}, {0, 0}, {-7, -3}}, true},
        // Two loops of opposite sense: no signed area, but area.
        {{{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 0}, {10, 0}, {10, -10}, {0, -10}}, false},
        {{{0, 0}, {4, 4}, {4, 0}, {0, 4}}, false},
    };
    // With the survey of the one pass, where it serves, the verdicts are the same.
    for (const Case& c : cases) {
        // The direction in which a ring is drawn must not affect the verdict, so each case is also
        // run backwards.
        const std::vector<Vector2i> reversed(c.ring.rbegin(), c.ring.rend());
        for (const auto* ring : {&c.ring, &reversed}) {
            EXPECT_EQ(outline_without_area(*ring), c.flat) << c.ring[0].x() << " " << c.ring.size();
            OutlineSurvey survey;
            // take may decline a ring, and then there is no survey to pass on; only the plain call
            // above is checked for it.
            if (survey.take(*ring))
                EXPECT_EQ(outline_without_area(*ring, &survey), c.flat) << c.ring[0].x() << " " << c.ring.size();
        }
    }
}

// A circle prototype that keeps an outline makes circles that draw it around their centre, sharing
// it; one whose outline would leave the range around the centre is refused with the circle's error.
TEST(ImportBuilder, CirclesOfAPrototypeShareItsKeptOutline) {
    ShapePrototype circle;
    circle.circle = true;
    // Radius 100000 and 6 vertices; the count turns up again as min_evals on the finished circle.
    circle.vertices = {{100000, 6}};
    // The offsets are relative to the centre. The fourth has y = 100 where a regular hexagon would
    // have 0, so the polygon can only match if the kept outline is drawn and not a new one
    // computed from the radius.
    const std::vector<Vector2i> offsets = {{100000, 0},    {50000, 86600},   {-50000, 86600},
                                           {-100000, 100}, {-50000, -86600}, {50000, -86600}};
    circle.outline = make_kept_outline(offsets);
    std::shared_ptr<Structure> first, second;
    ErrorHandler status;
    ASSERT_TRUE(materialize_shape(circle, 500, 700, first, false, status));
    ASSERT_TRUE(materialize_shape(circle, -500, 900, second, false, status));
    const auto& a = static_cast<const Circle&>(*first);
    const auto& b = static_cast<const Circle&>(*second);
    EXPECT_EQ(a.kept_outline(), circle.outline);
    EXPECT_EQ(b.kept_outline(), circle.outline);
    EXPECT_EQ(a.min_evals, 6u);
    std::vector<Vector2i> expected = offsets;
    for (Vector2i& p : expected) p += Vector2i{500, 700};
    EXPECT_EQ(first->to_polygon(status).vertices, expected);
    // The box follows the outline and not the radius: the lowest vertex is at 700 - 86600 =
    // -85900, while the radius would give -99300.
    EXPECT_EQ(first->bounds(status), (Box2i{{-99500, -85900}, {100500, 87300}}));
    // (The radius alone leaves room at the range's end; the outline's vertex at 100100 does not.)
    circle.outline = make_kept_outline(
        {{100100, 0}, {50000, 86600}, {-50000, 86600}, {-100000, 0}, {-50000, -86600}, {50000, -86600}});
    EXPECT_FALSE(materialize_shape(circle, kMax - 100000, 0, first, false, status));
    EXPECT_EQ(status.message, "layout circle bounds exceed the coordinate range");
}

// What an outline is recognised as does not hang on what was recognised before it: circles of one
// radius with different vertex counts, of one count with different radii, and each outline moved
// by a unit, recognised in order, in reverse and after each other outline, give the same circles.
TEST(ImportBuilder, CircleRecognitionOrderDoesNotMatter) {
    // Filled in pairs: even positions hold a circle's own outline and odd ones the same outline
    // with some vertices moved. The loops below depend on this alternation.
    std::vector<std::vector<Vector2i>> outlines;
    struct Drawn {
        Vector2i center;
        int64_t radius;
        uint32_t count;
        double rotation;
    };
    for (const Drawn& c : std::vector<Drawn>{
             {{0, 0}, 4100, 16, 0},
             {{0, 0}, 4100, 24, 0},
             {{0, 0}, 4100, 64, 0.2},
             {{1000, -70}, 4200, 64, 0},
             {{1000, -70}, 4300, 64, -0.2},
             {{-5, 3}, 25000, 96, 0},
             {{-5, 3}, 26000, 96, 0.1},
             {{77, 78}, 1500000, 720, 0.001},
         }) {
        ErrorHandler status;
        std::vector<Vector2i> outline =
            Circle({c.radius, c.radius}, {0, 0}, c.center, {0.0, 0.0}, c.rotation, c.count).to_polygon(status).vertices;
        outlines.push_back(outline);
        // Every third vertex moves by one unit in x, and those whose index is also a multiple of 5
        // move up by one as well. The unchanged outline was copied into the list before this.
        for (size_t k = 0; k < outline.size(); k += 3) outline[k] += Vector2i{k % 2 ? 1 : -1, k % 5 ? 0 : 1};
        outlines.push_back(outline);
    }
    // Flattens the whole answer into one list, so that a single comparison covers centre, radius,
    // vertex count and every outline offset. An outline that is not recognised gives just {0},
    // which cannot equal a recognised one.
    const auto recognised = [](const std::vector<Vector2i>& outline) {
        RecognisedCircle c;
        if (!recognise_circle(outline, CircleSettings::current(), c)) return std::vector<int64_t>{0};
        std::vector<int64_t> told{1, c.center.x(), c.center.y(), c.radius, c.vertex_count};
        for (const Vector2i& p : c.outline->offsets) told.insert(told.end(), {p.x(), p.y()});
        return told;
    };
    // The first pass in list order is the baseline for the later ones.
    std::vector<std::vector<int64_t>> forward;
    for (const auto& outline : outlines) forward.push_back(recognised(outline));
    // (A circle's own outline is its circle's; one moved by a unit mostly is too.)
    size_t moved_found = 0;
    for (size_t i = 1; i < outlines.size(); i += 2) moved_found += forward[i][0] == 1;
    for (size_t i = 0; i < outlines.size(); i += 2) EXPECT_EQ(forward[i][0], 1) << i;
    // At least half of the 8 moved outlines have to be recognised, otherwise the order checks
    // below would mostly compare refusals with refusals.
    EXPECT_GE(moved_found, 4u);
    for (size_t i = outlines.size(); i-- > 0;) EXPECT_EQ(recognised(outlines[i]), forward[i]) << i;
    for (size_t i = 0; i < outlines.size(); ++i)
        for (size_t j = 0; j < outlines.size(); ++j) {
            // The result is dropped on purpose. The call is there for whatever it may leave
            // behind, which must not influence the next one; the loops cover all 16 * 16 ordered
            // pairs, including an outline after itself.
            recognised(outlines[j]);
            EXPECT_EQ(recognised(outlines[i]), forward[i]) << i << " after " << j;
        }
}
