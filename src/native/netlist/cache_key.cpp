/*
 * Serializes what a cached analysis depends on into one byte string. The root's address, the grid
 * and tolerance and the technology's layer data come first, followed by a depth-first walk in
 * which append_fingerprint and append_contents call each other down the hierarchy. One
 * FingerprintState is shared by the whole walk, so a component met again is written as a short
 * back reference. Lists and texts carry their length in front, which keeps neighbouring fields
 * from running together. A false result from any level abandons the key, which may then hold a
 * partial string.
 */
#include "netlist/cache_key.h"

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/base_type.h"
#include "core/config.h"
#include "core/error_handler.h"
#include "core/tsr_stream.h"
#include "geometry/structure.h"
#include "netlist/extraction_layers.h"
#include "netlist/model_port_map.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/technology.h"

namespace rindle {

namespace {

// ordinals holds the components already written in full, in_progress those on the path from the
// root to the current one, and memo is handed to the content_key calls so that they share one
// table.
struct FingerprintState {
    std::unordered_map<const Component*, uint64_t> ordinals;
    std::unordered_set<const Component*> in_progress;
    ContentKeyTable memo;
};

void append_number(std::string& key, uint64_t value) { append_bytes<uint64_t>(key, value); }
void append_signed(std::string& key, int64_t value) { append_bytes<int64_t>(key, value); }
void append_double(std::string& key, double value) { append_bytes<double>(key, value); }
void append_flag(std::string& key, bool value) { key.push_back(value ? 1 : 0); }
// The length in front keeps "ab" followed by "c" distinct from "a" followed by "bc".
void append_text(std::string& key, const std::string& text) {
    append_number(key, text.size());
    key.append(text);
}
// The address is written, not the contents, so two equal but separate objects give different keys.
void append_identity(std::string& key, const void* object) {
    append_number(key, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)));
}
void append_layer(std::string& key, const Layer& layer) {
    append_number(key, layer.layer);
    append_number(key, layer.datatype);
}

// The content key of a present member, or the length and bytes of its object-stream form when
// its class has none; false when that form cannot be made either.
template <class T>
bool append_member(std::string& key, const std::shared_ptr<T>& member, FingerprintState& state) {
    append_flag(key, member != nullptr);
    if (!member) return true;
    const size_t mark = key.size();
    if (member->content_key(key, state.memo)) return true;
    // A content_key that declines may already have appended bytes; they are cut off before the
    // fallback form is written.
    key.resize(mark);
    // The error stays in this local record, so the caller learns of the failure through the return
    // value alone.
    ErrorHandler scratch;
    const std::string bytes = to_tsr_bytes(member, false, false, scratch);
    if (scratch.has_error()) return false;
    append_text(key, bytes);
    return true;
}

// Names are part of the key, so renaming a member changes it even when its content stays the same.
// The order is the map's own iteration order.
template <class Map>
bool append_named_members(std::string& key, const Map& members, FingerprintState& state) {
    append_number(key, members.size());
    for (const auto& [name, member] : members) {
        append_text(key, name);
        if (!append_member(key, member, state)) return false;
    }
    return true;
}

bool append_fingerprint(const Component& component, std::string& key, FingerprintState& state, bool include_geometry);

bool append_contents(const Component& component, std::string& key, FingerprintState& state, bool include_geometry) {
    // A 0 byte announces full contents, while append_fingerprint writes a 1 before a back
    // reference.
    key.push_back(0);
    append_identity(key, &component);
    append_text(key, component.name);
    // Of the component's models, this one flag is what enters the key here.
    append_flag(key, active_electrical_model_has_port_map(component));
    // The flag is passed down unchanged, so structures are either written at all levels or at
    // none.
    if (include_geometry) {
        append_number(key, component.structures.size());
        for (const auto& [layer, structures] : component.structures) {
            append_layer(key, layer);
            append_number(key, structures.size());
            for (const auto& structure : structures)
                if (!append_member(key, structure, state)) return false;
        }
    }
    if (!append_named_members(key, component.terminals, state)) return false;
    if (!append_named_members(key, component.ports, state)) return false;
    if (!append_named_members(key, component.ports_3d, state)) return false;
    append_number(key, component.references.size());
    for (const auto& reference : component.references) {
        // A null reference still leaves its zero flag, so the key records its position among the
        // others.
        append_flag(key, reference != nullptr);
        if (!reference) continue;
        append_identity(key, reference.get());
        append_signed(key, reference->origin[0]);
        append_signed(key, reference->origin[1]);
        append_double(key, reference->rotation);
        append_double(key, reference->scaling);
        append_flag(key, reference->x_reflection);
        append_number(key, reference->repetition.columns);
        append_number(key, reference->repetition.rows);
        append_signed(key, reference->repetition.spacing[0]);
        append_signed(key, reference->repetition.spacing[1]);
        append_flag(key, reference->component != nullptr);
        if (reference->component && !append_fingerprint(*reference->component, key, state, include_geometry))
            return false;
    }
    return true;
}

// Writes a component in full at its first visit and as nine bytes afterwards, so a cell shared by
// many references is expanded once.
bool append_fingerprint(const Component& component, std::string& key, FingerprintState& state, bool include_geometry) {
    if (const auto found = state.ordinals.find(&component); found != state.ordinals.end()) {
        key.push_back(1);
        append_number(key, found->second);
        return true;
    }
    // A failed insertion means that the component is its own ancestor. Descending again would not
    // end, so the walk gives up without a key.
    if (!state.in_progress.insert(&component).second) return false;
    // A hierarchy nested beyond any layout's needs gets no key rather than a stack overflow.
    const HierarchyDepthGuard depth;
    const bool written = depth.entered() && append_contents(component, key, state, include_geometry);
    // Erased on failure as well, so the set holds the current path and nothing else; a second
    // placement of the same cell is then not taken for a cycle.
    state.in_progress.erase(&component);
    if (!written) return false;
    // Numbers are given on completion, children before parents. In a root with two references to
    // one leaf, the leaf gets 0 at the first, and the second is written as 1 followed by 0.
    const uint64_t ordinal = state.ordinals.size();
    state.ordinals.emplace(&component, ordinal);
    return true;
}

// The set is ordered, so the bytes do not depend on the order in which layers were inserted.
void append_layer_set(std::string& key, const std::set<Layer>& layers) {
    append_number(key, layers.size());
    for (const Layer& layer : layers) append_layer(key, layer);
}

}  // namespace

bool component_cache_key(const Component& component, std::string& key, bool include_geometry) {
    append_identity(key, &component);
    append_signed(key, config.grid);
    append_signed(key, config.tolerance);
    if (const Technology* technology = component.technology.get()) {
        append_layer_set(key, technology_flagged_layers(*technology, LayerFlag::Conductive));
        append_layer_set(key, technology_flagged_layers(*technology, LayerFlag::DeviceMarker));
        append_number(key, technology->connected_layers.size());
        for (const auto& [first, second] : technology->connected_layers) {
            append_layer(key, first);
            append_layer(key, second);
        }
    } else {
        // Three zero counts stand for the two layer sets and the pair list, giving the same layout
        // as a technology in which all three are empty.
        append_number(key, 0);
        append_number(key, 0);
        append_number(key, 0);
    }
    FingerprintState state;
    return append_fingerprint(component, key, state, include_geometry);
}

}  // namespace rindle
