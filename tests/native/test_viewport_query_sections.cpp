// The section writers of the query packet on hand-filled query states: records Python cannot
// produce (values past the float32 range, layer numbers past 2^31 - 1 in inline runs, malformed
// density images) and the byte layout of proxy boxes, atlas records and inline runs; and the
// builder's refusal of a scene whose sidecar validation has failed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "viewport/query_packet.h"
#include "viewport_scene_fixture.h"
#include "viewport/visibility_filter.h"

using namespace rindle;
using rindle::testing_support::f32_at;
using rindle::testing_support::f64_at;
using rindle::testing_support::u32_at;

namespace {

// One cell and two layers; the query box is (10, 20) to (30, 60).
struct QueryFixture : ::testing::Test {
    ViewportScene scene;
    ViewportVisibility visibility;
    std::unique_ptr<ViewportQueryState> state;
    ErrorHandler error;
    std::vector<uint8_t> out;

    // The two layers share datatype and colour and differ in number. The second is 0x80000000,
    // which is 2^31 and so one past the largest signed 32-bit value; a run that refers to index 1
    // is what triggers the inline layer limit.
    QueryFixture() {
        ViewportLayer a;
        a.layer = 1;
        a.datatype = 2;
        a.color = {255, 0, 51, 128};
        ViewportLayer b = a;
        b.layer = 0x80000000u;
        scene.layers = {a, b};
        scene.cells.resize(1);
        // The corners go in swapped, (30, 60) before (10, 20), and the tests still read (10, 20)
        // back as the origin. The arguments after the visibility are an instance budget of 100, no
        // depth limit, and zeros for the viewport size and the minimum cell pixels, as these tests
        // call the section writers directly on lists they fill themselves.
        state = std::make_unique<ViewportQueryState>(scene, nullptr, visibility, 100, 0, 0.0, 0.0, 0.0,
                                                     Box2d(Vector2d{30, 60}, Vector2d{10, 20}), std::vector<Layer>{});
    }
};

// The four matrix terms are all different, so a transposed or shifted field shows up in the packed
// floats. Against the origin (10, 20) the translation (15, 25) becomes (5, 5).
ViewportTransform shear() {
    ViewportTransform t;
    t.m00 = 1;
    t.m01 = 2;
    t.m10 = 3;
    t.m11 = 4;
    t.tx = 15;
    t.ty = 25;
    return t;
}

TEST_F(QueryFixture, ProxyBoxRecordsAndSaturatedTotal) {
    state->proxy_boxes.push_back(ViewportProxyBox{7, 1, Box2d(Vector2d{11, 22}, Vector2d{14, 30}), {255, 0, 51, 128}});
    // This is the largest value the 32-bit total at byte 12 of the header can hold; it must come
    // back unchanged.
    state->represented_total = 0xFFFFFFFFull;
    ASSERT_TRUE(write_instance_section(*state, state->origin, out, error));
    // The header is four 32-bit words and the origin as two doubles, 32 bytes. A box record is two
    // words, four floats for the box and four for the colour, 40 bytes.
    ASSERT_EQ(out.size(), 32u + 40u);
    EXPECT_EQ(u32_at(out, 0), 0u);
    EXPECT_EQ(u32_at(out, 4), 0u);
    EXPECT_EQ(u32_at(out, 8), 1u);
    EXPECT_EQ(u32_at(out, 12), 0xFFFFFFFFu);
    EXPECT_EQ(f64_at(out, 16), 10.0);
    EXPECT_EQ(f64_at(out, 24), 20.0);
    EXPECT_EQ(u32_at(out, 32), 7u);
    EXPECT_EQ(u32_at(out, 36), 1u);
    // The box is written as its lower corner relative to the origin, then its width and height: 11
    // - 10 = 1, 22 - 20 = 2, 14 - 11 = 3, 30 - 22 = 8. Colour bytes are divided by 255 as doubles
    // and then rounded to float, so the exact comparison holds only for a writer that rounds to
    // the same float.
    const float expected[] = {1, 2, 3, 8, 1, 0, float(51 / 255.0), float(128 / 255.0)};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(f32_at(out, 40 + 4 * k), expected[k]) << k;
}

// Boxes whose colours repeat, change and come back (the first one black, as nothing before it),
// each with its own fields.
TEST_F(QueryFixture, ProxyBoxesInColoursThatRepeatAndChange) {
    // Black comes back at index 4 after another colour, so a converted colour carried over from
    // the previous box has to be replaced whenever the bytes change, also when it changes back to
    // an earlier one.
    const std::array<uint8_t, 4> colours[] = {{0, 0, 0, 0},      {0, 0, 0, 0}, {255, 0, 51, 128},
                                              {255, 0, 51, 128}, {0, 0, 0, 0}, {1, 2, 3, 4}};
    for (uint32_t k = 0; k < std::size(colours); ++k)
        state->proxy_boxes.push_back(
            ViewportProxyBox{k, k % 2, Box2d(Vector2d{11.0 + k, 22}, Vector2d{14, 30.0 + k}), colours[k]});
    ASSERT_TRUE(write_instance_section(*state, state->origin, out, error));
    ASSERT_EQ(out.size(), 32u + 40u * std::size(colours));
    for (uint32_t k = 0; k < std::size(colours); ++k) {
        SCOPED_TRACE(k);
        const size_t at = 32 + 40 * k;
        EXPECT_EQ(u32_at(out, at), k);
        EXPECT_EQ(u32_at(out, at + 4), k % 2);
        // The left edge moves right with k while the right edge stays at 14, so the width is 3 - k
        // and reaches -1 and -2 for the last two boxes. The writer subtracts the corners as they
        // are stored and does not reorder them.
        const float box[] = {1.0f + k, 2, 3.0f - k, 8.0f + k};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(f32_at(out, at + 8 + 4 * c), box[c]) << c;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(f32_at(out, at + 24 + 4 * c), float(colours[k][c] / 255.0)) << c;
    }
}

TEST_F(QueryFixture, AtlasRecordLayout) {
    // The order is cell, kind, resident slot, resident flag, transform. kQueryNoSlot must reach
    // the packet as it stands.
    state->atlas_proxies.push_back(ViewportAtlasProxy{3, 2, kQueryNoSlot, 0, shear()});
    ViewportAtlasBlock block{4, 1, 0, 1, 5, 6, shear(), Vector2d{0.5, 0.25}, Vector2d{-1, 2}};
    state->atlas_blocks.push_back(block);
    ASSERT_TRUE(write_atlas_record_section(*state, out, error));
    // The header takes 40 bytes: the origin as two doubles and six words. A proxy takes 40 (four
    // words, six floats) and a block 64 (six words, six floats for the transform, four for the
    // steps). The block therefore starts at byte 80, its transform at 104 and its steps at 128.
    ASSERT_EQ(out.size(), 40u + 40u + 64u);
    EXPECT_EQ(f64_at(out, 0), 10.0);
    EXPECT_EQ(f64_at(out, 8), 20.0);
    // The counts of proxies and blocks come first, then the byte size of one record of each kind,
    // then two zero words.
    const uint32_t header[] = {1, 1, 40, 64, 0, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u32_at(out, 16 + 4 * k), header[k]);
    const uint32_t proxy[] = {3, 2, kQueryNoSlot, 0};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(u32_at(out, 40 + 4 * k), proxy[k]);
    // Column by column, then the translation from the origin.
    const float packed[] = {1, 3, 2, 4, 5, 5};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(f32_at(out, 56 + 4 * k), packed[k]);
    const uint32_t fields[] = {4, 1, 0, 1, 5, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u32_at(out, 80 + 4 * k), fields[k]);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(f32_at(out, 104 + 4 * k), packed[k]);
    // Steps are differences between positions, so they are written as they are; the origin is not
    // subtracted from them as it is from the translation.
    const float steps[] = {0.5f, 0.25f, -1, 2};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f32_at(out, 128 + 4 * k), steps[k]);
}

TEST_F(QueryFixture, AtlasValuesPastTheFloat32Range) {
    struct Case {
        int field;  // 0-5: m00, m01, m10, m11, tx, ty; 6-9: column and row steps
        bool block;
        const char* message;
    };
    const Case cases[] = {
        {0, false, "Viewport atlas proxy exceeds the float32 range."},
        {4, false, "Viewport atlas proxy exceeds the float32 range."},
        {3, true, "Viewport atlas block exceeds the float32 range."},
        {5, true, "Viewport atlas block exceeds the float32 range."},
        {7, true, "Viewport atlas block exceeds the float32 range."},
        {9, true, "Viewport atlas block exceeds the float32 range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        state->atlas_proxies.clear();
        state->atlas_blocks.clear();
        ViewportTransform t = shear();
        ViewportAtlasBlock block{4, 1, 0, 1, 5, 6, t, Vector2d{0.5, 0.25}, Vector2d{-1, 2}};
        // These tables let a case name the value to spoil by number. Fields 0 to 5 point into the
        // local transform `t`, fields 6 to 9 into the block itself: 7 is the y part of the column
        // step, 9 the y part of the row step.
        double* values[] = {&t.m00, &t.m01, &t.m10, &t.m11, &t.tx, &t.ty};
        double* steps[] = {&block.column_step[0], &block.column_step[1], &block.row_step[0], &block.row_step[1]};
        // Finite as a double, infinite once rounded to float32.
        *(c.field < 6 ? values[c.field] : steps[c.field - 6]) = 3.5e38;
        if (c.block) {
            // The block copied `t` before the large value was written, so the changed transform
            // has to be copied in again. For fields 7 and 9 this changes nothing, as the spoiled
            // value already sits in the block.
            block.transform = t;
            state->atlas_blocks.push_back(block);
        } else {
            state->atlas_proxies.push_back(ViewportAtlasProxy{3, 2, 0, 1, t});
        }
        // A fresh handler per case keeps a message from an earlier case from satisfying the
        // comparison.
        ErrorHandler e;
        EXPECT_FALSE(write_atlas_record_section(*state, out, e));
        EXPECT_EQ(e.message, c.message);
    }
    // The largest float32 still passes.
    state->atlas_blocks.clear();
    state->atlas_proxies.clear();
    ViewportTransform t = shear();
    // As a double this lies just under the float32 maximum of about 3.40282347e38 and rounds to
    // it, so the result is still finite.
    t.m00 = 3.4028234e38;
    state->atlas_proxies.push_back(ViewportAtlasProxy{3, 2, 0, 1, t});
    EXPECT_TRUE(write_atlas_record_section(*state, out, error));
}

TEST_F(QueryFixture, InlineRunsAndTheirColours) {
    // Inline vertices are stored relative to the origin already: 1 is read back as 1 although the
    // origin is at x = 10. The box of a run is in scene coordinates and is shifted by the writer.
    state->inline_triangle_vertices = {{1, 2}, {3, 4}, {5, 6}};
    state->inline_edge_vertices = {{7, 8}, {9, 10}};
    state->inline_runs.push_back(InlineLayerRun{0, 0, Box2d(Vector2d{11, 21}, Vector2d{12, 23}), 3, 2});
    ASSERT_TRUE(write_inline_section(*state, out, error));
    // A vertex costs 20 bytes, 8 for its position and 12 for its colour, but the two are kept in
    // separate blocks. Here triangle positions start at 32, their colours at 56, edge positions at
    // 92, their colours at 108, and the run record at 132.
    ASSERT_EQ(out.size(), 32u + 20 * 3 + 20 * 2 + 40);
    const uint32_t header[] = {3, 2, 1, 0};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(u32_at(out, 4 * k), header[k]);
    EXPECT_EQ(f64_at(out, 16), 10.0);
    EXPECT_EQ(f64_at(out, 24), 20.0);
    EXPECT_EQ(f32_at(out, 32), 1.0f);
    EXPECT_EQ(f32_at(out, 52), 6.0f);
    // Three floats per vertex: red at 56 and blue at 64 for the first one, 12 bytes further for
    // the next. The alpha byte of the layer is not written.
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(f32_at(out, 56 + 12 * v), 1.0f);
        EXPECT_EQ(f32_at(out, 64 + 12 * v), float(51 / 255.0));
    }
    EXPECT_EQ(f32_at(out, 92), 7.0f);
    EXPECT_EQ(f32_at(out, 108 + 12), 1.0f);  // second edge colour
    const size_t run = 32 + 60 + 40;
    // The second and third words are the layer number 1 and datatype 2 looked up in the scene,
    // followed by the triangle and edge vertex counts.
    const uint32_t fields[] = {0, 1, 2, 3, 2, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u32_at(out, run + 4 * k), fields[k]);
    // Unlike a proxy box, a run's box is written as two corners: 12 - 10 = 2 and 23 - 20 = 3 are
    // the upper corner, not the size.
    const float box[] = {1, 1, 2, 3};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f32_at(out, run + 24 + 4 * k), box[k]);
}

// Listed vertices and deferred rectangles in every interleaving the cases give, and runs whose
// colours are stored four vertices at a time: lengths below, at and past a multiple of four, and
// an empty one. Expected: the vertices in list order with each rectangle's picked corners in its
// place, then each run's colour once per vertex, for triangles and edges alike.
TEST_F(QueryFixture, InlineVerticesOfListsAndRectanglesAndColoursOfEveryRunLength) {
    struct Case {
        std::vector<uint32_t> listed_before;  // list vertices before each rectangle, then after the last
        std::vector<uint32_t> run_lengths;    // triangle vertices of each run (edges: the same plus one)
    };
    const Case cases[] = {{{0}, {0, 3, 0}},
                          {{3, 0, 5}, {4, 1, 7, 9}},
                          {{0, 0, 0}, {5, 7}},
                          {{7, 2}, {1, 2, 3, 4, 5}},
                          {{1, 0, 0, 0, 0, 6}, {13, 14, 4, 0, 3, 8}}};
    // This layer gets index 2. The runs below alternate between indices 0 and 2, so neighbouring
    // runs differ in colour, and they skip index 1, whose number the writer refuses.
    ViewportLayer other = scene.layers[0];
    other.color = {10, 200, 7, 1};
    scene.layers.push_back(other);
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(c);
        const Case& test = cases[c];
        // The lists, rectangles and runs are filled by appending, so every case needs a state of
        // its own.
        state = std::make_unique<ViewportQueryState>(scene, nullptr, visibility, 100, 0, 0.0, 0.0, 0.0,
                                                     Box2d(Vector2d{30, 60}, Vector2d{10, 20}), std::vector<Layer>{});
        std::vector<InlineVertex> triangles, edges;  // what the section must hold
        float next = 1;
        // Appends the same vertices to the state and to the expected list. `next` grows by 2,
        // which makes every vertex distinct, and the negative y tells listed vertices from
        // rectangle corners, whose y is positive.
        auto listed = [&](std::vector<InlineVertex>& list, std::vector<InlineVertex>& expected, uint32_t count) {
            for (uint32_t k = 0; k < count; ++k, next += 2) {
                list.push_back({next, -next});
                expected.push_back({next, -next});
            }
        };
        // There is one rectangle fewer than there are entries. For {3, 0, 5} the triangles are 3
        // listed, 6 picked, 0 listed, 6 picked, 5 listed, 20 in all; the edges are 4 + 8 + 1 + 8 +
        // 6 = 27.
        for (size_t r = 0; r < test.listed_before.size(); ++r) {
            listed(state->inline_triangle_vertices, triangles, test.listed_before[r]);
            listed(state->inline_edge_vertices, edges, test.listed_before[r] + 1);
            if (r + 1 == test.listed_before.size()) break;
            DeferredRectangle rectangle;
            for (int k = 0; k < 4; ++k, next += 2) rectangle.mesh[k] = {next, next + 1};
            // The picks are two-bit corner numbers read from the low end: six for the triangles in
            // the low 12 bits, then eight for the edges. The first rectangle ends in 0x1B4, which
            // gives the triangle corners 0, 1, 3, 2, 1, 0.
            rectangle.picks = 0x9C6D1B4u + 0x51u * uint32_t(r);  // any codes: each names a corner
            // The position counts listed vertices only, not those that earlier rectangles will
            // add. In the case {3, 0, 5} both rectangles have 3 here, although 9 triangle vertices
            // precede the second one in the section.
            rectangle.triangles_before = uint32_t(state->inline_triangle_vertices.size());
            rectangle.edges_before = uint32_t(state->inline_edge_vertices.size());
            for (int j = 0; j < 6; ++j) triangles.push_back(rectangle.mesh[(rectangle.picks >> (2 * j)) & 3u]);
            for (int j = 0; j < 8; ++j) edges.push_back(rectangle.mesh[(rectangle.picks >> (12 + 2 * j)) & 3u]);
            state->deferred_rectangles.push_back(rectangle);
        }
        // The runs take the vertices in turn; the last takes what the lengths leave.
        uint32_t triangles_left = uint32_t(triangles.size()), edges_left = uint32_t(edges.size());
        // The counts of all runs must add up to the vertices written. With 20 triangle vertices
        // and lengths {4, 1, 7, 9} the last run gets 20 - 12 = 8, not 9. Clamping with min matters
        // in the first case, which has no triangle vertices and a single edge vertex.
        for (size_t r = 0; r < test.run_lengths.size(); ++r) {
            const bool last = r + 1 == test.run_lengths.size();
            const uint32_t t = last ? triangles_left : std::min(test.run_lengths[r], triangles_left);
            const uint32_t e = last ? edges_left : std::min(test.run_lengths[r] + 1, edges_left);
            state->inline_runs.push_back(
                InlineLayerRun{r % 2 == 0 ? 0u : 2u, uint32_t(r), Box2d(Vector2d{11, 21}, Vector2d{12, 23}), t, e});
            triangles_left -= t;
            edges_left -= e;
        }
        ASSERT_TRUE(write_inline_section(*state, out, error));
        const size_t t = triangles.size(), e = edges.size();
        ASSERT_EQ(out.size(), 32 + 20 * (t + e) + 40 * state->inline_runs.size());
        EXPECT_EQ(u32_at(out, 0), t);
        EXPECT_EQ(u32_at(out, 4), e);
        // Checks one position block and the colour block behind it, and returns the offset just
        // past the colours. The triangle pass thus yields the start of the edge positions.
        auto check = [&](const std::vector<InlineVertex>& vertices, size_t at, bool edge_list) {
            for (size_t v = 0; v < vertices.size(); ++v) {
                EXPECT_EQ(f32_at(out, at + 8 * v), vertices[v][0]) << v;
                EXPECT_EQ(f32_at(out, at + 8 * v + 4), vertices[v][1]) << v;
            }
            size_t colour = at + 8 * vertices.size();
            for (const InlineLayerRun& run : state->inline_runs) {
                const std::array<uint8_t, 4>& rgba = scene.layers[run.layer].color;
                for (uint32_t v = 0; v < (edge_list ? run.edge_vertex_count : run.triangle_vertex_count); ++v)
                    for (int k = 0; k < 3; ++k, colour += 4) EXPECT_EQ(f32_at(out, colour), float(rgba[k] / 255.0));
            }
            return colour;
        };
        const size_t edges_at = check(triangles, 32, false);
        EXPECT_EQ(edges_at, 32 + 20 * t);
        EXPECT_EQ(check(edges, edges_at, true), 32 + 20 * (t + e));
    }
}

TEST_F(QueryFixture, InlineLayerPastTheLimit) {
    state->inline_triangle_vertices = {{1, 2}, {3, 4}, {5, 6}};
    // Index 1 is the layer numbered 2^31. The same scene passes in the other inline tests because
    // their runs do not refer to that layer.
    state->inline_runs.push_back(InlineLayerRun{1, 0, Box2d(Vector2d{11, 21}, Vector2d{12, 23}), 3, 0});
    EXPECT_FALSE(write_inline_section(*state, out, error));
    EXPECT_EQ(error.message, "Viewport inline layer exceeds the packet limit.");
}

TEST_F(QueryFixture, EmptyInlineSectionIsItsHeader) {
    ASSERT_TRUE(write_inline_section(*state, out, error));
    ASSERT_EQ(out.size(), 32u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(u32_at(out, 4 * k), 0u);
}

TEST_F(QueryFixture, DensityImageChecks) {
    struct Case {
        uint32_t width, height;
        size_t bytes;
        bool ok;
    };
    // A valid image is 1 to 256 pixels in each direction with exactly four bytes per pixel: 2 x 3
    // needs 24, so 23 is refused. The sizes 257 x 1 and 1 x 300 have matching byte counts and fail
    // on the dimension alone.
    const Case cases[] = {{2, 3, 24, true},      {256, 1, 1024, true}, {0, 1, 0, false},
                          {257, 1, 1028, false}, {2, 3, 23, false},    {1, 300, 1200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.height);
        state->density_width = c.width;
        state->density_height = c.height;
        state->density_pixels.assign(c.bytes, 9);
        ErrorHandler e;
        EXPECT_EQ(write_density_image_section(*state, out, e), c.ok);
        if (!c.ok) {
            EXPECT_EQ(e.message, "Viewport density image exceeds the packet limit.");
            continue;
        }
        // The header is the query box as four doubles, lower corner first and not shifted by the
        // origin, and four words. The last word is four times the width, the bytes of one row.
        ASSERT_EQ(out.size(), 48 + c.bytes);
        const double box[] = {10, 20, 30, 60};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f64_at(out, 8 * k), box[k]);
        const uint32_t fields[] = {c.width, c.height, 1, 4 * c.width};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(u32_at(out, 32 + 4 * k), fields[k]);
        EXPECT_EQ(out.back(), 9);
    }
}

TEST(ViewportQueryPacket, FailedValidationRefusesTheQuery) {
    ViewportScene scene;
    scene.cells.resize(1);
    scene.validation = std::make_shared<ViewportSceneValidation>();
    // The other arguments are acceptable, so the empty packet and the message come from the failed
    // validation.
    scene.validation->fail();
    ErrorHandler error;
    const std::vector<uint8_t> packet =
        scene.build_query_packet(0, 10, 0, {}, 0, 0, 1, 1, 0, 0, 0, ViewportVisibilityInput{}, error);
    EXPECT_TRUE(packet.empty());
    EXPECT_EQ(error.message, "Viewport scene sidecar validation failed.");
}

TEST(ViewportQueryPacket, NativeCallersGetTheArgumentErrors) {
    ViewportScene scene;
    scene.cells.resize(1);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x1, width, pixels;
        uint64_t budget;
        const char* message;
    };
    // Each case spoils a single argument and leaves the others acceptable, which ties the message
    // to that argument. The last budget, 2^32, is one more than a 32-bit word can hold.
    const Case cases[] = {
        {inf, 0, 0, 10, "Viewport query bounds must be finite."},
        {1, -1, 0, 10, "Viewport dimensions and minimum cell pixels must be finite and non-negative."},
        {1, 0, std::nan(""), 10, "Viewport dimensions and minimum cell pixels must be finite and non-negative."},
        {1, 0, 0, uint64_t(1) << 32, "Viewport query instance budget exceeds the packet limit."},
    };
    for (const Case& c : cases) {
        ErrorHandler error;
        EXPECT_TRUE(scene
                        .build_query_packet(0, c.budget, 0, {}, 0, 0, c.x1, 1, c.width, 0, c.pixels,
                                            ViewportVisibilityInput{}, error)
                        .empty());
        EXPECT_EQ(error.message, c.message);
    }
}

}  // namespace
