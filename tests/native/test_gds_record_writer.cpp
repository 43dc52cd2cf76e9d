// The record level of GDSII export, read back with a small record parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/properties.h"
#include "geometry/polygon.h"
#include "layout/gds_record_writer.h"
#include "layout/exact_rational.h"
#include "layout/gds_records.h"
#include "layout/layout_stream.h"

using namespace rindle;
using namespace rindle::layout;

namespace {

// One record as parse splits it: the third and fourth header bytes, then the payload with the
// 4-byte header taken off. A record without data therefore has an empty payload.
struct Record {
    uint8_t type;
    uint8_t data_type;
    std::vector<uint8_t> payload;
};

// Walks the stream by the big-endian length at the head of each record. That length counts the 4
// header bytes too, so 00 06 means two bytes of payload. Fewer than 4 bytes left over at the end
// finish the walk without being reported.
std::vector<Record> parse(const std::vector<uint8_t>& data) {
    std::vector<Record> out;
    for (size_t i = 0; i + 4 <= data.size();) {
        const size_t length = (data[i] << 8) | data[i + 1];
        EXPECT_GE(length, 4u);
        EXPECT_LE(i + length, data.size());
        // The EXPECT lines report but do not stop. Without this break a length of 0 would loop
        // forever, and one past the end would copy bytes outside the buffer.
        if (length < 4 || i + length > data.size()) break;
        out.push_back(
            {data[i + 2], data[i + 3], std::vector<uint8_t>(data.begin() + i + 4, data.begin() + i + length)});
        i += length;
    }
    return out;
}

// Joins big-endian 4-byte groups into signed numbers; for an XY record they alternate x, y. The
// bytes are widened to uint32_t before the shift because a set top bit, as in FF FF FF FE for -2,
// would not fit a signed int shifted by 24.
std::vector<int32_t> int32s(const Record& r) {
    std::vector<int32_t> v;
    for (size_t i = 0; i + 4 <= r.payload.size(); i += 4)
        v.push_back(int32_t(uint32_t(r.payload[i]) << 24 | uint32_t(r.payload[i + 1]) << 16 |
                            uint32_t(r.payload[i + 2]) << 8 | r.payload[i + 3]));
    return v;
}

struct Fixture {
    // Unless a test says otherwise, 100 coordinate units make one grid step and rings are not
    // split by a fracture limit. The expected values below, such as 150 becoming 2, rest on this
    // grid.
    explicit Fixture(int64_t fracture_limit = 0, int64_t grid = 100)
        : writer(stream, status, fracture_limit, grid, GdsTime{126, 0, 2, 3, 4, 5}) {}
    // Calls finish first so that whatever the writer still holds in its buffer reaches the stream.
    // Each call parses the whole stream from its start, so a test may write more and call it again
    // to see old and new records together.
    std::vector<Record> records() {
        EXPECT_TRUE(writer.finish());
        return parse(stream.data);
    }
    // The stream and the error handler are declared before the writer because members are built in
    // declaration order and destroyed in reverse. The writer is handed both, so they must exist
    // before it and outlive it.
    MemoryOutputStream stream;
    ErrorHandler status;
    GdsWriter writer;
};

// Twice the area covered by the BOUNDARY elements (shoelace over each closed XY).
double covered_area(const std::vector<Record>& records) {
    double total = 0;
    // Gathers points over successive XY records, since a long ring is split into several; only
    // ENDEL completes the ring and clears the list.
    std::vector<int32_t> xy;
    for (const Record& r : records) {
        if (r.type == gds::XY) {
            auto v = int32s(r);
            xy.insert(xy.end(), v.begin(), v.end());
        } else if (r.type == gds::ENDEL) {
            // Pairs each point with the next and relies on the closing point being in the data, so
            // no wrap-around is needed. The square 0,0 10,0 10,10 0,10 0,0 gives 0 + 100 + 100 + 0
            // = 200, twice its area of 100. Products are taken in double because those of two
            // 32-bit values overflow an int, and the absolute value makes the winding direction
            // irrelevant.
            double a = 0;
            for (size_t i = 0; i + 3 < xy.size(); i += 2)
                a += double(xy[i]) * xy[i + 3] - double(xy[i + 2]) * xy[i + 1];
            total += std::fabs(a);
            xy.clear();
        }
    }
    return total;
}

int count(const std::vector<Record>& records, uint8_t type) {
    int n = 0;
    for (const Record& r : records) n += r.type == type;
    return n;
}

// Rounds n evenly spaced points of a circle to integers, counterclockwise from (radius, 0),
// without repeating the first at the end. For n = 6 and radius 1000 the second point is (500,
// 866). The radius must be large enough for n, or neighbouring points round to the same place.
Ring regular(int n, long long radius) {
    Ring ring;
    for (int i = 0; i < n; ++i)
        ring.push_back({(long long)std::llround(radius * std::cos(2 * M_PI * i / n)),
                        (long long)std::llround(radius * std::sin(2 * M_PI * i / n))});
    return ring;
}

}  // namespace

TEST(GdsRecordWriter, CoordinatesRoundHalvesAwayFromZero) {
    Fixture f;
    // On a grid of 100, 150 is a tie and goes to 2, -150 to -2, 149 down to 1, and 50 up to 1
    // where truncation would give 0. Three points go in and six numbers come out, so with false as
    // the last argument no closing point is added.
    ASSERT_TRUE(f.writer.write_xy({{150, -150}, {149, -149}, {50, -50}}, false));
    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(int32s(records[0]), (std::vector<int32_t>{2, -2, 1, -1, 1, -1}));

    Fixture big;
    // 300000000000 over 100 is 3000000000, above the 32-bit maximum of 2147483647.
    EXPECT_FALSE(big.writer.write_xy({{300000000000LL, 0}}, false));
    EXPECT_EQ(big.status.message, "GDSII coordinate exceeds the 32-bit coordinate range");
    Fixture no_grid(0, 0);
    EXPECT_FALSE(no_grid.writer.write_xy({{1, 0}}, false));
    EXPECT_EQ(no_grid.status.message, "GDSII export requires a positive grid");
    int32_t out;
    // Lengths arrive as doubles, so a value far beyond any integer type has to be refused before
    // it is converted.
    EXPECT_FALSE(f.writer.length_to_grid(out, "GDSII path ending extension", 1e300));
}

TEST(GdsRecordWriter, BoundaryPointsAreTheirGridQuotientsRounded) {
    // Rings on the grid and off it, at the ends of the 32-bit range and beyond, flat and not: the
    // points written are the coordinates over the grid rounded half away from zero, the closing
    // point the first again; a ring without area is dropped.
    constexpr long long kGrid = 100, kEdge = 1LL << 31, kHalf = 1LL << 30;
    const Ring square = {{0, 0}, {300, 0}, {300, 300}, {0, 300}};
    // A square with a side of 2^31 grid steps, gone round twice. One turn covers 2^62, two turns
    // 2^63, and the doubled area of the shoelace sum is 2^64, whose low 64 bits are all zero.
    const Ring twice_round = {{-kHalf * kGrid, -kHalf * kGrid}, {kHalf * kGrid, -kHalf * kGrid},
                              {kHalf * kGrid, kHalf * kGrid},   {-kHalf * kGrid, kHalf * kGrid},
                              {-kHalf * kGrid, -kHalf * kGrid}, {kHalf * kGrid, -kHalf * kGrid},
                              {kHalf * kGrid, kHalf * kGrid},   {-kHalf * kGrid, kHalf * kGrid}};
    struct Case {
        const char* what;
        Ring ring;
        bool written;  // else dropped as flat
    };
    // The edge cases carry exact margins. The low end less 49 units still rounds to -2^31. In the
    // last ring (100, 110) and (300, 290) are not in line with the origin as given, but round to
    // (1, 1) and (3, 3), which are: flatness is judged on the rounded points.
    const std::vector<Case> cases = {
        {"on the grid", square, true},
        {"negative", {{-100, -200}, {-400, -200}, {-400, -700}}, true},
        {"off the grid", {{0, 0}, {349, 0}, {350, 250}, {-150, 451}}, true},
        {"one point off the grid", {{0, 0}, {300, 0}, {300, 301}, {0, 300}}, true},
        {"at both ends of 32 bits",
         {{-kEdge * kGrid, -kEdge * kGrid},
          {(kEdge - 1) * kGrid, -kEdge * kGrid},
          {(kEdge - 1) * kGrid, (kEdge - 1) * kGrid}},
         true},
        {"rounding onto the low end", {{-kEdge * kGrid - 49, 0}, {0, 0}, {0, 500}}, true},
        // Twice the area is 2^64 exactly: zero in 64-bit wrapping sums, yet not flat.
        {"area of 2^64 in twice the square", twice_round, true},
        {"flat", {{0, 0}, {100, 100}, {300, 300}}, false},
        {"flat off the grid", {{0, 0}, {100, 110}, {300, 290}}, false},
    };
    // Reckons the rounding separately from the writer. Integer division truncates toward zero, so
    // negative values are negated, rounded and negated back: -149 gives -(199 / 100) = -1 and -150
    // gives -(200 / 100) = -2.
    const auto rounded = [](long long v) { return v >= 0 ? (v + kGrid / 2) / kGrid : -((-v + kGrid / 2) / kGrid); };
    for (const Case& c : cases) {
        Fixture f;
        // Dropping a flat ring counts as success, so the return value is true for both kinds of
        // case; only dropped_shapes and the empty output tell them apart.
        ASSERT_TRUE(f.writer.write_boundary(c.ring, Layer{3, 4}, nullptr)) << c.what << ": " << f.status.message;
        const auto records = f.records();
        EXPECT_EQ(f.writer.dropped_shapes.count, c.written ? 0u : 1u) << c.what;
        if (!c.written) {
            EXPECT_TRUE(records.empty()) << c.what;
            continue;
        }
        std::vector<int32_t> expected;
        for (const Vector2i& p : c.ring) {
            expected.push_back(static_cast<int32_t>(rounded(p.x())));
            expected.push_back(static_cast<int32_t>(rounded(p.y())));
        }
        expected.push_back(expected[0]);
        expected.push_back(expected[1]);
        // A boundary without properties is BOUNDARY, LAYER, DATATYPE, XY and ENDEL, which puts the
        // coordinates at index 3.
        ASSERT_EQ(records.size(), 5u) << c.what;
        EXPECT_EQ(int32s(records[3]), expected) << c.what;
    }
    // Beyond 32 bits on the grid or off it: an error, nothing written.
    for (const long long x : {kEdge * kGrid, -kEdge * kGrid - 51}) {
        Fixture f;
        // The first x is 2^31 steps, one more than the largest 32-bit value. The second, 51 units
        // below the low end, rounds to -2^31 - 1, where 49 units in the table above still rounded
        // back into range.
        EXPECT_FALSE(f.writer.write_boundary({{0, 0}, {x, 0}, {0, 500}}, Layer{1, 0}, nullptr));
        EXPECT_EQ(f.status.message, "GDSII coordinate exceeds the 32-bit coordinate range");
    }
}

TEST(GdsRecordWriter, BoundariesAfterAFullBufferKeepEveryByte) {
    // A string record fills the 64 KiB buffer to leave a few bytes, just too few, exactly and more
    // than the room a boundary needs: the file holds the string, then the boundary, whole.
    Ring ring = regular(200, 1000);
    // Scaling by the grid makes every coordinate an exact multiple of 100, so the plain division
    // used for the expected values below loses nothing.
    for (Vector2i& p : ring) p = {p.x() * 100, p.y() * 100};
    // The bytes of the whole element: the BOUNDARY header, LAYER and DATATYPE with 2 bytes of data
    // each, the XY header, 8 bytes a point including the closing one, and ENDEL. For 200 points
    // that is 24 + 8 * 201 = 1632.
    const size_t element = 4 + 6 + 6 + 4 + 8 * (ring.size() + 1) + 4;
    for (const size_t left : {size_t(6), element - 2, element, element + 2, size_t(2000)}) {
        Fixture f;
        // The 4 subtracted is the string record's own header, so exactly `left` bytes of the
        // buffer stay free. Every value of `left` is even, which keeps the text length even and
        // the string free of a padding byte; the payload comparison below depends on that.
        const size_t text = kGdsBufferSize - left - 4;
        ASSERT_TRUE(f.writer.write_string_record(gds::STRING, std::string(text, 'x'))) << left;
        ASSERT_TRUE(f.writer.write_boundary(ring, Layer{3, 4}, nullptr)) << left;
        const auto records = f.records();
        // The string record comes first and shifts the boundary's five records by one, so its XY
        // is at index 4 here.
        ASSERT_EQ(records.size(), 6u) << left;
        EXPECT_EQ(records[0].payload, std::vector<uint8_t>(text, 'x')) << left;
        EXPECT_EQ(records[1].type, gds::BOUNDARY);
        std::vector<int32_t> expected;
        for (const Vector2i& p : ring) {
            expected.push_back(static_cast<int32_t>(p.x() / 100));
            expected.push_back(static_cast<int32_t>(p.y() / 100));
        }
        expected.push_back(expected[0]);
        expected.push_back(expected[1]);
        EXPECT_EQ(int32s(records[4]), expected) << left;
        EXPECT_EQ(records[5].type, gds::ENDEL);
    }
    // A buffer that cannot go out fails the boundary with the stream's error.
    ErrorHandler status;
    // Opening a file in a directory that does not exist fails, and that error goes to `status`.
    // The writer has its own handler, so `write_status` holds only what the writer reports.
    FileOutputStream closed("/nonexistent-directory/out.gds", status);
    ErrorHandler write_status;
    GdsWriter writer(closed, write_status, 0, 100, GdsTime{});
    // This still succeeds because the record fits the buffer and nothing has to go out yet. It
    // leaves 96 bytes, too few for the 1632 of the boundary, so the next call must empty the
    // buffer and meets the closed file.
    ASSERT_TRUE(writer.write_string_record(gds::STRING, std::string(kGdsBufferSize - 100, 'x')));
    EXPECT_FALSE(writer.write_boundary(ring, Layer{3, 4}, nullptr));
    EXPECT_EQ(write_status.message, "layout file /nonexistent-directory/out.gds at byte 0: file is not open");
}

TEST(GdsRecordWriter, NormalRingsAreWrittenAsWriteRingWritesThem) {
    // A ring on the grid without equal neighbours is written (or, flat, left out and counted) as
    // write_ring writes it; any other is left to the caller with nothing written or counted.
    struct Case {
        const char* what;
        Ring ring;
        int64_t fracture_limit;
        bool done;
    };
    // With a limit of 5 the six-point ring is the one due for splitting. Note that the ring beyond
    // 32 bits is also just handed back: this call raises no range error, and the general path is
    // the one that reports it.
    const std::vector<Case> cases = {
        {"normal", {{0, 0}, {300, 0}, {300, 300}, {0, 300}}, 0, true},
        {"normal, negative", {{-100, -200}, {-400, -200}, {-400, -700}}, 0, true},
        {"flat", {{0, 0}, {100, 100}, {300, 300}}, 0, true},
        {"equal neighbours", {{0, 0}, {300, 0}, {300, 0}, {0, 300}}, 0, false},
        {"last equal to first", {{0, 0}, {300, 0}, {300, 300}, {0, 0}}, 0, false},
        {"off the grid", {{0, 0}, {300, 0}, {300, 301}, {0, 300}}, 0, false},
        {"beyond 32 bits", {{0, 0}, {(1LL << 31) * 100, 0}, {0, 500}}, 0, false},
        {"two points", {{0, 0}, {300, 0}}, 0, false},
        {"to be fractured", {{0, 0}, {300, 0}, {400, 100}, {300, 300}, {0, 300}, {-100, 100}}, 5, false},
    };
    for (const Case& c : cases) {
        Fixture f(c.fracture_limit), expected(c.fracture_limit);
        // Starts from the opposite of the expected answer, so a call that returns without setting
        // `done` fails the check below.
        bool done = !c.done;
        // The return value reports errors only. Handing a ring back to the caller is a success
        // with `done` false, so a caller has to look at both.
        ASSERT_TRUE(f.writer.put_normal_ring(c.ring, Layer{3, 4}, done)) << c.what;
        EXPECT_EQ(done, c.done) << c.what;
        if (!done) {
            EXPECT_EQ(f.writer.dropped_shapes.count, 0u) << c.what;
            EXPECT_TRUE(f.records().empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(expected.writer.write_ring(c.ring, Layer{3, 4})) << c.what;
        EXPECT_EQ(f.writer.dropped_shapes.count, expected.writer.dropped_shapes.count) << c.what;
        ASSERT_TRUE(f.writer.finish() && expected.writer.finish()) << c.what;
        // Comparing the finished streams byte for byte also covers record order, layer fields and
        // padding. For the flat ring both are empty and the counts compared above carry the check.
        EXPECT_EQ(f.stream.data, expected.stream.data) << c.what;
    }
}

TEST(GdsRecordWriter, PointListsSplitAt8191Points) {
    Fixture f;
    // At this radius neighbouring points are about 31 grid steps apart, so none merge when rounded
    // and the count of 20000 survives to the output.
    const Ring ring = regular(20000, 10000000);
    ASSERT_TRUE(f.writer.write_boundary(ring, Layer{1, 0}, nullptr));
    const auto records = f.records();
    std::vector<size_t> sizes;
    for (const Record& r : records)
        if (r.type == gds::XY) sizes.push_back(r.payload.size() / 8);
    // The 20000 points and the closing one make 20001 = 8191 + 8191 + 3619. A record's length is
    // 16 bits: 8191 points take 8 * 8191 + 4 = 65532 bytes, and one more point would give 65540,
    // over 65535.
    EXPECT_EQ(sizes, (std::vector<size_t>{8191, 8191, 3619}));
    // The closing point equals the first.
    const auto first = int32s(records[3]);
    // The three XY records stand at indexes 3 to 5, so the closing point is the final pair of the
    // third and not of the first.
    const auto last = int32s(records[5]);
    EXPECT_EQ(first[0], last[last.size() - 2]);
    EXPECT_EQ(first[1], last[last.size() - 1]);
}

TEST(GdsRecordWriter, PropertiesAndTheirLimits) {
    auto properties = std::make_shared<Properties>();
    // The length is given because a plain literal would end at the null. The trailing null is not
    // kept as data: "ab" comes back as two bytes, while "abc" below gets one null to reach an even
    // length.
    add_gds_property(properties, 1, std::string("ab\0", 3));
    add_gds_property(properties, 2, "abc");
    // An entry whose value is a number rather than a string is passed over without an error, which
    // is why four records are expected: an attribute and a value for each of the two string
    // properties.
    properties->entries[kGdsPropertyName].push_back(PropertyArray{int64_t(1), 2.5});
    Fixture f;
    ASSERT_TRUE(f.writer.write_properties(properties));
    const auto records = f.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].payload, (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(records[3].payload, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
    EXPECT_EQ(records[2].payload, (std::vector<uint8_t>{0, 2}));

    // Attribute 70000 is above 65535, the most a 2-byte field holds. The whole call fails,
    // although the entries ahead of it are valid.
    add_gds_property(properties, 70000, "x");
    Fixture g;
    EXPECT_FALSE(g.writer.write_properties(properties));
    EXPECT_EQ(g.status.message, "GDSII property attribute exceeds the 16-bit unsigned range");
}

TEST(GdsRecordWriter, Transforms) {
    Fixture f;
    ASSERT_TRUE(f.writer.write_transform(false, 0, 1));
    ASSERT_TRUE(f.writer.write_transform(false, 90, 1));
    ASSERT_TRUE(f.writer.write_transform(true, 0, 1));
    const auto records = f.records();
    // The identity writes nothing, the quarter turn writes STRANS and ANGLE, and the reflection
    // writes STRANS alone.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, gds::STRANS);
    EXPECT_EQ(records[0].payload, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(records[1].type, gds::ANGLE);
    // GDSII reals have an exponent of 16 with an excess of 64, followed by a fraction. 0x42 is 66,
    // so the factor is 16^2 = 256, and the fraction 0x5A / 256 times 256 gives 90.
    EXPECT_EQ(records[1].payload, (std::vector<uint8_t>{0x42, 0x5A, 0, 0, 0, 0, 0, 0}));
    // Reflection is the top bit of the 16-bit STRANS flags, hence 0x80 in the first byte.
    EXPECT_EQ(records[2].payload, (std::vector<uint8_t>{0x80, 0}));

    struct Case {
        bool reflect;
        double rotation, magnification;
        const char* message;
    };
    // NaN compares false with every number, so it gets its own message and is not reported as a
    // magnification that fails to be positive.
    for (const Case& c : {Case{false, 0, 0, "GDSII magnification must be positive"},
                          Case{false, 0, -2, "GDSII magnification must be positive"},
                          Case{false, 0, NAN, "GDSII magnification is not finite"},
                          Case{false, INFINITY, 1, "GDSII rotation is not finite"}}) {
        Fixture g;
        EXPECT_FALSE(g.writer.write_transform(c.reflect, c.rotation, c.magnification));
        EXPECT_EQ(g.status.message, c.message);
    }
}

TEST(GdsRecordWriter, FracturingAndHoleRemovalKeepTheArea) {
    struct Case {
        Polygon polygon;
        int64_t limit;
        int boundaries;  // -1: triangles
    };
    Ring square = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    Ring hole = {{200, 200}, {200, 800}, {800, 800}, {800, 200}};
    // Given as a hole but lying wholly beside the square, so there is nothing to cut out. It is
    // expected as a second boundary of its own.
    Ring outside = {{2000, 0}, {2000, 500}, {2500, 500}, {2500, 0}};
    std::vector<Case> cases;
    // The three cases around the limit go together: six points stay whole at a limit of 4, are
    // split at 5, and five points at 5 stay whole. The limit counts the ring's own points, without
    // the closing one, and a limit of 4 does not split at all.
    cases.push_back({Polygon(regular(6, 1000)), 4, 1});
    cases.push_back({Polygon(regular(6, 1000)), 5, -1});
    cases.push_back({Polygon(regular(5, 1000)), 5, 1});
    cases.push_back({Polygon(regular(10, 1000)), 8, -1});
    // A hole inside the outline leads to triangles even with a limit of 0, since a single boundary
    // has no way to hold a separate inner ring.
    cases.push_back({Polygon(Ring(square), std::vector<Ring>{hole}), 0, -1});
    cases.push_back({Polygon(Ring(square), std::vector<Ring>{outside}), 0, 2});
    for (const Case& c : cases) {
        Fixture f(c.limit);
        ASSERT_TRUE(f.writer.write_polygon(c.polygon, Layer{1, 2})) << f.status.message;
        const auto records = f.records();
        const int boundaries = count(records, gds::BOUNDARY);
        if (c.boundaries < 0) {
            EXPECT_GT(boundaries, 1);
            // A triangle has three corners and the closing point, so four points of 8 bytes.
            for (const Record& r : records)
                if (r.type == gds::XY) EXPECT_EQ(r.payload.size(), 32u);
        } else {
            EXPECT_EQ(boundaries, c.boundaries);
        }
        // Twice the area in grid units: an outer ring minus its holes, or both pieces.
        double expected = 0;
        auto ring_area = [](const Ring& r) {
            double a = 0;
            for (size_t i = 0; i < r.size(); ++i) {
                const auto& p = r[i];
                // The rings here are not closed, so the index wraps to join the last point to the
                // first, unlike covered_area, which finds the closing point in the data.
                const auto& q = r[(i + 1) % r.size()];
                a += double(p[0] / 100.0) * (q[1] / 100.0) - double(q[0] / 100.0) * (p[1] / 100.0);
            }
            return std::fabs(a);
        };
        expected = ring_area(c.polygon.vertices);
        // The ring beside the square is told from a real hole by its first x of 2000 or more and
        // is added. In grid units the doubled square is 200: with the inner hole 200 - 72 = 128,
        // with the outside ring 200 + 50 = 250.
        for (const Ring& h : c.polygon.holes)
            expected += (&h == &c.polygon.holes[0] && h[0][0] >= 2000) ? ring_area(h) : -ring_area(h);
        EXPECT_NEAR(covered_area(records), expected, 1e-6 + expected * 1e-9);
    }
    // Rings without area on the grid are left out and counted: too few points, points on one line
    // (as given, or once rounded to the grid), with and without properties.
    auto tagged = std::make_shared<Properties>();
    tagged->entries[kGdsPropertyName] = {PropertyArray{int64_t(1), std::string("a")}};
    Fixture f;
    ASSERT_TRUE(f.writer.write_boundary({{0, 0}, {100, 0}}, Layer{1, 0}, nullptr));
    ASSERT_TRUE(f.writer.write_boundary({{0, 0}, {100, 0}, {300, 0}}, Layer{1, 0}, nullptr));
    // The last y of 40 rounds to 0, which puts all three points on one line. With 60 in the call
    // further down it rounds to 1, and the ring has area and is written.
    ASSERT_TRUE(f.writer.write_boundary({{0, 0}, {1000, 0}, {2000, 40}}, Layer{1, 0}, nullptr));
    ASSERT_TRUE(f.writer.write_boundary({{0, 0}, {1000, 0}, {2000, 40}}, Layer{1, 0}, tagged));
    EXPECT_TRUE(f.records().empty());
    EXPECT_EQ(f.writer.dropped_shapes.count, 4u);
    // The writer is used on after records() has finished it once, and the count of dropped shapes
    // carries on unchanged by the ring that is written.
    ASSERT_TRUE(f.writer.write_boundary({{0, 0}, {1000, 0}, {2000, 60}}, Layer{1, 0}, tagged));
    EXPECT_EQ(count(f.records(), gds::BOUNDARY), 1);
    EXPECT_EQ(f.writer.dropped_shapes.count, 4u);
}

TEST(GdsRecordWriter, FailingOutputIsPositioned) {
    ErrorHandler status;
    FileOutputStream closed("/nonexistent-directory/out.gds", status);
    ErrorHandler write_status;
    GdsWriter writer(closed, write_status, 0, 100, GdsTime{});
    // The record only goes into the buffer, so the missing file is not noticed until finish tries
    // to write it out. Nothing has been written by then, hence byte 0 in the message.
    ASSERT_TRUE(writer.write_empty_record(gds::ENDLIB));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(write_status.message, "layout file /nonexistent-directory/out.gds at byte 0: file is not open");

    // A record longer than the 16-bit length is refused.
    MemoryOutputStream memory;
    ErrorHandler s;
    GdsWriter w(memory, s, 0, 100, GdsTime{});
    // An odd payload is padded to 65532 bytes, and with the header that is 65536, one too many for
    // the length field. The 65530 bytes written below give 65534, which fits.
    EXPECT_FALSE(w.write_string_record(gds::STRING, std::string(65531, 'x')));
    EXPECT_EQ(s.message, "GDSII record payload exceeds the 16-bit record length");
    ErrorHandler ok;
    GdsWriter w2(memory, ok, 0, 100, GdsTime{});
    EXPECT_TRUE(w2.write_string_record(gds::STRING, std::string(65530, 'x')));
    EXPECT_TRUE(w2.write_timestamp_record(gds::BGNLIB));
    EXPECT_TRUE(w2.finish());
    // Both writers share this stream. Finding just two records also shows that the refused string
    // left no bytes behind.
    const auto records = parse(memory.data);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].payload.size(), 65530u);
    EXPECT_EQ(records[1].payload[0], 0);
    EXPECT_EQ(records[1].payload[1], 0);  // 1900 + year field 0
    // The timestamp fields are 2 bytes each, big-endian, so index 3 is the low byte of the month.
    EXPECT_EQ(records[1].payload[3], 1);  // month 0 is written as 1
}

TEST(GdsRecordWriter, RealsOfDoublesEqualTheExactEncoding) {
    // Every double either takes the direct form with the bits of the exact encoding, or is one
    // that the exact encoding refuses (not finite, beyond 16^63 or below 16^-65).
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  1.0 / 16,
                                  90.0,
                                  -270.0,
                                  33.3,
                                  1e-3,
                                  1e-9,
                                  0.1,
                                  1.5,
                                  16.0,
                                  15.999,
                                  1e300,
                                  -1e-300,
                                  1e-78,
                                  1e-80,
                                  7.2e75,
                                  7.3e75,
                                  std::ldexp(1, -260),
                                  std::ldexp(1, -261),
                                  std::ldexp(1, 251),
                                  std::ldexp(1, 252),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  NAN};
    // A fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double value;
        // Takes the random bits as a double directly, which brings in NaNs, infinities and
        // subnormals, but spreads the exponents so widely that most values fall outside what the
        // format can hold.
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
        // Balances the raw bit patterns: a 53-bit integer, which a double holds exactly, is scaled
        // to lie below 2^e with e running from -300 to 299. Most of these can be encoded, and both
        // bounds are crossed.
        values.push_back(std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(i % 600) - 300 - 53));
    }
    for (double value : values) {
        uint64_t direct = 0, exact = 0;
        ErrorHandler status;
        // The finiteness test comes first because infinity and NaN have no rational value to
        // convert. If it fails, `encoded` is false and the direct form has to refuse as well.
        const bool encoded = std::isfinite(value) && encode_gds_real(exact_rational_of(value), exact, status);
        EXPECT_EQ(gds_real_of_double(value, direct), encoded) << value;
        if (encoded) EXPECT_EQ(direct, exact) << value;
    }
}

// A kept outline is written from its steps on the grid exactly as write_polygon writes the ring
// around its centre (bytes and shapes left out alike), or refused with nothing written where the
// general path must write it.
TEST(GdsRecordWriter, KeptOutlinesWriteAsTheirRings) {
    auto scaled = [](Ring ring, long long factor) {
        for (Vector2i& p : ring) p = {p.x() * factor, p.y() * factor};
        return ring;
    };
    // The radius picks the storage width: 300 * 100 = 30000 fits 16 bits, 2000 * 100 = 200000
    // needs 32, and 200000 * 2^15, about 6.6e9, needs 64. On the grid even the last is only
    // 65536000 steps, so it can still be written.
    const Ring round = scaled(regular(32, 2000), 100);
    // (Outlines kept in 16 and in 64 bits a coordinate; `round`'s in 32.)
    const Ring small = scaled(regular(32, 300), 100), large = scaled(regular(32, 2000), 100 << 15);
    Ring off_grid = round;
    off_grid[7] = {off_grid[7].x() + 30, off_grid[7].y()};
    Ring repeated = round;
    repeated.insert(repeated.begin() + 5, repeated[5]);
    Ring closed = round;
    closed.push_back(closed.front());
    const Ring flat = {{0, 0}, {100, 100}, {300, 300}};
    Ring shifted = round;  // around a centre off the grid, its vertices on it
    for (Vector2i& p : shifted) p = {p.x() + 30, p.y() - 170};
    Ring shifted_off = shifted;
    // Moving x by a whole step keeps its remainder, but the extra unit in y gives this vertex a
    // remainder that the centre does not cancel, so one vertex ends up off the grid.
    shifted_off[3] = {shifted_off[3].x() + 100, shifted_off[3].y() + 1};
    auto tagged = std::make_shared<Properties>();
    add_gds_property(tagged, 1, "tag");
    auto untagged = std::make_shared<Properties>();
    untagged->entries["other"].push_back(int64_t(1));
    constexpr long long kFar = 100LL << 31;  // 2^31 steps of the grid
    struct Case {
        const char* what;
        Ring offsets;
        Vector2i center;
        // True means the call dealt with the outline, not that bytes came out: the flat case is
        // true as well, being left out and counted.
        bool written;  // by put_kept_outline
        Layer layer = Layer{1, 0};
        std::shared_ptr<Properties> properties = nullptr;
        int64_t fracture_limit = 0;
        int64_t normal_grid = 100;
    };
    // The far centres leave a margin: 300000 units inside the edge, less a radius of 200000, keeps
    // the outline 1000 steps within range. In the case beyond 32 bits the centre itself is at 2^31
    // steps.
    const std::vector<Case> cases = {
        {"round", round, {1000, -2000}, true},
        {"small", small, {1000, -2000}, true},
        {"large", large, {1000, -2000}, true},
        {"large layer", round, {-100, 0}, true, Layer{70000, 70001}},
        {"properties without GDSII ones", round, {0, 0}, true, Layer{1, 0}, untagged},
        {"flat", flat, {500, 500}, true},
        {"near the 32-bit edge", round, {kFar - 300000, -kFar + 300000}, true},
        {"centre off the grid, vertices on it", shifted, {-30, 170}, true},
        {"centre off the grid, vertices on it far out", shifted, {-30 - kFar + 300000, 170}, true},
        {"centre off the grid", round, {1050, 0}, false},
        {"vertices off the grid by another remainder", shifted_off, {-30, 170}, false},
        {"centre off the grid by another remainder", shifted, {-40, 170}, false},
        {"offset off the grid", off_grid, {0, 0}, false},
        {"repeated point", repeated, {0, 0}, false},
        {"closing point repeated", closed, {0, 0}, false},
        {"beyond 32 bits", round, {kFar, 0}, false},
        {"GDSII properties", round, {0, 0}, false, Layer{1, 0}, tagged},
        {"fractured", round, {0, 0}, false, Layer{1, 0}, nullptr, 8},
        {"another grid", round, {0, 0}, false, Layer{1, 0}, nullptr, 0, 50},
    };
    for (const Case& c : cases) {
        const KeptOutlinePtr outline = make_kept_outline(c.offsets);
        Fixture kept(c.fracture_limit);
        // Twice: the second takes the outline's steps as the first made them.
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(kept.writer.put_kept_outline(outline, c.center, c.layer, c.properties, c.normal_grid), c.written)
                << c.what;
        ASSERT_TRUE(kept.writer.finish()) << c.what;
        if (!c.written) {
            EXPECT_TRUE(kept.stream.data.empty()) << c.what;
            EXPECT_EQ(kept.writer.dropped_shapes.count, 0u) << c.what;
            continue;
        }
        Fixture general(c.fracture_limit);
        Polygon polygon;
        for (const Vector2i& p : c.offsets) polygon.vertices.push_back({c.center.x() + p.x(), c.center.y() + p.y()});
        polygon.properties = c.properties;
        // Written twice to match the two puts above; otherwise neither the bytes nor the count for
        // the flat outline, which goes up at each call, could agree.
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(general.writer.write_polygon(polygon, c.layer)) << c.what;
        ASSERT_TRUE(general.writer.finish()) << c.what;
        EXPECT_EQ(kept.stream.data, general.stream.data) << c.what;
        EXPECT_EQ(kept.writer.dropped_shapes.count, general.writer.dropped_shapes.count) << c.what;
    }
}

TEST(GdsRecordWriter, RingsConvertedFourAtATimeWriteTheSameBytes) {
    // Rings of every length around the four coordinates and four points the lanes take at a time,
    // with one point changed at the start, in the lanes, in the tail or at the end: the bytes, the
    // count of shapes left out and what put_normal_ring tells are those of the point-by-point pass.
    constexpr long long kEdge = 1LL << 31;
    enum Kind { Moved, OffGrid, Repeated, Flat };
    struct Change {
        const char* what;
        // A Moved change whose x and y are both 0 leaves the ring as it is; the unchanged case
        // relies on this.
        Kind kind;
        long long x = 0, y = 0;  // where a moved point goes, in grid steps
    };
    const std::vector<Change> changes = {
        {"unchanged", Moved},
        {"off the grid", OffGrid},
        {"x at the high end of 32 bits", Moved, kEdge - 1, 0},
        {"y at the low end of 32 bits", Moved, 0, -kEdge},
        {"x beyond 32 bits", Moved, kEdge, 0},
        {"y below 32 bits", Moved, 0, -kEdge - 1},
        {"repeated", Repeated},
        {"flat", Flat},
    };
    // Powers of two, other divisors and 1 are all covered. At the largest grid a coordinate of
    // 2^31 steps is 2^61, still within 64 bits. On a grid of 1 the off-grid change is simply a
    // move by one step, since every integer is on that grid.
    for (const int64_t grid : {int64_t(100), int64_t(1), int64_t(64), int64_t(7), int64_t(1) << 30}) {
        for (int n = 3; n <= 14; ++n) {
            const Ring base = regular(n, 1000);
            for (const Change& change : changes) {
                // For short rings some of these positions coincide, for example 1, n / 2 and n - 2
                // when n is 3, which only repeats a case.
                for (int at : {0, 1, n / 2, n - 2, n - 1}) {
                    Ring ring = base;
                    for (int i = 0; i < n; ++i)
                        ring[i] = change.kind == Flat ? Vector2i{i * grid, 2 * i * grid}
                                                      : Vector2i{ring[i].x() * grid, ring[i].y() * grid};
                    // Copies the point before it, wrapping round: at position 0 the first point
                    // becomes equal to the last, which tests the closing pair.
                    if (change.kind == Repeated) ring[at] = ring[(at + n - 1) % n];
                    if (change.kind == OffGrid) ring[at][0] += 1;
                    if (change.x || change.y) ring[at] = {change.x * grid, change.y * grid};
                    std::vector<uint8_t> bytes[2];
                    uint64_t dropped[2];
                    bool done[2], wrote[2];
                    for (int lanes = 0; lanes < 2; ++lanes) {
                        // The switch is shared state, so its value is saved and put back. Pass 0
                        // forces the lanes off as the reference; pass 1 uses them only if they
                        // were on to begin with, and otherwise both passes run the same code.
                        const bool before = gds_ring_lanes_switch();
                        gds_ring_lanes_switch() = before && lanes == 1;
                        Fixture boundary(0, grid), normal(0, grid);
                        // The result is kept and not asserted, because rings beyond 32 bits are
                        // meant to fail here. put_normal_ring must return true even for those,
                        // handing them back through `done`.
                        wrote[lanes] = boundary.writer.write_boundary(ring, Layer{3, 4}, nullptr);
                        EXPECT_TRUE(normal.writer.put_normal_ring(ring, Layer{3, 4}, done[lanes]));
                        // Restored ahead of the ASSERT lines, which leave the test at once on
                        // failure and would otherwise leave the switch off for later tests.
                        gds_ring_lanes_switch() = before;
                        ASSERT_TRUE(normal.writer.finish());
                        bytes[lanes] = normal.stream.data;
                        // A boundary that was refused adds no bytes, so the comparison then covers
                        // only the output of put_normal_ring.
                        if (wrote[lanes]) {
                            ASSERT_TRUE(boundary.writer.finish());
                            bytes[lanes].insert(bytes[lanes].end(), boundary.stream.data.begin(),
                                                boundary.stream.data.end());
                        }
                        dropped[lanes] = boundary.writer.dropped_shapes.count + normal.writer.dropped_shapes.count;
                    }
                    const std::string what = std::string(change.what) + ", grid " + std::to_string(grid) + ", " +
                                             std::to_string(n) + " points, at " + std::to_string(at);
                    EXPECT_EQ(wrote[1], wrote[0]) << what;
                    EXPECT_EQ(done[1], done[0]) << what;
                    EXPECT_EQ(dropped[1], dropped[0]) << what;
                    EXPECT_EQ(bytes[1], bytes[0]) << what;
                }
            }
        }
    }
}
