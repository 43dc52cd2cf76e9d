// Automatic names, renaming and removal of the named members of a component.
#include <algorithm>
#include <string>

#include "component/component.h"
#include "ports/port.h"
#include "ports/terminal.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// A port without a spec counts as not electrical, so it falls into the "P" series of names.
bool is_electrical(const Port& port) { return port.spec && port.spec->is_electrical(); }

// Null entries are counted in neither class, so the two counts can add up to less than the size of
// the map.
size_t count_ports(const Component::PortMap& ports, bool electrical) {
    return (size_t)std::count_if(ports.begin(), ports.end(), [electrical](const auto& entry) {
        return entry.second && is_electrical(*entry.second) == electrical;
    });
}

// The first prefix + counter, counting up from `counter`, that no map holds.
template <class... Maps>
std::string free_name(const char* prefix, uint64_t counter, const Maps&... maps) {
    // The starting counter is only a first guess, normally the number of members already there.
    // With "T0" and "T2" present the search starts at 2, finds "T2" taken and returns "T3"; the
    // gap at "T1" is not filled.
    for (;; ++counter) {
        std::string candidate = prefix + std::to_string(counter);
        if ((... && (maps.count(candidate) == 0))) return candidate;
    }
}

// Moves the entry to a free name, or exchanges the two entries of one map.
template <class Map>
void rename_within(Map& map, const std::string& old_name, const std::string& new_name) {
    // The old name must be in the map, because its iterator is used without a check; callers test
    // for it first.
    auto old_entry = map.find(old_name);
    auto new_entry = map.find(new_name);
    if (new_entry != map.end()) {
        // Only the values change places. Both keys stay, so neither member is lost when the new
        // name is taken.
        std::swap(old_entry->second, new_entry->second);
        return;
    }
    // The value is moved out before the erase, which destroys the entry and invalidates its
    // iterator.
    auto value = std::move(old_entry->second);
    map.erase(old_entry);
    map.emplace(new_name, std::move(value));
}

// `old_name` in `from`; `new_name` in `from`, in `other` or in neither.
template <class From, class Other>
void rename_across(From& from, Other& other, const std::string& old_name, const std::string& new_name) {
    // Keeps a name from being held by both maps at once. If `from` has "A" and `other` has "B",
    // renaming "A" to "B" leaves the first object in `from` as "B" and the second in `other` as
    // "A". Both values are taken out before either is inserted again.
    auto in_other = other.find(new_name);
    if (in_other == other.end()) {
        rename_within(from, old_name, new_name);
        return;
    }
    auto moved = std::move(from[old_name]);
    from.erase(old_name);
    auto exchanged = std::move(in_other->second);
    other.erase(in_other);
    from.emplace(new_name, std::move(moved));
    other.emplace(old_name, std::move(exchanged));
}

// A member with neither a reference nor a port name stands for one of the component's own
// terminals. Only these follow a terminal rename; members naming a terminal of a placed component
// are left alone.
bool is_boundary_member(const VirtualNetMember& member) { return !member.reference && member.port_name.empty(); }

}  // namespace

// Electrical ports are numbered among themselves as "E". The others share the "P" series with the
// 3D ports, so two such planar ports and one 3D port make the search start at "P3". The name is
// checked against both maps in either case. A null port is stored too, under a "P" name.
std::string Component::next_port_name(std::shared_ptr<Port> port) {
    const bool electrical = port && is_electrical(*port);
    const uint64_t start = count_ports(ports, electrical) + (electrical ? 0 : ports_3d.size());
    std::string name = free_name(electrical ? "E" : "P", start, ports, ports_3d);
    ports.emplace(name, std::move(port));
    return name;
}

std::string Component::next_port3d_name(std::shared_ptr<Port3D> port) {
    // Starts from the same total as a planar port that is not electrical, so both kinds continue
    // one series.
    std::string name = free_name("P", ports_3d.size() + count_ports(ports, false), ports, ports_3d);
    ports_3d.emplace(name, std::move(port));
    return name;
}

std::string Component::next_terminal_name(std::shared_ptr<Terminal> terminal, bool add_structure, const Layer& layer) {
    std::string name = free_name("T", terminals.size(), terminals);
    // The layer list receives the same structure object that the terminal holds, not a copy, which
    // lets remove_terminal find it again by address. This has to come before the terminal pointer
    // is moved into the map.
    if (add_structure && terminal && terminal->structure) structures[layer].push_back(terminal->structure);
    terminals.emplace(name, std::move(terminal));
    return name;
}

// The planar map is searched first, then the 3D one; an unknown old name changes nothing.
// Whichever map holds the port is passed as `from`, so a new name used by the other kind leads to
// an exchange.
void Component::rename_port(const std::string& old_name, const std::string& new_name) {
    if (old_name == new_name) return;
    if (ports.count(old_name)) rename_across(ports, ports_3d, old_name, new_name);
    else if (ports_3d.count(old_name)) rename_across(ports_3d, ports, old_name, new_name);
}

void Component::rename_terminal(const std::string& old_name, const std::string& new_name) {
    if (old_name == new_name || !terminals.count(old_name)) return;
    if (terminals.count(new_name)) {
        rename_within(terminals, old_name, new_name);
        return;
    }
    rename_within(terminals, old_name, new_name);
    for (VirtualNet& net : virtual_nets) {
        // A net may already name the new name although no such terminal existed until now.
        // Renaming "T0" to "T1" in a net that lists both would give "T1" twice, so the renamed
        // member is dropped instead.
        bool has_new = std::any_of(net.begin(), net.end(), [&](const VirtualNetMember& member) {
            return is_boundary_member(member) && member.terminal_name == new_name;
        });
        VirtualNet kept;
        kept.reserve(net.size());
        for (VirtualNetMember& member : net) {
            if (is_boundary_member(member) && member.terminal_name == old_name) {
                // One boundary member per terminal: a second one naming the new name goes.
                if (has_new) continue;
                member.terminal_name = new_name;
                has_new = true;
            }
            kept.push_back(std::move(member));
        }
        net = std::move(kept);
    }
    // Dropping a duplicate can leave a net with a single member, which connects nothing. The sweep
    // covers all nets of the component, not just those changed above.
    std::erase_if(virtual_nets, [](const VirtualNet& net) { return net.size() < 2; });
}

// The active names are updated outside the check on the map, so they follow the rename even when
// no model has the old name.
void Component::rename_model(const std::string& old_name, const std::string& new_name) {
    if (old_name != new_name && models.count(old_name)) rename_within(models, old_name, new_name);
    if (active_optical_model_name == old_name) active_optical_model_name = new_name;
    if (active_electrical_model_name == old_name) active_electrical_model_name = new_name;
}

void Component::remove_terminal(const std::string& name, bool remove_structure) {
    auto entry = terminals.find(name);
    if (entry == terminals.end()) return;
    // The structure is removed while the entry still exists, since its address is read from the
    // terminal. The set matches that one object, not others of equal shape.
    if (remove_structure && entry->second && entry->second->structure)
        remove_structures(StructureAddressSet{entry->second->structure.get()});
    terminals.erase(entry);
}

// Clears the active names along with the entry, so neither keeps pointing at a model that is gone.
void Component::remove_model(const std::string& name) {
    models.erase(name);
    if (active_optical_model_name == name) active_optical_model_name.clear();
    if (active_electrical_model_name == name) active_electrical_model_name.clear();
}

// Uses find rather than indexing, so asking for a name without a model gives null and adds nothing
// to the map.
std::shared_ptr<Model> Component::active_model(bool electrical) const {
    auto entry = models.find(electrical ? active_electrical_model_name : active_optical_model_name);
    return entry == models.end() ? nullptr : entry->second;
}

}  // namespace rindle
