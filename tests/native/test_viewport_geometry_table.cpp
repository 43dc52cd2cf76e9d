// The packed geometry table answers every field as it was written, at and past the limits of its
// narrow fields.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "viewport/viewport_geometry_table.h"

namespace rindle {
namespace {

// Compares field by field with EXPECT rather than ASSERT, so one run reports every field that
// differs instead of stopping at the first. A field added to ViewportGeometry has to be added here
// too, or the tests below will not notice when the table loses it.
void expect_same(const ViewportGeometry& a, const ViewportGeometry& b, const std::string& label) {
    // Every failure until this scope ends carries the label, which is how a mismatch is tied to
    // its case or record number.
    SCOPED_TRACE(label);
    EXPECT_EQ(a.cell, b.cell);
    EXPECT_EQ(a.layer, b.layer);
    EXPECT_EQ(a.source_type, b.source_type);
    EXPECT_EQ(a.rectangles_before, b.rectangles_before);
    EXPECT_EQ(a.mesh_shift, b.mesh_shift);
    EXPECT_EQ(a.edge_shift, b.edge_shift);
    EXPECT_EQ(a.bounds.min_x, b.bounds.min_x);
    EXPECT_EQ(a.bounds.min_y, b.bounds.min_y);
    EXPECT_EQ(a.bounds.max_x, b.bounds.max_x);
    EXPECT_EQ(a.bounds.max_y, b.bounds.max_y);
    // The five ranges are reached by number through geometry_table_range; the same numbers index
    // table.range and kImplicitEntries in the tests below.
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(geometry_table_range(a, t).first, geometry_table_range(b, t).first) << "table " << t;
        EXPECT_EQ(geometry_table_range(a, t).count, geometry_table_range(b, t).count) << "table " << t;
    }
    EXPECT_EQ(a.source_tag, b.source_tag);
    EXPECT_EQ(a.corner_codes, b.corner_codes);
    EXPECT_EQ(a.implicit_rectangle, b.implicit_rectangle);
    EXPECT_EQ(a.derived_ring, b.derived_ring);
    EXPECT_EQ(a.stored_triangles, b.stored_triangles);
    EXPECT_EQ(a.stored_coordinates, b.stored_coordinates);
    EXPECT_EQ(a.ring_source, b.ring_source);
}

// Base record that the cases change one aspect at a time. Its values are small, and they differ
// between most fields, so two fields swapped by the table would usually show. The mesh vertices
// and the edges both begin 28 entries past the coordinates (128 - 100), which is the value of both
// shifts.
ViewportGeometry polygon() {
    ViewportGeometry g;
    g.cell = 3;
    g.layer = 2;
    g.source_type = kViewportPolygon;
    g.rectangles_before = 7;
    g.mesh_shift = g.edge_shift = 28;
    g.bounds = {-50, -40, 70, 90};
    g.coordinate_range = {100, 12};
    g.ring_range = {30, 1};
    g.mesh_vertex_range = {128, 12};
    g.triangle_range = {60, 10};
    g.edge_range = {128, 12};
    g.source_tag = 99;
    g.derived_ring = 2;
    g.stored_triangles = 44;
    g.stored_coordinates = 72;
    g.ring_source = 5;
    return g;
}

// Starts from the polygon and keeps its first indices, bounds, shifts and stored totals. The
// counts become those of a single rectangle: four coordinates, one ring, four mesh vertices, two
// triangles and four edges. A case below changes one of these counts while the flag stays set, so
// the flag must not be taken to prove the counts.
ViewportGeometry implicit_rectangle() {
    ViewportGeometry g = polygon();
    g.source_type = kViewportRectangle;
    g.coordinate_range.count = 4;
    g.ring_range.count = 1;
    g.mesh_vertex_range.count = 4;
    g.triangle_range.count = 2;
    g.edge_range.count = 4;
    g.implicit_rectangle = true;
    g.corner_codes = 0x0FEDCBA98765;
    g.derived_ring = 0;
    g.ring_source = kViewportNone;
    return g;
}

// The reads of a few fields at once answer as the record reads back whole.
void expect_field_reads(const ViewportGeometryTable& table, uint64_t k, const ViewportGeometry& g,
                        const std::string& label) {
    // Takes the record number and the value written there, and asks the table through its partial
    // readers. The caller must pass the same k and g that belong together; expect_same on the
    // whole record is done separately by the callers.
    SCOPED_TRACE(label);
    uint64_t layer = 0, triangles = 0, edges = 0;
    ViewportBounds b;
    table.grid_fields(k, layer, b, triangles, edges);
    EXPECT_EQ(layer, g.layer);
    EXPECT_TRUE(b.min_x == g.bounds.min_x && b.min_y == g.bounds.min_y && b.max_x == g.bounds.max_x &&
                b.max_y == g.bounds.max_y);
    EXPECT_EQ(triangles, g.triangle_range.count);
    EXPECT_EQ(edges, g.edge_range.count);
    // What a record repeating this one's shape reads of it, as the whole record reads back.
    const ViewportGeometry whole = table[k];
    // Checked against the record as the table itself reads it back, not against g. The callers
    // compare that whole record with the written one, so the two checks together tie the shape
    // source to what was written.
    const ViewportGeometryTable::ShapeSource source = table.shape_source(k);
    EXPECT_EQ(source.cell, whole.cell);
    EXPECT_EQ(source.min_x, whole.bounds.min_x);
    EXPECT_EQ(source.min_y, whole.bounds.min_y);
    EXPECT_EQ(source.implicit_rectangle, whole.implicit_rectangle);
    EXPECT_EQ(source.derived_ring, whole.derived_ring);
    EXPECT_EQ(source.ring_source, whole.ring_source);
    EXPECT_EQ(source.coordinates, whole.coordinate_range.count);
    EXPECT_EQ(source.mesh_vertices, whole.mesh_vertex_range.count);
    EXPECT_EQ(source.triangles, whole.triangle_range.count);
    EXPECT_EQ(source.edges, whole.edge_range.count);
    EXPECT_EQ(source.stored_coordinates, whole.stored_coordinates);
    EXPECT_EQ(source.stored_triangles, whole.stored_triangles);
    const ViewportGeometryTable::StoredReach reach = table.stored_reach(k);
    EXPECT_EQ(reach.implicit_rectangle, g.implicit_rectangle);
    // An implicit rectangle reads no stored entries: the rest is not asked for then.
    if (g.implicit_rectangle) return;
    EXPECT_EQ(reach.derived_ring, g.derived_ring);
    EXPECT_EQ(reach.ring_source, g.ring_source);
    EXPECT_EQ(reach.stored_coordinates, g.stored_coordinates);
    EXPECT_EQ(reach.mesh_vertices, g.mesh_vertex_range.count);
    EXPECT_EQ(reach.stored_triangles, g.stored_triangles);
    EXPECT_EQ(reach.triangles, g.triangle_range.count);
}

// Largest value that fits in 40 bits, 1099511627775. Adding one gives the first value that needs a
// 41st bit, which the "past 40 bits" cases use.
constexpr uint64_t kMax40 = (uint64_t(1) << 40) - 1;
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Puts all the cases into one table, so records at the limits and records past them lie next to
// each other and must not disturb one another. Each case begins from a fresh polygon, so no change
// carries over to the next.
TEST(ViewportGeometryTable, EveryFieldReadsBackAtAndPastTheNarrowLimits) {
    struct Case {
        const char* label;
        std::function<void(ViewportGeometry&)> change;
    };
    const std::vector<Case> cases = {
        {"plain polygon", [](ViewportGeometry&) {}},
        {"no ring source", [](ViewportGeometry& g) { g.ring_source = kViewportNone; }},
        {"largest narrow values",
         [](ViewportGeometry& g) {
             g.cell = g.layer = UINT32_MAX;
             // Width and height are both exactly UINT32_MAX, the most that 32 bits hold, while the
             // corners touch both ends of the 64-bit range. The width is (kMin64 + UINT32_MAX) -
             // kMin64 and the height is kMax64 - (kMax64 - UINT32_MAX).
             g.bounds = {kMin64, kMax64 - UINT32_MAX, kMin64 + UINT32_MAX, kMax64};
             g.coordinate_range = {kMax40, UINT32_MAX};
             g.ring_range = {kMax40, 255};
             g.mesh_vertex_range = {kMax40, UINT32_MAX};
             g.triangle_range = {kMax40, UINT32_MAX};
             g.edge_range = {kMax40, UINT32_MAX};
             g.mesh_shift = g.edge_shift = g.stored_triangles = g.stored_coordinates = g.source_tag = kMax40;
             // One less than the other 40-bit fields, because kMax40 itself is the none mark for a
             // ring source; that value has its own case further down.
             g.ring_source = kMax40 - 1;
             g.rectangles_before = UINT32_MAX;
             g.source_type = kViewportPath;
             g.derived_ring = 3;
         }},
        {"cell past 32 bits", [](ViewportGeometry& g) { g.cell = uint64_t(UINT32_MAX) + 1; }},
        {"layer past 32 bits", [](ViewportGeometry& g) { g.layer = uint64_t(UINT32_MAX) + 1; }},
        {"width past 32 bits", [](ViewportGeometry& g) { g.bounds.max_x = g.bounds.min_x + (int64_t(1) << 32); }},
        {"height past 32 bits", [](ViewportGeometry& g) { g.bounds.max_y = g.bounds.min_y + (int64_t(1) << 32); }},
        {"inverted bounds",
         [](ViewportGeometry& g) {
             // Each maximum is 10 below its minimum, so an unsigned difference would wrap to 2^64
             // - 10. The bounds must come back inverted, as they were written.
             g.bounds = {10, 10, 0, 0};
         }},
        {"whole bounds range",
         [](ViewportGeometry& g) {
             // The extent here is 2^64 - 1, which does not fit in a signed 64-bit difference, so
             // the bounds must survive without relying on one.
             g.bounds = {kMin64, kMin64, kMax64, kMax64};
         }},
        {"first past 40 bits", [](ViewportGeometry& g) { g.edge_range.first = kMax40 + 1; }},
        {"count past 32 bits", [](ViewportGeometry& g) { g.triangle_range.count = uint64_t(UINT32_MAX) + 1; }},
        {"256 rings", [](ViewportGeometry& g) { g.ring_range.count = 256; }},
        {"mesh shift past 40 bits", [](ViewportGeometry& g) { g.mesh_shift = g.edge_shift = kMax40 + 1; }},
        {"edge shift of its own",
         [](ViewportGeometry& g) {
             // Removing the ring source matters: a record without one may have an edge shift that
             // differs from its vertex shift, here 1000 against 28. The same difference with a
             // ring source present is tried as a separate case.
             g.ring_source = kViewportNone;
             g.edge_shift = 1000;
         }},
        {"edge shift of its own at 40 bits",
         [](ViewportGeometry& g) {
             g.ring_source = kViewportNone;
             // The edge shift takes the number that is the none mark for a ring source, in a
             // record that has no ring source. Both must read back as themselves: 2^40 - 1 for the
             // shift and kViewportNone for the ring source.
             g.edge_shift = kMax40;
         }},
        {"edge shift of its own below the vertex shift",
         [](ViewportGeometry& g) {
             g.ring_source = kViewportNone;
             g.mesh_shift = kMax40;
             // The edge shift lies 2^40 - 1 below the vertex shift, so a difference between the
             // two would be negative.
             g.edge_shift = 0;
         }},
        {"edge shift past 40 bits",
         [](ViewportGeometry& g) {
             g.ring_source = kViewportNone;
             g.edge_shift = kMax40 + 1;
         }},
        {"edge shift of its own with a ring source", [](ViewportGeometry& g) { g.edge_shift = 29; }},
        {"mesh of the ring source", [](ViewportGeometry& g) { g.derived_ring = kMeshOfRingSource; }},
        {"stored triangles past 40 bits", [](ViewportGeometry& g) { g.stored_triangles = kMax40 + 1; }},
        {"stored coordinates past 40 bits", [](ViewportGeometry& g) { g.stored_coordinates = kMax40 + 1; }},
        {"ring source at the none mark", [](ViewportGeometry& g) { g.ring_source = kMax40; }},
        {"source tag past 40 bits", [](ViewportGeometry& g) { g.source_tag = kViewportNone; }},
        {"unknown source type", [](ViewportGeometry& g) { g.source_type = 7; }},
        {"negative source type", [](ViewportGeometry& g) { g.source_type = -1; }},
        {"derived ring past two bits", [](ViewportGeometry& g) { g.derived_ring = 4; }},
        {"corner word of a stored shape", [](ViewportGeometry& g) { g.corner_codes = 5; }},
        {"implicit rectangle", [](ViewportGeometry& g) { g = implicit_rectangle(); }},
        {"implicit rectangle with a full word",
         [](ViewportGeometry& g) {
             g = implicit_rectangle();
             // The none value serves here as an ordinary corner word and must come back unchanged,
             // not be taken as a missing word.
             g.corner_codes = kViewportNone;
         }},
        {"implicit rectangle with other counts",
         [](ViewportGeometry& g) {
             g = implicit_rectangle();
             // Three triangles instead of two while the implicit flag stays set: the count has to
             // be read back as written rather than filled in from the flag.
             g.triangle_range.count = 3;
         }},
    };
    ViewportGeometryTable table;
    // Holds what each record should be, in the order of the cases, so one index serves the table,
    // this vector and the labels.
    std::vector<ViewportGeometry> written;
    for (const Case& c : cases) {
        ViewportGeometry g = polygon();
        c.change(g);
        table.push_back(g);
        written.push_back(g);
    }
    // Fatal on purpose: the loop below indexes both written and cases by the table's records, and
    // would run past their ends if the table held more.
    ASSERT_EQ(table.size(), cases.size());
    // The rectangle case starts at an index no case has, so the ASSERT_LT below fails if no label
    // matches, for instance after the label is reworded.
    uint64_t k = 0, rectangles = 0, rectangle_case = cases.size();
    for (uint64_t c = 0; c < cases.size(); ++c)
        if (std::string(cases[c].label) == "implicit rectangle") rectangle_case = c;
    ASSERT_LT(rectangle_case, cases.size());
    // Walks the table through its iterators while k counts along, so the iterator's answer and the
    // indexed answers are checked for the same record. The count after the loop shows that the
    // iteration did not end early.
    for (const ViewportGeometry& read : table) {
        const ViewportGeometry& g = written[k];
        expect_same(read, g, cases[k].label);
        expect_field_reads(table, k, g, cases[k].label);
        EXPECT_EQ(table.cell(k), g.cell) << cases[k].label;
        EXPECT_EQ(table.layer(k), g.layer) << cases[k].label;
        const ViewportBounds b = table.bounds(k);
        EXPECT_TRUE(b.min_x == g.bounds.min_x && b.min_y == g.bounds.min_y && b.max_x == g.bounds.max_x &&
                    b.max_y == g.bounds.max_y)
            << cases[k].label;
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(table.range(k, t).first, geometry_table_range(g, t).first) << cases[k].label << " " << t;
            EXPECT_EQ(table.range(k, t).count, geometry_table_range(g, t).count) << cases[k].label << " " << t;
        }
        // An implicit rectangle gives its corner word alone (unless it went to the side table).
        uint64_t corners = 0;
        // A record may decline to give its corner word, but whenever it does give one it must be
        // an implicit rectangle with exactly that word. The polygon with a corner word of 5 must
        // therefore decline.
        if (table.rectangle_corners(k, corners)) {
            EXPECT_TRUE(g.implicit_rectangle && corners == g.corner_codes) << cases[k].label;
            ++rectangles;
        }
        ++k;
    }
    EXPECT_EQ(k, cases.size());
    uint64_t corners = 0;
    // The loop above accepts a refusal, so this asks the ordinary rectangle directly and requires
    // an answer. The && runs the call first, so corners is filled in before it is compared.
    EXPECT_TRUE(table.rectangle_corners(rectangle_case, corners) && corners == implicit_rectangle().corner_codes);
    EXPECT_GE(rectangles, 1u);
}

TEST(ViewportGeometryTable, AnEdgeShiftOfItsOwnStaysInTheRecord) {
    // Records without a ring source keep an edge shift apart from their vertex shift in the packed
    // record itself: none goes to the side table.
    ViewportGeometryTable table;
    table.reserve(4);
    // Two shifts below the vertex shift of 28 and two above it, up to the 40-bit limit, so
    // differences of either sign are covered.
    for (uint64_t shift : {uint64_t(0), uint64_t(1), uint64_t(1) << 39, kMax40}) {
        ViewportGeometry g = polygon();
        g.ring_source = kViewportNone;
        // Without a ring source there is no shared ring for the polygon's value of 2 to go with,
        // so the record is made plain apart from its edge shift.
        g.derived_ring = 0;
        g.edge_shift = shift;
        table.push_back(g);
    }
    // If a record had gone to the side table, its memory would be expected on top of this product.
    // Equality shows that the packed records account for everything reserved.
    EXPECT_EQ(table.reserved_bytes(), table.capacity() * ViewportGeometryTable::kRecordBytes);
    // Index 2 is the third shift of the loop, 2^39; the next two lines read the last record, whose
    // vertex shift must still be 28 though its edge shift is 2^40 - 1.
    EXPECT_EQ(table[2].edge_shift, uint64_t(1) << 39);
    EXPECT_EQ(table[3].mesh_shift, 28u);
    EXPECT_EQ(table[3].ring_source, kViewportNone);
}

// Follows the version through each kind of change: appending keeps it, while an edit, a set and a
// shrink each have to give a different number. Only inequality is tested, so nothing here promises
// that versions rise.
TEST(ViewportGeometryTable, ChangesReadBackAndRenewTheVersion) {
    ViewportGeometryTable table;
    table.push_back(polygon());
    const uint64_t first = table.version();
    table.push_back(implicit_rectangle());
    EXPECT_EQ(table.version(), first);  // appending leaves earlier records as they were

    // A record made wide and narrow again, through an editor and through `set`.
    table.edit(0)->cell = uint64_t(1) << 33;
    EXPECT_NE(table.version(), first);
    EXPECT_EQ(table.cell(0), uint64_t(1) << 33);
    // A copy of the whole wide record, with only the cell brought back into range; the set must
    // then restore every other field as well as the cell.
    ViewportGeometry narrow = table[0];
    narrow.cell = 4;
    const uint64_t second = table.version();
    table.set(0, narrow);
    EXPECT_NE(table.version(), second);
    expect_same(table[0], narrow, "narrow again");
    expect_same(table[1], implicit_rectangle(), "untouched neighbour");

    // Growing copies the value given; shrinking drops records from the end.
    table.resize(5, narrow);
    ASSERT_EQ(table.size(), 5u);
    expect_same(table[4], narrow, "grown");
    const uint64_t third = table.version();
    // Drops records 1 to 4. Unlike appending, this must renew the version, since indices that were
    // valid before no longer are. Record 0 is left, still equal to narrow, so back() has to give
    // it.
    table.resize(1);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_NE(table.version(), third);
    expect_same(table.back(), narrow, "after shrinking");
    table.clear();
    EXPECT_TRUE(table.empty());
}

// Record `i` of a run of implicit rectangles appended one after the other: the first indices,
// shifts and rectangles before step with the index, every other field differs from record to
// record without a pattern.
ViewportGeometry stepped_rectangle(uint64_t i) {
    // For i = 2 the cell is 3, the layer 14 % 3 = 2, the bounds {-54, -38, 76, 94}, the mesh shift
    // 36, the edge shift 28 and rectangles_before 9. The stepping fields are what a compact table
    // works out from the index; changing how any of them steps makes the run stop being compact.
    ViewportGeometry g = implicit_rectangle();
    g.cell = 3 + i % 2;
    g.layer = (i * 7) % 3;
    // Stays within 0 to 3, as does the derived ring on the next line. A source type of 4 or a
    // derived ring of 4 would widen the table, as the cases below show.
    g.source_type = int32_t(i % 4);
    g.derived_ring = uint8_t((i * 5) % 4);
    g.bounds = {-50 - int64_t(i * i), -40 + int64_t(i), 70 + int64_t(3 * i), 90 + int64_t(i * i)};
    g.source_tag = (i * 2654435761u) % 1000003;
    g.corner_codes = 0x0FEDCBA98765 ^ (i << 40) ^ (i * 0x9E3779B9);
    for (int t = 0; t < 5; ++t) {
        // geometry_table_range gives read-only access, and the cast is allowed because g is a
        // local that is not const. Each first index moves on by the entries one implicit rectangle
        // takes in that table.
        ViewportRange& r = const_cast<ViewportRange&>(geometry_table_range(g, t));
        r.first += i * kImplicitEntries[t];
    }
    g.mesh_shift = 28 + 4 * i;
    // Starts at 20 where the mesh shift starts at 28, so the two stay 8 apart and a table that
    // kept only one of them would be caught.
    g.edge_shift = 20 + 4 * i;
    g.rectangles_before = uint32_t(7 + i);
    // The same in every record of the run, unlike the shifts; a record whose stored totals differ
    // by even one widens the table.
    g.stored_triangles = 44;
    g.stored_coordinates = 72;
    return g;
}

// Checks a whole table against the expected records by every way of reading, whichever form the
// table is in. The tests call it after each change, so a conversion between forms that damages an
// earlier record is found too.
void expect_table(const ViewportGeometryTable& table, const std::vector<ViewportGeometry>& written,
                  const std::string& label) {
    SCOPED_TRACE(label);
    // Stops this helper alone, not the calling test; it keeps the loop from reading records the
    // table does not have.
    ASSERT_EQ(table.size(), written.size());
    for (uint64_t k = 0; k < written.size(); ++k) {
        const ViewportGeometry& g = written[k];
        expect_same(table[k], g, "record " + std::to_string(k));
        expect_field_reads(table, k, g, "record " + std::to_string(k));
        EXPECT_EQ(table.cell(k), g.cell) << k;
        EXPECT_EQ(table.layer(k), g.layer) << k;
        const ViewportBounds b = table.bounds(k);
        EXPECT_TRUE(b.min_x == g.bounds.min_x && b.min_y == g.bounds.min_y && b.max_x == g.bounds.max_x &&
                    b.max_y == g.bounds.max_y)
            << k;
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(table.range(k, t).first, geometry_table_range(g, t).first) << k << " " << t;
            EXPECT_EQ(table.range(k, t).count, geometry_table_range(g, t).count) << k << " " << t;
        }
        // Every record of a compact table gives its corner word alone; a packed one unless it went
        // to the side table.
        uint64_t corners = 0;
        // A refusal is accepted only when the table is not compact. When the word is given, it
        // must match the one written.
        if (table.rectangle_corners(k, corners)) EXPECT_TRUE(g.implicit_rectangle && corners == g.corner_codes) << k;
        else EXPECT_FALSE(table.compact()) << k;
    }
    // The distance between neighbouring records must equal record_bytes, which holds for either
    // form but needs two records to measure.
    if (written.size() >= 2)
        EXPECT_EQ(static_cast<const char*>(table.address(1)) - static_cast<const char*>(table.address(0)),
                  int64_t(table.record_bytes()));
}

// Sixty-four records that follow the steps must all stay in the smaller form, with nothing
// reserved beyond capacity times the compact size, and must read back the same by index and by
// iterator.
TEST(ViewportGeometryTable, ARunOfImplicitRectanglesStaysCompactAndReadsBackWhole) {
    ViewportGeometryTable table;
    table.reserve(64);
    std::vector<ViewportGeometry> written;
    for (uint64_t i = 0; i < 64; ++i) {
        written.push_back(stepped_rectangle(i));
        table.push_back(written.back());
    }
    EXPECT_TRUE(table.compact());
    EXPECT_EQ(table.record_bytes(), ViewportGeometryTable::kCompactRecordBytes);
    EXPECT_EQ(table.reserved_bytes(), table.capacity() * ViewportGeometryTable::kCompactRecordBytes);
    expect_table(table, written, "compact");
    // Copies the records out through the iterators first, so the comparison also shows that each
    // value stands on its own after the iterator has moved on.
    std::vector<ViewportGeometry> iterated(table.begin(), table.end());
    ASSERT_EQ(iterated.size(), written.size());
    for (uint64_t k = 0; k < written.size(); ++k) expect_same(iterated[k], written[k], "iterated");
}

// Runs 34 cases, each at three positions and in two ways, appended and set. A record that does not
// fit the compact form must turn the table into the wide one with every earlier record intact, and
// the table must go on taking records afterwards.
TEST(ViewportGeometryTable, ARecordPastTheCompactFormWidensTheTableAndKeepsEveryRecord) {
    struct Case {
        const char* label;
        // True when the changed record still fits the compact form, so the table must remain
        // compact at every position tried.
        bool stays_compact;
        std::function<void(ViewportGeometry&)> change;
    };
    // Held as 64-bit values, so that kMin32 - 1 and kMax32 + 1 give -2147483649 and 2147483648
    // instead of overflowing an int.
    constexpr int64_t kMin32 = INT32_MIN, kMax32 = INT32_MAX;
    std::vector<Case> cases = {
        {"next of the run", true, [](ViewportGeometry&) {}},
        {"bounds at the 32-bit limits", true,
         [=](ViewportGeometry& g) {
             g.bounds = {kMin32, kMin32, kMax32, kMax32};
         }},
        {"inverted bounds", true,
         [=](ViewportGeometry& g) {
             // Inverted bounds are no reason to widen: what counts is that each of the four values
             // fits in 32 bits, not the order they are in.
             g.bounds = {kMax32, kMax32, kMin32, kMin32};
         }},
        {"min x below 32 bits", false, [=](ViewportGeometry& g) { g.bounds.min_x = kMin32 - 1; }},
        {"min y below 32 bits", false, [=](ViewportGeometry& g) { g.bounds.min_y = kMin32 - 1; }},
        {"max x past 32 bits", false, [=](ViewportGeometry& g) { g.bounds.max_x = kMax32 + 1; }},
        {"max y past 32 bits", false, [=](ViewportGeometry& g) { g.bounds.max_y = kMax32 + 1; }},
        {"min x past 32 bits", false, [=](ViewportGeometry& g) { g.bounds.min_x = kMax32 + 1; }},
        {"cell, layer and tag at 32 bits", true,
         [](ViewportGeometry& g) { g.cell = g.layer = g.source_tag = UINT32_MAX; }},
        {"cell past 32 bits", false, [](ViewportGeometry& g) { g.cell = uint64_t(UINT32_MAX) + 1; }},
        {"layer past 32 bits", false, [](ViewportGeometry& g) { g.layer = uint64_t(UINT32_MAX) + 1; }},
        {"source tag past 32 bits", false, [](ViewportGeometry& g) { g.source_tag = uint64_t(UINT32_MAX) + 1; }},
        {"full corner word, last type and ring", true,
         [](ViewportGeometry& g) {
             g.corner_codes = kViewportNone;
             g.source_type = kViewportPath;
             g.derived_ring = 3;
         }},
        {"unknown source type", false, [](ViewportGeometry& g) { g.source_type = 4; }},
        {"negative source type", false, [](ViewportGeometry& g) { g.source_type = -1; }},
        {"derived ring past two bits", false, [](ViewportGeometry& g) { g.derived_ring = 4; }},
        {"a polygon", false, [](ViewportGeometry& g) { g = polygon(); }},
        {"not implicit", false, [](ViewportGeometry& g) { g.implicit_rectangle = false; }},
        {"a ring source", false, [](ViewportGeometry& g) { g.ring_source = 0; }},
    };
    // Adds two cases for each of the five ranges, one moving its first index and one its count. A
    // single entry off the run is enough to widen the table.
    for (int t = 0; t < 5; ++t) {
        static const char* names[5] = {"coordinates", "ring ends", "mesh vertices", "triangles", "edges"};
        // The lambda captures t by value because it runs later, after this loop has ended.
        cases.push_back({names[t], false, [t](ViewportGeometry& g) {
                             const_cast<ViewportRange&>(geometry_table_range(g, t)).first += 1;
                         }});
        cases.push_back({names[t], false, [t](ViewportGeometry& g) {
                             const_cast<ViewportRange&>(geometry_table_range(g, t)).count += 1;
                         }});
    }
    // Fields that follow the run or stay constant along it, each moved off its expected value. At
    // index 3 the mesh shift should be 28 + 4 * 3 = 40, and the first of these makes it 39.
    const std::vector<std::pair<const char*, std::function<void(ViewportGeometry&)>>> steps = {
        {"mesh shift", [](ViewportGeometry& g) { g.mesh_shift -= 1; }},
        {"edge shift", [](ViewportGeometry& g) { g.edge_shift += 1; }},
        {"rectangles before", [](ViewportGeometry& g) { g.rectangles_before += 1; }},
        {"stored triangles", [](ViewportGeometry& g) { g.stored_triangles += 1; }},
        {"stored coordinates", [](ViewportGeometry& g) { g.stored_coordinates = kViewportNone; }},
    };
    for (const auto& [name, change] : steps) cases.push_back({name, false, change});
    for (const Case& c : cases) {
        // Index 0 and 1 are the records that set the first values and the steps; 3 is one that has
        // to follow them.
        for (uint64_t at : {uint64_t(0), uint64_t(1), uint64_t(3)}) {
            // Appended at `at`, and written over record `at` of four.
            for (bool appended : {true, false}) {
                const std::string label =
                    std::string(c.label) + (appended ? " appended at " : " set at ") + std::to_string(at);
                ViewportGeometryTable table;
                std::vector<ViewportGeometry> written;
                // An appended record comes last, so the table ends at it: with at = 1 there are
                // two records. For a set, all four are appended unchanged first, so the table is
                // compact when the change arrives.
                const uint64_t count = appended ? at + 1 : 4;
                for (uint64_t i = 0; i < count; ++i) written.push_back(stepped_rectangle(i));
                ViewportGeometry changed = written[at];
                c.change(changed);
                for (uint64_t i = 0; i < count; ++i) table.push_back(appended && i == at ? changed : written[i]);
                if (!appended) table.set(at, changed);
                // Done only after the table is filled, since the loop above still needs the
                // unchanged records for the set case.
                written[at] = changed;
                // The first two records of a table make its first values and steps: a record appended
                // first or second may change them, any other record that does not follow them widens.
                if (c.stays_compact) EXPECT_TRUE(table.compact()) << label;
                else if (at == 3 || !appended) EXPECT_FALSE(table.compact()) << label;
                expect_table(table, written, label);
                // The table goes on taking records after the change.
                ViewportGeometry next = stepped_rectangle(count);
                table.push_back(next);
                written.push_back(next);
                expect_table(table, written, label + ", one more");
            }
        }
    }
}

// Takes one table through shrinking, new steps, widening and clearing in turn. Each stage builds
// on the state the one before left, so the order of the blocks matters.
TEST(ViewportGeometryTable, ACompactTableShrinksGrowsAndStartsCompactAgainWhenCleared) {
    ViewportGeometryTable table;
    std::vector<ViewportGeometry> written;
    for (uint64_t i = 0; i < 6; ++i) {
        written.push_back(stepped_rectangle(i));
        table.push_back(written.back());
    }
    const uint64_t version = table.version();
    table.edit(2)->layer = 9;  // a field of its own: stays compact
    written[2].layer = 9;
    EXPECT_TRUE(table.compact());
    EXPECT_NE(table.version(), version);
    table.resize(3);
    written.resize(3);
    expect_table(table, written, "shrunk");
    // A new second record gives new steps once the table holds two.
    table.resize(1);
    written.resize(1);
    ViewportGeometry second = stepped_rectangle(1);
    // Makes the mesh shift 28 + 4 + 100 = 132, a step of 104 instead of 4. Had the table kept the
    // old steps after shrinking to one record, this one would not follow them and the table would
    // widen.
    second.mesh_shift += 100;
    second.triangle_range.first += 10;
    table.push_back(second);
    written.push_back(second);
    EXPECT_TRUE(table.compact());
    expect_table(table, written, "new steps");
    // Adds two equal copies at indices 2 and 3. Their mesh shift is 28 + 4 * 7 = 56, where the
    // steps now in force ask for 28 + 2 * 104 = 236, so the table has to widen.
    table.resize(4, stepped_rectangle(7));
    written.resize(4, stepped_rectangle(7));
    EXPECT_FALSE(table.compact());
    expect_table(table, written, "grown with copies");
    // The table is wide at this point, so this shows that clearing drops the wide form along with
    // the records, and the next append starts compact.
    table.clear();
    EXPECT_TRUE(table.empty());
    table.push_back(stepped_rectangle(0));
    EXPECT_TRUE(table.compact());
    expect_table(table, {stepped_rectangle(0)}, "after clearing");
}

}  // namespace
}  // namespace rindle
