// _ViewportScene.tree and _ViewportScene.cell_bboxes: the placement hierarchy for a hierarchy
// browser, cut to a node budget, a depth and a window of placements, and the world bounds of the
// occurrences of one cell. Both keep the interpreter lock.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/types/viewport_request_arguments.h"
#include "python/types/viewport_scene_type.h"
#include "viewport/scene_occurrences.h"
#include "core/units.h"

namespace rindle::py {

namespace {

constexpr char kTreeFailure[] = "Unable to build viewport tree.";
constexpr char kBboxesFailure[] = "Unable to build cell bounding boxes.";
constexpr size_t kNodeLimit = 20000;
constexpr size_t kBoxLimit = 200000;
constexpr size_t kEntriesPerNode = 6000;
constexpr size_t kTreeDepthLimit = 13;  // max_depth must stay below
constexpr size_t kUnlimitedDepth = 11;  // without max_depth, nodes at this depth list no references

// (min x, min y, max x, max y) of the cell's bounds under each of the first `limit` transforms.
PyObject* occurrence_bounds_list(const ViewportCell& cell, const std::vector<ViewportTransform>& occurrences,
                                 size_t limit) {
    Ref list = Ref::steal(PyList_New(0));
    // A cell without valid bounds gives an empty list rather than an error. If the list itself
    // could not be created, release() hands back null and the exception of PyList_New stands.
    if (!list || !cell.bounds_valid) return list.release();
    const Box2d bounds(Vector2d{cell.bounds.min_x / kUnitsPerMicron, cell.bounds.min_y / kUnitsPerMicron},
                       Vector2d{cell.bounds.max_x / kUnitsPerMicron, cell.bounds.max_y / kUnitsPerMicron});
    size_t n = std::min(limit, occurrences.size());
    for (size_t i = 0; i < n; ++i) {
        // Each occurrence gets the box around the transformed cell bounds, in microns since the
        // bounds were scaled above. For a rotated cell it can therefore be larger than the
        // geometry's own extent.
        Box2d box = transform_bounds(bounds, occurrences[i]);
        Ref item = Ref::steal(Py_BuildValue("(dddd)", box.min[0], box.min[1], box.max[0], box.max[1]));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

bool set_value(PyObject* dict, const char* key, PyObject* value) { return dict_set_item_steal(dict, key, value); }
bool set_size(PyObject* dict, const char* key, uint64_t value) {
    return dict_set_item_steal(dict, key, PyLong_FromUnsignedLongLong(value));
}
bool set_flag(PyObject* dict, const char* key, bool value) {
    return dict_set_item_steal(dict, key, PyBool_FromLong(value));
}

// Builds the nested dictionaries of one tree call, depth first. The set of cells seen and both
// counters run on through the whole recursion, so a cell met early affects what later branches
// show. A builder therefore serves one root and is not reused.
class TreeBuilder {
public:
    TreeBuilder(const ViewportScene& scene, bool by_reference, bool limited, size_t depth_limit)
        : scene_(scene), by_reference_(by_reference), limited_(limited), depth_limit_(depth_limit) {}

    // The node dictionary of one cell; recursion is bounded by the depth cap of 12.
    PyObject* node(uint64_t cell, const std::vector<ViewportTransform>& occurrences, size_t depth, size_t budget,
                   size_t offset, bool inherited);

private:
    PyObject* placeholder(size_t more, size_t offset) const;

    const ViewportScene& scene_;
    bool by_reference_;
    bool limited_;
    size_t depth_limit_;
    std::unordered_set<uint64_t> seen_;
    // Starts at 1 for the root, which no parent counts; each child is counted by its parent just
    // before the recursion.
    size_t node_counter_ = 1;
    size_t box_counter_ = 0;
};

// Makes the entry that stands for references left out of a node, shaped like a real child so that
// a reader can walk it the same way. `offset` is where the next window starts: with 25 placements,
// an offset of 10 and 5 listed, `more` is 10 and `offset` is 15.
PyObject* TreeBuilder::placeholder(size_t more, size_t offset) const {
    Ref node = Ref::steal(PyDict_New());
    if (!node) return nullptr;
    PyObject* d = node.get();
    bool ok = set_value(d, "name", PyUnicode_FromFormat("... +%zu more references (not shown)", more)) &&
              set_flag(d, "shared", false) && set_size(d, "geometry_count", 0) &&
              set_size(d, "effective_geometry_count", 0) && set_flag(d, "placeholder", true) &&
              set_size(d, "offset", offset) && set_flag(d, "truncated", true) &&
              set_value(d, "references", PyList_New(0)) && (!by_reference_ || set_value(d, "bboxes", PyList_New(0)));
    if (!ok) return nullptr;
    Ref entry = Ref::steal(PyDict_New());
    // release() passes the node on to the entry dictionary, so `node` and `d` must not be used
    // after this.
    if (!entry || !set_value(entry.get(), "child", node.release())) return nullptr;
    return entry.release();
}

PyObject* TreeBuilder::node(uint64_t cell, const std::vector<ViewportTransform>& occurrences, size_t depth,
                            size_t budget, size_t offset, bool inherited) {
    if (!viewport_scene_checked(scene_)) return nullptr;
    if (cell >= scene_.cells.size()) throw std::runtime_error(kTreeFailure);
    const ViewportCell& c = scene_.cells[cell];
    // Unless the tree is built by reference, a cell is expanded at its first visit only. Later
    // visits report shared and list no references, which keeps a cell placed many times from
    // repeating its subtree.
    const bool shared = !by_reference_ && seen_.count(cell) != 0;
    seen_.insert(cell);

    size_t boxes = 0;
    bool boxes_truncated = false;
    // With a depth limit, boxes are produced only for the nodes at that depth; without one, at
    // every node. The box limit covers the whole tree, so later nodes may get fewer boxes than
    // they have occurrences, or none.
    if ((!limited_ || depth == depth_limit_) && c.bounds_valid) {
        size_t remaining = box_counter_ > kBoxLimit ? 0 : kBoxLimit - box_counter_;
        boxes = std::min(remaining, occurrences.size());
        // `inherited` means that occurrences were already dropped higher up, so the boxes are
        // incomplete even when all the remaining ones fit.
        boxes_truncated = remaining < occurrences.size() || inherited;
    }

    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    PyObject* d = result.get();
    if (!set_size(d, "cell_id", cell) || !set_value(d, "name", name_to_str(c.name)) || !set_flag(d, "shared", shared) ||
        !set_size(d, "geometry_count", c.geometry_range.count) ||
        !set_size(d, "effective_geometry_count", c.effective_geometry_count))
        return nullptr;
    if (by_reference_) {
        if (!set_value(d, "bboxes", occurrence_bounds_list(c, occurrences, boxes)) ||
            !set_flag(d, "bboxes_truncated", boxes_truncated))
            return nullptr;
        // Counted only in this branch, as a tree not built by reference emits no boxes and must
        // not use up the limit.
        box_counter_ += boxes;
    }

    // The window of placements listed; the budget of child j keeps one node for each sibling after it.
    size_t count = shared ? 0 : size_t(c.placement_range.count) - offset;
    // The subtraction for `count` relies on `offset` being at most the placement count: tree
    // checks it for the root, and children get 0. The guard here keeps `available` from wrapping
    // once the counter has passed the budget.
    size_t available = node_counter_ > budget ? 0 : budget - node_counter_;
    size_t listed;
    if (limited_) {
        listed = depth >= depth_limit_ ? 0 : std::min(available, count);
    } else {
        available = std::min(available, kEntriesPerNode);
        listed = depth + 1 > kUnlimitedDepth ? 0 : std::min(available, count);
    }
    const size_t more = count - listed;
    // A cut at the requested max_depth is what the caller asked for and is not flagged. A cut by
    // the node budget, the entries per node or the built-in depth is flagged, and gets a
    // placeholder.
    const bool truncated = more > 0 && !(limited_ && depth >= depth_limit_);

    Ref references = Ref::steal(PyList_New(0));
    if (!references) return nullptr;
    for (size_t j = 0; j < listed; ++j) {
        uint64_t id = c.placement_range.first + offset + j;
        ViewportPlacement p = scene_.placement(id);
        bool child_truncated = false;
        std::vector<ViewportTransform> child_occurrences =
            compose_occurrences(scene_, p, occurrences, &child_truncated);
        // Checked again once the placement has been read and composed, before its child cell is
        // used.
        if (!viewport_scene_checked(scene_)) return nullptr;
        ++node_counter_;
        // A placement without elements yields no occurrences, so nothing can be missing below it
        // and the parent's truncation does not carry over.
        bool child_inherited = child_truncated || (inherited && p.element_count() != 0);
        // With budget 10, the counter at 1 and 3 children, child 0 gets 10 - 3 + 1 + 0 = 8. The
        // counter stands at 2, so its subtree may add 6 nodes and still leave one each for
        // children 1 and 2, whose budgets are 9 and 10. Passing the full budget would let the
        // first child starve its siblings.
        Ref child =
            Ref::steal(node(p.child_cell, child_occurrences, depth + 1, budget - listed + 1 + j, 0, child_inherited));
        if (!child) return nullptr;
        Ref entry = Ref::steal(PyDict_New());
        if (!entry || !set_value(entry.get(), "child", child.release()) || !set_size(entry.get(), "placement_id", id) ||
            !set_size(entry.get(), "reference_index", offset + j) || !set_size(entry.get(), "columns", p.columns) ||
            !set_size(entry.get(), "rows", p.rows) || PyList_Append(references.get(), entry.get()) < 0)
            return nullptr;
    }
    if (truncated) {
        // The offset counts from the cell's first placement, not from this window, so it can be
        // passed back as `offset` for the same cell.
        Ref entry = Ref::steal(placeholder(more, offset + listed));
        if (!entry || PyList_Append(references.get(), entry.get()) < 0) return nullptr;
    }
    if (!set_value(d, "references", references.release()) || !set_flag(d, "truncated", truncated)) return nullptr;
    return result.release();
}

// Compares the distance from the start instead of computing first + count, which could overflow.
// The first test keeps the subtraction from wrapping: for first 10 and count 3, IDs 10 to 12 pass
// and 9 fails before it is subtracted.
bool in_run(const ViewportRange& run, uint64_t id) { return id >= run.first && id - run.first < run.count; }

// Checks the arguments, follows `path` from the top cell down to the cell to show while composing
// its occurrences, then lets a TreeBuilder build from there. Bad arguments raise ValueError; a top
// cell out of range throws, and the wrapper below turns that into a Python error.
PyObject* tree(PyObject* self, PyObject* args, PyObject* kwds) {
    const ViewportScene& scene = *viewport_scene_pointer(self);
    if (!viewport_scene_checked(scene)) return nullptr;
    static const char* keywords[] = {"by_reference", "path", "max_nodes", "offset", "max_depth", nullptr};
    int by_reference = 0;
    PyObject *path = Py_None, *max_depth_object = Py_None;
    Py_ssize_t max_nodes = Py_ssize_t(kNodeLimit), offset = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|pOnnO:tree", const_cast<char**>(keywords), &by_reference, &path,
                                     &max_nodes, &offset, &max_depth_object))
        return nullptr;
    if (max_nodes < 1) {
        PyErr_SetString(PyExc_ValueError, "'max_nodes' must be greater than zero.");
        return nullptr;
    }
    if (offset < 0) {
        PyErr_SetString(PyExc_ValueError, "'offset' must not be negative.");
        return nullptr;
    }
    size_t max_depth = 0;
    if (max_depth_object != Py_None) {
        max_depth = PyLong_AsSize_t(max_depth_object);
        // A negative or non-integer max_depth leaves an exception here. A genuine value of
        // size_t(-1) has none and is refused by the limit below.
        if (max_depth == size_t(-1) && PyErr_Occurred()) return nullptr;
        if (max_depth >= kTreeDepthLimit) {
            PyErr_SetString(PyExc_ValueError, "'max_depth' exceeds the tree depth limit.");
            return nullptr;
        }
    }
    // A max_depth of 0 means the same as None: no requested limit, so the built-in depth applies.
    const bool limited = max_depth != 0;

    uint64_t cell = scene.top_cell;
    if (cell >= scene.cells.size()) throw std::runtime_error(kTreeFailure);
    // The top cell occurs once, under a default-constructed transform; every step of the path maps
    // this list on to the next cell.
    std::vector<ViewportTransform> occurrences{ViewportTransform{}};
    bool inherited = false;
    if (path != Py_None) {
        Ref items = Ref::steal(PySequence_Fast(path, "'path' must be a sequence of placement IDs."));
        if (!items) return nullptr;
        Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            uint64_t id;
            if (!unsigned_index(PySequence_Fast_GET_ITEM(items.get(), i), id)) return nullptr;
            // Each ID must lie in the placements of the cell reached so far, so a path is valid
            // only in order from the top. The second test also keeps the ID within the placement
            // table before it is read.
            if (!in_run(scene.cells[cell].placement_range, id) || id >= scene.placement_count()) {
                PyErr_SetString(PyExc_ValueError, "Tree path does not belong to the current cell.");
                return nullptr;
            }
            ViewportPlacement p = scene.placement(id);
            if (!viewport_scene_checked(scene)) return nullptr;
            if (p.child_cell >= scene.cells.size()) {
                PyErr_SetString(PyExc_ValueError, "Tree path does not belong to the current cell.");
                return nullptr;
            }
            bool truncated = false;
            occurrences = compose_occurrences(scene, p, occurrences, &truncated);
            inherited = truncated || (inherited && p.element_count() != 0);
            cell = p.child_cell;
        }
    }
    // An offset equal to the count is allowed and gives a node with no references, so a caller may
    // page right up to the end.
    if (uint64_t(offset) > scene.cells[cell].placement_range.count) {
        PyErr_SetString(PyExc_ValueError, "'offset' exceeds the cell's placement count.");
        return nullptr;
    }
    TreeBuilder builder(scene, by_reference != 0, limited, max_depth);
    Ref root = Ref::steal(
        builder.node(cell, occurrences, 0, std::min(size_t(max_nodes), kNodeLimit), size_t(offset), inherited));
    if (!root || !viewport_scene_checked(scene)) return nullptr;
    return root.release();
}

// Finds the cells that lead to the target, collects the target's occurrences from the top cell
// down, and returns one box for each. The marks are computed first because the collecting walk
// takes them as input.
PyObject* cell_bboxes(PyObject* self, PyObject* args, PyObject* kwds) {
    const ViewportScene& scene = *viewport_scene_pointer(self);
    if (!viewport_scene_checked(scene)) return nullptr;
    static const char* keywords[] = {"cell_id", nullptr};
    uint64_t target = 0;
    // A negative ID wraps to a huge one, so -1 arrives as 2^64 - 1 and fails the range test below
    // with ValueError instead of OverflowError.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&:cell_bboxes", const_cast<char**>(keywords), wrapping_uint64,
                                     &target))
        return nullptr;
    if (target >= scene.cells.size()) {
        PyErr_SetString(PyExc_ValueError, "'cell_id' is out of range.");
        return nullptr;
    }
    std::vector<bool> marked = mark_cell_ancestors(scene, target);
    if (!viewport_scene_checked(scene)) return nullptr;
    std::vector<ViewportTransform> occurrences;
    // Room is taken once up front, so the vector does not regrow and copy its transforms up to
    // that many occurrences.
    occurrences.reserve(kViewportOccurrenceLimit);
    collect_cell_occurrences(scene, scene.top_cell, target, marked, {ViewportTransform{}}, occurrences);
    if (!viewport_scene_checked(scene)) return nullptr;
    return occurrence_bounds_list(scene.cells[target], occurrences, occurrences.size());
}

}  // namespace

// The boundary to the interpreter: a C++ exception must not pass through Python's C code, so
// whatever tree throws becomes a Python exception here.
PyObject* viewport_scene_tree(PyObject* self, PyObject* args, PyObject* kwds) {
    try {
        return tree(self, args, kwds);
    } catch (...) {
        set_native_error(kTreeFailure);
        return nullptr;
    }
}

PyObject* viewport_scene_cell_bboxes(PyObject* self, PyObject* args, PyObject* kwds) {
    try {
        return cell_bboxes(self, args, kwds);
    } catch (...) {
        set_native_error(kBboxesFailure);
        return nullptr;
    }
}

}  // namespace rindle::py
