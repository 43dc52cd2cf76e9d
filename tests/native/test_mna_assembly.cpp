// Checks of MNA assembly and the network conversions that no matrix built from Python reaches:
// matrices that break the constructors' invariant (an element on an unregistered terminal, an
// element with the wrong number of values), node maps that miss a terminal, and nets that the
// Python arguments would have refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circuit/mna_assembly.h"
#include "circuit/network_conversions.h"
#include "netlist/component_mna.h"

using namespace rindle;

namespace {

using Samples = std::vector<std::complex<double>>;

std::shared_ptr<MNAMatrix> three_frequencies() {
    auto mna = std::make_shared<MNAMatrix>();
    mna->frequencies = {1, 2, 3};
    mna->terminals = {{"a", nullptr}, {"b", nullptr}};
    // The one element is valid, with three samples on a registered terminal, so whatever a test
    // adds or removes is the only fault in the matrix.
    mna->elements[{"a", "a"}] = Samples(3, 1.0);
    return mna;
}

std::string assembly_error(const std::vector<std::shared_ptr<MNAMatrix>>& instances, const NodeMap& node_map) {
    ErrorHandler error;
    // Each failure must show twice: no matrix is returned, and the handler holds the message that
    // the caller compares.
    EXPECT_EQ(assemble_mna(instances, node_map, {}, error), nullptr);
    return error.message;
}

NodeMap own_nodes(const std::vector<std::shared_ptr<MNAMatrix>>& instances) {
    std::vector<std::vector<std::string>> names;
    // The position in this list is the instance index used in each NodeKey, so the order must be
    // that of instances.
    for (const auto& instance : instances) names.push_back(instance->terminal_names());
    AliasMap aliases;
    // Without nets nothing is joined and each terminal keeps a node of its own. The map is
    // complete, so an error comes from the matrix under test.
    return group_nodes({}, names, aliases);
}

}  // namespace

TEST(MnaAssembly, ElementWithWrongSampleCount) {
    auto first = three_frequencies();
    auto second = three_frequencies();
    // The fault is put in the second instance so that the message must name it, counting from 0,
    // as instance 1.
    second->elements[{"a", "b"}] = Samples(2);
    EXPECT_EQ(assembly_error({first, second}, own_nodes({first, second})),
              "Instance 1 MNA element ('a', 'b') has 2 values for 3 frequencies.");
}

TEST(MnaAssembly, StampOnUnregisteredTerminal) {
    auto first = three_frequencies();
    // The sample count is right here, which leaves the unknown terminal z as the only reason to
    // refuse.
    first->elements[{"a", "z"}] = Samples(3);
    EXPECT_EQ(assembly_error({first}, own_nodes({first})), "Instance 0 has a stamp on an unregistered terminal.");
}

TEST(MnaAssembly, TerminalMissingFromNodeMap) {
    auto first = three_frequencies();
    NodeMap node_map = own_nodes({first});
    // No element touches terminal b, yet leaving it out of the map is an error: every registered
    // terminal needs a node, not just those with a stamp.
    node_map.erase(NodeKey{0, "b"});
    EXPECT_EQ(assembly_error({first}, node_map), "Terminal 'b' of instance 0 is missing from the node map.");
}

TEST(MnaAssembly, NetChecks) {
    const std::vector<std::vector<std::string>> names = {{"a", "b"}};
    auto check = [&](const std::vector<Net>& nets) {
        // The maps and the handler are new for each call, so an earlier error or a half-built map
        // cannot affect the next check.
        NodeMap node_map;
        AliasMap aliases;
        ErrorHandler error;
        EXPECT_FALSE(build_node_map(nets, names, node_map, aliases, error));
        return error.message;
    };
    // There is one list of names, so 0 is the only valid instance and 3 is out of range.
    EXPECT_EQ(check({{NodeKey{0, "a"}, NodeKey{3, "a"}}}), "A net refers to an invalid instance.");
    // Instance terminals are checked in a first pass over every net, boundary names in a second.
    EXPECT_EQ(check({{NodeKey{kNoInstance, "x\x1dy"}}, {NodeKey{0, "q"}}}),
              "A net references terminal 'q' on reference 0, which has no such terminal.");
    // Generated node names join an instance index and a terminal name with this character. A
    // boundary name containing it could be mistaken for one of them.
    EXPECT_EQ(check({{NodeKey{kNoInstance, "x\x1dy"}, NodeKey{0, "a"}}}),
              "A boundary terminal name may not contain the group separator control character (\x1d).");
}

TEST(MnaAssembly, FindNodeRootCompressesThePath) {
    std::map<NodeKey, NodeKey> parents;
    const NodeKey a{0, "a"}, b{1, "b"}, c{2, "c"};
    // A key that is its own parent is a root. The chain built here is c to b to a.
    parents[a] = a;
    parents[b] = a;
    parents[c] = b;
    EXPECT_EQ(find_node_root(parents, c), a);
    // After the search c points straight at a and skips b, so a later lookup takes a single step.
    EXPECT_EQ(parents[c], a);
    const NodeKey fresh{kNoInstance, "P"};
    // A key not seen before is added as its own root, so callers need not register keys first.
    EXPECT_EQ(find_node_root(parents, fresh), fresh);
    EXPECT_EQ(parents.count(fresh), 1u);
}

TEST(NetworkConversions, ShortSourceElementIsRefused) {
    auto z = std::make_shared<ZMatrix>();
    z->frequencies = {1, 2};
    z->terminals = {{"a", nullptr}};
    z->elements[{"a", "a"}] = Samples(1, 10.0);
    ErrorHandler error;
    EXPECT_EQ(z_to_s_matrix(z, {{"a", 50.0}}, error), nullptr);
    EXPECT_EQ(error.message,
              "ZMatrix elements['a', 'a'] has length 1, but 'frequencies' has length 2: same size expected.");

    auto s = std::make_shared<SMatrix>();
    s->frequencies = {1, 2};
    s->ports = {{"p", nullptr}, {"q", nullptr}};
    // This element has more values than frequencies, while the ZMatrix above has fewer. The
    // lengths must match exactly.
    s->elements[{"p@0", "q@0"}] = Samples(3);
    ErrorHandler s_error;
    EXPECT_EQ(s_to_y_matrix(s, {{"p", 50.0}, {"q", 50.0}}, s_error), nullptr);
    EXPECT_EQ(s_error.message,
              "SMatrix elements['p@0', 'q@0'] has length 3, but 'frequencies' has length 2: same size expected.");
}

namespace {

NetlistTerminal member(uint64_t instance, const std::string& name, bool from_port = false) {
    NetlistTerminal terminal;
    terminal.instance_index = instance;
    terminal.terminal_name = name;
    terminal.from_port = from_port;
    // The port name is filled in only for members owned by a port.
    if (from_port) terminal.port_name = "P";
    return terminal;
}

std::string netlist_error(const Netlist& netlist, size_t instances) {
    NodeMap node_map;
    AliasMap aliases;
    ErrorHandler error;
    // Every instance gets the same terminals, a and b. The number of lists is separate from the
    // netlist's own instance count, so a test can make the two disagree.
    EXPECT_FALSE(build_netlist_node_map(netlist, std::vector<std::vector<std::string>>(instances, {"a", "b"}), node_map,
                                        aliases, error));
    return error.message;
}

}  // namespace

// Netlists that component extraction and declared nets do not produce.
TEST(ComponentMna, NetlistChecks) {
    Netlist netlist;
    netlist.instances.resize(2);
    // The netlist has 2 instances but 3 lists of terminal names are passed.
    EXPECT_EQ(netlist_error(netlist, 3), "Cannot resolve terminals for an invalid netlist instance list.");
    netlist.nets = {{member(0, "a")}, {member(0, ""), member(1, "a")}};  // the lone empty member is skipped
    EXPECT_EQ(netlist_error(netlist, 2), "A net contains an empty terminal name.");
    netlist.nets = {{member(0, "a"), member(0, "a", true), member(1, "b")}, {}};
    // The repeated member has another one between its two entries, so comparing neighbours alone
    // would miss it. It sits in a virtual net, which is checked like the others.
    netlist.virtual_nets = {{member(1, "a"), member(0, "b"), member(1, "a")}};
    EXPECT_EQ(netlist_error(netlist, 2), "A net contains a duplicate terminal.");
}

TEST(ComponentMna, PortTerminalsAndExposedTerminals) {
    Netlist netlist;
    netlist.instances.resize(2);
    // The port-owned member is dropped, which leaves a net of one member: nothing is joined.
    netlist.nets = {{member(0, "a"), member(1, "a", true)}, {member(0, "b"), member(1, "b")}};
    netlist.terminals.emplace(member(1, "a"), "OUT");
    netlist.terminals.emplace(member(1, "b", true), "PORT");  // a port's terminal is never exposed
    NodeMap node_map;
    AliasMap aliases;
    ErrorHandler error;
    // The lookups with at() below throw on a missing key, so the test stops here if the map was
    // not built.
    ASSERT_TRUE(build_netlist_node_map(netlist, {{"a", "b"}, {"a", "b"}}, node_map, aliases, error));
    // The literal is split because "\x1da" would be read as one longer hex escape, a being a hex
    // digit. Terminal a of instance 0 keeps a generated name, which shows that it was not joined
    // to OUT.
    EXPECT_EQ(node_map.at(NodeKey{0, "a"}), std::string("0\x1d") + "a");
    // The second net joins b of both instances, and the shared node is named after its member in
    // instance 0.
    EXPECT_EQ(node_map.at(NodeKey{1, "b"}), std::string("0\x1d") + "b");
    EXPECT_EQ(node_map.at(NodeKey{1, "a"}), "OUT");
    EXPECT_EQ(node_map.count(NodeKey{kNoInstance, "PORT"}), 0u);
    EXPECT_TRUE(aliases.empty());
}
