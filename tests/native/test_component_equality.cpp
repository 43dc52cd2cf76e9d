// Component equality over what Python cannot set up yet: virtual connections and nets, and
// components without a technology.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "component/component.h"
#include "component/component_equality.h"
#include "component/reference.h"
#include "core/deep_copy_map.h"
#include "geometry/rectangle.h"
#include "technology/technology.h"

using namespace rindle;

namespace {

// A top component placing one leaf three times; its references are r[0..2].
std::shared_ptr<Component> make_top() {
    // Both components get a null technology. The last row of the table below depends on this,
    // because it gives a technology to one side only.
    auto leaf = std::make_shared<Component>("leaf", nullptr);
    leaf->structures[Layer{1, 0}].push_back(std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{10, 10}, 0.0));
    auto top = std::make_shared<Component>("top", nullptr);
    for (int64_t x : {0, 100, 200})
        top->references.push_back(std::make_shared<Reference>(leaf, Vector2i{x, 0}, 0.0, 1.0, false));
    return top;
}

// Joins port p on reference i to port q on reference j. The index selects an instance at the first
// end only; the second end stays at instance 0. The references are taken from c itself, so the
// link must be built with the same component that will hold it.
VirtualConnection link(const Component& c, size_t i, const char* p, size_t j, const char* q, uint64_t index = 0) {
    return {{c.references[i], p, index}, {c.references[j], q, 0}};
}

// A negative i gives a null reference, which makes the member a terminal of the component itself
// instead of one on a placed reference.
VirtualNetMember member(const Component& c, int i, const char* terminal, const char* port = "") {
    return {i < 0 ? nullptr : c.references[(size_t)i], terminal, 0, port};
}

using Edit = std::function<void(Component&)>;

// The two edits are applied to two freshly made components. The flag is the result expected when
// ends are matched by position, and it has to hold with the arguments in either order.
struct Case {
    const char* what;
    Edit left;
    Edit right;
    bool equal;
};

}  // namespace

// Each row edits two separate components and compares them three times: by position in both
// argument orders, then by identity.
TEST(ComponentEquality, VirtualConnectionsAndNets) {
    const Case cases[] = {
        {"same connection", [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "B")); },
         [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "B")); }, true},
        {"swapped ends", [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "B")); },
         [](Component& c) { c.virtual_connections.push_back(link(c, 1, "B", 0, "A")); }, true},
        {"other reference", [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "B")); },
         [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 2, "B")); }, false},
        {"other port", [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "B")); },
         [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "C")); }, false},
        {"other index", [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "B", 1)); },
         [](Component& c) { c.virtual_connections.push_back(link(c, 0, "A", 1, "B")); }, false},
        {"multiplicity",
         [](Component& c) {
             // Both sides hold two connections, and each one on the left has an equal on the
             // right. A check that only looks for a partner would call them equal, so repeated
             // connections have to be counted.
             c.virtual_connections.push_back(link(c, 0, "A", 1, "B"));
             c.virtual_connections.push_back(link(c, 0, "A", 1, "B"));
         },
         [](Component& c) {
             c.virtual_connections.push_back(link(c, 0, "A", 1, "B"));
             c.virtual_connections.push_back(link(c, 1, "A", 2, "B"));
         },
         false},
        {"connection order",
         [](Component& c) {
             c.virtual_connections.push_back(link(c, 0, "A", 1, "B"));
             c.virtual_connections.push_back(link(c, 1, "A", 2, "B"));
         },
         [](Component& c) {
             // Compared with the left side, the list is reversed and the connection between
             // references 1 and 2 also has its ends swapped, so both freedoms are tested together.
             c.virtual_connections.push_back(link(c, 2, "B", 1, "A"));
             c.virtual_connections.push_back(link(c, 0, "A", 1, "B"));
         },
         true},
        {"member order and duplicates",
         [](Component& c) {
             c.virtual_nets.push_back({member(c, 0, "T"), member(c, 1, "T"), member(c, -1, "E")});
         },
         [](Component& c) {
             // Reference 1 is listed twice here, giving four entries against three. Both lists
             // reduce to the same three members: T on reference 0, T on reference 1 and the
             // component's own E.
             c.virtual_nets.push_back({member(c, -1, "E"), member(c, 1, "T"), member(c, 0, "T"), member(c, 1, "T")});
         },
         true},
        {"port name of a member does not count",
         [](Component& c) {
             c.virtual_nets.push_back({member(c, 0, "T", "P"), member(c, 1, "T")});
         },
         [](Component& c) {
             // Reference, terminal and index agree with the left side, and only the port name
             // differs, Q against P.
             c.virtual_nets.push_back({member(c, 0, "T", "Q"), member(c, 1, "T")});
         },
         true},
        {"other member",
         [](Component& c) {
             c.virtual_nets.push_back({member(c, 0, "T"), member(c, 1, "T")});
         },
         [](Component& c) {
             // Only the reference of the second member differs, 2 against 1, while the terminal
             // names are the same.
             c.virtual_nets.push_back({member(c, 0, "T"), member(c, 2, "T")});
         },
         false},
        {"net multiplicity",
         [](Component& c) {
             // The counting case again, now for whole nets: the left holds one net twice, the
             // right holds it once beside a different one.
             c.virtual_nets.push_back({member(c, 0, "T"), member(c, 1, "T")});
             c.virtual_nets.push_back({member(c, 0, "T"), member(c, 1, "T")});
         },
         [](Component& c) {
             c.virtual_nets.push_back({member(c, 0, "T"), member(c, 1, "T")});
             c.virtual_nets.push_back({member(c, 0, "T"), member(c, 2, "T")});
         },
         false},
        {"technology on one side only", [](Component& c) { c.technology = std::make_shared<Technology>(); },
         [](Component&) {}, true},
    };
    // Two separately made components: connection ends are matched by reference position here, as
    // a rebuilt parametric component is compared with what it was made from.
    for (const Case& c : cases) {
        // New components for each row keep the edits of one row out of the next. The two sides
        // share neither leaf nor references, so a result of equal has to come from content.
        auto a = make_top();
        auto b = make_top();
        c.left(*a);
        c.right(*b);
        EXPECT_EQ(components_equal(*a, *b, ConnectionEnds::ByPosition), c.equal) << c.what;
        // The swapped order catches a comparison that walks the links of its first argument only
        // and misses extra ones in the second.
        EXPECT_EQ(components_equal(*b, *a, ConnectionEnds::ByPosition), c.equal) << c.what;
        // By identity, connections of separately made components never match; nets still do.
        const bool has_connections = !a->virtual_connections.empty() || !b->virtual_connections.empty();
        // For "same connection" this expects false although the check by position expects true.
        // For the net rows and the technology row both modes must agree.
        EXPECT_EQ(components_equal(*a, *b), c.equal && !has_connections) << c.what;
    }
}

// Copies name their own new references in their links: equal to their source by position only,
// while nets (always compared by position) keep a copy equal.
TEST(ComponentEquality, CopiesWithVirtualLinks) {
    auto top = make_top();
    top->virtual_connections.push_back(link(*top, 0, "A", 1, "B"));
    // One member sits on a reference and one is the component's own, so the copied net has to
    // carry both kinds.
    top->virtual_nets.push_back({member(*top, 2, "T"), member(*top, -1, "E")});
    // A second source without connections is needed because a connection alone makes the
    // comparison by identity fail, which would hide what the nets contribute.
    auto nets_only = make_top();
    nets_only->virtual_nets.push_back({member(*nets_only, 2, "T"), member(*nets_only, -1, "E")});
    for (bool deep : {false, true}) {
        DeepCopyMap map;
        std::shared_ptr<Component> copy = Component::copy(top, deep, false, map);
        ASSERT_NE(copy, nullptr);
        // This is the precondition for the two checks that follow. If a copy shared its references
        // with the source, shallow or deep, both modes would give the same answer.
        ASSERT_NE(copy->virtual_connections[0].first.reference, top->virtual_connections[0].first.reference);
        EXPECT_TRUE(components_equal(*top, *copy, ConnectionEnds::ByPosition)) << deep;
        EXPECT_FALSE(components_equal(*top, *copy)) << deep;
        // Changing one port name in the copy must undo the equality just seen, which shows that
        // the comparison by position does look at the connections.
        copy->virtual_connections[0].second.port_name = "C";
        EXPECT_FALSE(components_equal(*top, *copy, ConnectionEnds::ByPosition)) << deep;
        DeepCopyMap other_map;
        std::shared_ptr<Component> net_copy = Component::copy(nets_only, deep, false, other_map);
        EXPECT_TRUE(components_equal(*nets_only, *net_copy)) << deep;
    }
}

TEST(ComponentEquality, CyclicHierarchiesFailCleanly) {
    auto a = make_top();
    auto b = make_top();
    // Each component now places itself as its fourth reference, so a walk down the hierarchy would
    // have no end without a check for cycles.
    a->references.push_back(std::make_shared<Reference>(a, Vector2i{0, 0}, 0.0, 1.0, false));
    b->references.push_back(std::make_shared<Reference>(b, Vector2i{0, 0}, 0.0, 1.0, false));
    EXPECT_THROW(components_equal(*a, *b), std::runtime_error);
    // A component that owns a reference to itself keeps itself alive through shared ownership.
    // Clearing the references breaks the loop so that both can be released.
    a->references.clear();
    b->references.clear();
}
