/*
 * Turns clearance rules into area tests: one shape is grown by the clearance and intersected with
 * the other as it is, and a non-empty result means they are too close. Route results become
 * polygons by being reconstructed in a scratch component. routes_collide collects the shapes
 * before and after a change plus their surroundings and leaves the verdict to change_collides,
 * which excuses overlaps that were there before. The polygons it rebuilt can then be passed to
 * update_route_polygon_cache, which saves a second reconstruction. The group check and the final
 * overlap search compare no earlier state: there, every overlap found counts.
 */
#include "routing/route_collisions.h"

#include <algorithm>
#include <unordered_set>

#include "component/component.h"
#include "component/placed_polygons.h"
#include "component/reference.h"
#include "core/rounding.h"
#include "geometry/offset.h"
#include "geometry/polygon_boolean.h"
#include "routing/box_sweep.h"
#include "routing/route_assembly.h"

namespace rindle {

namespace {

// The box of a polygon's outer ring (its holes lie inside); empty for a polygon without points.
Box2i polygon_box(const Polygon& polygon) { return Box2i::bounding(polygon.vertices); }

Box2i polygons_box(const PolygonList& polygons) {
    Box2i box;
    for (const Polygon& polygon : polygons) box.expand(polygon_box(polygon));
    return box;
}

// Grown by d on every side without leaving the 64-bit range; an empty box stays empty.
Box2i grown_box(const Box2i& box, int64_t d) {
    if (box.empty()) return box;
    // With d = 20, a box from 0 to 100 becomes -20 to 120; near the ends of the range the sum
    // stops at the limit, where a wrapped value would turn the box inside out.
    return Box2i(Vector2i{saturating_add(box.min[0], -d), saturating_add(box.min[1], -d)},
                 Vector2i{saturating_add(box.max[0], d), saturating_add(box.max[1], d)});
}

// A polygon whose box cannot be computed (no points) is kept: it cannot add area anyway.
bool box_keeps(const Box2i& polygon, const Box2i& filter) { return polygon.empty() || polygon.intersects(filter); }

// Room for `more` polygons, growing the capacity geometrically: reserving the exact size before
// each append would move the whole list every time, quadratic in the number of appends.
void make_room(PolygonList& out, size_t more) {
    // With 10 polygons in a capacity of 10, one more reserves max(11, 20) = 20; with a capacity of
    // 12, 30 more reserve max(40, 24) = 40.
    if (out.capacity() - out.size() < more) out.reserve(std::max(out.size() + more, 2 * out.capacity()));
}

void append_copies(PolygonList& out, const PolygonList& polygons) {
    make_room(out, polygons.size());
    for (const Polygon& polygon : polygons) out.emplace_back(polygon);
}

// The source keeps its length but holds moved-from polygons afterwards, so pass only lists that
// are not read again.
void append_moved(PolygonList& out, PolygonList&& polygons) {
    make_room(out, polygons.size());
    for (Polygon& polygon : polygons) out.emplace_back(std::move(polygon));
}

// Errors of the offset stay in the local record, which lets the checks that take no ErrorHandler
// use this too.
PolygonList grown_polygons(const PolygonList& polygons, int64_t distance, int join) {
    ErrorHandler local;
    return offset_polygons(polygons, distance, join, local);
}

PolygonList intersection(const PolygonList& a, const PolygonList& b) {
    if (a.empty() || b.empty()) return {};
    return fast_boolean_polygon_sets(a, b, kBooleanIntersection);
}

// One body for components and references: `collect` is the matching polygon getter, called once
// with a null layer when no layers are listed, else once per layer. A layer listed twice
// contributes its polygons twice.
template <class Placed>
PolygonList layer_polygons(const Placed& placed, const std::vector<Layer>& layers, ErrorHandler& error,
                           PolygonList (*collect)(const Placed&, const Layer*, int64_t, ErrorHandler&)) {
    PolygonList result;
    if (layers.empty()) {
        result = collect(placed, nullptr, -1, error);
    } else {
        for (const Layer& layer : layers) {
            append_moved(result, collect(placed, &layer, -1, error));
            if (error.has_error()) break;
        }
    }
    // A partial list is dropped, so callers get either the polygons of all layers or none. An
    // error already in the record on entry has the same effect.
    if (error.has_error()) return {};
    return result;
}

bool contains_index(const std::vector<uint64_t>& indices, uint64_t index) {
    return std::find(indices.begin(), indices.end(), index) != indices.end();
}

}  // namespace

PolygonList component_layer_polygons(const Component& component, const std::vector<Layer>& layers,
                                     ErrorHandler& error) {
    return layer_polygons<Component>(component, layers, error, &component_polygons);
}

PolygonList reference_layer_polygons(const Reference& reference, const std::vector<Layer>& layers,
                                     ErrorHandler& error) {
    return layer_polygons<Reference>(reference, layers, error, &reference_polygons);
}

PolygonList builder_component_polygons(const RouteBuilder& builder, const Component& component, ErrorHandler& error) {
    return component_layer_polygons(component, builder.collision_layers, error);
}

PolygonList builder_reference_polygons(const RouteBuilder& builder, const Reference& reference, ErrorHandler& error) {
    return reference_layer_polygons(reference, builder.collision_layers, error);
}

PolygonList route_result_polygons(const RouteBuilder& builder, const OpticalRouterResult& result,
                                  const SectionPortNames& names, ErrorHandler& error) {
    // The scratch component lives only for this call; what remains of it is the returned polygons
    // on the collision layers.
    Component scratch("route_refinement", nullptr);
    if (!reconstruct_route(builder, scratch, result, names, error)) return {};
    return builder_component_polygons(builder, scratch, error);
}

// Compares where the two grown shapes overlap the obstacles, not how often. With a clearance of 10
// and an old route 4 away from a straight edge, the old overlap is 6 deep; a new route also 4 away
// leaves nothing after the difference and passes, while one 3 away overlaps 7 deep and leaves a
// strip of 1, which collides.
bool change_collides(const PolygonList& old_polygons, const PolygonList& new_polygons, const PolygonList& obstacles,
                     int64_t clearance) {
    if (new_polygons.empty() || obstacles.empty()) return false;
    Box2i around = polygons_box(new_polygons);
    around.expand(polygons_box(old_polygons));
    // Without this growth, an obstacle outside the box but within the clearance would be dropped
    // before the real test.
    around = grown_box(around, clearance);
    PolygonList candidates;
    for (const Polygon& obstacle : obstacles)
        if (box_keeps(polygon_box(obstacle), around)) candidates.emplace_back(obstacle);
    if (candidates.empty()) return false;

    const PolygonList new_hits = intersection(grown_polygons(new_polygons, clearance, kOffsetJoinRound), candidates);
    if (new_hits.empty()) return false;
    // With no old shape, or an old shape that touched nothing, there is no earlier overlap to
    // subtract, so the new hits decide alone and the difference is saved.
    if (old_polygons.empty()) return true;
    const PolygonList old_hits = intersection(grown_polygons(old_polygons, clearance, kOffsetJoinRound), candidates);
    if (old_hits.empty()) return true;
    return !fast_boolean_polygon_sets(new_hits, old_hits, kBooleanDifference).empty();
}

bool routes_collide(const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
                    const std::vector<OpticalRouterResult>& candidates, const std::vector<uint64_t>& changed,
                    const std::vector<std::shared_ptr<Reference>>& removed,
                    const std::vector<std::shared_ptr<Reference>>& added, const SectionPortNames& names,
                    const RoutePolygonCache& cache, ErrorHandler& error, std::vector<RoutePolygonEntry>* entries) {
    PolygonList old_polygons, new_polygons;
    std::vector<size_t> others;
    // Sorts the nets: failed ones are skipped, unchanged ones become surroundings, and changed
    // ones supply old polygons from the cache and new ones from their candidate. A changed net
    // without a successful candidate contributes to neither side.
    for (size_t k = 0; k < results.size(); ++k) {
        if (!results[k].success) continue;
        if (!contains_index(changed, k)) {
            others.push_back(k);
            continue;
        }
        if (k >= candidates.size() || !candidates[k].success) continue;
        // A net beyond the end of the cache has no old shape here, so its own earlier overlaps
        // cannot excuse the new ones.
        if (k < cache.size()) append_copies(old_polygons, cache[k]);
        PolygonList rebuilt = route_result_polygons(builder, candidates[k], names, error);
        if (error.has_error()) return true;
        // Copied, not moved, because the rebuilt list itself goes into `entries` below, under the
        // index that update_route_polygon_cache looks up.
        append_copies(new_polygons, rebuilt);
        if (entries) entries->push_back(RoutePolygonEntry{k, std::move(rebuilt)});
    }

    // Far geometry is left out unless crossings move (their old and new places are anywhere).
    Box2i filter;
    bool filtering = false;
    if (removed.empty() && added.empty()) {
        filter = polygons_box(old_polygons);
        filter.expand(polygons_box(new_polygons));
        filter = grown_box(filter, builder.collision_offset);
        // An empty filter box would match nothing, so filtering stays off then and everything is
        // kept.
        filtering = !filter.empty();
    }
    auto keep = [&](const Polygon& polygon) { return !filtering || box_keeps(polygon_box(polygon), filter); };

    PolygonList surroundings;
    for (const Polygon& obstacle : builder.obstacles)
        if (keep(obstacle)) surroundings.emplace_back(obstacle);
    for (size_t k : others) {
        if (k >= cache.size()) continue;
        const Box2i box = polygons_box(cache[k]);
        if (!filtering || box.empty() || box.intersects(filter)) append_copies(surroundings, cache[k]);
    }
    std::unordered_set<const Reference*> met;
    // Seeding the set with the removed crossings keeps their old places out of the surroundings;
    // otherwise a moved crossing would be tested against itself.
    for (const auto& reference : removed) met.insert(reference.get());
    for (const OpticalRouterResult& result : results) {
        if (!result.success) continue;
        for (const RouteSection& section : result.sections) {
            if (section.kind != PathEventKind::Crossing || !section.reference) continue;
            // insert() reports false for a crossing already in the set, so one shared by two nets
            // is collected once and a removed one not at all.
            if (!met.insert(section.reference.get()).second) continue;
            PolygonList polygons = builder_reference_polygons(builder, *section.reference, error);
            if (error.has_error()) return true;
            for (Polygon& polygon : polygons)
                if (keep(polygon)) surroundings.emplace_back(std::move(polygon));
        }
    }

    // The routes are tested first, then the moved crossings in the same way, with their old
    // placements as the earlier state. The surroundings hold no route of a changed net, so a moved
    // crossing is not compared with those.
    if (change_collides(old_polygons, new_polygons, surroundings, builder.collision_offset)) return true;

    PolygonList old_crossings, new_crossings;
    for (const auto& reference : removed)
        if (reference) append_moved(old_crossings, builder_reference_polygons(builder, *reference, error));
    for (const auto& reference : added)
        if (reference) append_moved(new_crossings, builder_reference_polygons(builder, *reference, error));
    // One check serves both loops above; it must come before the comparison, which would otherwise
    // judge incomplete lists.
    if (error.has_error()) return true;
    return change_collides(old_crossings, new_crossings, surroundings, builder.collision_offset);
}

// `results` must already hold the accepted candidates, and `entries` must stem from the check of
// those same candidates; otherwise the cache would describe other routes than `results`. An index
// should appear only once in `changed`, since an entry is emptied on first use.
void update_route_polygon_cache(const RouteBuilder& builder, const std::vector<uint64_t>& changed,
                                std::vector<RoutePolygonEntry>& entries,
                                const std::vector<OpticalRouterResult>& results, const SectionPortNames& names,
                                RoutePolygonCache& cache, ErrorHandler& error) {
    // The cache only grows here, so the entries of the other nets keep their index.
    if (cache.size() < results.size()) cache.resize(results.size());
    for (uint64_t index : changed) {
        if (index >= results.size() || !results[index].success) continue;
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const RoutePolygonEntry& e) { return e.net_index == index; });
        if (entry != entries.end()) {
            cache[index] = std::move(entry->polygons);
            entry->polygons.clear();
            continue;
        }
        cache[index] = route_result_polygons(builder, results[index], names, error);
        // The net that failed is left with an empty list, and the nets after it keep their
        // previous polygons.
        if (error.has_error()) return;
    }
}

bool route_groups_collide(const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
                          const std::vector<uint64_t>& group, const std::vector<uint64_t>& modified,
                          const SectionPortNames& names, ErrorHandler& error) {
    const size_t n = group.size();
    std::vector<PolygonList> raw(n), grown(n);
    std::vector<Box2i> boxes(n);
    for (size_t i = 0; i < n; ++i) {
        // A failed net or an index out of range keeps an empty list here and is passed over in the
        // pair loop.
        if (group[i] >= results.size() || !results[group[i]].success) continue;
        raw[i] = route_result_polygons(builder, results[group[i]], names, error);
        if (error.has_error()) return true;
        grown[i] = grown_polygons(raw[i], builder.collision_offset, kOffsetJoinRound);
        boxes[i] = polygons_box(grown[i]);
    }
    // Placed after the rebuilds on purpose of order: a route of the group that cannot be rebuilt
    // answers true even when `modified` is empty.
    if (modified.empty()) return false;
    for (size_t j = 0; j < n; ++j) {
        // Starting at j + 1 visits each pair once, which is enough because distance is the same
        // from both sides.
        for (size_t i = j + 1; i < n; ++i) {
            if (raw[j].empty() || raw[i].empty()) continue;
            if (!contains_index(modified, group[j]) && !contains_index(modified, group[i])) continue;
            // Both boxes are already grown, so this filter is generous: at a clearance of 10,
            // routes 15 apart pass it and the intersection then finds nothing, since only one side
            // is grown there.
            if (!boxes[j].intersects(boxes[i])) continue;
            if (!intersection(grown[j], raw[i]).empty()) return true;
        }
    }
    return false;
}

RouteCollisions find_route_collisions(const std::vector<PolygonList>& routes, const PolygonList& obstacles,
                                      int64_t clearance) {
    RouteCollisions result;
    std::vector<Box2i> obstacle_boxes;
    obstacle_boxes.reserve(obstacles.size());
    for (const Polygon& obstacle : obstacles) obstacle_boxes.push_back(polygon_box(obstacle));

    // Each route grown once, with the box of every polygon on both sides.
    const size_t n = routes.size();
    std::vector<PolygonList> grown(n);
    std::vector<std::vector<Box2i>> raw_boxes(n), grown_boxes(n);
    std::vector<Box2i> boxes(n);
    for (size_t i = 0; i < n; ++i) {
        // Mitred joins keep corners sharp, so a grown right-angled corner reaches about 14.1 at a
        // clearance of 10, where a round join stops at 10. Diagonal neighbours can therefore be
        // reported here that the round-join checks let pass.
        grown[i] = grown_polygons(routes[i], clearance, kOffsetJoinMiter);
        for (const Polygon& polygon : routes[i]) raw_boxes[i].push_back(polygon_box(polygon));
        for (const Polygon& polygon : grown[i]) {
            grown_boxes[i].push_back(polygon_box(polygon));
            boxes[i].expand(grown_boxes[i].back());
        }
    }

    // Only the polygons whose boxes reach the other side's box take part in an intersection:
    // the others cannot add to it, and leaving them out keeps each operation small.
    auto near = [](const PolygonList& polygons, const std::vector<Box2i>& polygon_boxes, const Box2i& box,
                   Box2i* kept_box) {
        // Returns the polygons whose boxes reach `box`; `kept_box`, when given, collects the box
        // around just those, which is a tighter filter for the other side.
        PolygonList kept;
        for (size_t k = 0; k < polygons.size(); ++k) {
            if (!box_keeps(polygon_boxes[k], box)) continue;
            kept.emplace_back(polygons[k]);
            if (kept_box) kept_box->expand(polygon_boxes[k]);
        }
        return kept;
    };
    // Candidate pairs from a sweep over the boxes, visited in the order of the plain double loop
    // (route by route; its obstacles, then the earlier routes, by index).
    const std::vector<std::vector<size_t>> obstacle_hits = overlapping_boxes(boxes, obstacle_boxes);
    const std::vector<std::vector<size_t>> earlier_hits = overlapping_earlier_boxes(boxes);
    for (size_t i = 0; i < n; ++i) {
        if (boxes[i].empty()) continue;
        PolygonList hit_obstacles;
        Box2i hit_box;
        // The union box of the obstacles that were hit then thins out the polygons of the grown
        // route.
        for (size_t k : obstacle_hits[i]) {
            hit_obstacles.emplace_back(obstacles[k]);
            hit_box.expand(obstacle_boxes[k]);
        }
        if (!hit_obstacles.empty())
            append_moved(result.obstacle_overlaps,
                         intersection(near(grown[i], grown_boxes[i], hit_box, nullptr), hit_obstacles));
        // Filtering goes both ways: first the earlier route's polygons against this route's box,
        // then this route's against what was kept. The sweep used grown boxes for both routes, so
        // the ungrown polygons may turn out not to reach, and the pair is skipped.
        for (size_t j : earlier_hits[i]) {
            Box2i earlier_box;
            PolygonList earlier = near(routes[j], raw_boxes[j], boxes[i], &earlier_box);
            if (earlier.empty()) continue;
            PolygonList reaching = near(grown[i], grown_boxes[i], earlier_box, nullptr);
            if (reaching.empty()) continue;
            // The area reported is that of the grown route over the ungrown one: at a clearance of
            // 10, two parallel routes 6 apart yield a strip 4 wide although they do not touch.
            append_moved(result.route_overlaps, intersection(reaching, earlier));
        }
    }
    return result;
}

}  // namespace rindle
