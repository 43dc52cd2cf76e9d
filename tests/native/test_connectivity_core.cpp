// Connectivity and netlist internals that Python cannot reach: cyclic and overly deep hierarchies
// (the Python editing operations and the stores refuse them), the single-pass transform stack
// against the level-by-level transforms, the cache's generation count and first-insertion rule,
// declared nets that the Python checks refuse, and the order of netlist terminals.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <tuple>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/config.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "netlist/cache_key.h"
#include "netlist/component_netlist.h"
#include "netlist/connectivity_extraction.h"
#include "netlist/extraction_walk.h"
#include "netlist/lru_cache.h"
#include "netlist/reference_ports.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/technology.h"

using namespace rindle;

namespace {

// Each call makes its own technology object, so a test that needs two components with the same one
// has to assign it.
std::shared_ptr<Component> make_component(const std::string& name) {
    return std::make_shared<Component>(name, std::make_shared<Technology>());
}

void place(const std::shared_ptr<Component>& parent, const std::shared_ptr<Component>& child) {
    parent->references.push_back(std::make_shared<Reference>(child, Vector2i{0, 0}, 0.0, 1.0, false));
}

ExtractionOptions metal_options() {
    ExtractionOptions options;
    // The set of conductive layers is optional. It must be created before anything is inserted,
    // since going through the arrow while it is empty is undefined.
    options.conductive_layers.emplace();
    options.conductive_layers->insert(Layer{1, 0});
    return options;
}

// Each pad is the same square at the origin on the one conductive layer, so two pads in one
// component overlap completely. Reusing a name replaces the earlier terminal.
void add_pad(Component& component, const std::string& name) {
    component.terminals[name] = std::make_shared<Terminal>(
        Layer{1, 0}, std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{100000, 100000}, 0.0));
}

}  // namespace

TEST(ConnectivityHierarchy, CycleIsAnErrorAndGivesNoKey) {
    auto top = make_component("top");
    auto a = make_component("a");
    auto b = make_component("b");
    add_pad(*top, "t");
    place(top, a);
    place(a, b);
    place(b, a);  // closes a cycle below the root
    std::string key;
    // Both kinds of key walk the hierarchy, so leaving the geometry out must not skip the check
    // for cycles.
    EXPECT_FALSE(component_cache_key(*top, key, true));
    key.clear();
    EXPECT_FALSE(component_cache_key(*top, key, false));

    ErrorHandler error;
    bool key_failed = false;
    const auto nets = extract_connectivity(top, metal_options(), error, &key_failed);
    // The top has a terminal of its own, yet the result is empty: the error gives no partial nets.
    EXPECT_TRUE(nets.empty());
    EXPECT_TRUE(key_failed);
    EXPECT_EQ(error.message, "Cyclic component hierarchy encountered during connectivity extraction.");

    // The root lying on the cycle itself.
    place(b, top);
    // With the reference to the first child removed, the top places only b, and b now places the
    // top. A search that tracks only components below the root would miss this cycle.
    top->references.erase(top->references.begin());
    place(top, b);
    // A new handler, so that the message from the first extraction cannot satisfy this check. The
    // null argument after it shows that the key result is optional.
    ErrorHandler again;
    extract_connectivity(top, metal_options(), again, nullptr);
    EXPECT_EQ(again.message, "Cyclic component hierarchy encountered during connectivity extraction.");
}

TEST(ConnectivityHierarchy, TooDeepIsAnErrorNotACrash) {
    auto top = make_component("top");
    add_pad(*top, "t");
    auto level = top;
    // Five levels more than the limit, so the outcome does not hinge on whether the root counts as
    // a level.
    for (int i = 0; i < HierarchyDepthGuard::kDeepestLevel + 5; ++i) {
        auto next = make_component("level" + std::to_string(i));
        place(level, next);
        level = next;
    }
    std::string key;
    EXPECT_FALSE(component_cache_key(*top, key, true));
    ErrorHandler error;
    bool key_failed = false;
    EXPECT_TRUE(extract_connectivity(top, metal_options(), error, &key_failed).empty());
    EXPECT_TRUE(key_failed);
    // There is no cycle in this chain, so the message has to be the one for depth.
    EXPECT_EQ(error.message, kHierarchyTooDeep);
}

TEST(ConnectivityHierarchy, KeyChangesWithGeometryOnlyWhenGeometryCounts) {
    auto top = make_component("top");
    auto leaf = make_component("leaf");
    place(top, leaf);
    place(top, leaf);
    std::string with_geometry, without_geometry;
    ASSERT_TRUE(component_cache_key(*top, with_geometry, true));
    ASSERT_TRUE(component_cache_key(*top, without_geometry, false));
    // The change is made in the leaf and the key is taken from the top, so the key has to cover
    // what lies below it.
    leaf->structures[Layer{1, 0}].push_back(std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{100, 100}, 0.0));
    std::string changed_geometry, changed_plain;
    ASSERT_TRUE(component_cache_key(*top, changed_geometry, true));
    ASSERT_TRUE(component_cache_key(*top, changed_plain, false));
    EXPECT_NE(changed_geometry, with_geometry);
    EXPECT_EQ(changed_plain, without_geometry);
    // Unlike a structure, a terminal changes the key even when geometry is left out.
    add_pad(*leaf, "pad");
    std::string with_terminal;
    ASSERT_TRUE(component_cache_key(*top, with_terminal, false));
    EXPECT_NE(with_terminal, without_geometry);
    // Equal content, other identity: another key.
    auto twin = make_component("top");
    // Sharing the technology and the reference objects rules them out as the cause of a different
    // key.
    twin->technology = top->technology;
    twin->references = top->references;
    std::string twin_key;
    ASSERT_TRUE(component_cache_key(*twin, twin_key, false));
    EXPECT_NE(twin_key, with_terminal);
    // Moving a reference changes the key.
    top->references[1]->origin = Vector2i{100, 0};
    std::string moved;
    ASSERT_TRUE(component_cache_key(*top, moved, false));
    // Compared with the latest key and not the first one, because the terminal added since then
    // would already explain a difference.
    EXPECT_NE(moved, with_terminal);
}

TEST(TransformStack, SinglePassEqualsLevelByLevel) {
    // The fixed seed repeats the same stacks on each run, so a reported round can be reproduced.
    std::mt19937 random(7);
    // Turns from -5 to 5 give angles from -450 to 450 degrees, which covers negative angles and
    // more than a full turn.
    std::uniform_int_distribution<int> turn(-5, 5), coordinate(-50, 50), coin(0, 1), depth(1, 5);
    // Offsets and vertices are multiples of the grid, the angles are quarter turns and the scale
    // is 1, so the vertices can be compared exactly, without a tolerance.
    const int64_t grid = config.grid;
    for (int round = 0; round < 300; ++round) {
        std::vector<InstanceTransform> stack;
        const int levels = depth(random);
        for (int i = 0; i < levels; ++i)
            stack.push_back(InstanceTransform{coordinate(random) * grid, coordinate(random) * grid, 90.0 * turn(random),
                                              1.0, coin(random) == 1});
        // The tip sits at x = 3, not at the middle of the width, 3.5. The shape therefore has no
        // symmetry that could hide a wrong mirror or turn.
        Ring ring{{0, 0}, {7 * grid, 0}, {7 * grid, 2 * grid}, {3 * grid, 5 * grid}, {0, 2 * grid}};
        // The transforms are applied in place, so each way of applying them starts from its own
        // polygon.
        Polygon single(ring), stepwise(ring);
        ErrorHandler error;
        apply_transform_stack(stack, true, single, error);
        apply_transform_stack(stack, false, stepwise, error);
        ASSERT_FALSE(error.has_error());
        EXPECT_EQ(single.vertices, stepwise.vertices) << "round " << round;
    }
}

TEST(ExtractionCache, ClearDuringComputationKeepsTheValueOut) {
    LruCache<int> cache;
    // The generation is read before the value is computed. The clear that follows makes this count
    // out of date, and the insertion is recognised by it as belonging to the time before.
    const uint64_t seen = cache.generation();
    cache.clear();
    auto value = std::make_shared<const int>(1);
    // The caller still gets its value back and can use it, although the cache does not store it.
    EXPECT_EQ(cache.insert("k", value, seen), value);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.lookup("k"), nullptr);
}

TEST(ExtractionCache, FirstInsertionWins) {
    LruCache<int> cache;
    const uint64_t seen = cache.generation();
    auto first = std::make_shared<const int>(1);
    auto second = std::make_shared<const int>(2);
    // The length is given explicitly because a plain literal would end at the NUL byte. All these
    // keys would then be just "k", and the last lookup would find a value.
    EXPECT_EQ(cache.insert(std::string("k\0x", 3), first, seen), first);
    // The second caller receives the value already stored, so two computations of the same key end
    // up sharing one result.
    EXPECT_EQ(cache.insert(std::string("k\0x", 3), second, seen), first);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.lookup(std::string("k\0y", 3)), nullptr);  // keys hold NUL bytes
}

TEST(NetlistHierarchy, CycleIsAnErrorForEveryNetlistUser) {
    auto top = make_component("top");
    auto a = make_component("a");
    auto b = make_component("b");
    place(top, a);
    place(a, b);
    place(b, a);
    // Each of the three calls gets its own handler, so each has to report the cycle itself.
    ErrorHandler netlist_error;
    bool key_failed = false;
    const Netlist netlist = get_netlist(*top, netlist_error, true, true, ExtractionOptions{}, &key_failed);
    EXPECT_TRUE(key_failed);
    EXPECT_EQ(netlist_error.message, kCyclicExtraction);
    // The top places one component directly, and that instance is listed although the extraction
    // below it failed.
    EXPECT_EQ(netlist.instances.size(), 1u);

    std::vector<std::shared_ptr<Port>> planar;
    std::vector<std::shared_ptr<Port3D>> spatial;
    ErrorHandler ports_error;
    disconnected_reference_ports(*top, planar, spatial, ports_error);
    EXPECT_EQ(ports_error.message, kCyclicExtraction);

    ErrorHandler add_error;
    std::unordered_set<const Component*> visited;
    EXPECT_TRUE(add_reference_ports(*top, true, nullptr, visited, add_error).empty());
    EXPECT_EQ(add_error.message, kCyclicExtraction);
}

TEST(NetlistElectrical, BoundaryNetMemberWithRepetitionIsAnError) {
    auto top = make_component("top");
    add_pad(*top, "a");
    add_pad(*top, "b");
    // A terminal of the component itself has no instances to choose from, so index 2 is an error.
    // The next net is the same pair without the index.
    top->virtual_nets.push_back({VirtualNetMember{nullptr, "a", 0, ""}, VirtualNetMember{nullptr, "b", 2, ""}});
    top->virtual_nets.push_back({VirtualNetMember{nullptr, "a", 0, ""}, VirtualNetMember{nullptr, "b", 0, ""}});
    ErrorHandler error;
    const Netlist netlist = get_netlist(*top, error, false, true, metal_options(), nullptr);
    EXPECT_EQ(error.message, "A component boundary terminal cannot have a repetition index.");
    ASSERT_EQ(netlist.virtual_nets.size(), 1u);  // the other net is still converted
    EXPECT_EQ(netlist.virtual_nets[0][1].terminal_name, "b");
    // Instead of the number of a reference, a terminal of the component carries this constant.
    EXPECT_EQ(netlist.virtual_nets[0][1].instance_index, kBoundaryInstance);
}

TEST(NetlistTerminalOrder, PortTerminalsLastAndBoundaryAfterInstances) {
    // The port terminal has the lowest instance number, 0, and still sorts last. The port flag
    // must therefore be compared before the instance.
    const NetlistTerminal plain{3, "t", "", false}, boundary{kBoundaryInstance, "a", "", false},
        ported{0, "a", "p", true}, ignored_port{3, "t", "x", false};
    EXPECT_TRUE(plain < boundary);
    EXPECT_TRUE(boundary < ported);
    EXPECT_FALSE(ported < plain);
    // The port name takes part only for port terminals.
    EXPECT_TRUE(plain == ignored_port);
    // Equal terminals need equal hashes, or a hashed set could hold both of them.
    EXPECT_EQ(NetlistTerminalHash{}(plain), NetlistTerminalHash{}(ignored_port));
    // Neither comes before the other, so the order agrees with equality. Sorting and then removing
    // neighbours that are equal depends on this.
    EXPECT_FALSE(plain < ignored_port || ignored_port < plain);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_FALSE((NetlistTerminal{0, "a", "p", true} == NetlistTerminal{0, "a", "q", true}));
}

TEST(NetlistElectrical, UnmatchedTerminalCentreIsHalvedTowardZero) {
    // Rectangles of odd size made here keep odd box sums, (-1, -1)-(2, 0) and (-3, -1)-(0, 0): halving
    // toward zero gives (0, 0) and (-1, 0) in database units, where rounding down would not.
    for (const auto& [low, high, text] : {std::tuple{Vector2i{0, 0}, Vector2i{3, 1}, "(0, 0)"},
                                          std::tuple{Vector2i{-3, -1}, Vector2i{0, 0}, "(-1e-05, 0)"}}) {
        auto top = make_component("top");
        top->terminals["X"] = std::make_shared<Terminal>(Layer{1, 0}, std::make_shared<Rectangle>(low, high, 0.0));
        ExtractionOptions nothing_conducts;
        // Excluding the layer of the terminal leaves it without a match, which is what triggers
        // the warning that prints its centre.
        nothing_conducts.excluded_layers.insert(Layer{1, 0});
        ErrorHandler error;
        get_netlist(*top, error, true, true, nothing_conducts, nullptr);
        ASSERT_EQ(error.warnings.size(), 1u);
        // In the second case the sums are -3 and -1, halved to -1 and 0. Rounding down would give
        // -2 and -1. One database unit is 1e-05 in the message.
        EXPECT_EQ(error.warnings[0], std::string("Terminal 'X' at ") + text +
                                         " from component 'top' does not match any reference terminals and will be "
                                         "ignored.");
    }
}
