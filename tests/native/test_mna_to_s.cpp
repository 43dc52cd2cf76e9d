// Checks of the MNA-to-S conversion that no matrix built from Python reaches: a null matrix,
// and matrices that break the constructor's invariant (an element on an unregistered terminal,
// an element with the wrong number of values). The first failing check is the one reported.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circuit/mna_to_s.h"

using namespace rindle;

namespace {

LumpedPortMap one_port() { return {{"P1", PortMapEntry{"a", kGroundTerminal, {50.0, 0.0}}}}; }

std::string conversion_error(const std::shared_ptr<MNAMatrix>& mna, const LumpedPortMap& port_map) {
    ErrorHandler error;
    EXPECT_EQ(mna_to_s_matrix(mna, port_map, error), nullptr);
    return error.message;
}

std::shared_ptr<MNAMatrix> five_frequencies() {
    auto mna = std::make_shared<MNAMatrix>();
    mna->frequencies = {1, 2, 3, 4, 5};
    mna->terminals = {{"a", nullptr}, {"b", nullptr}};
    return mna;
}

}  // namespace

TEST(MnaToS, NullMatrixComesFirst) { EXPECT_EQ(conversion_error(nullptr, {}), "MNA matrix is null."); }

TEST(MnaToS, ElementChecksInKeyOrder) {
    auto mna = five_frequencies();
    mna->elements[{"a", "b"}] = std::vector<std::complex<double>>(3);
    mna->elements[{"b", "z"}] = std::vector<std::complex<double>>(5);
    EXPECT_EQ(conversion_error(mna, one_port()), "MNA matrix MNA element ('a', 'b') has 3 values for 5 frequencies.");
    // ('a', 'c') comes before the short ('a', 'd'), and its unregistered terminal is reported.
    mna->elements.erase({"a", "b"});
    mna->elements[{"a", "d"}] = std::vector<std::complex<double>>(3);
    mna->elements[{"a", "c"}] = std::vector<std::complex<double>>(5);
    EXPECT_EQ(conversion_error(mna, one_port()), "MNA matrix has a stamp on an unregistered terminal ('a', 'c').");
    mna->elements.erase({"a", "c"});
    mna->elements.erase({"a", "d"});
    EXPECT_EQ(conversion_error(mna, one_port()), "MNA matrix has a stamp on an unregistered terminal ('b', 'z').");
    // Every element check comes before the port map's terminals.
    EXPECT_EQ(conversion_error(mna, {{"P1", PortMapEntry{"x", kGroundTerminal, {50.0, 0.0}}}}),
              "MNA matrix has a stamp on an unregistered terminal ('b', 'z').");
}

TEST(MnaToS, FirstErrorWins) {
    ErrorHandler error;
    error.set_error("earlier");
    EXPECT_EQ(mna_to_s_matrix(nullptr, one_port(), error), nullptr);
    EXPECT_EQ(error.message, "earlier");
}

TEST(MnaToS, TerminalListText) {
    EXPECT_EQ(format_terminal_list({}), "(none)");
    EXPECT_EQ(format_terminal_list({"gnd", "in"}), "'gnd', 'in'");
    ErrorHandler error;
    EXPECT_TRUE(check_port_map_terminals(one_port(), {"a"}, error));
    EXPECT_FALSE(check_port_map_terminals(one_port(), {}, error));
    EXPECT_EQ(error.message,
              "Port 'P1' references signal terminal 'a' which does not exist in the MNA matrix. Available terminals: "
              "(none)");
}

TEST(TerminalMatrix, NamesInByteOrder) {
    YMatrix matrix;
    for (const char* name : {"b", "B", "a10", "a2", "\xc3\xa9", ""}) matrix.terminals[name] = nullptr;
    EXPECT_EQ(matrix.terminal_names(), (std::vector<std::string>{"", "B", "a10", "a2", "b", "\xc3\xa9"}));
}
