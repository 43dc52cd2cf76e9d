#pragma once
// Assembly of the MNA stamps of several circuit instances onto the nodes of one circuit. Nets
// join instance terminals, and may name boundary nodes of the circuit; every class of joined
// terminals becomes one global node.
//
// Global node names: a class holding boundary names is named by the smallest of them (the
// canonical name); any other class by its smallest key, "<instance>\x1d<terminal>". Every other
// boundary name of a class is an alias, tied to the canonical node in the assembled matrix by a
// zero-volt source whose branch current is the variable "\x1dI<alias>".
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/terminal_matrix.h"
#include "core/error_handler.h"

namespace rindle {

// Instance index of a boundary key: it names a node of the circuit, not an instance terminal.
constexpr uint64_t kNoInstance = UINT64_MAX;

// The character that separates the instance index from the terminal name in generated node
// names; boundary names may not hold it.
constexpr char kNodeNameSeparator = '\x1d';

struct NodeKey {
    uint64_t instance = kNoInstance;
    std::string name;

    bool boundary() const { return instance == kNoInstance; }
    // By instance index, then by name in byte order: boundary keys sort after every instance key.
    bool operator<(const NodeKey& other) const {
        return instance != other.instance ? instance < other.instance : name < other.name;
    }
    bool operator==(const NodeKey& other) const { return instance == other.instance && name == other.name; }
};

// Keys that are one node; members may repeat, and nets with fewer than two members join nothing.
using Net = std::vector<NodeKey>;
// Global node name of every instance terminal and of every boundary name met in a net.
using NodeMap = std::map<NodeKey, std::string>;
// Canonical boundary name of every boundary name that shares its node with a smaller one.
using AliasMap = std::map<std::string, std::string>;

// Checks the nets against the instances' terminal names (the very names of the matrices given
// later to assemble_mna) and fills both maps; false with the first fault recorded.
bool build_node_map(const std::vector<Net>& nets, const std::vector<std::vector<std::string>>& terminal_names,
                    NodeMap& node_map, AliasMap& aliases, ErrorHandler& error);

// The grouping of build_node_map, for nets already checked.
NodeMap group_nodes(const std::vector<Net>& nets, const std::vector<std::vector<std::string>>& terminal_names,
                    AliasMap& aliases);

// Union-find look-up with path compression; a key not in `parents` becomes its own root.
NodeKey find_node_root(std::map<NodeKey, NodeKey>& parents, const NodeKey& key);

// Sums every instance's stamps onto the global nodes and ties each alias to its canonical node.
// Terminals that no element names are dropped. Null with the first fault recorded.
std::shared_ptr<MNAMatrix> assemble_mna(const std::vector<std::shared_ptr<MNAMatrix>>& instances,
                                        const NodeMap& node_map, const AliasMap& aliases, ErrorHandler& error);

}  // namespace rindle
