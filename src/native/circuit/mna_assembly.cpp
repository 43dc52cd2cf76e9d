/*
 * Merges the MNA stamps of several instances into one matrix over shared nodes, in two stages. The
 * naming stage checks the nets, joins their keys in a union-find and gives each class a global
 * name, recording surplus boundary names as aliases. The assembly stage reads both maps, sums each
 * instance's elements under the global names, stamps a zero-volt source for aliases whose
 * canonical node is present, and last drops terminals without a stamp. Naming has to run first,
 * because a terminal absent from the node map stops the assembly.
 */
#include "circuit/mna_assembly.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace rindle {

namespace {

using Samples = std::vector<std::complex<double>>;

const char* const kSeparatorInBoundary =
    "A boundary terminal name may not contain the group separator control character (\x1d).";

// Root {3, "out"} gives "3\x1dout". The digits end at the first separator, so two different roots
// cannot share a name, and no checked boundary name can equal one.
std::string generated_name(const NodeKey& root) {
    return std::to_string(root.instance) + kNodeNameSeparator + root.name;
}

// Starts with the separator, whereas a generated node name starts with a digit and a boundary name
// holds no separator, so the variable cannot clash with a node.
std::string branch_current_name(const std::string& alias) { return std::string(1, kNodeNameSeparator) + "I" + alias; }

// Equal grids, value by value with ==, so a NaN never matches (not even its own copy).
bool same_grid(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!(a[k] == b[k])) return false;
    return true;
}

}  // namespace

NodeKey find_node_root(std::map<NodeKey, NodeKey>& parents, const NodeKey& key) {
    auto found = parents.find(key);
    if (found == parents.end()) {
        parents.emplace(key, key);
        return key;
    }
    // A copy, not a reference, because the walk reassigns it; a root is recognised by being its
    // own parent.
    NodeKey root = found->second;
    while (true) {
        const NodeKey& parent = parents.at(root);
        if (parent == root) break;
        root = parent;
    }
    // Path compression: every key on the walked path points at the root directly.
    NodeKey current = key;
    while (!(current == root)) {
        NodeKey& parent = parents.at(current);
        // The old parent is saved before it is overwritten, otherwise the rest of the path could
        // no longer be reached.
        NodeKey next = parent;
        parent = root;
        current = std::move(next);
    }
    return root;
}

NodeMap group_nodes(const std::vector<Net>& nets, const std::vector<std::vector<std::string>>& terminal_names,
                    AliasMap& aliases) {
    // Every instance terminal is entered up front, so one that appears in no net still forms a
    // class of its own and gets a name.
    std::map<NodeKey, NodeKey> parents;
    for (uint64_t i = 0; i < terminal_names.size(); ++i)
        for (const std::string& name : terminal_names[i]) {
            NodeKey key{i, name};
            parents.emplace(key, key);
        }
    // The smaller root becomes the parent, so every class is rooted at its smallest key
    // whatever the order of nets and members.
    for (const Net& net : nets) {
        for (size_t j = 1; j < net.size(); ++j) {
            // Looked up again for each member, since the previous join may have moved net[0] under
            // a smaller root. For the net {2,a}, {0,b}, {1,c}, the first join puts {2,a} under
            // {0,b}; the second then starts from {0,b} and puts {1,c} there too.
            const NodeKey a = find_node_root(parents, net[0]);
            const NodeKey b = find_node_root(parents, net[j]);
            if (a == b) continue;
            if (a < b) parents[b] = a;
            else parents[a] = b;
        }
    }
    // Collected only after all joins, when the roots are final; names gathered earlier could end
    // up under a key that is no longer a root.
    std::map<NodeKey, std::set<std::string>> boundary_names;
    for (const Net& net : nets)
        for (const NodeKey& member : net)
            if (member.boundary()) boundary_names[find_node_root(parents, member)].insert(member.name);
    // The pointers refer to strings inside boundary_names, which must stay unchanged while this
    // map is in use.
    std::map<NodeKey, const std::string*> canonical;
    for (const auto& [root, names] : boundary_names) {
        const std::string& smallest = *names.begin();
        canonical.emplace(root, &smallest);
        // The set is sorted, so its first entry is the canonical name: for {"in", "in2", "vin"},
        // both "in2" and "vin" become aliases of "in".
        for (auto name = std::next(names.begin()); name != names.end(); ++name) aliases[*name] = smallest;
    }
    NodeMap node_map;
    for (uint64_t i = 0; i < terminal_names.size(); ++i) {
        for (const std::string& name : terminal_names[i]) {
            const NodeKey root = find_node_root(parents, NodeKey{i, name});
            auto named = canonical.find(root);
            node_map.emplace(NodeKey{i, name}, named != canonical.end() ? *named->second : generated_name(root));
        }
    }
    // A boundary key maps to its own name even when it is an alias; only instance terminals take
    // the canonical name. Repeated members are ignored by emplace.
    for (const Net& net : nets)
        for (const NodeKey& member : net)
            if (member.boundary()) node_map.emplace(member, member.name);
    return node_map;
}

bool build_node_map(const std::vector<Net>& nets, const std::vector<std::vector<std::string>>& terminal_names,
                    NodeMap& node_map, AliasMap& aliases, ErrorHandler& error) {
    for (const Net& net : nets) {
        for (const NodeKey& member : net) {
            // Skipped before the range check, which the index UINT64_MAX of a boundary key would
            // fail.
            if (member.boundary()) continue;
            if (member.instance >= terminal_names.size()) {
                error.set_error("A net refers to an invalid instance.");
                return false;
            }
            const std::vector<std::string>& names = terminal_names[member.instance];
            if (std::find(names.begin(), names.end(), member.name) == names.end()) {
                error.set_error("A net references terminal '" + member.name + "' on reference " +
                                std::to_string(member.instance) + ", which has no such terminal.");
                return false;
            }
        }
    }
    // A second pass, so a bad terminal reference in any net is reported ahead of a separator in a
    // boundary name.
    for (const Net& net : nets) {
        for (const NodeKey& member : net) {
            if (member.boundary() && member.name.find(kNodeNameSeparator) != std::string::npos) {
                error.set_error(kSeparatorInBoundary);
                return false;
            }
        }
    }
    // Reached only when every check has passed, so a failed call leaves both maps as they were.
    node_map = group_nodes(nets, terminal_names, aliases);
    return true;
}

std::shared_ptr<MNAMatrix> assemble_mna(const std::vector<std::shared_ptr<MNAMatrix>>& instances,
                                        const NodeMap& node_map, const AliasMap& aliases, ErrorHandler& error) {
    if (instances.empty()) {
        error.set_error("Cannot assemble an MNA matrix from zero instances.");
        return nullptr;
    }
    auto null_instance = [&](size_t i) {
        error.set_error("Null MNA matrix for instance " + std::to_string(i) + ".");
        return nullptr;
    };
    // Instance 0 supplies the grid, so it is tested before the loop reaches it.
    if (!instances[0]) return null_instance(0);
    auto result = std::make_shared<MNAMatrix>();
    result->frequencies = instances[0]->frequencies;
    const size_t count = result->frequencies.size();

    for (size_t i = 0; i < instances.size(); ++i) {
        const MNAMatrix* instance = instances[i].get();
        if (!instance) return null_instance(i);
        const std::string index = std::to_string(i);
        if (!same_grid(instance->frequencies, result->frequencies)) {
            error.set_error("Instance " + index +
                            " frequencies differ from instance 0; all instances must share a grid.");
            return nullptr;
        }
        // Local terminal name to its global name, so elements need no search of the node map. The
        // pointers refer to strings held by node_map.
        std::unordered_map<std::string, const std::string*> global_names;
        for (const auto& [name, terminal] : instance->terminals) {
            auto found = node_map.find(NodeKey{i, name});
            if (found == node_map.end()) {
                error.set_error("Terminal '" + name + "' of instance " + index + " is missing from the node map.");
                return nullptr;
            }
            global_names.emplace(name, &found->second);
            // When several terminals meet on one node, emplace keeps the first one, that of the
            // lowest instance index.
            result->terminals.emplace(found->second, terminal);
        }
        for (const auto& [key, values] : instance->elements) {
            auto row = global_names.find(key.first);
            auto column = global_names.find(key.second);
            if (row == global_names.end() || column == global_names.end()) {
                error.set_error("Instance " + index + " has a stamp on an unregistered terminal.");
                return nullptr;
            }
            if (values.size() != count) {
                error.set_error("Instance " + index + " MNA element ('" + key.first + "', '" + key.second + "') has " +
                                std::to_string(values.size()) + " values for " + std::to_string(count) +
                                " frequencies.");
                return nullptr;
            }
            // A new element starts as `count` zeros and an existing one is added to. Joining both
            // ends of a conductance g puts g, -g, -g and g on the same diagonal element, which
            // sums to 0.
            Samples& sum =
                result->elements.try_emplace(TerminalPair(*row->second, *column->second), count).first->second;
            for (size_t k = 0; k < count; ++k) sum[k] += values[k];
        }
    }

    // A zero-volt source between each alias and its canonical node keeps the alias a node of its
    // own at the canonical node's voltage.
    for (const auto& [alias, canonical] : aliases) {
        // The canonical node is missing when its class holds boundary names only; a source there
        // would stamp a node that has no terminal entry.
        if (result->terminals.count(canonical) == 0) continue;
        const std::string current = branch_current_name(alias);
        result->terminals.emplace(alias, nullptr);
        result->terminals.emplace(current, nullptr);
        // The current's row reads V(alias) - V(canonical) = 0, and its column carries the same
        // current into one node equation with +1 and the other with -1. Plain assignment is enough
        // because each alias has its own current variable.
        result->elements[TerminalPair(alias, current)] = Samples(count, 1.0);
        result->elements[TerminalPair(current, alias)] = Samples(count, 1.0);
        result->elements[TerminalPair(canonical, current)] = Samples(count, -1.0);
        result->elements[TerminalPair(current, canonical)] = Samples(count, -1.0);
    }

    // Gathered after the sources are stamped, so a canonical node that only an alias source
    // touches is kept.
    std::set<std::string> stamped;
    for (const auto& entry : result->elements) {
        stamped.insert(entry.first.first);
        stamped.insert(entry.first.second);
    }
    std::erase_if(result->terminals, [&](const auto& entry) { return stamped.count(entry.first) == 0; });
    return result;
}

}  // namespace rindle
