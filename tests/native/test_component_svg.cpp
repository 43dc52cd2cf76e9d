// The virtual connections and nets of a component picture, which Python cannot set up yet.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "component/component.h"
#include "component/reference.h"
#include "component/svg_symbol_table.h"
#include "core/config.h"
#include "geometry/rectangle.h"
#include "ports/port.h"
#include "ports/terminal.h"
#include "technology/port_spec.h"

using namespace rindle;

namespace {

// Database units in one micrometre: a position of 10 * kUm appears in the picture as 10.000000.
constexpr int64_t kUm = 100000;

// A leaf with port P0 at its origin facing +x; the top places it at the given x positions (um).
std::shared_ptr<Component> top_with_leaves(std::initializer_list<int64_t> xs) {
    auto spec = std::make_shared<PortSpec>("S", kUm, std::array<int64_t, 2>{0, kUm});
    auto leaf = std::make_shared<Component>("leaf", nullptr);
    leaf->ports["P0"] = std::make_shared<Port>(Vector2i{0, 0}, 0.0, 0, spec);
    auto top = std::make_shared<Component>("", nullptr);
    // An empty list gives a top without references, which the test of own terminals uses.
    for (int64_t x : xs)
        top->references.push_back(std::make_shared<Reference>(leaf, Vector2i{x * kUm, 0}, 0.0, 1.0, false));
    return top;
}

std::string group_of(const Component& component) {
    SvgSymbolTable table;
    ErrorHandler error;
    std::string group = component.to_svg(table, false, true, true, true, -1, error);
    // Checked for every picture, so links that cannot be drawn, such as one naming a missing port,
    // must be skipped without an error.
    EXPECT_FALSE(error.has_error());
    return group;
}

// The coordinates are passed as text because the output is compared character by character, with
// six decimals.
std::string symbol(const char* x, const char* y) {
    return std::string("<g transform=\"translate(") + x + " " + y + ")\"><use href=\"#connection-symbol\" /></g>";
}

// The square reaches 10 units to either side of (x, 0), so its centre, where the symbol is
// expected, falls exactly on x micrometres.
std::shared_ptr<Terminal> terminal_at(int64_t x) {
    return std::make_shared<Terminal>(
        Layer{1, 0}, std::make_shared<Rectangle>(Vector2i{x * kUm - 10, -10}, Vector2i{x * kUm + 10, 10}, 0.0));
}

// Cuts from the first translated group up to the closing tag, whose 4 characters are left off.
// This relies on the links being the last thing drawn and on no earlier element starting with the
// same text. Without a symbol the result is empty.
std::string drawn_links(const std::string& group) {
    const size_t start = group.find("<g transform=\"translate(");
    return start == std::string::npos ? std::string() : group.substr(start, group.size() - 4 - start);
}

}  // namespace

TEST(ComponentSvg, VirtualConnections) {
    auto top = top_with_leaves({0, 10, 10});
    const auto& r = top->references;
    // The ports are 10 um apart and face +x. Each control point of the curve lies 10 / 6 =
    // 1.666667 behind its port: 0 - 1.666667 at the start and 10 - 1.666667 = 8.333333 at the end.
    top->virtual_connections.push_back({{r[0], "P0", 0}, {r[1], "P0", 0}});
    EXPECT_EQ(drawn_links(group_of(*top)),
              symbol("0.000000", "0.000000") + symbol("10.000000", "0.000000") +
                  "<path class=\"virtual-connection\" d=\"M 0.000000,0.000000 C -1.666667,0.000000 8.333333,0.000000 "
                  "10.000000,0.000000\" />");
    // Ports at the same place: one symbol and no curve.
    top->virtual_connections = {{{r[1], "P0", 0}, {r[2], "P0", 0}}};
    EXPECT_EQ(drawn_links(group_of(*top)), symbol("10.000000", "0.000000"));
    // An index beyond the elements, or a missing port, draws nothing.
    top->virtual_connections = {{{r[0], "P0", 1}, {r[1], "P0", 0}}, {{r[0], "P0", 0}, {r[1], "none", 0}}};
    // Each of the two connections has one end that does exist, and not even that end gets a
    // symbol.
    EXPECT_EQ(drawn_links(group_of(*top)), "");
    config.svg_virtual_connections = false;
    // This connection was drawn at the start of the test, so the empty result can only come from
    // the setting.
    top->virtual_connections = {{{r[0], "P0", 0}, {r[1], "P0", 0}}};
    EXPECT_EQ(drawn_links(group_of(*top)), "");
    // The configuration is global, so it is switched back on for the tests that run after this
    // one.
    config.svg_virtual_connections = true;
}

TEST(ComponentSvg, VirtualNetsChainTheNearestPoints) {
    auto top = top_with_leaves({});
    top->terminals["A"] = terminal_at(0);
    top->terminals["B"] = terminal_at(10);
    top->terminals["C"] = terminal_at(1);
    const auto own = [](const char* name) { return VirtualNetMember{nullptr, name, 0, ""}; };
    // Symbols follow the member order B, A, C, but the line runs A, C, B at 0, 1 and 10. That is 1
    // + 9 = 10 long, where joining in member order would take 10 + 1 = 11. The unknown terminal
    // adds nothing.
    top->virtual_nets.push_back({own("B"), own("A"), own("C"), own("missing")});
    std::string group = group_of(*top);
    const std::string links = group.substr(group.find(symbol("10.000000", "0.000000")));
    EXPECT_EQ(links, symbol("10.000000", "0.000000") + symbol("0.000000", "0.000000") + symbol("1.000000", "0.000000") +
                         "<path class=\"virtual-connection dashed\" d=\"M 0.000000,0.000000 L 1.000000,0.000000 L "
                         "10.000000,0.000000\" /></g>");
    // With a single member that can be found, the symbol is drawn but there is no line.
    top->virtual_nets = {{own("B"), own("missing")}};
    group = group_of(*top);
    EXPECT_EQ(group.substr(group.size() - symbol("10.000000", "0.000000").size() - 4),
              symbol("10.000000", "0.000000") + "</g>");
}

TEST(ComponentSvg, NetMembersOfReferencesArePlaced) {
    auto top = top_with_leaves({5});
    auto leaf = top->references[0]->component;
    leaf->terminals["T"] = terminal_at(1);
    // Two instances 10 um apart, starting at 5. With the terminal at 1 inside the leaf, they put
    // it at 5 + 1 = 6 and 15 + 1 = 16.
    top->references[0]->repetition = Repetition{2, 1, Vector2i{10 * kUm, 0}};
    // Index 2 lies beyond the two instances and is skipped. The symbols keep the member order, 16
    // before 6, although the line starts at 6.
    top->virtual_nets.push_back(
        {{top->references[0], "T", 1, ""}, {top->references[0], "T", 0, ""}, {top->references[0], "T", 2, ""}});
    const std::string group = group_of(*top);
    EXPECT_NE(group.find(symbol("16.000000", "0.000000") + symbol("6.000000", "0.000000") +
                         "<path class=\"virtual-connection dashed\" d=\"M 6.000000,0.000000 L 16.000000,0.000000\" />"),
              std::string::npos)
        << group;
}
