#pragma once
// The settings, members and results of electrical connectivity extraction.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "component/component.h"
#include "core/layer.h"
#include "technology/technology.h"

namespace rindle {

// What one extraction reads besides the hierarchy. Absent and present-but-empty optional sets
// differ: an empty `conductive_layers` disables extraction, an empty `connected_layers`
// disables cross-layer connections. Pairs hold the smaller layer first and never a layer twice.
struct ExtractionOptions {
    std::optional<std::set<Layer>> conductive_layers;
    std::optional<std::set<LayerPair>> connected_layers;
    std::optional<std::set<Layer>> device_layers;
    std::set<Layer> excluded_layers;
    std::set<LayerPair> excluded_layer_connections;
    bool connect_by_abutment = true;
    // Components whose inside is left out, and components extracted although their active
    // electrical model describes their ports; both by identity.
    ComponentSet black_boxes;
    ComponentSet conductive_components;
};

// Root reference index of a terminal of the extracted component itself.
inline constexpr uint64_t kBoundaryReference = ~uint64_t(0);

// One terminal of a net: of the root (index kBoundaryReference) or of a component placed
// directly in it, by the reference's position and repetition index. A port-derived terminal is
// named after the port's path profile and carries the port's name.
struct ExtractionMember {
    uint64_t root_reference_index = kBoundaryReference;
    std::string terminal_name;
    uint64_t repetition_index = 0;
    std::string port_name;
};

// Boundary terminals first, then by reference, repetition, terminal name and port name.
bool extraction_member_less(const ExtractionMember& a, const ExtractionMember& b);
bool extraction_member_equal(const ExtractionMember& a, const ExtractionMember& b);

using ExtractionNet = std::vector<ExtractionMember>;

// Shared and never changed once made; the warnings are issued again on every use.
struct ExtractionResult {
    std::vector<ExtractionNet> nets;
    std::vector<std::string> warnings;
};

}  // namespace rindle
