// OASIS export of hierarchies that Python cannot build (reference cycles), the reading of any
// layout file into a receiver, and the writer's encoders and shape groups against plain forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "component/component.h"
#include "component/component_export.h"
#include "component/reference.h"
#include "core/properties.h"
#include "geometry/rectangle.h"
#include "layout/gds_layout_writer.h"
#include "layout/layout_events.h"
#include "layout/layout_formats.h"
#include "layout/layout_stream.h"
#include "layout/oasis_codecs.h"
#include "layout/oasis_reader.h"
#include "layout/oasis_record_encoder.h"
#include "layout/oasis_shape_repetitions.h"
#include "layout/oasis_writer.h"
#include "counting_layout_sink.h"

using namespace rindle;
using namespace rindle::layout;
using rindle::layout::testing::CountingSink;

namespace {

// Checks the export of component hierarchies and the fast paths of the OASIS writer. Small
// hierarchies, joined by the placement helper here, are written to temporary files, to see that
// reference cycles are refused before a file appears and that OASIS and GDS files reach a receiver
// with the same content. The remaining tests compare a fast method with a plain one that gives the
// same answer: grid division with the hardware's, register encoding with the byte encoders, and
// shape groups with lists kept by the test. Their inputs come from generators with a fixed seed,
// so a failure repeats on the next run.
std::shared_ptr<Reference> place(const std::shared_ptr<Component>& target, uint32_t rows = 1) {
    auto reference = std::make_shared<Reference>(target, Vector2i{0, 0}, 0.0, 1.0, false);
    reference->repetition.rows = rows;
    return reference;
}

}  // namespace

// The two components hold each other by shared pointer, so the chain of references has no end for
// a writer that simply follows it.
TEST(OasisWriter, ReferenceCyclesAreRefusedBeforeTheFileExists) {
    auto a = std::make_shared<Component>("A");
    auto b = std::make_shared<Component>("B");
    a->references.push_back(place(b));
    b->references.push_back(place(a));
    const std::string path = (std::filesystem::temp_directory_path() / "oasis_cycle_test.oas").string();
    // A file left by an earlier run would make the check for a missing file fail, so it goes
    // first.
    std::filesystem::remove(path);
    ErrorHandler error;
    EXPECT_FALSE(write_oas_layout(path, {a}, true, 0, nullptr, {}, error));
    // Either component lies on the cycle, and the test does not fix which one the search names.
    EXPECT_TRUE(error.message == "OASIS export does not support reference cycles involving component 'A'" ||
                error.message == "OASIS export does not support reference cycles involving component 'B'")
        << error.message;
    EXPECT_FALSE(std::filesystem::exists(path));

    // A placement without rows places nothing and closes no cycle.
    b->references[0] = place(a, 0);
    ExportMap map;
    // The search returns a component on a cycle, or null if there is none. With b's placement of a
    // down to zero rows, the way from a ends at b.
    EXPECT_EQ(OasCycleSearch(map).find(*a), nullptr);
    auto c = std::make_shared<Component>("C");
    c->references.push_back(place(c));
    // The shortest cycle, a component that places itself, must be found as well.
    EXPECT_EQ(OasCycleSearch(map).find(*c), c.get());
}

TEST(OasisWriter, CollectingPlacementsTellsCyclesOrLeavesThemToTheSearch) {
    // Each case: components 0..n-1 named C0.., placements (from, to, rows), whether the export
    // must refuse a cycle, and whether collecting may know there is none.
    struct Case {
        const char* name;
        size_t count;
        // A placement is {from, to, rows}, with components given by their index. Zero rows make a
        // placement that counts for nothing.
        std::vector<std::array<size_t, 3>> placements;
        bool refused;
    };
    std::vector<Case> cases = {
        {"chain", 3, {{0, 1, 1}, {1, 2, 1}}, false},
        {"diamond placed twice", 4, {{0, 1, 1}, {0, 2, 1}, {1, 3, 1}, {2, 3, 1}, {0, 3, 1}, {0, 1, 1}}, false},
        {"self", 1, {{0, 0, 1}}, true},
        {"pair", 2, {{0, 1, 1}, {1, 0, 1}}, true},
        {"closed only by a placement without rows", 2, {{0, 1, 1}, {1, 0, 0}}, false},
    };
    // Deep chains: past the depth where collecting looks cycles up, with and without one.
    Case deep_cycle{"deep cycle", 40, {}, true}, deep_cross{"deep cross edge", 40, {}, false};
    // Both hierarchies start as the chain C0, C1, ... C39, joined by 39 placements.
    for (size_t i = 0; i + 1 < 40; ++i) {
        deep_cycle.placements.push_back({i, i + 1, 1});
        deep_cross.placements.push_back({i, i + 1, 1});
    }
    // The last component places C20, which closes a cycle through the twenty components C20 to
    // C39.
    deep_cycle.placements.push_back({39, 20, 1});
    // These two jump forward along the chain. They reach components that are also reached another
    // way, which must not be taken for a cycle.
    deep_cross.placements.push_back({0, 30, 1});
    deep_cross.placements.push_back({35, 38, 1});
    cases.push_back(deep_cycle);
    cases.push_back(deep_cross);
    const std::string path = (std::filesystem::temp_directory_path() / "oasis_placements_test.oas").string();
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<Component>> cells;
        for (size_t i = 0; i < c.count; ++i)
            cells.push_back(std::make_shared<Component>(("C" + std::to_string(i)).c_str()));
        for (const auto& [from, to, rows] : c.placements)
            cells[from]->references.push_back(place(cells[to], static_cast<uint32_t>(rows)));
        // Fresh containers for every case, so that nothing collected from one hierarchy can decide
        // about the next.
        ExportList list;
        ExportMap map;
        ExportPlacements placements;
        ErrorHandler error;
        // Just the first component is handed over; the others are found by following placements.
        // Collecting succeeds even for a cyclic hierarchy, as the refusal belongs to the writer.
        ASSERT_TRUE(prepare_export_components({cells[0]}, list, map, {}, error, &placements)) << c.name;
        EXPECT_FALSE(placements.properties) << c.name;
        // Collecting never calls a cyclic hierarchy free of cycles.
        if (c.refused) EXPECT_TRUE(!placements.known || placements.cycle) << c.name;
        // Removes the previous case's file, so that its existence afterwards tells about this
        // write alone.
        std::filesystem::remove(path);
        const bool written = write_oas_layout(path, {cells[0]}, true, 0, nullptr, {}, error);
        EXPECT_EQ(written, !c.refused) << c.name << ": " << error.message;
        EXPECT_EQ(std::filesystem::exists(path), !c.refused) << c.name;  // refused before the file exists
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The text stops after 'C because the component named depends on the case.
        if (c.refused)
            EXPECT_EQ(error.message.rfind("OASIS export does not support reference cycles involving component 'C", 0),
                      0u)
                << c.name << ": " << error.message;
        // A component in a cycle keeps itself alive through its references. Clearing them lets the
        // shared pointers free it.
        for (const auto& cell : cells) cell->references.clear();  // no cycle of shared pointers left behind
    }
    std::filesystem::remove(path);

    // A placement with properties is noted.
    auto top = std::make_shared<Component>("TOP"), leaf = std::make_shared<Component>("LEAF");
    // An allocated but empty property object comes first, then the same object with one entry. The
    // flag must follow the content and not the pointer.
    top->references.push_back(place(leaf));
    top->references[0]->properties = std::make_shared<Properties>();
    ExportList list;
    ExportMap map;
    ExportPlacements placements;
    ErrorHandler error;
    ASSERT_TRUE(prepare_export_components({top}, list, map, {}, error, &placements));
    EXPECT_FALSE(placements.properties);  // empty properties are none
    add_gds_property(top->references[0]->properties, 1, "a");
    ASSERT_TRUE(prepare_export_components({top}, list, map, {}, error, &placements));
    // For a hierarchy this shallow, collecting settles the question itself: the answer is known,
    // and it is that there is no cycle.
    EXPECT_TRUE(placements.known && !placements.cycle && placements.properties);
}

// One hierarchy goes out in both formats and comes back through the same entry point, so the
// receiver must see the same cells, placement and polygon whichever reader ran.
TEST(OasisReader, AnyLayoutFileReachesAReceiver) {
    auto leaf = std::make_shared<Component>("LEAF");
    // One rectangle in the leaf. It arrives as one polygon, since the leaf is described once and
    // merely placed by the top component.
    leaf->structures[Layer{1, 0}].push_back(std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{100000, 50000}, 0.0));
    auto top = std::make_shared<Component>("TOP");
    top->references.push_back(place(leaf));
    const auto directory = std::filesystem::temp_directory_path();
    const std::string oas = (directory / "oasis_sink_test.oas").string();
    const std::string gds = (directory / "oasis_sink_test.gds").string();
    ErrorHandler error;
    ASSERT_TRUE(write_oas_layout(oas, {top}, true, 9, nullptr, {}, error)) << error.message;
    ASSERT_TRUE(write_gds_layout(gds, {top}, true, 0, "LIB", {}, error)) << error.message;
    // A new receiver for each file, because it adds up its calls and would otherwise carry counts
    // over.
    for (const std::string& path : {oas, gds}) {
        CountingSink sink;
        std::shared_ptr<Properties> library;
        ErrorHandler status;
        ASSERT_TRUE(read_layout_to_sink(path, sink, library, status)) << status.message;
        EXPECT_EQ(sink.cells, (std::vector<std::string>{"TOP", "LEAF"}));
        EXPECT_EQ(sink.targets, std::vector<std::string>{"LEAF"});
        EXPECT_EQ(sink.polygons, 1);
        // The scale arrives as a fraction of big integers. Dividing them as doubles rounds, hence
        // the tolerance around 100.
        EXPECT_NEAR(sink.scale.numerator.convert_to<double>() / sink.scale.denominator.convert_to<double>(), 100.0,
                    1e-9);
        // Only the OASIS reader closes with the three final calls.
        const int closing = path == oas ? 1 : 0;
        EXPECT_EQ(sink.resolve_calls, closing);
        EXPECT_EQ(sink.finish_calls, closing);
        // The OASIS reader passes properties on twice and the GDS reader not at all, so the
        // expected count is 2 or 0.
        EXPECT_EQ(sink.property_calls, 2 * closing);
    }
    CountingSink sink;
    std::shared_ptr<Properties> library;
    ErrorHandler status;
    EXPECT_FALSE(read_layout_to_sink((directory / "missing_oasis_sink_test.oas").string(), sink, library, status));
    // The system's own error code must survive, so that a caller can tell a file that does not
    // exist from one with bad content.
    EXPECT_EQ(status.system_error, ENOENT) << status.message;
    std::filesystem::remove(oas);
    std::filesystem::remove(gds);
}

TEST(OasisWriter, GridDivisionByMultiplicationEqualsTheDivision) {
    // Divisors of every length, among them the common grids and the extremes; for each, magnitudes
    // around multiples, powers of two and the ends of the range.
    std::vector<uint64_t> divisors = {1, 2, 3, 5, 7, 10, 100, 127, 1000, 4096, 100000, 1000003};
    // The state must not be zero: shifts and exclusive ors of zero stay zero, and the generator
    // would repeat that forever.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // One random divisor for every length from 1 to 63 bits. The shift keeps the wanted number of
    // bits and the "or" sets the top one: for 3 bits, a value from 0 to 7 becomes one from 4 to 7.
    for (int bits = 1; bits < 64; ++bits) divisors.push_back((next() >> (64 - bits)) | (uint64_t(1) << (bits - 1)));
    divisors.push_back(uint64_t(1) << 62);
    divisors.push_back((uint64_t(1) << 63) - 1);
    for (const uint64_t d : divisors) {
        const OasGridDivider divider(d);
        // The quotient changes at multiples of d, so a multiplier that is slightly off shows first
        // at d - 1, d and 2 * d - 1. As d stays below 2^63, 2 * d does not overflow.
        std::vector<uint64_t> values = {0,
                                        1,
                                        d - 1,
                                        d,
                                        d + 1,
                                        2 * d - 1,
                                        2 * d,
                                        ~uint64_t(0),
                                        ~uint64_t(0) - 1,
                                        uint64_t(1) << 63,
                                        (uint64_t(1) << 63) - 1};
        for (int k = 0; k < 64; ++k) {
            values.push_back(uint64_t(1) << k);
            values.push_back((uint64_t(1) << k) - 1);
        }
        for (int i = 0; i < 2000; ++i) {
            // The random shift spreads the values over all lengths. Without it nearly all of them
            // would be close to 64 bits long.
            const uint64_t v = next() >> (next() % 64);
            values.push_back(v);
            values.push_back(v / d * d);
            // v / d * d is the multiple at or below v, and one less has the next smaller quotient.
            // If v is below d this wraps around to the largest 64-bit value, which is a valid
            // input too.
            values.push_back(v / d * d - 1);
        }
        for (const uint64_t v : values) ASSERT_EQ(divider.quotient(v), v / d) << v << " / " << d;
    }
}

TEST(OasisWriter, CoordinatesRoundToTheNearestGridStepHalvesAwayFromZero) {
    ErrorHandler error;
    const int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t grid, value, expected;
    };
    // On grid 100, 50 is half a step and goes away from zero, to 1, and -50 to -1. Grid 3 has no
    // exact half: 1 goes down and 2 goes up. With the largest grid, 2^63 - 1, half a step lies
    // between 2^62 - 1 and 2^62, so these neighbours give 0 and 1. The lowest value has no
    // positive counterpart in 64 bits, so its magnitude must be formed without signed negation.
    const Case cases[] = {
        {100, 0, 0},
        {100, 49, 0},
        {100, 50, 1},
        {100, -49, 0},
        {100, -50, -1},
        {100, 149, 1},
        {100, -151, -2},
        {3, 1, 0},
        {3, 2, 1},
        {3, -2, -1},
        {1, lowest, lowest},
        {1, highest, highest},
        {2, lowest, lowest / 2},
        {2, highest, highest / 2 + 1},
        {highest, highest / 2, 0},
        {highest, highest / 2 + 1, 1},
        {highest, lowest, -1},
    };
    for (const Case& c : cases) {
        // The grid is given at construction, so each case has a writer of its own. They share one
        // error object, which has to stay empty for the last check to mean something.
        OasWriter writer(error, false, c.grid);
        int64_t out = 0;
        ASSERT_TRUE(writer.round_coordinate(c.value, out));
        EXPECT_EQ(out, c.expected) << c.value << " on grid " << c.grid;
    }
    // The writer follows a change of the grid, and refuses one below a step.
    OasWriter writer(error, false, 100);
    int64_t out = 0;
    ASSERT_TRUE(writer.round_coordinate(250, out));
    EXPECT_EQ(out, 3);
    // Both values are 2.5 steps and round to 3. A writer that still divided by the old grid of 100
    // would give 25 here.
    writer.grid = 1000;
    ASSERT_TRUE(writer.round_coordinate(2500, out));
    EXPECT_EQ(out, 3);
    writer.grid = 0;
    // Dividing by a grid of 0 is impossible, so the call must fail with a message before it gets
    // there.
    EXPECT_FALSE(writer.round_coordinate(2500, out));
    EXPECT_EQ(error.message, "OASIS export requires a positive grid");
}

namespace {

// A small generator for the sweeps below.
struct Sweep {
    // The same start in every test that declares a Sweep: each test gets its own sequence from the
    // beginning, whatever ran before it.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

}  // namespace

TEST(OasisWriter, RoundingByHalfAStepEqualsTheRemainderTest) {
    // The nearest multiple, halves away from zero, by the remainder of a hardware division.
    const auto reference = [](int64_t value, uint64_t step) {
        // Subtracting from an unsigned zero gives 2^63 for the lowest value, where a signed
        // negation would overflow.
        const uint64_t magnitude =
            value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        // The remainder rounds up from step - step / 2 on: from 50 on grid 100, and from 4 on grid
        // 7, where 3.5 is half. Written this way the remainder need not be doubled, which could
        // overflow for large steps.
        const uint64_t rounded = magnitude / step + (magnitude % step >= step - step / 2 ? 1 : 0);
        return static_cast<int64_t>(value < 0 ? uint64_t(0) - rounded : rounded);
    };
    Sweep sweep;
    std::vector<uint64_t> steps = {
        1, 2, 3, 7, 100, 101, 1000, 99999, uint64_t(1) << 62, uint64_t(std::numeric_limits<int64_t>::max())};
    // Setting the lowest bit rules out a step of zero. It also makes these steps odd, so that no
    // value lies exactly on a half; the even steps in the list above cover that case.
    for (int i = 0; i < 40; ++i) steps.push_back((sweep.next() >> (sweep.next() % 63)) | 1);
    for (const uint64_t step : steps) {
        const OasGridDivider divider(step);
        std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
        // The two numbers on either side of half a step, 3 and 4 for step 7. For an even step they
        // are the same.
        for (const int64_t half : {int64_t(step / 2), int64_t(step - step / 2)})
            for (const int64_t k : {int64_t(0), int64_t(1), int64_t(7)}) {
                // Seven times a large step exceeds 64 bits, so the point is worked out in 128 bits
                // and used just when it fits.
                const __int128 at = static_cast<__int128>(k) * static_cast<__int128>(step) + half;
                for (int d = -1; d <= 1; ++d)
                    if (at + d <= std::numeric_limits<int64_t>::max()) {
                        values.push_back(static_cast<int64_t>(at + d));
                        values.push_back(-static_cast<int64_t>(at + d));
                    }
            }
        // An unshifted number may have its top bit set and then becomes negative, so the random
        // values are not limited to one sign.
        for (int i = 0; i < 3000; ++i) values.push_back(static_cast<int64_t>(sweep.next() >> (sweep.next() % 64)));
        for (const int64_t v : values)
            ASSERT_EQ(OasWriter::round_to_grid(divider, v), reference(v, step)) << v << " on grid " << step;
    }
}

TEST(OasisWriter, RegisterDeltasAndPointListsMatchTheByteEncoders) {
    // Every delta length and direction, both forms, and the magnitudes where the register form
    // hands over to the byte loop.
    std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::max(), -std::numeric_limits<int64_t>::max()};
    // One below, at and one above each power of two up to 2^62, with both signs: somewhere among
    // them lies each change in the encoded length.
    for (int bits = 0; bits < 63; ++bits)
        for (const int64_t v : {int64_t(1) << bits, (int64_t(1) << bits) - 1, (int64_t(1) << bits) + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    for (const int64_t x : values)
        for (const int64_t y : {int64_t(0), x, -x, int64_t(5), int64_t(-300), int64_t(1) << 51, int64_t(1) << 53}) {
            // Both orders are tried because x shares its first byte with two flag bits and y with
            // one. The same number can therefore take a different number of bytes in the two
            // places.
            for (const auto& [dx, dy] : {std::pair{x, y}, std::pair{y, x}}) {
                uint8_t wide[32] = {}, fast[32] = {};
                const uint8_t* wide_end = encode_oas_gdelta(wide, OasDelta{dx, dy});
                const uint8_t* fast_end = encode_oas_near_gdelta(fast, dx, dy);
                // The memory comparison covers the wide form's length, so a longer or shorter fast
                // result must be caught here.
                ASSERT_EQ(fast_end - fast, wide_end - wide) << dx << " " << dy;
                ASSERT_EQ(std::memcmp(wide, fast, static_cast<size_t>(wide_end - wide)), 0) << dx << " " << dy;
            }
        }
    // A point list in memory is what the encoder writes, near the origin and far from it.
    Sweep sweep;
    for (const int64_t reach : {int64_t(1000), int64_t(1) << 40, int64_t(1) << 62, std::numeric_limits<int64_t>::max()})
        for (const uint64_t n : {1, 2, 3, 64, 200, 1000}) {
            // The coordinates below lie within half the reach on either side of zero. The
            // difference of two points is then smaller than the reach and fits in 64 bits, even
            // for the largest one.
            std::vector<Vector2i> points(n);
            for (auto& p : points)
                p = Vector2i{static_cast<long long>(sweep.next() % uint64_t(reach)) - reach / 2,
                             static_cast<long long>(sweep.next() % uint64_t(reach)) - reach / 2};
            // A point list holds offsets from its first vertex, so the first entry has to be the
            // origin.
            points[0] = Vector2i{0, 0};
            ErrorHandler error;
            MemoryOutputStream stream;
            OasRecordEncoder out(stream, error);
            ASSERT_TRUE(encode_oas_point_list(out, points, false, error, kOasMaxPoints));
            // The encoder may still hold bytes back, so it is flushed before the stream's data is
            // compared.
            ASSERT_TRUE(out.flush("test"));
            // The room is an upper bound worked out from the number of points. The returned end
            // tells how much was used, and the vector is cut to that before the comparison.
            std::vector<uint8_t> bytes(oas_point_list_room(n));
            const uint8_t* end = encode_oas_point_list_bytes(bytes.data(), points.data(), n);
            bytes.resize(static_cast<size_t>(end - bytes.data()));
            EXPECT_EQ(bytes, stream.data) << n << " points within " << reach;
        }
}

TEST(OasisWriter, ShapeGroupsKeepEachPointListOnceInTheOrderOfFirstShapes) {
    // Outlines of 3 to 40 points, each added several times among others, in batches that resolve
    // mid-way: each group holds its outline's point list (written in place or encoded from its
    // offsets), its members in order, and copies of a group take no room of their own.
    Sweep sweep;
    std::vector<std::vector<Vector2i>> outlines(12);
    for (size_t k = 0; k < outlines.size(); ++k) {
        outlines[k].push_back(Vector2i{0, 0});
        // Outline k gets 3 + 3 * k points, from 3 up to 36. The different sizes keep the outlines
        // apart even if random points happened to agree.
        for (size_t i = 1; i < 3 + 3 * k; ++i)
            outlines[k].push_back(Vector2i{static_cast<long long>(sweep.next() % 2000) - 1000,
                                           static_cast<long long>(sweep.next() % 2000) - 1000});
    }
    // The expected bytes come from the plain point list encoder, which the previous test compares
    // with the stream form.
    const auto encoded = [](const std::vector<Vector2i>& offsets) {
        std::vector<uint8_t> bytes(oas_point_list_room(offsets.size()));
        bytes.resize(static_cast<size_t>(encode_oas_point_list_bytes(bytes.data(), offsets.data(), offsets.size()) -
                                         bytes.data()));
        return bytes;
    };
    OasShapeGroups groups;
    std::vector<size_t> order;                         // outline of each shape added
    std::vector<std::vector<Vector2i>> positions(12);  // of each outline, in order
    for (int i = 0; i < 150; ++i) {
        const size_t k = sweep.next() % outlines.size();
        // No two shapes share a position, so a lost, doubled or swapped member shows in the
        // comparison of positions.
        const Vector2i at{static_cast<long long>(i), static_cast<long long>(2 * i)};
        // A third of the shapes arrive as offsets and the rest as bytes already encoded. Both ways
        // must lead to the same group when the outline is the same.
        if (i % 3 == 0) {
            groups.add_polygon(outlines[k], at[0], at[1]);
        } else {
            const std::vector<uint8_t> bytes = encoded(outlines[k]);
            // More room is asked for than will be used, as a caller does that does not know the
            // encoded length yet. The polygon is written there first and then added with its true
            // length, before anything else is asked of the groups.
            uint8_t* room = groups.polygon_room(bytes.size() + 40);
            std::memcpy(room, bytes.data(), bytes.size());
            groups.add_written_polygon(bytes.size(), at[0], at[1]);
        }
        // Boxes in between must not disturb the order or the stored bytes of the polygon groups.
        if (i % 7 == 0) groups.add_box(3, 4, at[0], at[1]);
        // Notes an outline the first time it appears, which is the order the polygon groups are
        // expected to have.
        if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
        positions[k].push_back(at);
    }
    // Comes after the last shape and before the groups are read: afterwards the members of a group
    // lie side by side in one array of positions, from first_member on.
    groups.sort_members();
    size_t polygon_groups = 0, stored = 0;
    for (const OasShapeGroups::Group& group : groups.groups()) {
        if (group.box()) {
            EXPECT_EQ(group.width, 3u);
            continue;
        }
        // Stops the test if there are more polygon groups than outlines, as the next line would
        // read past the end of the list.
        ASSERT_LT(polygon_groups, order.size());
        const size_t k = order[polygon_groups++];
        const std::vector<uint8_t> want = encoded(outlines[k]);
        ASSERT_EQ(group.byte_count(), want.size());
        EXPECT_EQ(group.problem(), nullptr);
        EXPECT_EQ(std::memcmp(groups.point_lists() + group.first_byte(), want.data(), want.size()), 0) << k;
        // Each list starts where the one before it ended. Neither the spare room nor the bytes of
        // repeated outlines may leave a gap.
        EXPECT_EQ(group.first_byte(), stored);
        stored += want.size();
        const std::vector<Vector2i> members(groups.positions().begin() + group.first_member,
                                            groups.positions().begin() + group.first_member + group.member_count);
        EXPECT_EQ(members, positions[k]);
    }
    // With the limit inside the loop this makes the numbers equal: no outline is missing and none
    // is split over two groups.
    EXPECT_EQ(polygon_groups, order.size());
    // A point list that cannot be written keeps its problem, in a group of its own.
    groups.clear();
    // Two equal outlines of two points, too few for a polygon. Unlike valid ones they are not
    // merged, so two groups are expected, and the error stays with the shape it belongs to.
    groups.add_polygon({Vector2i{0, 0}, Vector2i{1, 0}}, 0, 0);
    groups.add_polygon({Vector2i{0, 0}, Vector2i{1, 0}}, 5, 0);
    groups.sort_members();
    ASSERT_EQ(groups.groups().size(), 2u);
    EXPECT_STREQ(groups.groups()[0].problem(), "polygon has fewer than three vertices");
}
