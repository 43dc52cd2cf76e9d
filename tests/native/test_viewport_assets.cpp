// The assets packet on hand-built scenes: what Python cannot make (strings that are not UTF-8,
// layers that come back within a cell, cycles, explicit offsets, NaN coordinates, validation
// failures) and the limits that would take huge scenes to reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/text_encoding.h"
#include "viewport/atlas_recipes.h"
#include "viewport/nonresident_edges.h"
#include "viewport/overlay_section.h"
#include "viewport/packet_frame.h"
#include "viewport_scene_fixture.h"

using namespace rindle;
using namespace rindle::testing_support;

namespace {

// Stands in both the layer and the datatype of a dominant layer that the layer table does not
// hold.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Offset and size of a section of an assets packet.
std::pair<uint64_t, uint64_t> section_of(const std::vector<uint8_t>& packet, uint32_t id) {
    // Two zeros from packet_section are taken to mean that the section is absent. ADD_FAILURE only
    // records this and the pair is still returned, so the caller goes on with an empty range.
    const auto found = packet_section(packet, id);
    if (found.second == 0 && found.first == 0) ADD_FAILURE() << "no section " << id;
    return found;
}

// Copying the section out lets the tests count byte offsets from its own start instead of from the
// packet's.
std::vector<uint8_t> section_bytes(const std::vector<uint8_t>& packet, uint32_t id) {
    auto [offset, size] = section_of(packet, id);
    return std::vector<uint8_t>(packet.begin() + offset, packet.begin() + offset + size);
}

// EXPECT is used here because the ASSERT macros return without a value and so cannot stand in a
// function that returns one.
std::vector<uint8_t> packet_of(const ViewportScene& scene) {
    ErrorHandler error;
    std::vector<uint8_t> packet = scene.build_assets_packet(0, error);
    EXPECT_FALSE(error.has_error()) << error.message;
    return packet;
}

// A failed build must give no bytes at all, so the empty packet is checked along with the message.
std::string packet_error(const ViewportScene& scene) {
    ErrorHandler error;
    std::vector<uint8_t> packet = scene.build_assets_packet(0, error);
    EXPECT_TRUE(packet.empty());
    return error.message;
}

}  // namespace

// ---- Overlay strings ----------------------------------------------------------------------------

TEST(ViewportOverlayStrings, StrictUtf8) {
    // The cases sit on both sides of the bounds: ED 9F BF and EE 80 80 are the valid neighbours of
    // the refused surrogates, and F4 8F BF BF is the last code point before the refused F4 90 80
    // 80.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xC2\x80", true},               // U+0080, the smallest two-byte form
        {"\xE0\xA0\x80", true},           // U+0800
        {"\xED\x9F\xBF", true},           // U+D7FF, below the surrogates
        {"\xEE\x80\x80", true},           // U+E000, above them
        {"\xF0\x90\x80\x80", true},       // U+10000
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xED\xA0\x80", false},          // U+D800, a surrogate
        {"\xED\xBF\xBF", false},          // U+DFFF
        {"\xC0\x80", false},              // overlong NUL
        {"\xC1\xBF", false},              // overlong U+007F
        {"\xE0\x9F\xBF", false},          // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},      // overlong U+FFFF
        {"\xF4\x90\x80\x80", false},      // U+110000
        {"\xF5\x80\x80\x80", false},      // lead byte beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"\x80", false},                  // stray continuation byte
        {"a\xC3", false},                 // truncated two-byte sequence
        {"\xE2\x82", false},              // truncated three-byte sequence
        {"\xF0\x9F\x98", false},          // truncated four-byte sequence
        {"\xE2\x28\xA1", false},          // continuation byte missing in the middle
        {std::string("a\0b", 3), true},   // NUL is a code point
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_strict_utf8(text), valid) << testing::PrintToString(text);
        // A fresh table and error handler for each case, so a refused string cannot affect the
        // next one. Interning must give the same verdict as the plain check, and leave the message
        // empty on success.
        OverlayStringTable table;
        ErrorHandler error;
        EXPECT_EQ(table.intern(text, error), valid);
        EXPECT_EQ(error.message, valid ? "" : "Viewport overlay string is not valid UTF-8.");
    }
}

TEST(ViewportOverlayStrings, FirstUseIndicesAndByteTotal) {
    OverlayStringTable table;
    ErrorHandler error;
    // Interning a string again succeeds but keeps the first index and adds no bytes, so six calls
    // leave four entries. The total counts bytes, not characters: the accented letter takes two in
    // UTF-8.
    for (const char* text : {"b", "", "ab", "b", "", "é"}) ASSERT_TRUE(table.intern(text, error));
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table.byte_count(), 1u + 0 + 2 + 2);
    EXPECT_EQ(table.index("b"), 0u);
    EXPECT_EQ(table.index(""), 1u);
    EXPECT_EQ(table.index("ab"), 2u);
    EXPECT_EQ(table.index("é"), 3u);
}

TEST(ViewportOverlaySection, InvalidNamesFailTheWholePacket) {
    // A label text, a port name and a connection endpoint name each fail the packet on their own.
    for (int where = 0; where < 4; ++where) {
        // Only one string is bad in each pass; the first pass puts it in the cell name and the
        // last in the second endpoint of the connection.
        SceneBuilder b;
        b.cell(where == 0 ? "\xED\xA0\x80" : "TOP");
        ViewportLabel label;
        label.text = where == 1 ? "\xC0\x80" : "x";
        b.scene.labels.push_back(label);
        ViewportPort port;
        port.name = where == 2 ? "\xF4\x90\x80\x80" : "P";
        b.scene.ports.push_back(port);
        ViewportConnection connection;
        connection.port_names[0] = "P";
        connection.port_names[1] = where == 3 ? "ok\xE2\x82" : "Q";
        b.scene.connections.push_back(connection);
        // The lists were filled directly, so the cell must be pointed at them by hand: each range
        // starts at 0 and holds one entry.
        b.scene.cells[0].label_range = b.scene.cells[0].port_range = b.scene.cells[0].connection_range = {0, 1};
        EXPECT_EQ(packet_error(b.scene), "Viewport overlay string is not valid UTF-8.") << where;
    }
}

TEST(ViewportOverlaySection, CoincidentConnectionsAndLimits) {
    SceneBuilder b;
    b.cell("TOP");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Endpoints coincide only if both coordinates compare equal. So (1, 2) and (1, 3) do not, NaN
    // does not even match itself, and 0.0 matches -0.0, which gives the expected flags 1, 0, 0, 1.
    const std::pair<Vector2d, Vector2d> centres[] = {
        {{1, 2}, {1, 2}}, {{1, 2}, {1, 3}}, {{nan, 2}, {nan, 2}}, {{0.0, -0.0}, {-0.0, 0.0}}};
    for (const auto& [c0, c1] : centres) {
        ViewportConnection connection;
        connection.definition_id = 9;
        connection.port_names[0] = "A";
        connection.port_names[1] = "B";
        connection.centers[0] = c0 * U;
        connection.centers[1] = c1 * U;
        connection.normals[0] = Vector2d{0, 1};
        b.scene.connections.push_back(connection);
    }
    ErrorHandler error;
    std::vector<uint8_t> section = write_overlay_section(b.scene, error);
    ASSERT_FALSE(error.has_error());
    // Header, one cell entry, then the connection entries.
    const size_t first = 48 + 32;
    const uint32_t expected[] = {1, 0, 0, 1};
    for (size_t i = 0; i < 4; ++i) {
        // Connection entries are 96 bytes long, with the definition ID at +4, the coincidence flag
        // at +16 and the first centre at +32.
        const size_t at = first + 96 * i;
        EXPECT_EQ(u32_at(section, at + 4), 9u);
        EXPECT_EQ(u32_at(section, at + 16), expected[i]) << i;
        EXPECT_EQ(f64_at(section, at + 32 + 24), 1.0);  // normal y of endpoint 0
    }
    // The first centre was multiplied by U in the scene and must come back as plain (1, 2).
    EXPECT_EQ(f64_at(section, first + 32), 1.0);
    EXPECT_EQ(f64_at(section, first + 40), 2.0);

    // The ID has a 32-bit field, and 2^32 is the first value that does not fit.
    b.scene.connections[2].definition_id = uint64_t(1) << 32;
    error = ErrorHandler{};
    EXPECT_TRUE(write_overlay_section(b.scene, error).empty());
    EXPECT_EQ(error.message, "Viewport connection definition ID exceeds the packet limit.");
    // The largest 32-bit ID is accepted. Setting it clears the previous failure, so the write now
    // gets as far as the port range, whose start is too large.
    b.scene.connections[2].definition_id = 0xFFFFFFFFu;
    b.scene.cells[0].port_range.first = uint64_t(1) << 32;
    error = ErrorHandler{};
    EXPECT_TRUE(write_overlay_section(b.scene, error).empty());
    EXPECT_EQ(error.message, "Viewport overlay cell range exceeds the packet limit.");
}

// ---- Section 1 ----------------------------------------------------------------------------------

TEST(ViewportAssetSlots, LayerThatComesBackStartsAnotherRun) {
    // The layers run 1, 2, 2, 1. Neighbours on the same layer share a run, but the last rectangle
    // must not join the first run, as that would change the drawing order; hence three runs.
    SceneBuilder b;
    b.cell("TOP", 0);
    b.rectangle(1, 0, 0, 1, 1);
    b.rectangle(2, 1, 0, 2, 1);
    b.rectangle(2, 2, 0, 3, 1);
    b.rectangle(1, 3, 0, 4, 1);
    std::vector<uint8_t> s = section_bytes(packet_of(b.scene), 1);
    // n = 1, T = 4 · 6, E = 4 · 8; 16 + 68 + 16 · 3 runs + 20 · (24 + 32).
    ASSERT_EQ(s.size(), 16u + 68 + 16 * 3 + 20 * (24 + 32));
    EXPECT_EQ(u32_at(s, 0), 1u);
    EXPECT_EQ(u32_at(s, 4), 24u);
    EXPECT_EQ(u32_at(s, 8), 32u);
    // With one slot its 48-byte record starts at 12 + 16, and 24 + 32 vertices of 20 bytes follow
    // it. The run counts come next, and the runs themselves start 8 bytes later.
    size_t at = 12 + 8 + 8 + 48 + 20 * (24 + 32);
    EXPECT_EQ(u32_at(s, at), 3u);
    EXPECT_EQ(u32_at(s, at + 4), 3u);
    // The last two columns count triangle and edge vertices. A rectangle has 2 triangles and 4
    // edges, so it adds 6 and 8; the middle run holds two rectangles and doubles both.
    const uint32_t runs[3][4] = {{11, 1, 6, 8}, {12, 2, 12, 16}, {11, 1, 6, 8}};
    for (size_t r = 0; r < 3; ++r)
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(u32_at(s, at + 8 + 16 * r + 4 * k), runs[r][k]) << r << k;
    // Slot record colour: the first run's layer (50, 101, 255).
    const size_t record = 12 + 16;
    EXPECT_EQ(f32_at(s, record + 36), 50.0f / 255.0f);
    EXPECT_EQ(f32_at(s, record + 40), 101.0f / 255.0f);
    EXPECT_EQ(f32_at(s, record + 44), 1.0f);
}

TEST(ViewportAssetSlots, InvalidBoundsGiveCentreZero) {
    SceneBuilder b;
    b.cell("TOP", 0);
    b.rectangle(0, 10, 20, 12, 24);
    // The writer has to go by this flag and not by the stored numbers: had it used the box, the
    // centre would be (11, 22) instead of zero.
    b.scene.cells[0].bounds_valid = false;  // the bounds fields still hold the box
    std::vector<uint8_t> s = section_bytes(packet_of(b.scene), 1);
    const size_t record = 12 + 16;
    EXPECT_EQ(f64_at(s, record), 0.0);
    EXPECT_EQ(f64_at(s, record + 8), 0.0);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(f32_at(s, record + 16 + 4 * k), 0.0f);
    EXPECT_EQ(f32_at(s, record + 32), 0.5f);
    // Positions are then absolute: the first triangle vertex is (10, 20).
    EXPECT_EQ(f32_at(s, record + 48), 10.0f);
    // The vertices start right after the 48-byte slot record, x first and then y.
    EXPECT_EQ(f32_at(s, record + 52), 20.0f);
}

TEST(ViewportAssetSlots, Limits) {
    struct Case {
        uint64_t triangles_a, triangles_b;
        const char* message;
    };
    // In the second case each record gives 1200000000 vertices and passes alone. Both lie on one
    // layer, so they merge into a run of 2400000000, and it is the run that is refused.
    const Case cases[] = {
        {uint64_t(1) << 31, 0, "Viewport asset geometry exceeds the packet limit."},
        {400000000, 400000000, "Viewport asset layer run exceeds the packet limit."},
        {419424, 0, "Viewport asset packet is too large."},  // 16 + 68 + 16 + 20 · (3 · 419424 + 8 + 8) > 24 MiB
    };
    for (const Case& c : cases) {
        SceneBuilder b;
        b.cell("TOP", 0);
        b.rectangle(0, 0, 0, 1, 1);
        b.rectangle(0, 0, 0, 1, 1);
        // Only the counts are changed and no mesh data is added, so the limits are reached with a
        // tiny scene.
        b.scene.geometries.edit(0)->triangle_range.count = c.triangles_a;
        b.scene.geometries.edit(1)->triangle_range.count = c.triangles_b;
        EXPECT_EQ(packet_error(b.scene), c.message) << c.triangles_a;
    }
    // Just within 24 MiB: one record of 419426 triangles and 4 edges makes 25165820 bytes.
    SceneBuilder b;
    b.cell("TOP", 0);
    b.rectangle(0, 0, 0, 1, 1);
    // A triangle takes 3 vertices of 20 bytes, so 60 bytes. The fixed parts and the 8 edge
    // vertices take 260, and (25165824 - 260) / 60 rounds down to 419426.
    b.scene.geometries.edit(0)->triangle_range.count = (25165824 - 16 - 68 - 16 - 20 * 8) / 60;
    ErrorHandler error;
    std::vector<uint8_t> packet = b.scene.build_assets_packet(0, error);
    EXPECT_FALSE(error.has_error()) << error.message;
    EXPECT_LE(section_of(packet, 1).second, 25165824u);
    // Less than one triangle's 60 bytes may be left over, which shows that the count above is the
    // largest that fits.
    EXPECT_GT(section_of(packet, 1).second, 25165824u - 60);
}

TEST(ViewportAssetSlots, LayerIndexPastTheTableFailsValidation) {
    SceneBuilder b;
    b.cell("TOP", 0);
    b.rectangle(9, 0, 0, 1, 1);
    // With a validation state attached, the bad layer index must be recorded there as well as
    // reported, so both the message and failed() are checked.
    b.scene.validation = std::make_shared<ViewportSceneValidation>();
    EXPECT_EQ(packet_error(b.scene), "Viewport scene sidecar validation failed.");
    EXPECT_TRUE(b.scene.validation->failed());
    // A scene whose validation failed earlier gives no packet at all.
    SceneBuilder c;
    c.cell("TOP");
    c.scene.validation = std::make_shared<ViewportSceneValidation>();
    // This scene has nothing wrong in it; the state set beforehand is enough to refuse it.
    c.scene.validation->fail();
    EXPECT_EQ(packet_error(c.scene), "Viewport scene sidecar validation failed.");
}

// ---- Section 6 ----------------------------------------------------------------------------------

TEST(ViewportAtlasPlan, CyclesAreRejectedWithTheirAncestors) {
    SceneBuilder b;
    b.cell("TOP");
    b.place(1);
    b.cell("A");
    b.place(2);
    b.cell("B");
    b.place(1);  // A → B → A
    b.cell("C");
    b.place(1);  // places the cycle
    b.cell("D");
    b.place(5);
    b.cell("LEAF");
    // Rejection spreads upwards from the cycle of A and B: TOP and C place A, so they fall with
    // it. D only reaches LEAF and is kept.
    const AtlasRecipePlan plan = atlas_recipe_plan(b.scene);
    const bool accepted[] = {false, false, false, false, true, true};
    for (size_t c = 0; c < 6; ++c) {
        EXPECT_EQ(plan.recipes[c].accepted, accepted[c]) << c;
        EXPECT_EQ(plan.recipes[c].usable, accepted[c]) << c;
    }
    // The list holds indices into the scene's placements. D's is the fifth one made, so index 4;
    // those of rejected cells are left out.
    EXPECT_EQ(plan.placements, std::vector<uint64_t>{4});
    EXPECT_EQ(plan.recipes[4].first, 0u);
    EXPECT_EQ(plan.recipes[4].count, 1u);
    // LEAF places nothing, so its start is simply the end of the list so far.
    EXPECT_EQ(plan.recipes[5].first, 1u);
}

TEST(ViewportAtlasPlan, SelfPlacementAndChildOutsideTheTable) {
    SceneBuilder b;
    b.cell("TOP");
    b.cell("SELF");
    // Index 1 is SELF itself, a cycle of length one.
    b.place(1);
    b.cell("LOST");
    // No cell has index 99. LOST is rejected for it, but the cells around it are judged on their
    // own.
    b.place(99);
    const AtlasRecipePlan plan = atlas_recipe_plan(b.scene);
    EXPECT_TRUE(plan.recipes[0].accepted);  // the top cell without placements
    EXPECT_FALSE(plan.recipes[1].accepted);
    EXPECT_FALSE(plan.recipes[2].accepted);
    EXPECT_TRUE(plan.placements.empty());
}

namespace {

// A top cell placing HOLDER, which lists the given explicit repetitions of LEAF.
SceneBuilder offsets_scene(const std::vector<std::vector<Vector2i>>& repetitions, Vector2i origin = {0, 0}) {
    // LEAF must be added third, because the placements name it by index 2 before it exists. TOP's
    // placement of HOLDER is number 0 in the scene, so the given repetitions start at number 1.
    SceneBuilder b;
    b.cell("TOP");
    b.place(1);
    b.cell("HOLDER");
    for (const auto& offsets : repetitions) b.place(2, offsets).origin = origin;
    b.cell("LEAF", 0);
    b.rectangle(0, 0, 0, 1, 1);
    return b;
}

// The fields of a placement entry that the tests compare. Completeness is 1 if the offsets are
// written out and 2 if they are left out; explicit_count keeps the true number either way.
struct PlacementRecord {
    uint32_t kind, completeness, first_offset, offset_count, explicit_count;
};

PlacementRecord placement_record(const std::vector<uint8_t>& s, size_t i) {
    // Placement entries follow a 40-byte header and the cell entries of 72 bytes each, whose
    // number is the first word of the section. Each placement takes 112 bytes.
    const size_t at = 40 + 72 * u32_at(s, 0) + 112 * i;
    return {u32_at(s, at + 4), u32_at(s, at + 8), u32_at(s, at + 12), u32_at(s, at + 16), u32_at(s, at + 20)};
}

}  // namespace

TEST(ViewportAtlasSection, ExplicitOffsetsWithinTheirBudgets) {
    std::vector<Vector2i> three{{1 * 100000, 2 * 100000}, {-3 * 100000, 0}, {5, -7}};
    // A repetition may bring at most 4096 offsets, so 5000 are too many on their own, while the
    // 4096 of the next list just pass.
    std::vector<Vector2i> many(5000, Vector2i{0, 0});
    std::vector<Vector2i> full(4096, Vector2i{100000, 0});
    std::vector<std::vector<Vector2i>> repetitions{three, many};
    for (int i = 0; i < 15; ++i) repetitions.push_back(full);  // 3 + 15 · 4096 = 61443
    // The total would become 61443 + 4096 = 65539. Only this repetition is dropped: the running
    // total stays at 61443, which leaves room for the single offset after it.
    repetitions.push_back(full);                               // would pass 65536: not included
    repetitions.push_back({{7, 8}});                           // still fits
    SceneBuilder b = offsets_scene(repetitions, {100000, 200000});
    ErrorHandler error;
    std::vector<uint8_t> s = write_atlas_section(b.scene, error);
    ASSERT_FALSE(error.has_error()) << error.message;
    const uint32_t q = u32_at(s, 4), o = u32_at(s, 8);
    // TOP's placement of HOLDER is not among these entries, so entry 0 is HOLDER's first
    // repetition.
    ASSERT_EQ(q, repetitions.size());
    ASSERT_EQ(o, 3u + 15 * 4096 + 1);
    ASSERT_EQ(s.size(), 40 + 72 * 3 + 112 * q + 16 * o);

    PlacementRecord r = placement_record(s, 0);
    EXPECT_EQ(r.kind, 1u);
    EXPECT_EQ(r.completeness, 1u);
    EXPECT_EQ(r.first_offset, 0u);
    EXPECT_EQ(r.offset_count, 3u);
    EXPECT_EQ(r.explicit_count, 3u);
    r = placement_record(s, 1);  // 5000 offsets: listed without them
    EXPECT_EQ(r.completeness, 2u);
    EXPECT_EQ(r.offset_count, 0u);
    EXPECT_EQ(r.explicit_count, 5000u);
    // An entry without offsets still holds the current position in the offset list, here just past
    // the three of entry 0.
    EXPECT_EQ(r.first_offset, 3u);
    // Entries 2 to 16 are the fifteen full lists, so 17 is the one that did not fit and 18 the
    // single offset.
    r = placement_record(s, 17);
    EXPECT_EQ(r.completeness, 2u);
    EXPECT_EQ(r.offset_count, 0u);
    r = placement_record(s, 18);
    EXPECT_EQ(r.completeness, 1u);
    EXPECT_EQ(r.first_offset, 3u + 15 * 4096);
    EXPECT_EQ(r.offset_count, 1u);

    // tx, ty of an explicit repetition: the origin times 1e-5.
    const size_t first_placement = 40 + 72 * 3;
    EXPECT_EQ(f64_at(s, first_placement + 64), 100000 * 1e-5);
    EXPECT_EQ(f64_at(s, first_placement + 72), 200000 * 1e-5);
    // Offsets themselves, relative to the origin, divided by 100000.
    const size_t offsets = first_placement + 112 * q;
    EXPECT_EQ(f64_at(s, offsets), 1.0);
    EXPECT_EQ(f64_at(s, offsets + 8), 2.0);
    EXPECT_EQ(f64_at(s, offsets + 16), -3.0);
    // Offsets are pairs of doubles, 16 bytes each, so +40 is the y of the third one.
    EXPECT_EQ(f64_at(s, offsets + 40), -7 / U);
    EXPECT_EQ(f64_at(s, s.size() - 16), 7 / U);
    EXPECT_EQ(f64_at(s, s.size() - 8), 8 / U);
}

TEST(ViewportAtlasSection, UnrepresentablePositionLeavesThePlacementWithoutOffsets) {
    // Adding 20 to this origin overflows by 10, while the offsets 1 and 2 of the other repetitions
    // still fit.
    const int64_t big = std::numeric_limits<int64_t>::max() - 10;
    // The second repetition's last element lies past the int64 range once added to the origin.
    SceneBuilder b = offsets_scene({{{1, 1}}, {{0, 0}, {20, 0}}, {{2, 3}}}, {big, 0});
    ErrorHandler error;
    std::vector<uint8_t> s = write_atlas_section(b.scene, error);
    ASSERT_FALSE(error.has_error()) << error.message;
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(u32_at(s, 8), 2u);  // O: the first and the third repetition
    ASSERT_EQ(s.size(), 40 + 72 * 3 + 112 * 3 + 16 * 2);
    // The first element of this repetition could be represented, but its offsets are dropped as a
    // whole. The count of 2 is kept, and the repetition after it is written as usual.
    PlacementRecord r = placement_record(s, 1);
    EXPECT_EQ(r.completeness, 2u);
    EXPECT_EQ(r.offset_count, 0u);
    EXPECT_EQ(r.explicit_count, 2u);
    r = placement_record(s, 2);
    EXPECT_EQ(r.completeness, 1u);
    EXPECT_EQ(r.first_offset, 1u);
    EXPECT_EQ(r.offset_count, 1u);
    EXPECT_EQ(f64_at(s, s.size() - 16), 2 / U);

    // The packet carries the whole section.
    std::vector<uint8_t> packet = packet_of(b.scene);
    EXPECT_EQ(section_bytes(packet, 6), s);

    // An offset range past the offset table is not included either.
    SceneBuilder c = offsets_scene({{{1, 1}}});
    // Placement 1 is the repetition of LEAF, and the offset table holds one entry, so a count of 2
    // reaches past its end. This is tolerated like a list over budget.
    c.scene.placements[1].explicit_range.count = 2;
    error = ErrorHandler{};
    s = write_atlas_section(c.scene, error);
    ASSERT_FALSE(error.has_error());
    EXPECT_EQ(u32_at(s, 8), 0u);
    EXPECT_EQ(placement_record(s, 0).completeness, 2u);

    // A count that does not fit its field fails the section.
    c.scene.placements[1].explicit_range.count = uint64_t(1) << 32;
    error = ErrorHandler{};
    EXPECT_TRUE(write_atlas_section(c.scene, error).empty());
    EXPECT_EQ(error.message, "Viewport atlas placement exceeds the packet limit.");
}

TEST(ViewportAtlasSection, ValidationFailureWhileFormingPositions) {
    // With a validation state, a failed position marks the scene failed: that is an error.
    const int64_t big = std::numeric_limits<int64_t>::max() - 10;
    // The same overflow as in the test before, where the scene had no validation state and the
    // section was still written.
    SceneBuilder b = offsets_scene({{{0, 0}, {20, 0}}}, {big, 0});
    b.scene.validation = std::make_shared<ViewportSceneValidation>();
    ErrorHandler error;
    EXPECT_TRUE(write_atlas_section(b.scene, error).empty());
    EXPECT_EQ(error.message, "Viewport scene sidecar validation failed.");
    // The call above has marked the old state as failed, and that alone would refuse the packet. A
    // new state shows that building the packet finds the failure itself.
    b.scene.validation = std::make_shared<ViewportSceneValidation>();
    EXPECT_EQ(packet_error(b.scene), "Viewport scene sidecar validation failed.");
}

TEST(ViewportAtlasSection, CellRecordsAndSlotLimit) {
    SceneBuilder b;
    b.cell("TOP", 0);
    // Both this rectangle and the next have area 4, so the tie is settled by layer index and not
    // by the order in which they were added.
    b.rectangle(2, 0, 0, 2, 2);
    b.rectangle(1, 4, 0, 6, 2);  // equal area: the lower layer index wins
    b.rectangle(3, 0, 0, 0, 5);  // zero area: weight 1 only
    ErrorHandler error;
    std::vector<uint8_t> s = write_atlas_section(b.scene, error);
    ASSERT_FALSE(error.has_error());
    const size_t at = 40;
    // The right edge of the box, 6 units from the second rectangle.
    EXPECT_EQ(f64_at(s, at + 16), 600000 * 1e-5);
    EXPECT_EQ(u32_at(s, at + 32), 0u);   // slot
    EXPECT_EQ(u32_at(s, at + 36), 11u);  // layer of index 1
    EXPECT_EQ(u32_at(s, at + 40), 1u);
    EXPECT_EQ(u32_at(s, at + 44), 1u | 2 | 4 | 16);
    EXPECT_EQ(read_le(s, at + 56, 8), 3u);
    // Coverage is the summed area over the box: 4 + 4 + 0 in a box of 6 by 5, which the zero-width
    // rectangle stretches to height 5.
    EXPECT_EQ(f32_at(s, at + 64), float(8.0 / 30.0));
    const DominantLayer d = cell_dominant_layer(b.scene, b.scene.cells[0]);
    EXPECT_FALSE(d.sampled);

    // This value would fit 32 bits and is refused all the same.
    b.scene.cells[0].geometry_slot = 0xFFFFFFFFll;
    error = ErrorHandler{};
    EXPECT_TRUE(write_atlas_section(b.scene, error).empty());
    EXPECT_EQ(error.message, "Viewport atlas cell range exceeds the packet limit.");
}

TEST(ViewportAtlasSection, DominantLayerOutsideTheTableIsNone) {
    SceneBuilder b;
    b.cell("TOP");
    b.rectangle(7, 0, 0, 1, 1);
    // Index 7 has no entry in the layer table. The rectangle fills its cell, yet the coverage is 0
    // because no layer can be named for it.
    const DominantLayer d = cell_dominant_layer(b.scene, b.scene.cells[0]);
    EXPECT_EQ(d.layer, kNone);
    EXPECT_EQ(d.datatype, kNone);
    EXPECT_EQ(d.coverage, 0.0f);
}

// ---- Section 10 ---------------------------------------------------------------------------------

TEST(ViewportNonresidentEdges, RunsByLayerAndCellsLeftOut) {
    SceneBuilder b;
    b.cell("TOP");  // no records
    // A cell with a geometry slot is left out here, since this section is for cells without one.
    b.cell("RES", 0);
    b.rectangle(0, 0, 0, 1, 1);
    b.cell("A");
    b.rectangle(1, 0, 0, 1, 1);
    b.rectangle(2, 0, 0, 1, 1);
    b.rectangle(1, 2, 0, 3, 1);  // comes back: a third run
    b.cell("NAN");
    b.rectangle(0, 0, 0, 1, 1);
    // One bad coordinate in the last vertex is enough to drop the whole cell, without an error and
    // without stopping the cells after it.
    b.scene.mesh_vertices.back()[1] = std::numeric_limits<double>::quiet_NaN();
    b.cell("HUGE");
    b.rectangle(0, 0, 0, 1, 1);
    b.scene.mesh_vertices.back()[0] = 1e50;  // beyond the f32 range once relative
    b.cell("B");
    b.rectangle(3, 10, 10, 14, 12);
    ErrorHandler error;
    std::vector<uint8_t> s = write_nonresident_edge_section(b.scene, error);
    ASSERT_FALSE(error.has_error());
    // Only A and B remain, with four runs between them. Their four rectangles have 4 edges each,
    // which makes 16 segments.
    ASSERT_EQ(u32_at(s, 0), 2u);
    ASSERT_EQ(u32_at(s, 4), 4u);
    ASSERT_EQ(u32_at(s, 8), 16u);
    ASSERT_EQ(s.size(), 32u + 40 * 2 + 24 * 4 + 16 * 16);
    // An entry starts with the cell's index in the scene. Its last four words are the first run,
    // the number of runs, the first segment and the number of segments, so B carries on at run 3
    // and segment 12.
    const uint32_t cells[2][6] = {{2, 1, 0, 3, 0, 12}, {5, 1, 3, 1, 12, 4}};
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < 6; ++k) EXPECT_EQ(u32_at(s, 32 + 40 * c + 4 * k), cells[c][k]) << c << k;
    // The centre of B's box, which spans 10 to 14 in x and 10 to 12 in y.
    EXPECT_EQ(f64_at(s, 32 + 40 + 24), 12.0);
    EXPECT_EQ(f64_at(s, 32 + 40 + 32), 11.0);
    const uint32_t runs[4][5] = {{11, 1, 0, 4, 0}, {12, 2, 4, 4, 0}, {11, 1, 8, 4, 0}, {13, 3, 12, 4, 0}};
    for (size_t r = 0; r < 4; ++r) {
        const size_t at = 32 + 80 + 24 * r;
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(u32_at(s, at + 4 * k), runs[r][k]) << r << k;
        const auto& color = b.scene.layers[runs[r][1]].color;
        // The colour is packed into one word with its first component in the lowest byte.
        EXPECT_EQ(u32_at(s, at + 16), uint32_t(color[0]) | uint32_t(color[1]) << 8 | uint32_t(color[2]) << 16);
        EXPECT_EQ(u32_at(s, at + 20), 0u);
    }
    // B's first segment, relative to its centre (12, 11): (10, 10) → (14, 10).
    const size_t segment = 32 + 80 + 96 + 16 * 12;
    EXPECT_EQ(f32_at(s, segment), -2.0f);
    EXPECT_EQ(f32_at(s, segment + 4), -1.0f);
    EXPECT_EQ(f32_at(s, segment + 8), 2.0f);
    EXPECT_EQ(f32_at(s, segment + 12), -1.0f);
}

TEST(ViewportNonresidentEdges, RecordBudgetStopsLaterCells) {
    // Cells may share one record range here: 16 cells of 65536 edge-less records use the whole
    // budget of 1048576; a one-record cell after them is not visited however small.
    for (int cells : {15, 16}) {
        SceneBuilder b;
        b.cell("TOP");
        b.rectangle(0, 0, 0, 1, 1);  // record 0, the only one with edges
        // TOP gives up its range so that record 0 is reached only through LAST.
        b.scene.cells[0].geometry_range = {0, 0};
        b.scene.geometries.resize(65537, b.scene.geometries[0]);
        // Records without edges write nothing but still count against the budget, so it can be
        // used up with no output.
        for (uint64_t i = 1; i < b.scene.geometries.size(); ++i) b.scene.geometries.edit(i)->edge_range.count = 0;
        for (int c = 0; c < cells; ++c) {
            b.cell("EMPTY");
            // All these cells share one range of 65536 records. Fifteen use 983040 of the budget
            // and leave room for LAST; sixteen use exactly 1048576.
            b.scene.cells.back().geometry_range = {1, 65536};
        }
        b.cell("LAST");
        b.scene.cells.back().geometry_range = {0, 1};
        ErrorHandler error;
        std::vector<uint8_t> s = write_nonresident_edge_section(b.scene, error);
        ASSERT_FALSE(error.has_error());
        EXPECT_EQ(u32_at(s, 0), cells == 15 ? 1u : 0u) << cells;
        // TOP is cell 0 and the empty cells follow it, so LAST has index cells + 1.
        if (cells == 15) EXPECT_EQ(u32_at(s, 32), uint32_t(cells + 1));
    }
}

TEST(ViewportNonresidentEdges, LayerErrors) {
    struct Case {
        uint64_t layer_index;
        uint32_t layer, datatype;
        const char* message;
    };
    // Index 9 is past the layer table. Layer and datatype numbers must stay below 2^31, so the
    // first value with the top bit set is refused.
    const Case cases[] = {
        {9, 0, 0, "Viewport nonresident edge layer index exceeds the packet limit."},
        {0, 0x80000000u, 0, "Viewport nonresident edge layer exceeds the packet limit."},
        {0, 0, 0x80000000u, "Viewport nonresident edge layer exceeds the packet limit."},
    };
    for (const Case& c : cases) {
        SceneBuilder b;
        b.cell("TOP");
        b.rectangle(0, 0, 0, 1, 1);
        b.scene.geometries.edit(0)->layer = c.layer_index;
        b.scene.layers[0].layer = c.layer;
        b.scene.layers[0].datatype = c.datatype;
        ErrorHandler error;
        EXPECT_TRUE(write_nonresident_edge_section(b.scene, error).empty());
        EXPECT_EQ(error.message, c.message);
        // An error in this section fails the whole packet, with its message unchanged.
        EXPECT_EQ(packet_error(b.scene), c.message);
    }
    SceneBuilder empty;
    empty.cell("TOP");
    ErrorHandler error;
    // Nothing to write is not an error: the result is the 32-byte header alone.
    EXPECT_EQ(write_nonresident_edge_section(empty.scene, error).size(), 32u);
}
