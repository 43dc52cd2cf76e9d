/*
 * Finds the electrically connected terminals of a component and reports what the search leaves
 * out. extract_connectivity_cached is the core: it builds a key from the component and the
 * options, looks it up, and otherwise runs the extraction and stores nets and warnings together.
 * extract_connectivity wraps it for callers that want references instead of indices, and adds
 * warnings about declarations, non-conductive terminals and dangling terminals. Those extra checks
 * run anew on each call and are not part of the cached result.
 */
#include "netlist/connectivity_extraction.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "component/reference.h"
#include "netlist/cache_key.h"
#include "netlist/connectivity_run.h"
#include "netlist/extraction_layers.h"
#include "netlist/netlist_caches.h"
#include "ports/terminal.h"

namespace rindle {

namespace {

constexpr const char* kNoConductiveLayers =
    "Electrical connectivity extraction found no conductive layers. Declare them in 'LayerSpec.conductive' or pass "
    "'conductive_layers' explicitly.";

// Copies the eight bytes as they lie in memory, so the key depends on the machine's byte order and
// suits a cache held in memory.
void append_number(std::string& key, uint64_t value) { key.append(reinterpret_cast<const char*>(&value), 8); }

void append_layers(std::string& key, const std::set<Layer>& layers) {
    append_number(key, layers.size());
    for (const Layer& layer : layers) {
        append_number(key, layer.layer);
        append_number(key, layer.datatype);
    }
}

// The count in front marks where the pairs end, so the next option cannot be read as a further
// pair.
void append_pairs(std::string& key, const std::set<LayerPair>& pairs) {
    append_number(key, pairs.size());
    for (const auto& [first, second] : pairs) {
        append_number(key, first.layer);
        append_number(key, first.datatype);
        append_number(key, second.layer);
        append_number(key, second.datatype);
    }
}

void append_components(std::string& key, const ComponentSet& components) {
    std::vector<uint64_t> identities;
    identities.reserve(components.size());
    for (const auto& component : components) identities.push_back(reinterpret_cast<uintptr_t>(component.get()));
    // Sorting the addresses makes the key independent of the set's iteration order, so equal sets
    // give equal bytes.
    std::sort(identities.begin(), identities.end());
    append_number(key, identities.size());
    for (const uint64_t identity : identities) append_number(key, identity);
}

// Separates an absent option from an empty one: absent writes a single 0 byte, while an empty set
// writes 1 and a count of zero. The two must differ because an absent option falls back to the
// technology.
template <class Set>
void append_optional(std::string& key, const std::optional<Set>& value, void (*append)(std::string&, const Set&)) {
    key.push_back(value ? 1 : 0);
    if (value) append(key, *value);
}

// The options are written in a fixed order. An option that affects the nets has to be added here
// too, otherwise two different extractions would share one cache entry.
void append_options(std::string& key, const ExtractionOptions& options) {
    append_optional(key, options.conductive_layers, append_layers);
    append_optional(key, options.connected_layers, append_pairs);
    append_optional(key, options.device_layers, append_layers);
    append_layers(key, options.excluded_layers);
    append_pairs(key, options.excluded_layer_connections);
    key.push_back(options.connect_by_abutment ? 1 : 0);
    append_components(key, options.black_boxes);
    append_components(key, options.conductive_components);
}

// The nets with the computation's warnings; null after an error (copied into the caller's
// record). Exceptions (memory, coordinates beyond range) reach the binding, which reports them.
std::shared_ptr<const ExtractionResult> compute_extraction(const Component& component, const ExtractionOptions& options,
                                                           ErrorHandler& error) {
    // The run gets its own record, so that its warnings can be stored with the nets and an older
    // error of the caller is not taken for a failure of this run.
    ErrorHandler own;
    auto result = std::make_shared<ExtractionResult>();
    result->nets = run_connectivity_extraction(component, options, own);
    if (own.has_error()) {
        error.set_error(own.message);
        return nullptr;
    }
    // Moved into the result and not reported here; extract_connectivity_cached reports them, on a
    // cache hit as well.
    result->warnings = std::move(own.warnings);
    return result;
}

// Appends a phrase such as 'T1' of port 'P0' from component 'TOP'. The port part appears only when
// the member has a port name. An index that is neither the boundary marker nor a valid reference
// adds no origin, and a null reference gives an empty name.
void describe_member(std::string& out, const Component& root, const ExtractionMember& member) {
    out += "'" + member.terminal_name + "'";
    if (!member.port_name.empty()) out += " of port '" + member.port_name + "'";
    if (member.root_reference_index == kBoundaryReference) {
        out += " from component '" + root.name + "'";
    } else if (member.root_reference_index < root.references.size()) {
        const auto& reference = root.references[member.root_reference_index];
        out += " from reference to '" + (reference ? reference->component_name() : std::string()) + "'";
    }
}

// Keeps the layer beside the member, because an extraction member is built here without one and
// the warning has to name it.
struct NonconductiveTerminal {
    ExtractionMember member;
    Layer layer;
};

// Looks at the component's own terminals, not those of its ports. Null terminals and terminals
// without a structure are skipped, as they have no shape on any layer. The repetition index 0 and
// the empty port name are fillers, so the warning mentions neither.
void collect_nonconductive_terminals(uint64_t index, const Component& component, const std::set<Layer>& conductive,
                                     std::vector<NonconductiveTerminal>& out) {
    for (const auto& [name, terminal] : component.terminals) {
        if (!terminal || !terminal->structure || conductive.count(terminal->routing_layer)) continue;
        out.push_back({ExtractionMember{index, name, 0, ""}, terminal->routing_layer});
    }
}

// Compares the connected pairs with the layers that the technology flags as conductive. It is
// called when no explicit conductive layers were passed, since an explicit list replaces the
// declarations.
void check_declarations(const Component& component, const ExtractionOptions& options, ErrorHandler& error) {
    const Technology* technology = component.technology.get();
    if (!technology) {
        error.warn(kNoConductiveLayers);
        return;
    }
    const std::set<Layer> declared = technology_flagged_layers(*technology, LayerFlag::Conductive);
    std::set<Layer> undeclared;
    // Pairs given in the options replace those of the technology; the two are not merged.
    for (const auto& [first, second] :
         options.connected_layers ? *options.connected_layers : technology->connected_layers) {
        if (!declared.count(first)) undeclared.insert(first);
        if (!declared.count(second)) undeclared.insert(second);
    }
    // The warning about missing conductive layers is given only when no pair names an undeclared
    // layer, because such a pair already supplies conductive layers.
    if (undeclared.empty()) {
        if (declared.empty()) error.warn(kNoConductiveLayers);
        return;
    }
    std::string text = "Connected layer pairs use undeclared conductive layer";
    if (undeclared.size() > 1) text += "s";
    bool first = true;
    for (const Layer& layer : undeclared) {
        text += first ? " " : ", ";
        text += layer_text(layer);
        first = false;
    }
    error.warn(text + ", which extraction treats as conductive. Declare them in 'LayerSpec.conductive'.");
}

// Covers the component itself and its direct references, without going deeper. A repeated
// reference is visited once, so an array gives one entry per terminal and not one per copy.
void warn_nonconductive_terminals(const Component& component, const std::set<Layer>& conductive, ErrorHandler& error) {
    std::vector<NonconductiveTerminal> entries;
    collect_nonconductive_terminals(kBoundaryReference, component, conductive, entries);
    // The loop index serves as the root reference index, which describe_member uses to find the
    // name. Null entries are passed over but still counted.
    for (size_t i = 0; i < component.references.size(); ++i) {
        const auto& reference = component.references[i];
        if (reference && reference->component)
            collect_nonconductive_terminals(i, *reference->component, conductive, entries);
    }
    if (entries.empty()) return;
    // One entry gets a sentence of its own; several are gathered into a single warning, so a large
    // component does not produce one message per terminal.
    if (entries.size() == 1) {
        std::string text = "Terminal ";
        describe_member(text, component, entries[0].member);
        error.warn(text + " is on layer " + layer_text(entries[0].layer) +
                   ", which is not conductive in this extraction, so it is not reported.");
        return;
    }
    std::string text = "These terminals are not reported because their layers are not conductive in this extraction: ";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) text += ", ";
        describe_member(text, component, entries[i].member);
        text += " on layer " + layer_text(entries[i].layer);
    }
    error.warn(text + ".");
}

// A net with a single member connects nothing. Members that belong to a port are exempt, so a lone
// port terminal gives no warning.
void warn_dangling_members(const Component& component, const ExtractionResult& result, ErrorHandler& error) {
    // The pointers refer into the result's nets, which stay in place while this function runs.
    std::vector<const ExtractionMember*> dangling;
    for (const ExtractionNet& net : result.nets)
        if (net.size() == 1 && net[0].port_name.empty()) dangling.push_back(&net[0]);
    if (dangling.empty()) return;
    if (dangling.size() == 1) {
        std::string text = "Terminal ";
        describe_member(text, component, *dangling[0]);
        error.warn(text + " is dangling: it forms a net with no other terminal.");
        return;
    }
    std::string text = "These terminals are dangling, each forming a net with no other terminal: ";
    for (size_t i = 0; i < dangling.size(); ++i) {
        if (i) text += ", ";
        describe_member(text, component, *dangling[i]);
    }
    error.warn(text + ".");
}

}  // namespace

std::shared_ptr<const ExtractionResult> extract_connectivity_cached(const Component& component,
                                                                    const ExtractionOptions& options,
                                                                    ErrorHandler& error, bool report_warnings,
                                                                    bool* key_failed) {
    // Taken before the key and the extraction, and passed to insert, so it reflects the cache as
    // it was before the work.
    const uint64_t generation = extraction_cache.generation();
    std::string key;
    // Structures are included here, unlike in the port summary's key, because the nets follow from
    // the shapes.
    const bool keyed = component_cache_key(component, key, true);
    // Without a component key the options are not appended either; the extraction still runs, and
    // the caller is told through key_failed.
    if (keyed) append_options(key, options);
    else if (key_failed) *key_failed = true;

    std::shared_ptr<const ExtractionResult> result = keyed ? extraction_cache.lookup(key) : nullptr;
    if (!result) {
        result = compute_extraction(component, options, error);
        // Nothing is stored after an error, so a later call with the same key runs the extraction
        // again.
        if (!result) return nullptr;
        // The pointer returned by insert is the one used from here on.
        if (keyed) result = extraction_cache.insert(key, std::move(result), generation);
    }
    // Reached for cached and new results alike, so whether warnings appear depends on the caller's
    // flag and not on the state of the cache.
    if (report_warnings)
        for (const std::string& warning : result->warnings) error.warn(warning);
    return result;
}

std::vector<VirtualNet> extract_connectivity(const std::shared_ptr<Component>& component,
                                             const ExtractionOptions& options, ErrorHandler& error, bool* key_failed) {
    // Reset first, because extract_connectivity_cached writes to it only when a key cannot be
    // made.
    if (key_failed) *key_failed = false;
    std::vector<VirtualNet> nets;
    if (!options.conductive_layers) check_declarations(*component, options, error);
    const std::set<Layer> conductive = effective_conductive_layers(*component, options);
    // With an empty set, each terminal that has a structure would be listed as non-conductive, so
    // the check is left out.
    if (!conductive.empty()) warn_nonconductive_terminals(*component, conductive, error);

    const auto result = extract_connectivity_cached(*component, options, error, true, key_failed);
    if (!result) return nets;
    // Works on the indices of the result, so it can run before they are turned into references.
    warn_dangling_members(*component, *result, error);

    nets.reserve(result->nets.size());
    for (const ExtractionNet& net : result->nets) {
        VirtualNet converted;
        converted.reserve(net.size());
        for (const ExtractionMember& member : net) {
            std::shared_ptr<Reference> reference;
            // For the component's own terminals the reference stays null, which is how the
            // returned member marks the boundary.
            if (member.root_reference_index != kBoundaryReference) {
                // The index is checked before use. A single invalid one drops the nets converted
                // so far, so the caller gets an empty list with the error rather than a partial
                // one.
                if (member.root_reference_index >= component->references.size()) {
                    error.set_error(kInvalidRootOrdinal);
                    return {};
                }
                reference = component->references[member.root_reference_index];
            }
            // The strings are copied, because the result is const and may be shared with the
            // cache; the local reference can be moved.
            converted.push_back(VirtualNetMember{std::move(reference), member.terminal_name, member.repetition_index,
                                                 member.port_name});
        }
        nets.push_back(std::move(converted));
    }
    return nets;
}

}  // namespace rindle
