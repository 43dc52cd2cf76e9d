// Renames of a component's terminals and models that the Python surface cannot reach yet: the
// component's own virtual-net members follow a terminal rename, and active model names follow a
// model rename or removal (models are stored here as empty entries).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "ports/terminal.h"

using namespace rindle;

namespace {

VirtualNetMember boundary(const std::string& terminal) { return VirtualNetMember{nullptr, terminal, 0, ""}; }

std::vector<std::string> names(const VirtualNet& net) {
    std::vector<std::string> out;
    for (const VirtualNetMember& member : net)
        out.push_back(member.terminal_name + (member.reference ? "@ref" : "") +
                      (member.port_name.empty() ? "" : "@" + member.port_name));
    return out;
}

}  // namespace

TEST(ComponentNaming, TerminalRenameCarriesBoundaryMembersOnly) {
    Component component("c", nullptr);
    component.terminals["a"] = std::make_shared<Terminal>();
    auto other = std::make_shared<Component>("o", nullptr);
    auto reference = std::make_shared<Reference>(other, Vector2i{0, 0}, 0.0, 1.0, false);
    component.virtual_nets = {
        {boundary("a"), VirtualNetMember{reference, "a", 0, ""}, VirtualNetMember{nullptr, "a", 0, "port"}},
        // Already holds the new name: the renamed member goes, the net keeps two members.
        {boundary("b"), boundary("a"), VirtualNetMember{reference, "x", 0, ""}},
        // Left with one member after the rename: dropped.
        {boundary("a"), boundary("b")},
        // Untouched but too small: dropped as well.
        {boundary("z")},
    };
    component.rename_terminal("a", "b");
    ASSERT_EQ(component.virtual_nets.size(), 2u);
    EXPECT_EQ(names(component.virtual_nets[0]), (std::vector<std::string>{"b", "a@ref", "a@port"}));
    EXPECT_EQ(names(component.virtual_nets[1]), (std::vector<std::string>{"b", "x@ref"}));
    EXPECT_EQ(component.terminals.count("b"), 1u);
    EXPECT_EQ(component.terminals.count("a"), 0u);
}

TEST(ComponentNaming, TerminalExchangeLeavesNetsAlone) {
    Component component("c", nullptr);
    auto a = std::make_shared<Terminal>();
    auto b = std::make_shared<Terminal>();
    component.terminals = {{"a", a}, {"b", b}};
    component.virtual_nets = {{boundary("a"), boundary("q")}};
    component.rename_terminal("a", "b");
    EXPECT_EQ(component.terminals["a"], b);
    EXPECT_EQ(component.terminals["b"], a);
    EXPECT_EQ(names(component.virtual_nets[0]), (std::vector<std::string>{"a", "q"}));
}

TEST(ComponentNaming, ActiveModelNamesFollowRenameAndRemoval) {
    Component component("c", nullptr);
    component.models = {{"m", nullptr}, {"n", nullptr}};
    component.active_optical_model_name = "m";
    component.active_electrical_model_name = "n";
    component.rename_model("m", "k");
    EXPECT_EQ(component.models.count("k"), 1u);
    EXPECT_EQ(component.active_optical_model_name, "k");
    EXPECT_EQ(component.active_electrical_model_name, "n");
    // Exchange: the name that followed the old name points at the same model, the other now
    // names the other model.
    component.rename_model("k", "n");
    EXPECT_EQ(component.active_optical_model_name, "n");
    EXPECT_EQ(component.active_electrical_model_name, "n");
    // A dangling active name follows too.
    component.active_electrical_model_name = "gone";
    component.rename_model("gone", "back");
    EXPECT_EQ(component.active_electrical_model_name, "back");
    EXPECT_EQ(component.active_model(true), nullptr);
    component.remove_model("n");
    EXPECT_EQ(component.models.count("n"), 0u);
    EXPECT_EQ(component.active_optical_model_name, "");
    EXPECT_EQ(component.active_electrical_model_name, "back");
    component.remove_model("back");
    EXPECT_EQ(component.active_electrical_model_name, "");
}
