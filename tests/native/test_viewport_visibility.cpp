/*
 * Builds small placement hierarchies and checks how hidden cells, hidden reference paths and
 * hidden layers become lookup data. Hidden cells yield flags per cell, and reference paths yield a
 * trie whose nodes are reached one placement ID at a time. The scenes come from one helper that
 * fixes the placement order, so the IDs in the paths are positions in that order. The last tests
 * check the Python side: the item limit on hidden layers and bytes objects made from a pointer
 * range.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "embedded_python.h"
#include "python/types/viewport_request_arguments.h"
#include "viewport/visibility_filter.h"

using namespace rindle;

namespace {

// Cells 0..n−1 with bounds; `links` are (parent, child, elements) placements, grouped by parent.
// One pass over the links: the deep hierarchy below has 10^5 cells and links.
ViewportScene hierarchy(uint64_t cells, const std::vector<std::tuple<uint64_t, uint64_t, uint32_t>>& links) {
    // Grouping by parent first gives each cell one contiguous run in the placement table, whatever
    // order the links come in.
    std::vector<std::vector<ViewportPlacement>> placed(cells);
    for (auto [parent, child, elements] : links) {
        // A parent outside the table has no run to go into, so the link is dropped; the child is
        // not checked here.
        if (parent >= cells) continue;
        ViewportPlacement p;
        p.parent_cell = parent;
        p.child_cell = child;
        p.columns = elements;
        p.rows = 1;
        placed[parent].push_back(p);
    }
    ViewportScene scene;
    scene.cells.resize(cells);
    for (uint64_t c = 0; c < cells; ++c) {
        scene.cells[c].bounds_valid = true;
        // The run starts at the table's size before the insertion. With the links 0→1, 0→3, 1→2
        // and 3→2, cell 3 gets first 3 and count 1, and cell 2 gets first 3 and count 0.
        scene.cells[c].placement_range.first = scene.placements.size();
        scene.placements.insert(scene.placements.end(), placed[c].begin(), placed[c].end());
        scene.cells[c].placement_range.count = placed[c].size();
    }
    return scene;
}

// Returns the error message, empty on success, and checks on the way that the return value and the
// error state agree.
std::string visibility_error(const ViewportScene& scene, const ViewportVisibilityInput& input) {
    ViewportVisibility visibility;
    ErrorHandler error;
    bool ok = build_visibility(scene, input, visibility, error);
    EXPECT_EQ(ok, !error.has_error());
    return error.message;
}

}  // namespace

TEST(ViewportVisibility, HiddenContentReachesEveryPlacingCell) {
    // 0 places 1 and 3; 1 places 2; 3 places 2 through an empty repetition only; 4 stands apart.
    ViewportScene scene = hierarchy(5, {{0, 1, 1}, {0, 3, 2}, {1, 2, 1}, {3, 2, 0}});
    ViewportVisibility v;
    ErrorHandler error;
    // Cell 2 is listed twice, and the duplicate must be accepted.
    ASSERT_TRUE(build_visibility(scene, {{2, 2}, {}}, v, error));
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.hidden_cells, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(v.hidden_content, (std::vector<bool>{true, true, true, false, false}));
    // Without hidden cells the walk is not made; layers alone do not activate the filters.
    ViewportVisibility none;
    ASSERT_TRUE(build_visibility(scene, {}, none, error));
    EXPECT_FALSE(none.active);
    // The flags keep one entry per cell even when the filter is inactive.
    EXPECT_EQ(none.hidden_content, std::vector<bool>(5, false));
}

TEST(ViewportVisibility, ReferenceTrieSharesPrefixes) {
    // Placements 0 and 1 both lead from cell 0 to cell 1, and 2 and 3 from cell 1 to cell 2, so
    // {1, 3} and {0, 2} pass through the same cells by different placements.
    ViewportScene scene = hierarchy(3, {{0, 1, 1}, {0, 1, 4}, {1, 2, 1}, {1, 2, 1}});
    ViewportVisibility v;
    ErrorHandler error;
    // The repeated {1, 3} adds no node, and {1} only marks a node that the longer path already
    // made.
    ASSERT_TRUE(build_visibility(scene, {{}, {{1, 3}, {1}, {1, 3}, {0, 2}}}, v, error));
    EXPECT_EQ(v.nodes.size(), 5u);  // root, 1, 1→3, 0, 0→2
    uint64_t n1 = v.descend(0, 1);
    EXPECT_TRUE(v.node_hidden(n1));
    EXPECT_TRUE(v.node_hidden(v.descend(n1, 3)));
    uint64_t n0 = v.descend(0, 0);
    // Placement 0 is only a step on the way to {0, 2}, so its node exists without being hidden.
    EXPECT_FALSE(v.node_hidden(n0));
    EXPECT_TRUE(v.node_hidden(v.descend(n0, 2)));
    EXPECT_EQ(v.descend(n0, 3), kViewportNone);
    // A failed descent can be passed on as the next start, so a walk that has left the trie stays
    // outside it.
    EXPECT_EQ(v.descend(kViewportNone, 3), kViewportNone);
    EXPECT_FALSE(v.node_hidden(kViewportNone));
}

TEST(ViewportVisibility, NativeErrors) {
    ViewportScene scene = hierarchy(3, {{0, 1, 1}, {1, 2, 1}});
    // IDs in a path must join up: placement 0 leads into cell 1, so a second 0, whose parent is
    // cell 0, breaks the chain. The path of 1025 zeros breaks it too, yet must report its length.
    const std::pair<ViewportVisibilityInput, std::string> cases[] = {
        {{std::vector<uint64_t>(1025, 0), {}}, "Viewport visibility contains too many filters."},
        {{{}, std::vector<std::vector<uint64_t>>(1025, {0})}, "Viewport visibility contains too many filters."},
        {{{0, 3}, {}}, "Viewport visibility contains an invalid cell ID."},
        {{{}, {{0}, {}}}, "Viewport visibility contains an empty reference path."},
        {{{}, {std::vector<uint64_t>(1025, 0)}}, "Viewport visibility contains too many reference path IDs."},
        {{{}, {{1}}}, "Viewport visibility contains an invalid reference path."},  // placement of cell 1
        {{{}, {{0, 0}}}, "Viewport visibility contains an invalid reference path."},
        {{{}, {{0, 1, 1}}}, "Viewport visibility contains an invalid reference path."},
    };
    for (const auto& [input, message] : cases) EXPECT_EQ(visibility_error(scene, input), message);
    // 64 paths of 1024 IDs are accepted (65536 in all); one more ID is too many.
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> links;
    // Placement c leads from cell c to cell c + 1, so the IDs 0 to 1023 in order form one valid
    // path.
    for (uint64_t c = 0; c < 1024; ++c) links.push_back({c, c + 1, 1});
    ViewportScene chain = hierarchy(1025, links);
    std::vector<uint64_t> path(1024);
    for (uint64_t k = 0; k < 1024; ++k) path[k] = k;
    std::vector<std::vector<uint64_t>> paths(64, path);
    EXPECT_EQ(visibility_error(chain, {{}, paths}), "");
    paths.push_back({0});
    EXPECT_EQ(visibility_error(chain, {{}, paths}), "Viewport visibility contains too many reference path IDs.");
    // A placement naming a cell beyond the table.
    ViewportScene broken = hierarchy(2, {{0, 1, 1}});
    // The same bad child gives a different message for each filter: one from following the path,
    // the other from walking the hierarchy.
    broken.placements[0].child_cell = 9;
    EXPECT_EQ(visibility_error(broken, {{}, {{0}}}), "Viewport visibility contains an invalid reference path.");
    EXPECT_EQ(visibility_error(broken, {{1}, {}}), "Viewport visibility cannot inspect the scene hierarchy.");
    // A placement run beyond the placement table.
    ViewportScene short_table = hierarchy(2, {{0, 1, 1}});
    // The table holds one placement, so a run starting at index 1 with count 1 ends one past it.
    short_table.cells[1].placement_range = {1, 1};
    EXPECT_EQ(visibility_error(short_table, {{1}, {}}), "Viewport visibility cannot inspect the scene hierarchy.");
}

TEST(ViewportVisibility, CyclesOnlyMatterWithHiddenCells) {
    ViewportScene scene = hierarchy(3, {{0, 1, 1}, {1, 2, 1}, {2, 1, 1}});
    // Hidden cell 0 lies outside the cycle 1→2→1, and the walk still has to report it.
    EXPECT_EQ(visibility_error(scene, {{0}, {}}), "Viewport visibility cannot traverse a cyclic hierarchy.");
    // A path is finite, so it may enter cells 1 and 2 twice.
    EXPECT_EQ(visibility_error(scene, {{}, {{0, 1, 2, 1}}}), "");
    // The cycle through an empty repetition is passed over.
    scene.placements[2].columns = 0;
    EXPECT_EQ(visibility_error(scene, {{0}, {}}), "");
}

TEST(ViewportVisibility, DeepHierarchyIsWalkedWithoutRecursion) {
    const uint64_t depth = 100000;
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> links;
    for (uint64_t c = 0; c + 1 < depth; ++c) links.push_back({c, c + 1, 1});
    ViewportScene scene = hierarchy(depth, links);
    ViewportVisibility v;
    ErrorHandler error;
    std::vector<uint64_t> path(1024, 0);
    for (uint64_t k = 0; k < path.size(); ++k) path[k] = k;
    ASSERT_TRUE(build_visibility(scene, {{depth - 1}, {path}}, v, error)) << error.message;
    // The flag has to climb from the last cell through 99999 placements to reach cell 0.
    EXPECT_TRUE(v.hidden_content[0]);
    EXPECT_EQ(v.nodes.size(), 1025u);
}

TEST(ViewportVisibility, HiddenLayerMask) {
    ViewportScene scene;
    for (auto [layer, datatype] : {std::pair{1u, 0u}, {2u, 0u}, {1u, 0u}, {1u, 1u}})
        scene.layers.push_back(ViewportLayer{layer, datatype});
    // Layer and datatype must both match: (1, 0) marks entries 0 and 2 but not (1, 1). The
    // repeated pair and the unmatched (7, 7) change nothing.
    EXPECT_EQ(hidden_layer_mask(scene, {{1, 0}, {1, 0}, {7, 7}}), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(hidden_layer_mask(scene, {}), std::vector<bool>(4, false));
}

TEST(ViewportFilterArguments, HiddenLayerLimitOfTheRaster) {
    PyObject* names = embedded_namespace();
    PyObject* layers = PyRun_String("[(i, 0) for i in range(1025)]", Py_eval_input, names, names);
    ASSERT_NE(layers, nullptr);
    std::vector<Layer> out;
    EXPECT_FALSE(py::parse_hidden_layers(layers, out, 1024));
    EXPECT_EQ(take_error(), "ValueError: Hidden layers must not contain more than 1024 items.");
    EXPECT_TRUE(py::parse_hidden_layers(layers, out, py::kNoItemLimit));
    // Exactly 1025 entries, so nothing from the refused call is left in front of them.
    EXPECT_EQ(out.size(), 1025u);
    Py_DECREF(layers);
    PyObject* exact = PyRun_String("[(i, 0) for i in range(1024)]", Py_eval_input, names, names);
    // The limit is inclusive: 1024 items pass where 1025 were refused.
    EXPECT_TRUE(py::parse_hidden_layers(exact, out, 1024));
    Py_DECREF(exact);
}

TEST(ViewportFilterArguments, BytesFromRange) {
    embedded_namespace();
    const uint8_t data[] = {1, 2, 3};
    PyObject* bytes = py::bytes_from_range(data, data + 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(PyBytes_Size(bytes), 3);
    Py_DECREF(bytes);
    // An end before the start gives null with a MemoryError set, not an empty object.
    EXPECT_EQ(py::bytes_from_range(data + 2, data), nullptr);
    EXPECT_EQ(take_error(), "MemoryError: ");
}
