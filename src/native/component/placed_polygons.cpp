/*
 * Flattens a component hierarchy into one list of polygons by mutual recursion: one function
 * gathers a component's own structures and walks its references, the other places the polygons of
 * a reference's component once per repetition element and calls back into the first. Both share a
 * memo that lives for one public call, so a component met again at the same depth is looked up and
 * only its placed copies are made anew. The layer filter is not part of the memo's key, hence one
 * memo must serve a single layer argument.
 */
#include "component/placed_polygons.h"

#include <unordered_map>
#include <utility>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/hash_combine.h"
#include "geometry/polygon.h"
#include "geometry/structure.h"

namespace rindle {

namespace {

// A component placed by many references is converted once per remaining depth.
struct PolygonMemo {
    struct KeyHash {
        size_t operator()(const std::pair<const Component*, int64_t>& key) const {
            return static_cast<size_t>(
                hash_combine(std::hash<const Component*>{}(key.first), static_cast<uint64_t>(key.second)));
        }
    };
    std::unordered_map<std::pair<const Component*, int64_t>, std::vector<Polygon>, KeyHash> polygons;
};

void append_reference_polygons(const Reference& reference, const Layer* layer, int64_t depth, PolygonMemo& memo,
                               ErrorHandler& error, std::vector<Polygon>& out);

std::vector<Polygon>& polygons_of(const Component& component, const Layer* layer, int64_t depth, PolygonMemo& memo,
                                  ErrorHandler& error) {
    // Recursion passes depth - 1, so an unlimited walk would arrive as -1, -2, -3 and so on.
    // Folding these to -1 gives all levels one key per component and keeps the memo effective.
    if (depth < 0) depth = -1;
    const std::pair<const Component*, int64_t> key{&component, depth};
    if (auto found = memo.polygons.find(key); found != memo.polygons.end()) return found->second;
    // Taken only after a memo miss, and held until the return so that it spans the recursion
    // below. The memo cannot stop a cycle at unlimited depth, because an entry is stored only once
    // its references have been walked.
    HierarchyDepthGuard guard;
    guard.require();
    std::vector<Polygon> result;
    for (const auto& [item_layer, items] : component.structures) {
        if (layer && item_layer != *layer) continue;
        for (const std::shared_ptr<Structure>& structure : items)
            if (structure) result.push_back(structure->to_polygon(error));
    }
    if (depth != 0)
        for (const std::shared_ptr<Reference>& reference : component.references)
            if (reference) append_reference_polygons(*reference, layer, depth - 1, memo, error, result);
    return memo.polygons.emplace(key, std::move(result)).first->second;
}

void append_reference_polygons(const Reference& reference, const Layer* layer, int64_t depth, PolygonMemo& memo,
                               ErrorHandler& error, std::vector<Polygon>& out) {
    if (!reference.component || reference.repetition.count() == 0) return;
    const std::vector<Vector2i> offsets = reference.repetition.offsets();
    // Entries of the memo keep their address while others are added.
    const std::vector<Polygon>& source = polygons_of(*reference.component, layer, depth, memo, error);
    out.reserve(out.size() + source.size() * offsets.size());
    // Two polygons P and Q on two elements come out as P0, P1, Q0, Q1.
    for (const Polygon& polygon : source) {
        for (const Vector2i& offset : offsets) {
            Polygon copy(polygon);
            copy.transform(reference.origin + offset, reference.rotation, reference.scaling, reference.x_reflection,
                           error);
            out.push_back(std::move(copy));
        }
    }
}

}  // namespace

std::vector<Polygon> component_polygons(const Component& component, const Layer* layer, int64_t depth,
                                        ErrorHandler& error) {
    PolygonMemo memo;
    // The vector is moved out of the memo, which is destroyed on return anyway.
    return std::move(polygons_of(component, layer, depth, memo, error));
}

std::vector<Polygon> reference_polygons(const Reference& reference, const Layer* layer, int64_t depth,
                                        ErrorHandler& error) {
    PolygonMemo memo;
    std::vector<Polygon> result;
    append_reference_polygons(reference, layer, depth, memo, error, result);
    return result;
}

}  // namespace rindle
