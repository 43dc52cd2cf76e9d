/*
 * Stages shapes into a ViewportSceneBuilder, reads them back as records and checks what reaches a
 * ViewportScene when those records are appended. The usual path is to begin a library, begin
 * cells, stage shapes by cell index, then read each cell's chunks through a callback that collects
 * or appends the records. Several tests compare two routes to one result, such as memory against
 * file staging, or tables made during assembly against tables rebuilt afterwards. Others hand over
 * altered chunk descriptions, unknown layers or non-finite numbers and expect a refusal. Two
 * stand-alone tests cover the technology fingerprint and the identity of a source file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "core/config.h"
#include "technology/layer_spec.h"
#include "technology/technology.h"
#include "viewport/direct_field.h"
#include "viewport/layout_open.h"
#include "viewport/scene_builder.h"

using namespace rindle;

namespace {

// Begins the builder's library with a 1:1 unit.
bool begin_unit_library(ViewportSceneBuilder& builder) {
    layout::ExactRational one;
    // Nothing but the numerator is assigned, so the 1:1 ratio also rests on what a default
    // ExactRational holds.
    one.numerator = 1;
    return builder.begin_library(one);
}

// Begins the builder's library with a 1:1 unit and its one cell A, staged in memory or to a file.
bool begin_one_cell(ViewportSceneBuilder& builder, bool in_memory) {
    if (!begin_unit_library(builder)) return false;
    builder.begin_cell("A");
    // The mode is chosen before any shape is staged, so all of the cell's records are stored in
    // the same way.
    if (in_memory) builder.stage_in_memory();
    return true;
}

// Fields not passed in keep their defaults, so a circle has to be set up by its test. The source
// tag comes back unchanged in the staged record, which lets a test match a record to the shape it
// came from.
ViewportShape staged_shape(std::vector<Vector2i> outline, Layer layer, uint32_t kind, uint64_t source_tag) {
    ViewportShape shape;
    shape.layer = layer;
    shape.kind = kind;
    shape.outline = std::move(outline);
    shape.source_tag = source_tag;
    return shape;
}

// A builder with three cells A, B and C and a 1:1 unit.
struct StagingFixture : ::testing::Test {
    // Declared before the builder because members are constructed in declaration order and the
    // builder is given this handler in its constructor.
    ErrorHandler error;
    ViewportSceneBuilder builder{nullptr, std::nullopt, error};

    void SetUp() override {
        // The library has to begin before its cells. Cells are then addressed by the order they
        // were begun in: A is 0, B is 1 and C is 2, which are the numbers the tests pass to
        // stage() and add_reference().
        ASSERT_TRUE(begin_unit_library(builder));
        builder.begin_cell("A");
        builder.begin_cell("B");
        builder.begin_cell("C");
    }

    // Every shape staged here is a polygon with source tag 7. The repetition flag picks the
    // stream: false stages to stream 0 and true to stream 1, and the two never share a chunk.
    bool stage(uint64_t cell, std::vector<Vector2i> outline, Layer layer = {1, 0}, bool repetition = false) {
        ViewportShape shape = staged_shape(std::move(outline), layer, kViewportPolygon, 7);
        return builder.stage_geometry(cell, shape, repetition);
    }

    // Collects copies of the cell's records without consuming them, so a cell can be read again. A
    // record points at its entry bytes instead of holding them, so use the copies for counts,
    // bounds and flags; tests that need the points append the record to a scene inside the
    // callback.
    std::vector<ViewportStagedRecord> read(const ViewportBuilderCell& cell, bool* ok = nullptr) {
        std::vector<ViewportStagedRecord> out;
        bool done = builder.read_staged_geometry(cell, false, [&](const ViewportStagedRecord& r) {
            out.push_back(r);
            return true;
        });
        if (ok) *ok = done;
        return out;
    }
};

// Corners run from (x0, y0) along x first, which is counter-clockwise when x0 < x1 and y0 < y1.
// Other tests rely on that order when they rotate or reverse the ring.
std::vector<Vector2i> square(long long x0, long long y0, long long x1, long long y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

}  // namespace

TEST_F(StagingFixture, RectanglesInAnyDirectionAndStartAreImplicit) {
    std::vector<Vector2i> corners = square(0, 0, 400, 200);
    std::vector<std::vector<Vector2i>> rings;
    for (int start = 0; start < 4; ++start)
        for (bool reverse : {false, true}) {
            std::vector<Vector2i> ring;
            // Walks the four corners from any start in either direction. Writing the reversed step
            // as 4 - k keeps the index from going negative: start 1 reversed gives 5, 4, 3, 2
            // modulo 4, so corners 1, 0, 3, 2.
            for (int k = 0; k < 4; ++k) ring.push_back(corners[(start + (reverse ? 4 - k : k)) % 4]);
            ASSERT_TRUE(stage(0, ring));
            rings.push_back(ring);
        }
    const ViewportBuilderCell& a = builder.builder_cells()[0];
    // All eight rings went to one cell and one stream with nothing staged in between, so they
    // share a chunk. Each takes 96 bytes, since an implicit rectangle stores no points or mesh of
    // its own, and each counts two triangles, hence 16.
    ASSERT_EQ(a.staging.chunks.size(), 1u);
    EXPECT_EQ(a.staging.chunks[0].record_count, 8u);
    EXPECT_EQ(a.staging.chunks[0].explicit_count, 0u);
    EXPECT_EQ(a.staging.chunks[0].end - a.staging.chunks[0].begin, 8u * 96u);
    EXPECT_EQ(a.staging.implicit_count, 8u);
    EXPECT_EQ(a.staging.triangle_total, 16u);

    ViewportScene scene;
    // Appending needs the scene index of every layer it meets. Layer 1/0 is given index 0 here,
    // and a record on a layer absent from this map would be refused.
    std::unordered_map<Layer, uint64_t> layers{{Layer{1, 0}, 0}};
    ASSERT_TRUE(builder.read_staged_geometry(
        a, false, [&](const ViewportStagedRecord& r) { return append_staged_geometry(scene, layers, 0, r); }));
    ASSERT_EQ(scene.geometries.size(), 8u);
    for (const ViewportGeometry& g : scene.geometries) {
        EXPECT_TRUE(g.implicit_rectangle);
        EXPECT_EQ(g.source_tag, 7u);
        // Adds up the unsigned triangle areas, so clockwise and counter-clockwise rings give the
        // same figure. Two halves of 40000 make the full 80000; a missing triangle or a wrong
        // diagonal would change the sum.
        double area = 0;
        for (uint64_t t = 0; t < g.triangle_range.count; ++t) {
            const ViewportTriangle& tri = scene.triangles[g.triangle_range.first + t];
            const Vector2d &p = scene.mesh_vertices[tri[0]], &q = scene.mesh_vertices[tri[1]],
                           &r = scene.mesh_vertices[tri[2]];
            area += std::fabs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1])) / 2;
        }
        EXPECT_DOUBLE_EQ(area, 400.0 * 200.0);
    }
    // Each record reads back as the outline it was staged with, its own points as mesh vertices,
    // the triangles (0, 1, 2) and (0, 2, 3) and the edges round the outline.
    for (size_t k = 0; k < rings.size(); ++k) {
        const ViewportGeometry& g = scene.geometries[k];
        // Triangles and edges hold scene-wide vertex numbers, so the expected ones are offset by
        // the geometry's first mesh vertex. The fourth edge wraps round to the first vertex
        // through the modulo.
        const uint64_t v = g.mesh_vertex_range.first;
        for (uint64_t i = 0; i < 4; ++i) {
            EXPECT_EQ(scene.coordinates[g.coordinate_range.first + i], rings[k][i]) << k;
            EXPECT_EQ(scene.mesh_vertices[v + i], rings[k][i].as<double>()) << k;
            EXPECT_EQ(scene.edges[g.edge_range.first + i], (ViewportEdge{v + i, v + (i + 1) % 4})) << k;
        }
        EXPECT_EQ(scene.triangles[g.triangle_range.first], (ViewportTriangle{v, v + 1, v + 2})) << k;
        EXPECT_EQ(scene.triangles[g.triangle_range.first + 1], (ViewportTriangle{v, v + 2, v + 3})) << k;
    }
    // The outline comes back in the order it was staged.
    EXPECT_EQ(scene.coordinates[4], (Vector2i{0, 0}));
    EXPECT_EQ(scene.coordinates[5], (Vector2i{0, 200}));
}

TEST_F(StagingFixture, CrossingZeroWidthAndCircleOutlinesAreExplicit) {
    ASSERT_TRUE(stage(0, {{0, 0}, {400, 200}, {400, 0}, {0, 200}}));              // corners in crossing order
    ASSERT_TRUE(stage(0, {{0, 0}, {400, 0}, {400, 0}, {0, 0}, {0, 0}, {0, 0}}));  // no height
    ViewportShape circle;
    circle.layer = {1, 0};
    circle.kind = kViewportCircle;
    circle.outline = square(-100, -100, 100, 100);
    circle.circle = true;
    // The radius is a thousand times the outline's half-width, so the bounds show which of the two
    // was used: the outline would give -100 where -100000 is expected below.
    circle.radius = 100000;
    ASSERT_TRUE(builder.stage_geometry(0, circle, false));
    ASSERT_FALSE(error.has_error()) << error.message;
    std::vector<ViewportStagedRecord> records = read(builder.builder_cells()[0]);
    ASSERT_EQ(records.size(), 3u);
    for (const ViewportStagedRecord& r : records) EXPECT_FALSE(r.implicit_rectangle);
    // A shape without area is still kept: it gets no triangles but does get edges, so it can be
    // drawn as a line.
    EXPECT_EQ(records[1].triangle_count, 0u);  // an outline only
    EXPECT_GT(records[1].edge_count, 0u);
    EXPECT_EQ(records[2].kind, uint32_t(kViewportCircle));
    EXPECT_EQ(records[2].bounds.min_x, -100000);  // from the centre and radius, not the outline
    // A square outline would need just two triangles, so more than two shows that the mesh was
    // made from the circle.
    EXPECT_GT(records[2].triangle_count, 2u);
}

TEST_F(StagingFixture, ChunksStatisticsAndRepeatedReads) {
    // Cell A ends up with three chunks. The shape staged to cell 1 closes A's first chunk after
    // one record, the triangle and the second square share the next, and the change of stream
    // starts the third.
    ASSERT_TRUE(stage(0, square(0, 0, 200, 200), {1, 0}));
    ASSERT_TRUE(stage(1, square(0, 0, 200, 200), {1, 0}));
    ASSERT_TRUE(stage(0, {{0, 0}, {300, 0}, {0, 500}}, {2, 0}));
    ASSERT_TRUE(stage(0, square(-400, 0, 0, 200), {1, 0}));
    ASSERT_TRUE(stage(0, square(0, 0, 200, 200), {1, 0}, true));  // the other stream: a chunk of its own
    const ViewportBuilderCell& a = builder.builder_cells()[0];
    ASSERT_EQ(a.staging.chunks.size(), 3u);
    EXPECT_EQ(a.staging.chunks[0].record_count, 1u);
    EXPECT_EQ(a.staging.chunks[1].record_count, 2u);
    EXPECT_EQ(a.staging.chunks[1].explicit_count, 1u);
    EXPECT_EQ(a.staging.chunks[2].stream, 1u);
    EXPECT_EQ(a.staging.geometry_count, 4u);
    // Runs count changes of layer in staging order across chunks: 1/0, then 2/0, then 1/0 twice,
    // which is three runs over two distinct layers.
    EXPECT_EQ(a.staging.layer_runs, 3u);
    EXPECT_EQ(a.staging.layers, (std::vector<Layer>{{1, 0}, {2, 0}}));
    // The cell's bounds are the union over its chunks: -400 comes from the square left of the
    // origin and 500 from the top of the triangle.
    EXPECT_EQ(a.staging.bounds.min_x, -400);
    EXPECT_EQ(a.staging.bounds.max_y, 500);

    bool ok = false;
    std::vector<ViewportStagedRecord> first = read(a, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(first.size(), 4u);
    // A second read that does not consume returns the same four records, so reading must leave the
    // staged bytes and the chunk list as they were.
    EXPECT_EQ(read(a, &ok).size(), 4u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(builder.builder_cells()[2], &ok).size(), 0u);  // no chunks at all
    EXPECT_TRUE(ok);

    // A chunk whose end does not lie after its last record fails the read.
    ViewportBuilderCell damaged = a;
    damaged.staging.chunks[1].end += 8;
    read(damaged, &ok);
    EXPECT_FALSE(ok);
    damaged = a;
    // A chunk that names a staging file the builder does not have must fail the read.
    damaged.staging.chunks[0].file_index = 9;
    read(damaged, &ok);
    EXPECT_FALSE(ok);
    damaged = a;
    damaged.staging.chunks[1].record_count = 3;  // runs past the end of the chunk
    read(damaged, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(StagingFixture, ConsumingReadsNeedPendingCounts) {
    ASSERT_TRUE(stage(0, square(0, 0, 200, 200)));
    ASSERT_TRUE(stage(1, square(0, 0, 200, 200)));
    // Without pending counts set (as a sidecar writer sets them) a consuming read refuses.
    EXPECT_FALSE(builder.read_staged_geometry(builder.builder_cells()[0], true,
                                              [](const ViewportStagedRecord&) { return true; }));
}

TEST(ViewportStagingAppend, RefusesUnknownLayersAndNonFiniteVertices) {
    // One triangle laid out by hand: three points as int64 pairs from byte 0, three mesh vertices
    // as double pairs from 48, one triangle of three uint64 indices from 96 and three edges of two
    // indices from 120, 168 bytes in all.
    std::vector<uint8_t> body(16 * 3 + 16 * 3 + 24 + 16 * 3, 0);
    // The type of the value decides how many bytes are written, so each caller must pass an 8-byte
    // type; a plain int would fill half a slot. Copying bytes also avoids any alignment demand on
    // the buffer.
    auto put = [&](size_t at, auto value) { std::memcpy(body.data() + at, &value, sizeof(value)); };
    const int64_t ring[3][2] = {{0, 0}, {10, 0}, {0, 10}};
    for (size_t k = 0; k < 3; ++k) {
        put(16 * k, ring[k][0]);
        put(16 * k + 8, ring[k][1]);
        put(48 + 16 * k, double(ring[k][0]));
        put(48 + 16 * k + 8, double(ring[k][1]));
    }
    for (uint64_t k = 0; k < 3; ++k) {
        // Indices are relative to the record's own vertices: the triangle is 0, 1, 2 and the edges
        // are 0-1, 1-2 and 2-0, the last one closing the ring through the modulo.
        put(96 + 8 * k, k);
        put(120 + 16 * k, k);
        put(120 + 16 * k + 8, (k + 1) % 3);
    }
    ViewportStagedRecord record;
    record.layer = {3, 0};
    record.kind = kViewportPolygon;
    record.bounds = {0, 0, 10, 10};
    record.coordinate_count = record.vertex_count = record.edge_count = 3;
    record.triangle_count = 1;
    // The record borrows these pointers from body, so body must outlive it. It also means the
    // later writes into body change what the same record delivers.
    record.coordinates = body.data();
    record.vertices = body.data() + 48;
    record.triangles = body.data() + 96;
    record.edges = body.data() + 120;
    std::unordered_map<Layer, uint64_t> layers{{Layer{3, 0}, 4}};
    ViewportScene scene;
    scene.mesh_vertices.resize(5);  // indices are shifted by the vertices already there
    ASSERT_TRUE(append_staged_geometry(scene, layers, 2, record));
    ASSERT_EQ(scene.geometries.size(), 1u);
    EXPECT_EQ(scene.geometries[0].layer, 4u);
    EXPECT_EQ(scene.geometries[0].cell, 2u);
    // With five vertices already in the scene, local indices 0, 1, 2 become 5, 6, 7, and the
    // closing edge 2-0 becomes 7-5.
    EXPECT_EQ(scene.triangles[0], (ViewportTriangle{5, 6, 7}));
    EXPECT_EQ(scene.edges[2], (ViewportEdge{7, 5}));
    // Ring ends count points, not mesh vertices. The scene held no coordinates before, so the
    // first ring ends at 3 despite the five vertices added above.
    EXPECT_EQ(scene.ring_ends, (std::vector<uint64_t>{3}));

    // An empty layer map cannot place layer 3/0, so the record is refused instead of being given
    // some default layer.
    EXPECT_FALSE(append_staged_geometry(scene, {}, 2, record));
    // Byte 56 is the y of the first mesh vertex. A single NaN or infinite value is enough to
    // refuse the whole record, even though its integer points are still good.
    put(48 + 8, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(append_staged_geometry(scene, layers, 2, record));
    put(48 + 8, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(append_staged_geometry(scene, layers, 2, record));
}

TEST_F(StagingFixture, MovedShapesTakeTheTrianglesOfTheFirst) {
    // An L with six corners, which triangulates into four triangles. It is not a rectangle, so it
    // needs an explicit mesh, and that is what makes sharing triangles between copies worthwhile.
    const std::vector<Vector2i> l{{0, 0}, {600, 0}, {600, 200}, {200, 200}, {200, 700}, {0, 700}};
    auto moved = [&](long long dx, long long dy) {
        std::vector<Vector2i> ring = l;
        for (Vector2i& p : ring) p = Vector2i{p[0] + dx, p[1] + dy};
        return ring;
    };
    ASSERT_TRUE(stage(0, l));
    ASSERT_TRUE(stage(0, moved(1000, 500)));
    ASSERT_TRUE(stage(1, moved(3000, 0)));  // another cell triangulates its own
    // The back count says how many records earlier the triangles are found, with 0 meaning the
    // record has its own. The moved L in cell 0 gives 1, and the one in cell 1 gives 0 because
    // sharing stays within a cell.
    std::vector<uint64_t> backs;
    for (uint64_t cell : {0, 1})
        for (const ViewportStagedRecord& r : read(builder.builder_cells()[cell]))
            backs.push_back(r.triangle_source_back);
    EXPECT_EQ(backs, (std::vector<uint64_t>{0, 1, 0}));

    // Appended where every entry is stored: the moved shape's triangles are the first's, moved.
    struct Case {
        const char* name;
        // The cell index passed when the second record is appended. Any value other than 0 puts it
        // in another cell than the first, whose triangles it would need.
        uint64_t cell_of_second;
        // When false the first record is read but not appended, so the second looks one geometry
        // back in an empty scene.
        bool first_appended;
        bool accepted;
    };
    const Case cases[] = {{"after the first", 0, true, true},
                          {"in another cell than the first", 5, true, false},
                          {"without the record it names", 0, false, false}};
    const std::unordered_map<Layer, uint64_t> layers{{Layer{1, 0}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewportScene scene;
        uint64_t k = 0;
        bool accepted = true;
        ASSERT_TRUE(builder.read_staged_geometry(builder.builder_cells()[0], false, [&](const ViewportStagedRecord& r) {
            // The callback's result decides whether the read goes on. The first record must
            // succeed for the case to mean anything, while the outcome of the second is kept aside
            // and true is returned, so an expected refusal does not fail the read itself.
            if (k++ == 0) return !c.first_appended || append_staged_geometry(scene, layers, 0, r);
            accepted = append_staged_geometry(scene, layers, c.cell_of_second, r);
            return true;
        }));
        EXPECT_EQ(accepted, c.accepted);
        if (!accepted) continue;
        const ViewportGeometry a = scene.geometry(0), b = scene.geometry(1);
        ASSERT_EQ(a.triangle_range.count, 4u);
        ASSERT_EQ(b.triangle_range.count, 4u);
        for (uint64_t t = 0; t < 4; ++t) {
            ViewportTriangle expected = scene.triangle(a.triangle_range.first + t);
            // Shared triangles keep their shape but must point at the copy's own vertices, so
            // every index moves by the distance between the two vertex ranges.
            for (uint64_t& v : expected) v += b.mesh_vertex_range.first - a.mesh_vertex_range.first;
            EXPECT_EQ(scene.triangle(b.triangle_range.first + t), expected);
        }
        // Point 3 of the L is (200, 200), and the move by (1000, 500) takes it to (1200, 700). The
        // copy keeps its own points even though its triangles come from the first.
        EXPECT_EQ(scene.coordinate(b.coordinate_range.first + 3), (Vector2i{1200, 700}));
    }
}

TEST_F(StagingFixture, CycleCheckSkipsUnknownChildren) {
    layout::LayoutPlacement to_b;
    to_b.cell = 0;
    to_b.target = "B";
    layout::LayoutPlacement to_missing;
    to_missing.cell = 1;
    to_missing.target = "NOWHERE";
    ASSERT_TRUE(builder.add_reference(to_b));
    ASSERT_TRUE(builder.add_reference(to_missing));
    // Here finish() returns true when the references form a cycle and false when they do not. A to
    // B to a name that no cell has is not a cycle, and the unknown target is not an error when the
    // reference is added either.
    EXPECT_FALSE(builder.finish());
    layout::LayoutPlacement back;
    back.cell = 1;
    back.target = "A";
    // Closes the loop A to B to A. The reference to the unknown name is still in place, so the
    // search has to pass over it and still find the cycle.
    ASSERT_TRUE(builder.add_reference(back));
    EXPECT_TRUE(builder.finish());
}

TEST_F(StagingFixture, EventsRefuseCellsThatWereNotBegun) {
    // The fixture began cells 0 to 2, so 3 is the first index past the end.
    EXPECT_FALSE(builder.add_polygon(3, false, {1, 0}, square(0, 0, 2, 2), {}, nullptr, 0));
    EXPECT_EQ(error.message, "layout event refers to a cell that was not begun");
}

namespace {

// The 64-bit FNV-1a hash, written out here so that the expected fingerprint does not come from the
// code under test. Each byte is XORed in before the multiplication; swapping the two steps gives a
// different hash. The product wraps modulo 2^64, as unsigned arithmetic does.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Writes the low byte first whatever the byte order of the machine, so 1 becomes 01 followed by
// seven zero bytes.
void append_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int k = 0; k < 8; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// The closing 0xFF byte never occurs in UTF-8 text, so neighbouring strings cannot run together:
// "A" then "B" gives other bytes than "AB" then an empty string.
void append_text(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0xFF);
}

}  // namespace

TEST(ViewportOpen, TechnologyFingerprintCoversLayerRecords) {
    // No technology hashes as a single 64-bit zero, the counterpart of the leading 1 written for a
    // technology that exists.
    EXPECT_EQ(technology_fingerprint(nullptr), fnv1a(std::vector<uint8_t>(8, 0)));
    Technology technology;
    technology.layers.emplace(
        "A", std::make_shared<LayerSpec>(Layer{3, 4}, "first", LayerColor{1, 2, 3, 4}, 2, false, false));
    // A layer name without a spec still takes part: its name is written, followed by a 0 where a
    // layer with a spec has a 1 and then its fields.
    technology.layers.emplace("B", nullptr);
    std::vector<uint8_t> stream;
    // The leading 1 marks that a technology is present; it is not a layer count, since there are
    // two layers. Every number is widened to 64 bits, including the colour channels, and both the
    // order and the widths must match the fingerprint code byte for byte.
    append_u64(stream, 1);
    append_text(stream, "A");
    append_u64(stream, 1);
    append_u64(stream, 3);
    append_u64(stream, 4);
    append_text(stream, "first");
    for (uint64_t channel : {1, 2, 3, 4}) append_u64(stream, channel);
    append_u64(stream, 2);
    append_text(stream, "B");
    append_u64(stream, 0);
    EXPECT_EQ(technology_fingerprint(&technology), fnv1a(stream));
    const uint64_t before = technology_fingerprint(&technology);
    // Changes one colour channel from 1 to 9 in place. The fingerprint has to be computed again
    // from the current fields, as a stored result would miss the change.
    technology.layers["A"]->color[0] = 9;
    EXPECT_NE(technology_fingerprint(&technology), before);
}

TEST(ViewportOpen, SourceIdentity) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("viewport_identity_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / "layout.gds";
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("12345", out);
        // Closing the stream flushes the five bytes, which the size check below needs to find on
        // disk.
        std::fclose(out);
    }
    SourceIdentity identity;
    // The path goes through a "." component, so the stored path matches only if it was made
    // canonical. The expected path is made canonical too, because the temporary directory may
    // itself lie behind a symbolic link.
    ASSERT_TRUE(read_source_identity((directory / "." / "layout.gds").string(), identity));
    EXPECT_EQ(identity.canonical_path, std::filesystem::canonical(file).string());
    EXPECT_EQ(identity.size, 5u);
    EXPECT_GT(identity.last_write, 1000000000ull * 1000000000ull);  // after 2001, in nanoseconds
    // A failed read must leave the caller's identity as it was, so the values from the good read
    // are kept for comparison.
    SourceIdentity unchanged = identity;
    EXPECT_FALSE(read_source_identity((directory / "missing.gds").string(), identity));
    EXPECT_EQ(identity.canonical_path, unchanged.canonical_path);
    EXPECT_EQ(identity.size, unchanged.size);
    std::filesystem::remove_all(directory);
}

TEST_F(StagingFixture, SceneForASidecarTakesRangesAndSlotsFromTheStagingStatistics) {
    for (const char* child : {"B", "C"}) {
        layout::LayoutPlacement placement;
        placement.cell = 0;
        placement.target = child;
        // Cell A places B and C but has no shapes, so any count or bounds it shows later must come
        // from its children.
        ASSERT_TRUE(builder.add_reference(placement));
    }
    ASSERT_TRUE(builder.add_polygon(1, true, {1, 0}, square(0, 0, 200, 200), {}, nullptr, 0));
    ASSERT_TRUE(builder.add_polygon(1, false, {2, 0}, square(0, 0, 400, 200), {}, nullptr, 0));
    for (int k = 0; k < 4097; ++k)
        ASSERT_TRUE(builder.add_polygon(2, true, {1, 0}, square(0, 0, 200, 200), {}, nullptr, 0));
    // With false the scene gets its cells, ranges and layers but no geometry records. The ranges
    // must still be the ones the records would fill: B takes 0 and 1, and C starts at 2 with 4097.
    std::shared_ptr<ViewportScene> scene = builder.build_scene(false);
    ASSERT_TRUE(scene) << error.message;
    ASSERT_EQ(scene->cells.size(), 3u);
    EXPECT_TRUE(scene->geometries.empty());
    EXPECT_EQ(scene->cells[0].geometry_range.count, 0u);
    EXPECT_EQ(scene->cells[1].geometry_range.first, 0u);
    EXPECT_EQ(scene->cells[1].geometry_range.count, 2u);
    EXPECT_EQ(scene->cells[2].geometry_range.first, 2u);
    EXPECT_EQ(scene->cells[2].geometry_range.count, 4097u);
    EXPECT_EQ(scene->cells[0].geometry_slot, -1);  // nothing of its own
    // Slots go only to cells with records of their own and no more than 4096 of them. A has none
    // and C has one too many, so B gets the first slot, 0.
    EXPECT_EQ(scene->cells[1].geometry_slot, 0);
    EXPECT_EQ(scene->cells[2].geometry_slot, -1);  // more than 4096 records
    // Counts what the cell shows with its children included: 0 of its own, 2 from B and 4097 from
    // C.
    EXPECT_EQ(scene->cells[0].effective_geometry_count, 4099u);
    EXPECT_EQ(builder.selected_cells, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(builder.layer_map.size(), 2u);
    EXPECT_TRUE(scene->cells[0].bounds_valid);
    // The widest shape is B's 400 by 200 rectangle, and its width reaches A through the placement.
    EXPECT_EQ(scene->cells[0].bounds.max_x, 400);
}

TEST_F(StagingFixture, InMemoryStagingKeepsPointsThatFitIn32Bits) {
    builder.stage_in_memory();
    // Triangles (no outline is a rectangle) on the snapping grid of 100: the largest grid values
    // within the 32-bit range, and one grid step past it either way.
    const int64_t lo = -2147483600, hi = 2147483600;
    const std::vector<std::vector<Vector2i>> outlines = {{{0, 0}, {900, 100}, {300, 700}},
                                                         {{lo, 0}, {hi, 100}, {0, hi}},
                                                         {{0, 0}, {900, 100}, {300, hi + 100}},
                                                         {{-500, -500}, {lo - 100, 100}, {300, 700}}};
    for (const auto& outline : outlines) ASSERT_TRUE(stage(0, outline));
    const std::vector<ViewportStagedRecord> records = read(builder.builder_cells()[0]);
    ASSERT_EQ(records.size(), outlines.size());
    // Bytes per point: 8 for two 32-bit coordinates and 16 for two 64-bit ones. One coordinate out
    // of range widens the whole record, as in the third outline, where just one y is too large.
    const uint8_t widths[] = {8, 8, 16, 16};
    for (size_t k = 0; k < records.size(); ++k) EXPECT_EQ(records[k].coordinate_bytes, widths[k]) << k;

    // Appended to a scene that derives entries (stored points in 32 bits until the third record
    // moves them all to 64) and to one that stores every entry: every point reads back as staged.
    const std::unordered_map<Layer, uint64_t> layers{{Layer{1, 0}, 0}};
    for (bool derives : {true, false}) {
        SCOPED_TRACE(derives ? "derives entries" : "stores every entry");
        ViewportScene scene;
        // The choice is made while the scene is still empty, before any record is appended.
        if (derives) scene.derive_entries();
        ASSERT_TRUE(builder.read_staged_geometry(builder.builder_cells()[0], false, [&](const ViewportStagedRecord& r) {
            // Runs before the append, so it sees the state left by the first two records: two
            // triangles of three points, still in the narrow table. The third record then forces
            // the move to 64 bits.
            if (derives && scene.geometries.size() == 2) EXPECT_EQ(scene.narrow_coordinates.size(), 6u);
            return append_staged_geometry(scene, layers, 0, r);
        }));
        // Holds in both modes for different reasons: the deriving scene has moved its points to
        // the wide table, and the other one stores every point there from the start.
        EXPECT_TRUE(scene.narrow_coordinates.empty());
        ASSERT_EQ(scene.geometry_count(), outlines.size());
        for (size_t k = 0; k < outlines.size(); ++k) {
            const ViewportGeometry g = scene.geometry(k);
            ASSERT_EQ(g.coordinate_range.count, 3u);
            for (uint64_t i = 0; i < 3; ++i)
                EXPECT_EQ(scene.coordinate(g.coordinate_range.first + i), outlines[k][i]) << k << " " << i;
        }
    }
}

TEST_F(StagingFixture, EntriesReadAfterTheirRecordIsNamedAreItsOwn) {
    // Rectangles (entries derived from their corners), an L whose mesh follows its ring, and the L
    // moved (taking the first's triangles), each somewhere else, in a scene that derives entries.
    builder.stage_in_memory();
    const std::vector<Vector2i> l{{0, 0}, {600, 0}, {600, 200}, {200, 200}, {200, 700}, {0, 700}};
    std::vector<Vector2i> moved_l = l;
    for (Vector2i& p : moved_l) p = Vector2i{p[0] + 5000, p[1] - 3000};
    const std::vector<std::vector<Vector2i>> outlines = {square(0, 0, 400, 200), l, square(-900, 100, -100, 900),
                                                         moved_l, square(2000, 2000, 2100, 2600)};
    for (const auto& outline : outlines) ASSERT_TRUE(stage(0, outline));
    ViewportScene scene;
    scene.derive_entries();
    const std::unordered_map<Layer, uint64_t> layers{{Layer{1, 0}, 0}};
    ASSERT_TRUE(builder.read_staged_geometry(builder.builder_cells()[0], false, [&](const ViewportStagedRecord& r) {
        return append_staged_geometry(scene, layers, 0, r);
    }));
    ASSERT_EQ(scene.geometry_count(), outlines.size());

    // Every entry of a record, as the accessors read it.
    struct Entries {
        std::vector<Vector2i> points;
        std::vector<Vector2d> vertices;
        std::vector<ViewportTriangle> triangles;
        std::vector<ViewportEdge> edges;
        bool operator==(const Entries&) const = default;
    };
    // Goes through the accessors and not the scene's tables, because a scene that derives entries
    // does not hold all of them as stored rows.
    auto entries = [&](uint64_t k) {
        const ViewportGeometry g = scene.geometry(k);
        Entries e;
        for (uint64_t m = 0; m < g.coordinate_range.count; ++m)
            e.points.push_back(scene.coordinate(g.coordinate_range.first + m));
        for (uint64_t m = 0; m < g.mesh_vertex_range.count; ++m)
            e.vertices.push_back(scene.vertex(g.mesh_vertex_range.first + m));
        for (uint64_t m = 0; m < g.triangle_range.count; ++m)
            e.triangles.push_back(scene.triangle(g.triangle_range.first + m));
        for (uint64_t m = 0; m < g.edge_range.count; ++m) e.edges.push_back(scene.edge(g.edge_range.first + m));
        return e;
    };
    std::vector<Entries> found;
    for (uint64_t k = 0; k < outlines.size(); ++k) {
        // The first pass, in record order and with nothing named beforehand, is the reference for
        // the second. Points are checked against the staged outlines here; vertices, triangles and
        // edges are only compared between the two passes.
        found.push_back(entries(k));
        EXPECT_EQ(found[k].points, outlines[k]) << k;
    }
    // Read again with each record named first (as a query names the record it draws), in an order
    // where the one read before lies elsewhere: the same entries.
    for (uint64_t k : {4, 1, 3, 0, 2, 2, 0}) {
        // Naming a record may change how its entries are found but never what they are. The order
        // jumps back and forth, names record 2 twice in a row and ends on record 0 again, so
        // anything kept from the record before would show up as a difference.
        scene.expect_entries_of(k, scene.geometry(k));
        EXPECT_TRUE(entries(k) == found[k]) << k;
    }
}

TEST(ViewportStaging, ShortRectangleRecordsReadBackAsFullOnes) {
    // The same rectangles staged to memory (short records for those within 32 bits) and to a file
    // (full records) read back as the same records.
    const int64_t hi = 2147483600, lo = -2147483600;  // the grid of 100's last values within 32 bits
    struct Staged {
        std::vector<Vector2i> outline;
        Layer layer;
        uint32_t kind;
        // Whether the in-memory builder should use the short form, which needs every coordinate
        // within 32 bits. The file builder uses the full form for all of them.
        bool short_record;
    };
    std::vector<Staged> shapes;
    const std::vector<Vector2i> corners = square(0, 0, 400, 200);
    for (int start = 0; start < 4; ++start)
        for (bool reverse : {false, true}) {
            std::vector<Vector2i> ring;
            for (int k = 0; k < 4; ++k) ring.push_back(corners[(start + (reverse ? 4 - k : k)) % 4]);
            // Layers, kinds, starting corners and directions vary together, so a short record that
            // dropped or mixed up one of them would read back differently from its full twin.
            shapes.push_back({ring, Layer{uint32_t(1 + start % 3), uint32_t(reverse)}, uint32_t(start % 4), true});
        }
    shapes.push_back({square(lo, lo, hi, hi), {1, 0}, kViewportRectangle, true});
    shapes.push_back({square(lo - 100, 0, 0, 100), {1, 0}, kViewportRectangle, false});  // past 32 bits
    shapes.push_back({square(0, 0, 100, hi + 100), {2, 1}, kViewportRectangle, false});
    shapes.push_back({square(-700, -300, 100, 0), {4, 4}, kViewportPolygon, true});

    std::vector<std::vector<ViewportStagedRecord>> read_back;
    std::vector<uint64_t> bytes;
    for (bool in_memory : {true, false}) {
        ErrorHandler error;
        ViewportSceneBuilder builder{nullptr, std::nullopt, error};
        ASSERT_TRUE(begin_one_cell(builder, in_memory));
        for (size_t k = 0; k < shapes.size(); ++k) {
            ViewportShape shape = staged_shape(shapes[k].outline, shapes[k].layer, shapes[k].kind, 1000 + k);
            ASSERT_TRUE(builder.stage_geometry(0, shape, false)) << error.message;
        }
        const ViewportBuilderCell& cell = builder.builder_cells()[0];
        ASSERT_EQ(cell.staging.chunks.size(), 1u);
        // Entry 0 holds the size in memory and entry 1 the size in the file, following the order
        // of the loop; read_back is indexed the same way.
        bytes.push_back(cell.staging.chunks[0].end - cell.staging.chunks[0].begin);
        std::vector<ViewportStagedRecord> records;
        ASSERT_TRUE(builder.read_staged_geometry(cell, false, [&](const ViewportStagedRecord& r) {
            records.push_back(r);
            return true;
        }));
        read_back.push_back(records);
        if (in_memory) {
            // A short record names its layer by its place in the cell's list of layers.
            ViewportBuilderCell damaged = cell;
            // Takes away layer 4/4, which only the last shape uses. Its short record then names a
            // place past the end of the list, and the read must fail instead of returning some
            // other layer.
            damaged.staging.layers.pop_back();
            EXPECT_FALSE(
                builder.read_staged_geometry(damaged, false, [](const ViewportStagedRecord&) { return true; }));
        }
    }
    uint64_t short_records = 0;
    for (const Staged& s : shapes) short_records += s.short_record;
    // Ten of the twelve shapes are short and each saves 64 bytes, so the file's chunk is 640 bytes
    // larger. The two shapes past 32 bits cost the same in both.
    EXPECT_EQ(bytes[0] + 64 * short_records, bytes[1]);
    ASSERT_EQ(read_back[0].size(), shapes.size());
    ASSERT_EQ(read_back[1].size(), shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k) {
        SCOPED_TRACE(k);
        const ViewportStagedRecord &a = read_back[0][k], &b = read_back[1][k];
        EXPECT_EQ(a.layer, shapes[k].layer);
        EXPECT_EQ(a.layer, b.layer);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.implicit_rectangle, b.implicit_rectangle);
        // Being short and being implicit are separate matters: shapes 9 and 10 are too large for
        // the short form, yet still rectangles that need no stored points.
        EXPECT_EQ(a.implicit_rectangle, shapes[k].short_record || k == 9 || k == 10);
        EXPECT_EQ(std::make_tuple(a.bounds.min_x, a.bounds.min_y, a.bounds.max_x, a.bounds.max_y),
                  std::make_tuple(b.bounds.min_x, b.bounds.min_y, b.bounds.max_x, b.bounds.max_y));
        EXPECT_EQ(a.corner_codes, b.corner_codes);
        EXPECT_EQ(std::make_tuple(a.coordinate_count, a.vertex_count, a.triangle_count, a.edge_count),
                  std::make_tuple(b.coordinate_count, b.vertex_count, b.triangle_count, b.edge_count));
        EXPECT_EQ(a.source_tag, 1000 + k);
        EXPECT_EQ(b.source_tag, 1000 + k);
    }
}

TEST(ViewportStaging, RepeatedShapesStageShortRecordsInMemoryAndReadTheFirstsMesh) {
    // Shapes that repeat an earlier one of the cell stage 56 bytes each in memory (the full record,
    // 104 bytes, past 32 bits), and read back as records whose points, mesh and triangles are the
    // first's, moved: a mesh that follows the ring (an L) and one that does not (a ring cut to its
    // hole).
    const std::vector<Vector2i> l{{0, 0}, {600, 0}, {600, 200}, {200, 200}, {200, 700}, {0, 700}};
    // On the grid, the hole running the other way round.
    const std::vector<Vector2i> cut{{0, 0},       {10000, 0},   {10000, 10000}, {0, 10000},   {0, 0},
                                    {2000, 2000}, {2000, 4000}, {4000, 4000},   {4000, 2000}, {2000, 2000}};
    auto moved = [](std::vector<Vector2i> ring, long long dx, long long dy) {
        for (Vector2i& p : ring) p = Vector2i{p[0] + dx, p[1] + dy};
        return ring;
    };
    const long long far = 3000000000;  // past 32 bits
    struct Staged {
        std::vector<Vector2i> outline;
        uint64_t source;  // the shape it repeats (itself for a first)
        // How far the shape lies from the one it repeats; zero for a first, which lets the checks
        // below treat firsts and copies alike.
        Vector2i offset;
        // True for a copy whose points fit in 32 bits. Firsts are false because they store their
        // own points and mesh.
        bool short_record;
    };
    const std::vector<Staged> shapes = {
        {l, 0, {0, 0}, false},
        {moved(l, 1000, 500), 0, {1000, 500}, true},
        {cut, 2, {0, 0}, false},
        {moved(l, -4000, 9000), 0, {-4000, 9000}, true},
        {moved(cut, 700, -300), 2, {700, -300}, true},
        {moved(cut, far, 0), 2, {far, 0}, false},
        {moved(cut, -5000, 6000), 2, {-5000, 6000}, true},
    };
    std::vector<uint64_t> bytes;
    // The first round stages only shapes 0 and 2 to learn what the firsts cost. The second stages
    // all seven, so the difference in chunk size belongs to the copies.
    for (bool firsts_only : {true, false}) {
        ErrorHandler error;
        ViewportSceneBuilder builder{nullptr, std::nullopt, error};
        ASSERT_TRUE(begin_one_cell(builder, true));
        for (size_t k = 0; k < shapes.size(); ++k) {
            if (firsts_only && shapes[k].source != k) continue;
            ViewportShape shape = staged_shape(shapes[k].outline, {1, 0}, kViewportPolygon, 100 + k);
            ASSERT_TRUE(builder.stage_geometry(0, shape, false)) << error.message;
        }
        const ViewportBuilderCell& cell = builder.builder_cells()[0];
        ASSERT_EQ(cell.staging.chunks.size(), 1u);
        bytes.push_back(cell.staging.chunks[0].end - cell.staging.chunks[0].begin);
        if (firsts_only) continue;

        ViewportScene scene;
        scene.derive_entries();
        const std::unordered_map<Layer, uint64_t> layers{{Layer{1, 0}, 0}};
        uint64_t k = 0;
        ASSERT_TRUE(builder.read_staged_geometry(cell, false, [&](const ViewportStagedRecord& r) {
            EXPECT_EQ(r.source_tag, 100 + k);
            // Back counts are in records of the cell, other shapes included: shape 3 finds the
            // first L three records back, and shape 6 finds the first cut ring four back.
            EXPECT_EQ(r.triangle_source_back, k - shapes[k].source);
            // The cut ring's mesh does not follow its ring: its copies read the first's.
            EXPECT_EQ(r.shared_mesh, shapes[k].source == 2 && k != 2);
            ++k;
            return append_staged_geometry(scene, layers, 0, r);
        }));
        ASSERT_EQ(scene.geometry_count(), shapes.size());
        for (size_t c = 0; c < shapes.size(); ++c) {
            SCOPED_TRACE(c);
            const ViewportGeometry g = scene.geometry(c), first = scene.geometry(shapes[c].source);
            const Vector2i d = shapes[c].offset;
            EXPECT_EQ(g.bounds.min_x, first.bounds.min_x + d[0]);
            EXPECT_EQ(g.bounds.max_y, first.bounds.max_y + d[1]);
            // Asserted before the loops below, which walk the copy's ranges while indexing into
            // the first's and would run outside them if the counts differed.
            for (int table = 0; table < 5; ++table)
                ASSERT_EQ(geometry_table_range(g, table).count, geometry_table_range(first, table).count);
            for (uint64_t m = 0; m < g.coordinate_range.count; ++m)
                EXPECT_EQ(scene.coordinate(g.coordinate_range.first + m), shapes[c].outline[m]);
            // The first is never later in the scene than its copy, so this unsigned difference
            // cannot wrap. For a first it is 0, and the shape is compared with itself.
            const uint64_t renumbered = g.mesh_vertex_range.first - first.mesh_vertex_range.first;
            for (uint64_t m = 0; m < g.mesh_vertex_range.count; ++m) {
                const Vector2d a = scene.vertex(first.mesh_vertex_range.first + m);
                // Compared exactly, without a tolerance: offsets of a few thousand million are far
                // below 2^53, so a double holds them without rounding.
                EXPECT_EQ(scene.vertex(g.mesh_vertex_range.first + m),
                          (Vector2d{a[0] + double(d[0]), a[1] + double(d[1])}));
            }
            for (uint64_t m = 0; m < g.edge_range.count; ++m) {
                const ViewportEdge a = scene.edge(first.edge_range.first + m);
                EXPECT_EQ(scene.edge(g.edge_range.first + m), (ViewportEdge{a[0] + renumbered, a[1] + renumbered}));
            }
            for (uint64_t m = 0; m < g.triangle_range.count; ++m) {
                ViewportTriangle a = scene.triangle(first.triangle_range.first + m);
                for (uint64_t& v : a) v += renumbered;
                EXPECT_EQ(scene.triangle(g.triangle_range.first + m), a);
            }
        }
    }
    uint64_t short_records = 0, full_copies = 0;
    for (size_t k = 0; k < shapes.size(); ++k) {
        short_records += shapes[k].short_record;
        full_copies += shapes[k].source != k && !shapes[k].short_record;
    }
    // Shapes 1, 3, 4 and 6 are short copies and shape 5 is the one full copy, so the second chunk
    // is larger by 4 * 56 + 104 = 328 bytes.
    EXPECT_EQ(bytes[1], bytes[0] + 56 * short_records + 104 * full_copies);
}

// A flat top cell of a scene from in-memory staging has its direct field counted and its grid built
// while its records are read: the same field and grids as those made from the finished scene, for
// rectangles and polygons on two layers with a label outside their box (the grid's bounds take it
// in); a top cell that places another gets no field that way, and the same grids.
TEST(ViewportStaging, DirectFieldAndGridMadeWhileAssembling) {
    for (bool placed : {false, true}) {
        SCOPED_TRACE(placed);
        ErrorHandler error;
        ViewportSceneBuilder builder{nullptr, std::nullopt, error};
        ASSERT_TRUE(begin_unit_library(builder));
        builder.stage_in_memory();
        const uint64_t top = builder.begin_cell("TOP");
        const layout::LayoutRepetition single;
        for (int64_t k = 0; k < 90000; ++k) {
            // Lays the records out in 300 columns 1000 apart and 300 rows 700 apart, starting at x
            // = -50000 so that both signs occur. Every seventh is a triangle, the rectangles are
            // 400, 500 or 600 wide, and layers 1 and 2 alternate.
            const int64_t x = (k % 300) * 1000 - 50000, y = (k / 300) * 700;
            std::vector<Vector2i> ring = k % 7 == 0 ? std::vector<Vector2i>{{x, y}, {x + 600, y}, {x + 300, y + 500}}
                                                    : square(x, y, x + 400 + 100 * (k % 3), y + 300);
            ASSERT_TRUE(builder.add_polygon(top, false, Layer{uint32_t(1 + k % 2), 0}, std::move(ring), single, nullptr,
                                            uint64_t(k)))
                << error.message;
        }
        // Far outside the shapes, whose x starts at -50000 and whose y stays below 210000, so a
        // grid sized from the polygons alone would have other bounds than the one expected.
        ASSERT_TRUE(
            builder.add_label(top, Layer{3, 0}, {{-900000, 900000}}, "far", 0, 0.0, 1.0, false, single, nullptr, 1));
        if (placed) {
            const uint64_t child = builder.begin_cell("CHILD");
            ASSERT_TRUE(builder.add_polygon(child, false, Layer{1, 0}, square(0, 0, 100, 100), single, nullptr, 2));
            layout::LayoutPlacement placement;
            placement.cell = top;
            placement.target = "CHILD";
            ASSERT_TRUE(builder.add_reference(placement)) << error.message;
        }
        // With true the records are read and appended to the scene, and it is during that pass
        // that the grid and the direct field are made.
        std::shared_ptr<ViewportScene> scene = builder.build_scene(true);
        ASSERT_TRUE(scene) << error.message;
        // Flattens the grid tables into plain numbers so that one comparison covers them all.
        // Casting signed bounds to uint64_t wraps negative values but keeps different values
        // different, so equality still means the same.
        auto grid_tables = [](const ViewportScene& s) {
            std::vector<std::vector<uint64_t>> out;
            for (const ViewportCellGrid& g : s.cell_grids)
                out.push_back(
                    {g.columns, g.rows, g.first_bucket, g.bucket_count, g.first_entry, g.entry_count, g.overflow_head});
            out.push_back(s.bucket_heads);
            std::vector<uint64_t> entries;
            for (const ViewportGridEntry& e : s.grid_entries) entries.insert(entries.end(), {e.geometry, e.next});
            out.push_back(entries);
            for (const auto& layers : s.cell_layers) out.push_back(layers);
            for (const ViewportCellRecordFigures& f : s.cell_record_figures)
                out.push_back({f.work, f.storage, uint64_t(f.min_x), uint64_t(f.min_y), uint64_t(f.max_x),
                               uint64_t(f.max_y), f.layers_known});
            return out;
        };
        // Copied out before build_cell_grids() replaces the tables, otherwise the scene would be
        // compared with itself.
        const auto assembled = grid_tables(*scene);
        scene->build_cell_grids();
        EXPECT_EQ(assembled, grid_tables(*scene));
        EXPECT_EQ(scene->cell_grids.size(), placed ? 2u : 1u);
        // Guards against an empty success: with a single bucket, two grids could agree without the
        // placing of records having been tested.
        EXPECT_GT(scene->cell_grids[0].bucket_count, 1u);
        if (placed) {
            EXPECT_FALSE(scene->direct_field);
            continue;
        }
        ASSERT_TRUE(scene->direct_field);
        // A full copy, since compute_direct_field() puts its own result in the same member and a
        // reference would then see only the new one.
        const ViewportDirectField counted = *scene->direct_field;
        scene->compute_direct_field();
        ASSERT_TRUE(scene->direct_field);
        const ViewportDirectField& made = *scene->direct_field;
        EXPECT_EQ(
            std::make_tuple(counted.min_x, counted.min_y, counted.max_x, counted.max_y, counted.width, counted.height,
                            counted.top_cell),
            std::make_tuple(made.min_x, made.min_y, made.max_x, made.max_y, made.width, made.height, made.top_cell));
        EXPECT_EQ(counted.planes, made.planes);
        // One plane for each of the two polygon layers; the label's layer 3 adds none.
        EXPECT_EQ(counted.planes.size(), 2u);
        EXPECT_TRUE(counted.values == made.values);
    }
}
