// Component internals that the Python surface does not reach yet: terminals stored with their
// structure, virtual connections and nets kept in step with the references, cycle detection,
// technology replacement and what a copy shares.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/deep_copy_map.h"
#include "geometry/rectangle.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/port_mode.h"
#include "ports/terminal.h"
#include "technology/technology.h"

using namespace rindle;

namespace {

std::shared_ptr<Component> make_component(const std::string& name, std::shared_ptr<Technology> technology = nullptr) {
    return std::make_shared<Component>(name, std::move(technology));
}

// Appends to the references directly, with no check for cycles, which is what lets the tests below
// build cyclic graphs.
std::shared_ptr<Reference> place(const std::shared_ptr<Component>& parent, const std::shared_ptr<Component>& child) {
    auto reference = std::make_shared<Reference>(child, Vector2i{0, 0}, 0.0, 1.0, false);
    parent->references.push_back(reference);
    return reference;
}

// Each call makes a new object, so two squares of the same size still differ in the pointer
// comparisons used below.
std::shared_ptr<Structure> square(long long size) {
    return std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{size, size}, 0.0);
}

}  // namespace

// A non-empty kro_id takes the place of the component's own 36-character identifier. The own one
// is kept meanwhile, so clearing kro_id brings the same text back.
TEST(ComponentRecord, IdentifierTextFollowsTheKroIdentifier) {
    Component component("cell", nullptr);
    const std::string uuid = component.id_string();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(component.id_string(), uuid);
    component.kro_id = "external";
    EXPECT_EQ(component.id_string(), "external");
    component.kro_id.clear();
    EXPECT_EQ(component.id_string(), uuid);
    EXPECT_EQ(Component("reader").technology, nullptr);
}

// Setting a port of one kind removes a port of the other kind with the same name, so a name never
// stands in both maps.
TEST(ComponentEditing, PlanarAnd3DPortsShareOneNameSpace) {
    auto component = make_component("c");
    auto planar = std::make_shared<Port>(Vector2i{0, 0}, 0.0, 0, nullptr, true, false);
    auto beam = std::make_shared<Port3D>(Vector3i{0, 0, 0}, Vector3d{0, 0, -1},
                                         std::make_shared<GaussianMode>(2.5, 0.0, 0.0, 1e-3));
    component->set_port(planar, "P0");
    component->set_port3d(beam, "P0");
    EXPECT_EQ(component->ports.count("P0"), 0u);
    EXPECT_EQ(component->ports_3d.at("P0"), beam);
    component->set_port(planar, "P0");
    EXPECT_EQ(component->ports_3d.count("P0"), 0u);
    // Under a second name the beam no longer displaces the planar port, so the copy below has one
    // port of each kind to carry over.
    component->set_port3d(beam, "P1");

    DeepCopyMap map;
    // Ports are copied as new objects even with both flags off; changing a port of the copy leaves
    // the source alone.
    auto copy = Component::copy(component, false, false, map);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->ports.size(), 1u);
    ASSERT_EQ(copy->ports_3d.size(), 1u);
    EXPECT_NE(copy->ports.at("P0"), planar);
    EXPECT_NE(copy->ports_3d.at("P1"), beam);
    EXPECT_TRUE(ports3d_equal(*copy->ports_3d.at("P1"), *beam));
}

TEST(ComponentEditing, TerminalsWithStructures) {
    auto component = make_component("c");
    const Layer layer{3, 0};
    auto first = std::make_shared<Terminal>(layer, square(10));
    // The flag asks for the terminal's structure to be stored on the given layer as well, so
    // terminal and layer share one object.
    component->add_terminal(first, "T", true, layer);
    ASSERT_EQ(component->structures.at(layer).size(), 1u);
    EXPECT_EQ(component->structures.at(layer)[0], first->structure);  // the same object, not a copy

    // Re-added with its structure: the old terminal's structure leaves every layer first.
    component->structures[Layer{4, 0}].push_back(first->structure);
    auto second = std::make_shared<Terminal>(layer, square(20));
    component->add_terminal(second, "T", true, layer);
    // Layer (4, 0) held nothing but the old structure, so the whole entry disappears instead of
    // staying as an empty list.
    EXPECT_EQ(component->structures.count(Layer{4, 0}), 0u);
    ASSERT_EQ(component->structures.at(layer).size(), 1u);
    EXPECT_EQ(component->structures.at(layer)[0], second->structure);

    // Without the structure flag the old structure stays.
    auto third = std::make_shared<Terminal>(layer, square(30));
    // With the flag off only the terminal is replaced: its own square is not added to the layer,
    // and the count stays at one.
    component->add_terminal(third, "T", false, layer);
    EXPECT_EQ(component->terminals.at("T"), third);
    EXPECT_EQ(component->structures.at(layer).size(), 1u);
}

// Removing a reference also edits the links that name it. A connection goes as soon as one end is
// removed, whereas a net only loses the member and is dropped when fewer than two remain.
TEST(ComponentEditing, RemovingReferencesDropsTheirLinks) {
    auto parent = make_component("parent");
    auto child = make_component("child");
    auto a = place(parent, child);
    auto b = place(parent, child);
    auto c = place(parent, child);
    parent->virtual_connections = {{{a, "P0", 0}, {b, "P1", 0}}, {{b, "P0", 0}, {c, "P1", 2}}};
    // Without a, the first net shrinks to c alone and is dropped. The second keeps b and the
    // member with a null reference, which counts like any other, so it survives with two.
    parent->virtual_nets = {
        {{a, "T", 0, ""}, {c, "T", 0, ""}},
        {{a, "T", 0, ""}, {b, "T", 0, ""}, {nullptr, "E", 0, ""}},
        {{c, "T", 0, ""}},  // a single member: dropped although nothing of it is removed
    };
    // Takes raw pointers. The local a still owns its reference, so the object outlives its removal
    // from the parent.
    parent->remove_references({a.get()});
    ASSERT_EQ(parent->references.size(), 2u);
    EXPECT_EQ(parent->references[0], b);
    EXPECT_EQ(parent->references[1], c);
    ASSERT_EQ(parent->virtual_connections.size(), 1u);
    // The index 2 identifies the survivor as the connection from b to c, with its repetition data
    // intact.
    EXPECT_EQ(parent->virtual_connections[0].second.repetition_index, 2u);
    ASSERT_EQ(parent->virtual_nets.size(), 1u);
    ASSERT_EQ(parent->virtual_nets[0].size(), 2u);
    EXPECT_EQ(parent->virtual_nets[0][0].reference, b);
    EXPECT_EQ(parent->virtual_nets[0][1].reference, nullptr);
}

TEST(ComponentEditing, RemovalErasesEmptiedLayers) {
    auto component = make_component("c");
    auto shape = square(5);
    auto other = square(6);
    // The same structure stands twice in this layer; both entries must go, and the other structure
    // must stay.
    component->structures[Layer{1, 0}] = {shape, other, shape};
    component->structures[Layer{2, 0}] = {shape};
    component->structures[Layer{9, 0}] = {};
    component->remove_layer_structures({shape.get()}, Layer{7, 0});  // absent layer: nothing
    EXPECT_EQ(component->structures.size(), 3u);
    component->remove_structures({shape.get()});
    ASSERT_EQ(component->structures.size(), 1u);  // (2, 0) and the already empty (9, 0) are gone
    EXPECT_EQ(component->structures.at(Layer{1, 0}), (std::vector<std::shared_ptr<Structure>>{other}));
}

// The graph is c to d, c to a and a to b at first, without a cycle. The edge from b back to a is
// added halfway.
TEST(ComponentDependencies, CyclesAreFoundDepthFirst) {
    auto a = make_component("a");
    auto b = make_component("b");
    auto c = make_component("c");
    auto d = make_component("d");
    place(c, d);
    place(c, a);
    place(a, b);
    EXPECT_EQ(c->detect_dependency_cycle(), nullptr);
    // The question is whether the receiver could place the argument. As b already lies below c,
    // placing c in b would close a loop; a component placed in itself counts as well.
    EXPECT_TRUE(b->would_create_cycle(c.get()));
    EXPECT_TRUE(a->would_create_cycle(a.get()));
    // Nothing below a leads to d, so d may place it, although both lie below c.
    EXPECT_FALSE(d->would_create_cycle(a.get()));

    place(b, a);  // built directly in the core: the Python methods refuse it
    EXPECT_EQ(a->detect_dependency_cycle(), a);
    // From c the search enters d, which is on no cycle, and then a. Both a and b lie on the cycle,
    // but a is entered first and is the answer.
    EXPECT_EQ(c->detect_dependency_cycle(), a);
    EXPECT_EQ(d->detect_dependency_cycle(), nullptr);

    // Here c itself is absent: it reaches the cycle but does not lie on it.
    const ComponentSet of_c = c->dependencies();
    EXPECT_EQ(of_c, (ComponentSet{a, b, d}));
    const ComponentSet of_a = a->dependencies();
    EXPECT_EQ(of_a, (ComponentSet{a, b}));  // a lies on a cycle, so it is its own dependency
    b->references.clear();                  // releases the cycle
}

// The answer by its definition: the first component entered, depth-first in the order of the
// references, that is among its own dependencies (a walk of the whole hierarchy below each one).
std::shared_ptr<Component> first_on_cycle_by_definition(Component* root) {
    std::unordered_set<const Component*> entered;
    std::vector<Component*> pending{root};
    while (!pending.empty()) {
        Component* current = pending.back();
        pending.pop_back();
        // A component can be put on the stack several times before it is first taken off; later
        // copies are skipped here, which also ends the walk on a cycle.
        if (!entered.insert(current).second) continue;
        // A component is among its own dependencies exactly when it lies on a cycle. The match is
        // returned from the set because current is a raw pointer and the caller needs shared
        // ownership.
        for (const std::shared_ptr<Component>& component : current->dependencies())
            if (component.get() == current) return component;
        // Pushed in reverse so that the first reference is taken off the stack first, which gives
        // the depth-first order the answer depends on.
        for (auto it = current->references.rbegin(); it != current->references.rend(); ++it)
            if (*it && (*it)->component && !entered.count((*it)->component.get()))
                pending.push_back((*it)->component.get());
    }
    return nullptr;
}

// Compares the fast search with the slow definition above on small graphs, starting from every
// node, so the choice among several cycles is tested as well as their presence.
TEST(ComponentDependencies, CycleFoundIsTheFirstByDefinitionOnRandomGraphs) {
    std::mt19937 random(116);
    size_t cyclic = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int count = 2 + int(random() % 12);
        std::vector<std::shared_ptr<Component>> nodes;
        for (int i = 0; i < count; ++i) nodes.push_back(make_component(std::to_string(i)));
        const int edges = int(random() % (2 * count + 1));
        for (int e = 0; e < edges; ++e) {
            // Mostly downward (a hierarchy), sometimes back up or to itself (a cycle).
            const int from = int(random() % count);
            // One draw in four may hit any node. The others land above from and may fall past the
            // end: with count 5 and from 3 the target is 4 to 8, and only 4 is a node.
            const int to = random() % 4 == 0 ? int(random() % count) : from + 1 + int(random() % count);
            // A target past the end becomes a null reference, so the search also has to step over
            // empty entries.
            if (to < count) place(nodes[from], nodes[to]);
            else nodes[from]->references.push_back(nullptr);
        }
        for (const auto& root : nodes) {
            const std::shared_ptr<Component> expected = first_on_cycle_by_definition(root.get());
            EXPECT_EQ(root->detect_dependency_cycle(), expected) << "trial " << trial << ", root " << root->name;
            // Counts starting nodes that reach a cycle, not graphs, so one graph can add several.
            cyclic += expected != nullptr;
        }
        // Components own their references, and these own the components they place, so a cycle
        // would keep itself alive after nodes is gone.
        for (const auto& node : nodes) node->references.clear();  // releases the cycles
    }
    EXPECT_GT(cyclic, 100u);  // the graphs drew both kinds
}

TEST(ComponentDependencies, CycleSearchOfADeepHierarchyVisitsEachComponentOnce) {
    // 10^5 levels, the last placing the one above it: every level but the top is on no cycle
    // except the last two. A search that walks the hierarchy below each level entered takes
    // ~5 * 10^9 steps here; one pass over the graph takes 10^5.
    const int levels = 100000;
    std::vector<std::shared_ptr<Component>> nodes;
    for (int i = 0; i < levels; ++i) nodes.push_back(make_component(std::to_string(i)));
    for (int i = 0; i + 1 < levels; ++i) place(nodes[i], nodes[i + 1]);
    EXPECT_EQ(nodes[0]->detect_dependency_cycle(), nullptr);
    // Closes a cycle of the two lowest levels. Coming from the top, levels - 2 is entered before
    // levels - 1 and is therefore the expected answer.
    place(nodes[levels - 1], nodes[levels - 2]);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nodes[0]->detect_dependency_cycle(), nodes[levels - 2]);
    // The limit is generous for a single pass over the graph, yet far too short for a search that
    // is quadratic in the depth.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (const auto& node : nodes) node->references.clear();
}

// The second argument selects by identity: only components holding that very object change. Null
// selects every component of the hierarchy.
TEST(ComponentDependencies, ReplaceTechnology) {
    auto old_technology = std::make_shared<Technology>();
    auto equal_technology = std::make_shared<Technology>();
    auto new_technology = std::make_shared<Technology>();
    auto top = make_component("top", old_technology);
    auto same = make_component("same", old_technology);
    auto other = make_component("other", equal_technology);
    place(top, same);
    place(same, other);
    // The walk goes down through same to reach other, which it leaves alone because its technology
    // is a different object.
    top->replace_technology(new_technology, old_technology);
    EXPECT_EQ(top->technology, new_technology);
    EXPECT_EQ(same->technology, new_technology);
    EXPECT_EQ(other->technology, equal_technology);  // equal contents, another object
    top->replace_technology(old_technology, nullptr);
    EXPECT_EQ(other->technology, old_technology);
}

// Objects shared in the source must be shared in the same pattern in a deep copy, while nothing
// copied may point back to the source.
TEST(ComponentCopy, SharingFollowsTheSource) {
    auto technology = std::make_shared<Technology>();
    auto top = make_component("top", technology);
    auto child = make_component("child", technology);
    // Two references place one child, so the deep copy must contain one new child placed twice,
    // not two.
    auto first = place(top, child);
    place(top, child);
    const Layer layer{1, 0};
    auto terminal = std::make_shared<Terminal>(layer, square(10));
    top->add_terminal(terminal, "T", true, layer);
    top->structures[Layer{2, 0}].push_back(terminal->structure);
    // Never added to top's references, so the copy has no counterpart to which the connection
    // could be moved.
    auto outside = std::make_shared<Reference>(child, Vector2i{0, 0}, 0.0, 1.0, false);
    top->virtual_connections = {{{outside, "P0", 1}, {first, "P1", 0}}};
    top->active_optical_model_name = "m";
    top->kro_id = "k";

    DeepCopyMap map;
    // The two flags ask for the placed components and for the technology to be copied too. The map
    // remembers what has been copied, which is how shared objects stay shared.
    auto copy = Component::copy(top, true, true, map);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "top");
    // The external identifier is not carried over, although the name and the active model name
    // are.
    EXPECT_TRUE(copy->kro_id.empty());
    EXPECT_EQ(copy->active_optical_model_name, "m");
    ASSERT_EQ(copy->references.size(), 2u);
    EXPECT_NE(copy->references[0]->component, child);
    EXPECT_EQ(copy->references[0]->component, copy->references[1]->component);
    EXPECT_NE(copy->technology, technology);
    EXPECT_EQ(copy->technology, copy->references[0]->component->technology);

    // The terminal's structure and the two layer entries are one copied object.
    const auto& copied_terminal = copy->terminals.at("T");
    EXPECT_NE(copied_terminal, terminal);
    EXPECT_NE(copied_terminal->structure, terminal->structure);
    EXPECT_EQ(copy->structures.at(layer)[0], copied_terminal->structure);
    EXPECT_EQ(copy->structures.at(Layer{2, 0})[0], copied_terminal->structure);

    // A connection end whose reference is not the component's has no reference in the copy.
    ASSERT_EQ(copy->virtual_connections.size(), 1u);
    EXPECT_EQ(copy->virtual_connections[0].first.reference, nullptr);
    EXPECT_EQ(copy->virtual_connections[0].first.port_name, "P0");
    EXPECT_EQ(copy->virtual_connections[0].first.repetition_index, 1u);
    EXPECT_EQ(copy->virtual_connections[0].second.reference, copy->references[0]);

    // A fresh map, so that the copies recorded during the deep copy play no part in this one.
    DeepCopyMap shallow_map;
    auto shallow = Component::copy(top, false, false, shallow_map);
    ASSERT_TRUE(shallow);
    // Even a shallow copy gets its own reference objects, so moving one leaves the source alone;
    // only the child and the technology are shared.
    EXPECT_NE(shallow->references[0], first);
    EXPECT_EQ(shallow->references[0]->component, child);
    EXPECT_EQ(shallow->technology, technology);
}

// Two different limits: a cycle ends because a component already in the map is not copied again,
// while a chain without repeats is stopped by the depth guard.
TEST(ComponentCopy, CyclesEndAndDeepHierarchiesAreRefused) {
    auto a = make_component("a");
    auto b = make_component("b");
    place(a, b);
    place(b, a);
    DeepCopyMap map;
    auto copy = Component::copy(a, true, false, map);
    ASSERT_TRUE(copy);
    // Following a to b to a in the copy leads back to the copy itself, not to the source, so the
    // loop is closed among the new objects.
    EXPECT_EQ(copy->references[0]->component->references[0]->component, copy);
    // There are two cycles now, one in the source and one in the copy, and each has to be opened
    // for its components to be released.
    b->references.clear();
    copy->references[0]->component->references.clear();

    auto top = make_component("0");
    auto current = top;
    // Places kDeepestLevel + 10 components below the top, enough to exceed the guard's limit.
    for (int level = 1; level <= HierarchyDepthGuard::kDeepestLevel + 10; ++level) {
        auto next = make_component(std::to_string(level));
        place(current, next);
        current = next;
    }
    DeepCopyMap deep_map;
    EXPECT_THROW(Component::copy(top, true, false, deep_map), std::runtime_error);
    DeepCopyMap shallow_map;
    // Without copying the placed components there is no descent, so the depth of the hierarchy
    // does not matter.
    EXPECT_TRUE(Component::copy(top, false, false, shallow_map));
    // Collecting the dependencies is not bound by the copy's depth limit: every level below the
    // top is counted.
    EXPECT_EQ(top->dependencies().size(), size_t(HierarchyDepthGuard::kDeepestLevel + 10));
}

// If every component released its child from within its own destructor, a chain of a million
// levels would need as many nested calls and could exhaust the stack.
TEST(ComponentRecord, ReleasingADeepHierarchyDoesNotRecurse) {
    auto top = make_component("0");
    // Watches the deepest component without owning it, so it can tell whether the release got all
    // the way down.
    std::weak_ptr<Component> bottom;
    {
        // The local current owns the deepest level; the block ends its life so that top is the
        // only owner of the chain when it is reset.
        auto current = top;
        for (int level = 1; level < 1000000; ++level) {
            auto next = make_component("");
            place(current, next);
            current = next;
        }
        bottom = current;
    }
    // Makes sure that the chain is still whole, so the expiry below is caused by the reset of top.
    EXPECT_FALSE(bottom.expired());
    top.reset();
    EXPECT_TRUE(bottom.expired());
}
