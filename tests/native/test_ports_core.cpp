// Port and terminal internals that the Python surface does not reach: transforms and placed
// copies, reversed ports, stub paths, content keys, the SVG symbols and the copy memo.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/config.h"
#include "core/deep_copy_map.h"
#include "core/properties.h"
#include "geometry/rectangle.h"
#include "paths/path.h"
#include "ports/port.h"
#include "ports/terminal.h"

using namespace rindle;

namespace {

// 0.5 um core on (1, 0) with 0.2 um rails on (2, 0) at +-1 um; optionally one rail only.
std::shared_ptr<PortSpec> make_spec(bool symmetric = true) {
    // A profile holds width, offset and layer: the rail's 20000 and 100000 come back as end_width
    // and end_offset in the stub paths. One micrometre is 100000 units.
    PathProfileMap profiles;
    profiles["core"] = PathProfile{50000, 0, Layer{1, 0}};
    profiles["left"] = PathProfile{20000, 100000, Layer{2, 0}};
    // Without this rail the profiles are no longer mirror images about the center line, so it
    // matters on which side the remaining rail is drawn.
    if (symmetric) profiles["right"] = PathProfile{20000, -100000, Layer{2, 0}};
    return std::make_shared<PortSpec>("Strip", 300000, std::array<int64_t, 2>{-10000, 30000}, 0, 1, 0, 0, 2.5, profiles,
                                      nullptr);
}

// Restores the configuration fields a test changes.
struct ConfigGuard {
    Config saved = config;
    // Only the fields listed here are put back, although the whole configuration was saved. A test
    // that changes another one must add it, or the change leaks into later tests.
    ~ConfigGuard() {
        config.grid = saved.grid;
        config.svg_ports = saved.svg_ports;
        config.svg_port_names = saved.svg_port_names;
        config.svg_reference_ports = saved.svg_reference_ports;
        config.svg_reference_port_names = saved.svg_reference_port_names;
        config.svg_label_scaling = saved.svg_label_scaling;
    }
};

}  // namespace

// The in-place transform and the placed copy treat the bend radius differently: both flip its sign
// on reflection, but only the copy multiplies it by the magnification.
TEST(PortTransforms, ReflectionNegatesBendAndTogglesInversion) {
    ConfigGuard guard;
    config.grid = 100;
    const auto spec = make_spec();
    Port port(Vector2i{1000, 0}, 30.0, 500000, spec, false, false);
    port.transform(Vector2i{0, 0}, true, 0.0, 2.0);
    EXPECT_EQ(port.bend_radius, -500000);  // the in-place transform keeps the magnitude
    EXPECT_TRUE(port.inverted);
    EXPECT_DOUBLE_EQ(port.input_direction, -30.0);
    EXPECT_EQ(port.center, (Vector2i{2000, 0}));

    // A port at 90 degrees may sit on multiples of half the grid in x, here 50. The translated
    // 12345 is 246.9 such steps and goes to 247, which is 12350.
    const Port placed =
        Port::transformed_copy(Port(Vector2i{0, 0}, 0.0, 500000, spec), Vector2i{12345, 0}, false, 90.0, 2.0);
    EXPECT_EQ(placed.bend_radius, 1000000);
    EXPECT_DOUBLE_EQ(placed.input_direction, 90.0);
    EXPECT_EQ(placed.center, (Vector2i{12350, 0}));  // snapped: half grid across a 90 degree port
    EXPECT_EQ(placed.spec, spec);
    EXPECT_FALSE(placed.has_id());

    // The magnification and the sign of the reflection combine: 500000 * 2 * -1 = -1000000.
    const Port mirrored =
        Port::transformed_copy(Port(Vector2i{0, 0}, 10.0, 500000, spec), Vector2i{0, 0}, true, 0.0, 2.0);
    EXPECT_EQ(mirrored.bend_radius, -1000000);
    EXPECT_TRUE(mirrored.inverted);
    EXPECT_DOUBLE_EQ(mirrored.input_direction, -10.0);
}

TEST(PortTransforms, TransformSnapsForTheNewDirection) {
    ConfigGuard guard;
    config.grid = 100;
    // At direction 0 the half-grid step applies to y, so the constructor keeps 50. The assertion
    // stops the test if it does not, since both moves below start from this point.
    Port port(Vector2i{0, 50}, 0.0, 0, make_spec());
    ASSERT_EQ(port.center, (Vector2i{0, 50}));
    port.transform(Vector2i{0, 0}, false, 90.0, 1.0);  // (0, 50) turns to (-50, 0): x on half the grid
    EXPECT_EQ(port.center, (Vector2i{-50, 0}));
    // The move gives -50 + 25 = -25, exactly midway between the steps -50 and 0. The tie goes to
    // 0.
    port.transform(Vector2i{25, 0}, false, 0.0, 1.0);  // -25 along x at 90 degrees: half steps, up
    EXPECT_EQ(port.center, (Vector2i{0, 0}));
}

// Reversing adds 180 degrees without reducing the result, so 270 becomes 450 and not 90. It also
// toggles the inversion, while the bend radius keeps its value and sign.
TEST(PortTransforms, ReversedFacesBackWithoutSnapping) {
    ConfigGuard guard;
    config.grid = 100;
    Port port(Vector2i{50, 100}, 270.0, 300, make_spec());
    port.properties = std::make_shared<Properties>();
    // The center (50, 100) lies on neither the new grid nor half of it, so a second snap would
    // move it and fail the comparison below.
    config.grid = 1000;  // a reversed port is not snapped again
    const auto reversed = port.reversed();
    EXPECT_DOUBLE_EQ(reversed->input_direction, 450.0);
    EXPECT_TRUE(reversed->inverted);
    EXPECT_EQ(reversed->center, port.center);
    EXPECT_EQ(reversed->bend_radius, 300);
    EXPECT_EQ(reversed->spec, port.spec);
    ASSERT_TRUE(reversed->properties);
    // The spec is shared by pointer but the properties are cloned, so the two ports hold separate
    // property objects.
    EXPECT_NE(reversed->properties, port.properties);
}

TEST(PortPaths, StubsAlongTheDirection) {
    ConfigGuard guard;
    config.grid = 100;
    // The last argument is the inversion flag. The one-sided spec makes a change of side visible
    // in the sign of the rail's offset.
    Port port(Vector2i{0, 0}, 90.0, 0, make_spec(false), true, false);
    ErrorHandler error;
    // The sign of the length picks the side of the port: at 90 degrees, 200000 ends at (0, 200000)
    // and -200000 at (0, -200000). Paths come in the order core, then rail.
    const LayerPathList paths = port.profile_paths(200000, error);
    ASSERT_FALSE(error.has_error());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].first, (Layer{1, 0}));
    EXPECT_EQ(paths[1].first, (Layer{2, 0}));
    const Path& rail = *paths[1].second;
    EXPECT_EQ(rail.end_position, (Vector2i{0, 200000}));
    EXPECT_EQ(rail.end_offset, 100000);  // asymmetric, not inverted, forward: offset kept
    EXPECT_DOUBLE_EQ(rail.cap_extensions[0], 0.0);
    EXPECT_EQ(rail.end_width, 20000);

    // Backwards the asymmetric rail moves to the other side, unless the port is inverted.
    const LayerPathList behind = port.profile_paths(-200000, error);
    EXPECT_EQ(behind[1].second->end_offset, -100000);
    EXPECT_EQ(behind[1].second->end_position, (Vector2i{0, -200000}));
    // For an asymmetric spec the offset changes sign when exactly one of two things holds: the
    // port is inverted, or the stub runs backwards. Both together cancel, so the inverted port
    // gives 100000 backwards and -100000 forwards.
    port.inverted = true;
    EXPECT_EQ(port.profile_paths(-200000, error)[1].second->end_offset, 100000);
    EXPECT_EQ(port.profile_paths(200000, error)[1].second->end_offset, -100000);

    // A symmetric spec keeps every offset; off a right angle the start reaches one grid step back.
    Port diagonal(Vector2i{0, 0}, 45.0, 0, make_spec(true), true, true);
    const LayerPathList tilted = diagonal.profile_paths(-100000, error);
    ASSERT_EQ(tilted.size(), 3u);
    EXPECT_EQ(tilted[1].second->end_offset, 100000);
    // The extension is expressed in path widths, so one grid step of 100 on the 50000 wide core is
    // 0.002.
    EXPECT_DOUBLE_EQ(tilted[0].second->cap_extensions[0], 100.0 / 50000.0);
    // Each component is 100000 * cos 45 = 70710.68, rounded to 70711 and negative because the stub
    // runs backwards.
    EXPECT_EQ(tilted[0].second->end_position, (Vector2i{-70711, -70711}));
    EXPECT_FALSE(error.has_error());
}

TEST(PortContentKey, SpecBytesOncePerKey) {
    const auto spec = make_spec();
    Port a(Vector2i{0, 0}, 0.0, 0, spec);
    Port b(Vector2i{1000, 0}, 0.0, 0, spec);
    // One table serves both keys. The first key that meets the spec carries its bytes, and the
    // second refers back to it, so the keys depend on the order of these calls.
    ContentKeyTable table;
    std::string first, second;
    ASSERT_TRUE(a.content_key(first, table));
    ASSERT_TRUE(b.content_key(second, table));
    // kind, center, direction, bend radius, two flags, spec flag, spec index.
    constexpr size_t kFixed = 1 + 16 + 8 + 8 + 2 + 1 + 8;
    ASSERT_GT(first.size(), kFixed + 8);
    EXPECT_EQ(second.size(), kFixed);  // the spec was met before: only its index
    EXPECT_EQ(first[0], char(20));
    // The fixed part is 44 bytes and ends with the spec's index. The spec was the first entered in
    // the table, so its index is 0 and all eight bytes are zero.
    EXPECT_EQ(second.substr(kFixed - 8), std::string(8, '\0'));
    EXPECT_EQ(table.size(), 1u);

    // Equal content gives equal keys; a changed field a different one.
    ContentKeyTable t1, t2, t3;
    // Each key gets a fresh table, so each meets its spec for the first time and writes it out.
    // The comparison then rests on content, although a and c hold different spec objects.
    std::string k1, k2, k3;
    Port c(Vector2i{0, 0}, 0.0, 0, make_spec());
    ASSERT_TRUE(a.content_key(k1, t1));
    ASSERT_TRUE(c.content_key(k2, t2));
    c.inverted = true;
    ASSERT_TRUE(c.content_key(k3, t3));
    EXPECT_EQ(k1, k2);
    EXPECT_NE(k1, k3);
}

TEST(TerminalContentKey, ShapeDecides) {
    ContentKeyTable table;
    std::string key;
    Terminal terminal(Layer{3, 1}, std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{10, 10}, 0.0));
    ASSERT_TRUE(terminal.content_key(key, table));
    // The length is passed explicitly because the key contains zero bytes, at which a plain C
    // string would end. The last of these ten bytes is 1 with a shape and 0 for the bare terminal
    // below.
    EXPECT_EQ(key.substr(0, 10), std::string("\x17\x03\0\0\0\x01\0\0\0\x01", 10));
    std::string bare;
    EXPECT_TRUE(Terminal().content_key(bare, table));
    EXPECT_EQ(bare, std::string("\x17\0\0\0\0\0\0\0\0\0", 10));
    std::string with_path;
    Terminal on_path(Layer{1, 0}, std::make_shared<Path>(Vector2i{0, 0}, 100, 0, Vector2d{0, 0}, false, false, false));
    // A terminal on a path has no content key. The function reports that by returning false, so
    // callers must check the result before they use the string.
    EXPECT_FALSE(on_path.content_key(with_path, table));
}

TEST(PortSvg, OwnAndReferenceSymbols) {
    ConfigGuard guard;
    config.grid = 100;
    config.svg_label_scaling = -1.0;
    // The spec is 300000 wide, so the port line runs from -1.5 to 1.5. The negative bend radius
    // adds the bend symbol, placed at the -1.5 end.
    Port port(Vector2i{100000, 0}, 0.0, -500000, make_spec());
    EXPECT_EQ(port.to_svg(true, "P<0>", true),
              "<g transform=\"translate(1.000000 0.000000) rotate(0.000000)\"><path class=\"port\" d=\"M 0,-1.500000 "
              "V 1.500000\" /><use href=\"#port-symbol\" /><g transform=\"translate(0 -1.500000)\"><use "
              "href=\"#port-bend-symbol\" /></g></g><text class=\"label\" text-anchor=\"start\" "
              "dominant-baseline=\"text-after-edge\" x=\"1.000000\" y=\"-0.000000\">P&lt;0&gt;</text>");
    EXPECT_EQ(port.to_svg(true, "P0", false), "");  // reference ports are off by default
    config.svg_reference_ports = true;
    config.svg_label_scaling = 2.0;
    config.svg_reference_port_names = true;
    port.input_direction = -90.0;
    // A reference's port is reduced to its symbol and name: the width line and the bend symbol are
    // gone, although the port still has its bend radius.
    EXPECT_EQ(port.to_svg(true, "P0", false),
              "<g transform=\"translate(1.000000 0.000000) rotate(-90.000000)\"><use href=\"#ref-port-symbol\" "
              "/></g><g transform=\"scale(2.000000)\"><text class=\"label\" text-anchor=\"end\" "
              "dominant-baseline=\"text-before-edge\" x=\"1.000000\" y=\"-0.000000\">P0</text></g>");
    config.svg_ports = false;
    // With ports switched off the result is empty even when a whole document is asked for by the
    // false first argument.
    EXPECT_EQ(port.to_svg(false, "P0", true), "");
    config.svg_ports = true;
    const std::string document = port.to_svg(false, "", true);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(document.rfind("<?xml", 0), 0u);
    EXPECT_NE(document.find("<use href=\"#port-symbol\" />"), std::string::npos);
}

// The label's anchor depends on the quadrant of the direction. A multiple of 90 counts with the
// quadrant farther from zero: 90 goes with 90 to 180, and -90 with -180 to -90. That is why -90
// and 270 expect different anchors although they face the same way. Full turns drop out, so 450
// matches 90.
TEST(PortSvg, NameQuadrants) {
    ConfigGuard guard;
    config.svg_label_scaling = 1.0;
    const struct {
        double direction;
        const char* anchor;
    } cases[] = {
        {0.0, "\"start\" dominant-baseline=\"text-after-edge\""},
        {90.0, "\"end\" dominant-baseline=\"text-after-edge\""},
        {180.0, "\"end\" dominant-baseline=\"text-before-edge\""},
        {270.0, "\"start\" dominant-baseline=\"text-before-edge\""},
        {-90.0, "\"end\" dominant-baseline=\"text-before-edge\""},
        {-45.0, "\"start\" dominant-baseline=\"text-before-edge\""},
        {-180.0, "\"end\" dominant-baseline=\"text-after-edge\""},
        {450.0, "\"end\" dominant-baseline=\"text-after-edge\""},
    };
    for (const auto& c : cases) {
        Port port(Vector2i{0, 0}, c.direction, 0, make_spec());
        const std::string svg = port.to_svg(true, "a", true);
        // The direction is streamed into the message because all cases share this one check.
        EXPECT_NE(svg.find(std::string("text-anchor=") + c.anchor), std::string::npos) << c.direction;
        EXPECT_EQ(svg.find("scale("), std::string::npos);
    }
}

// The label goes to the middle of the shape: (-100000 + 200000) / 2 = 50000 units, written as 0.5.
// Its class carries the routing layer, 1 and 0.
TEST(TerminalSvg, LabelAndClass) {
    ConfigGuard guard;
    Terminal terminal(Layer{1, 0},
                      std::make_shared<Rectangle>(Vector2i{-100000, -100000}, Vector2i{200000, 200000}, 0.0));
    ErrorHandler error;
    const std::string own = terminal.to_svg(true, "T0", true, error);
    EXPECT_EQ(own.rfind("<g transform=\"translate(0.500000 0.500000)\"><text class=\"label label_1_0\"", 0), 0u);
    EXPECT_NE(own.find("<rect class=\"terminal\""), std::string::npos);
    const std::string placed = terminal.to_svg(true, "T0", false, error);
    EXPECT_EQ(placed.rfind("<rect class=\"terminal dashed\"", 0), 0u);  // no label for a reference's terminal
    EXPECT_FALSE(error.has_error());
    EXPECT_EQ(terminal.to_svg(false, "", true, error).rfind("<?xml", 0), 0u);

    Terminal bare;
    // A terminal without a shape gives an empty string and sets the error. This comes last because
    // the handler is shared with the calls above, which must leave it clear.
    EXPECT_EQ(bare.to_svg(true, "T0", true, error), "");
    EXPECT_EQ(error.message, "Terminal has no structure.");
}

// Doubling makes the shape 400 by 200. The turn by 90 degrees sends it to x from -200 to 0 and y
// from 0 to 400, and the move by 1000 gives the expected box. The original shape keeps its bounds,
// and the properties are not carried over.
TEST(TerminalCopies, PlacedCopyTransformsACopy) {
    auto shape = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{200, 100}, 0.0);
    Terminal terminal(Layer{4, 2}, shape);
    terminal.properties = std::make_shared<Properties>();
    ErrorHandler error;
    const Terminal placed = Terminal::transformed_copy(terminal, Vector2i{1000, 0}, false, error, 90.0, 2.0);
    ASSERT_FALSE(error.has_error());
    EXPECT_EQ(placed.routing_layer, (Layer{4, 2}));
    ASSERT_NE(placed.structure, shape);
    EXPECT_EQ(placed.structure->bounds(error), (Box2i{Vector2i{800, 0}, Vector2i{1000, 400}}));
    EXPECT_EQ(shape->bounds(error), (Box2i{Vector2i{0, 0}, Vector2i{200, 100}}));
    EXPECT_FALSE(placed.properties);
    Terminal bare;
    Terminal::transformed_copy(bare, Vector2i{0, 0}, false, error);
    EXPECT_EQ(error.message, "Terminal has no structure.");
}

// Copies made with one memo keep the sharing of their originals: two terminals on one shape get
// two copies on one clone, and two ports on one spec likewise.
TEST(DeepCopyMemo, SharedObjectsStayShared) {
    DeepCopyMap memo;
    auto shape = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{10, 10}, 0.0);
    auto a = std::make_shared<Terminal>(Layer{1, 0}, shape);
    auto b = std::make_shared<Terminal>(Layer{2, 0}, shape);
    const auto copy_a = deep_copy_terminal(a, memo);
    const auto copy_b = deep_copy_terminal(b, memo);
    EXPECT_EQ(copy_a->structure, copy_b->structure);  // one clone of the shape held twice
    EXPECT_NE(copy_a->structure, shape);
    EXPECT_EQ(deep_copy_terminal(a, memo), copy_a);  // a terminal held twice: one copy
    // A lookup by raw pointer finds the entry that the terminal copies made, so both ways of
    // cloning share one table.
    EXPECT_EQ(clone_structure_cached(shape.get(), memo), copy_a->structure);

    const auto spec = make_spec();
    auto p = std::make_shared<Port>(Vector2i{0, 0}, 0.0, 0, spec);
    auto q = std::make_shared<Port>(Vector2i{1000, 0}, 0.0, 0, spec);
    const auto copy_p = deep_copy_port(p, memo);
    EXPECT_EQ(copy_p->spec, deep_copy_port(q, memo)->spec);
    EXPECT_NE(copy_p->spec, spec);
    EXPECT_EQ(deep_copy_port(p, memo), copy_p);

    // The maps are per kind: the same address under another kind is not found.
    EXPECT_EQ(memo.find<Structure>(reinterpret_cast<const Structure*>(a.get())), nullptr);
    // Repeated requests for the same terminal, port or shape added no entries, so the counts equal
    // the number of distinct originals.
    EXPECT_EQ(memo.table(DeepCopyKind::Terminal).size(), 2u);
    EXPECT_EQ(memo.table(DeepCopyKind::Structure).size(), 1u);
    EXPECT_EQ(memo.table(DeepCopyKind::PortSpec).size(), 1u);
    EXPECT_EQ(memo.table(DeepCopyKind::Port).size(), 2u);

    // A terminal without a shape copies to one without a shape.
    DeepCopyMap other;
    EXPECT_FALSE(deep_copy_terminal(std::make_shared<Terminal>(), other)->structure);
}
