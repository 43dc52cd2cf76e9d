/*
 * Turns a request's filters into per-cell bits and a trie of placement IDs, checking them against
 * the scene on the way. build_visibility first marks the listed cells, then threads each reference
 * path through the trie, and last carries the cells' hidden bits up to whatever places them, so
 * that pass relies on the first. The trie can then be followed from node 0 with descend, one
 * placement at a time. Layers go through hidden_layer_mask, which shares no state with the rest.
 */
#include "viewport/visibility_filter.h"

#include <unordered_set>
#include <utility>

namespace rindle {

ViewportVisibility::ViewportVisibility() : nodes(1) {}

uint64_t ViewportVisibility::descend(uint64_t node, uint64_t placement) const {
    // A miss can be passed straight back in: kViewportNone fails this range test, so everything
    // below an unlisted placement stays unlisted.
    if (node >= nodes.size()) return kViewportNone;
    const auto& children = nodes[node].children;
    auto found = children.find(placement);
    return found == children.end() ? kViewportNone : found->second;
}

namespace {

// The placement as a valid link of the hierarchy: readable, with a child below the cell count.
bool read_link(const ViewportScene& scene, uint64_t index, ViewportPlacement& out) {
    if (index >= scene.placement_count()) return false;
    out = scene.placement(index);
    return sidecar_validation_ok(scene.validation.get()) && out.child_cell < scene.cells.size();
}

bool in_placement_run(const ViewportCell& cell, uint64_t id) {
    // Comparing the distance from the start avoids a sum that could overflow, and the first test
    // keeps the unsigned difference from wrapping. With first 10 and count 3, IDs 10 to 12 pass,
    // while 13 gives 3 and fails.
    return id >= cell.placement_range.first && id - cell.placement_range.first < cell.placement_range.count;
}

// Walks trie and hierarchy in step, so an ID that exists in the scene is still refused unless the
// cell reached so far places it.
bool add_reference_path(const ViewportScene& scene, const std::vector<uint64_t>& path, ViewportVisibility& v,
                        ErrorHandler& error) {
    uint64_t cell = scene.top_cell;
    uint64_t node = 0;
    for (uint64_t id : path) {
        ViewportPlacement placement;
        if (cell >= scene.cells.size() || !in_placement_run(scene.cells[cell], id) ||
            !read_link(scene, id, placement)) {
            error.set_error("Viewport visibility contains an invalid reference path.");
            return false;
        }
        auto found = v.nodes[node].children.find(id);
        if (found != v.nodes[node].children.end()) {
            node = found->second;
        } else {
            // The root takes one entry, so exactly kViewportReferenceIdLimit placement nodes fit
            // beside it.
            if (v.nodes.size() > kViewportReferenceIdLimit) {
                error.set_error("Viewport visibility contains too many reference path IDs.");
                return false;
            }
            uint64_t next = v.nodes.size();
            // Links are indices because emplace_back may move every node, which would leave a held
            // reference dangling.
            v.nodes[node].children.emplace(id, next);
            v.nodes.emplace_back();
            node = next;
        }
        cell = placement.child_cell;
    }
    // Marks just the end of the path: {4, 9} and {4, 2} share the node for 4, which stays visible
    // unless {4} is listed too.
    v.nodes[node].hidden = true;
    return true;
}

// Depth-first over every cell with one state byte per cell (0 unvisited, 1 on the stack,
// 2 finished): a cell's hidden content is its own hidden bit or that of anything it places.
bool mark_hidden_content(const ViewportScene& scene, ViewportVisibility& v, ErrorHandler& error) {
    const uint64_t count = scene.cells.size();
    std::vector<uint8_t> state(count, 0);
    std::vector<std::pair<uint64_t, uint64_t>> stack;  // (cell, next placement ID)
    for (uint64_t c = 0; c < count; ++c) {
        if (state[c] != 0) continue;
        state[c] = 1;
        v.hidden_content[c] = v.hidden_cells[c];
        stack.push_back({c, scene.cells[c].placement_range.first});
        while (!stack.empty()) {
            // These references point into the stack's last entry and die with a push or pop, hence
            // the copy in `done` and the push as the last step below.
            auto& [top, next] = stack.back();
            const ViewportRange& run = scene.cells[top].placement_range;
            if (next - run.first >= run.count) {
                uint64_t done = top;
                state[done] = 2;
                stack.pop_back();
                // If A places B and B places a hidden C, finishing C marks B, and finishing B
                // marks A.
                if (!stack.empty() && v.hidden_content[done]) v.hidden_content[stack.back().first] = true;
                continue;
            }
            uint64_t id = next++;
            ViewportPlacement placement;
            if (!read_link(scene, id, placement)) {
                error.set_error("Viewport visibility cannot inspect the scene hierarchy.");
                return false;
            }
            // An array without elements shows nothing, so it neither passes on hidden content nor
            // counts as a cycle.
            if (placement.element_count() == 0) continue;
            uint64_t child = placement.child_cell;
            if (state[child] == 2) {
                if (v.hidden_content[child]) v.hidden_content[top] = true;
            } else if (state[child] == 1) {
                error.set_error("Viewport visibility cannot traverse a cyclic hierarchy.");
                return false;
            } else {
                state[child] = 1;
                v.hidden_content[child] = v.hidden_cells[child];
                stack.push_back({child, scene.cells[child].placement_range.first});
            }
        }
    }
    return true;
}

}  // namespace

// Expects a newly constructed `v`: the bit sets are reassigned here, but trie nodes are added to
// those already present.
bool build_visibility(const ViewportScene& scene, const ViewportVisibilityInput& input, ViewportVisibility& v,
                      ErrorHandler& error) {
    if (input.hidden_cells.size() > kViewportFilterItemLimit ||
        input.reference_paths.size() > kViewportFilterItemLimit) {
        error.set_error("Viewport visibility contains too many filters.");
        return false;
    }
    const uint64_t count = scene.cells.size();
    v.active = !input.hidden_cells.empty() || !input.reference_paths.empty();
    v.hidden_cells.assign(count, false);
    for (uint64_t cell : input.hidden_cells) {
        if (cell >= count) {
            error.set_error("Viewport visibility contains an invalid cell ID.");
            return false;
        }
        v.hidden_cells[cell] = true;
    }
    uint64_t total = 0;
    for (const std::vector<uint64_t>& path : input.reference_paths) {
        if (path.empty()) {
            error.set_error("Viewport visibility contains an empty reference path.");
            return false;
        }
        total += path.size();
        // Shared prefixes count in full for each path: 64 paths of 1024 IDs reach the limit of
        // 65536, and one more ID fails.
        if (path.size() > kViewportFilterItemLimit || total > kViewportReferenceIdLimit) {
            error.set_error("Viewport visibility contains too many reference path IDs.");
            return false;
        }
        if (!add_reference_path(scene, path, v, error)) return false;
    }
    v.hidden_content.assign(count, false);
    // Without hidden cells no bit could be set, so the walk is skipped and a cyclic hierarchy goes
    // unreported.
    if (!input.hidden_cells.empty() && !mark_hidden_content(scene, v, error)) return false;
    return true;
}

std::vector<bool> hidden_layer_mask(const ViewportScene& scene, const std::vector<Layer>& hidden_layers) {
    std::vector<bool> mask(scene.layers.size(), false);
    if (hidden_layers.empty()) return mask;
    std::unordered_set<Layer> hidden(hidden_layers.begin(), hidden_layers.end());
    for (size_t i = 0; i < scene.layers.size(); ++i)
        mask[i] = hidden.count(Layer{scene.layers[i].layer, scene.layers[i].datatype}) != 0;
    return mask;
}

}  // namespace rindle
