#pragma once
// What one viewport request hides: cells (with everything they place, wherever they are placed),
// placement paths from the top cell (a trie of placement IDs) and layers. Built once per request
// against one scene, so that every test during a traversal is constant time; the scene itself is
// never changed.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "viewport/viewport_scene.h"

namespace rindle {

// The request's filters as parsed from Python, before any scene is looked at.
struct ViewportVisibilityInput {
    std::vector<uint64_t> hidden_cells;                  // duplicates kept
    std::vector<std::vector<uint64_t>> reference_paths;  // placement IDs from the top cell
};

// One node of the reference trie; node 0 stands for the top cell.
struct ViewportReferenceNode {
    std::unordered_map<uint64_t, uint64_t> children;  // placement ID -> node index
    bool hidden = false;

    ViewportReferenceNode() { children.max_load_factor(1.0f); }
};

class ViewportVisibility {
public:
    std::vector<bool> hidden_cells;    // bit c: cell c was listed
    std::vector<bool> hidden_content;  // bit c: c or something it places is hidden
    std::vector<ViewportReferenceNode> nodes;
    bool active = false;  // a hidden cell or a reference path was given (layers do not count)

    // One root node, empty bit sets, not active.
    ViewportVisibility();

    bool hidden(uint64_t cell) const { return cell < hidden_cells.size() && hidden_cells[cell]; }
    bool content_hidden(uint64_t cell) const { return cell < hidden_content.size() && hidden_content[cell]; }
    bool node_hidden(uint64_t node) const { return node < nodes.size() && nodes[node].hidden; }
    // The node below `node` through a placement, or kViewportNone (also when `node` is none).
    uint64_t descend(uint64_t node, uint64_t placement) const;
};

// Filter limits shared by the Python parsers and the native checks.
inline constexpr uint64_t kViewportFilterItemLimit = 1024;
inline constexpr uint64_t kViewportReferenceIdLimit = 65536;

// Validates the input against the scene and fills `visibility`; false with the first error in
// `error`, and `visibility` must then not be used. With hidden cells given, the hidden content is
// found by an iterative walk over the whole hierarchy (deep hierarchies cannot exhaust the stack).
bool build_visibility(const ViewportScene& scene, const ViewportVisibilityInput& input, ViewportVisibility& visibility,
                      ErrorHandler& error);

// One bit per scene layer: set when some pair of the list names that layer. Pairs that match no
// layer are ignored; several layers with the same pair are all hidden.
std::vector<bool> hidden_layer_mask(const ViewportScene& scene, const std::vector<Layer>& hidden_layers);

}  // namespace rindle
