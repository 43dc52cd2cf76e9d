// Instance numbering and per-instance terminals of references where Python cannot reach: references
// without a component, and a status record that already holds an error.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "component/component.h"
#include "component/instance_index.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "component/virtual_connections.h"
#include "geometry/rectangle.h"
#include "ports/terminal.h"

using namespace rindle;

namespace {

// Columns lie 10 apart along x, so element 1 of a reference made with two columns and one row sits
// at (10, 0). A null component and zero counts are passed on as they are, since the tests need
// such references.
std::shared_ptr<Reference> place(std::shared_ptr<Component> component, uint32_t columns, uint32_t rows) {
    return std::make_shared<Reference>(std::move(component), Vector2i{0, 0}, 0.0, 1.0, false,
                                       Repetition{columns, rows, Vector2i{10, 0}});
}

}  // namespace

TEST(InstanceIndex, SkipsReferencesWithoutComponentOrElements) {
    auto leaf = std::make_shared<Component>("leaf", nullptr);
    Component top("top", nullptr);
    auto a = place(leaf, 1, 1);
    auto missing = place(nullptr, 3, 1);
    // Zero columns by two rows makes no elements, so this reference gets no number even though it
    // has a component.
    auto empty = place(leaf, 0, 2);
    auto c = place(leaf, 2, 1);
    top.references = {a, missing, empty, c};
    InstanceMap map;
    InstanceList list;
    build_instance_index(top, map, list);
    // Numbers stay dense across the skipped references: a takes 0, then c's two elements take 1
    // and 2.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (InstanceKey{a, 0}));
    EXPECT_EQ(list[1], (InstanceKey{c, 0}));
    EXPECT_EQ(list[2], (InstanceKey{c, 1}));
    // The map is the inverse of the list: list[2] is element 1 of c, so its key maps back to 2.
    EXPECT_EQ(map.at(InstanceKey{c, 1}), 2u);
    EXPECT_EQ(map.count(InstanceKey{missing, 0}), 0u);

    std::vector<std::shared_ptr<Reference>> instances;
    InstanceMap netlist_map;
    build_netlist_instances(instances, top, netlist_map);
    ASSERT_EQ(instances.size(), 3u);
    // The netlist form holds one reference per element, so c's second element has its own origin
    // and a repetition of one.
    EXPECT_EQ(instances[2]->origin, (Vector2i{10, 0}));
    EXPECT_EQ(instances[2]->repetition.count(), 1u);
    EXPECT_EQ(netlist_map, map);

    // An end at a reference without a component is an invalid reference.
    top.virtual_connections.push_back({VirtualEndpoint{missing, "P", 0}, VirtualEndpoint{a, "P", 0}});
    ErrorHandler error;
    InstancePort first, second;
    EXPECT_FALSE(resolve_virtual_connection(top.virtual_connections[0], map, first, second, true, error));
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.warnings[0], "Virtual connection to reference #0 to '' ignored (invalid reference).");
    // The invalid connection is left out of the grouping by instance, even under its valid end a,
    // and shows up in the invalid list instead.
    EXPECT_TRUE(virtual_connections_by_instance(top).empty());
    EXPECT_EQ(invalid_virtual_connections(top).size(), 1u);
}

TEST(InstanceIndex, TerminalOfOneInstance) {
    auto leaf = std::make_shared<Component>("leaf", nullptr);
    leaf->terminals["T"] =
        std::make_shared<Terminal>(Layer{1, 0}, std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{2, 2}, 0.0));
    auto reference = place(leaf, 2, 1);
    ErrorHandler error;
    // Element 1 is shifted by one column, which moves the leaf's rectangle from x 0..2 to 10..12.
    std::shared_ptr<Terminal> placed = resolve_terminal(*reference, "", "T", 1, error);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->structure->bounds(error), Box2i(Vector2i{10, 0}, Vector2i{12, 2}));
    // The placed structure must be a separate object, or moving it would move the leaf's own
    // terminal.
    EXPECT_NE(placed->structure, leaf->terminals["T"]->structure);
    EXPECT_FALSE(resolve_terminal(*reference, "", "T", 2, error));
    EXPECT_FALSE(resolve_terminal(*reference, "", "U", 0, error));
    // A port name that no planar port has, or an index beyond the elements: nothing, no error.
    EXPECT_FALSE(resolve_terminal(*reference, "P", "T", 0, error));
    EXPECT_FALSE(resolve_terminal(*reference, "P", "T", 2, error));
    EXPECT_EQ(error.level, 0);
    // A handler that already holds an error gives nothing.
    error.set_error("earlier");
    // The name and index are valid here, so only the held error can be the reason for the null
    // result.
    EXPECT_FALSE(reference_terminal(*reference, "T", 0, error));
}
