#pragma once
// Groups of polygons whose outlines come within a distance of one another, directly or through
// other polygons. Boxes alone join far too much where long tilted shapes lie among others: their
// boxes overlap many shapes they never come near. Shape operations that act only where shapes
// come within the distance of one another can run group by group on these groups.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/vector.h"
#include "geometry/polygon.h"

namespace rindle {

// The groups as lists of indices, each ascending and the lists ordered by their first index, as
// overlapping_box_groups gives them. `boxes` holds the box of every polygon's rings. Two polygons
// are near when a point of one's outline lies within `reach` of the other's outline, or when one
// lies inside the other's outer ring; the test errs only toward joining (distances carry a
// unit's slack, and pairs of more than a few thousand points in all join when their boxes meet). When the boxes are arranged so that finding the candidates would take more than
// a few hundred tests per box, all polygons form one group.
std::vector<std::vector<size_t>> proximity_groups(const std::vector<const Polygon*>& polygons,
                                                  const std::vector<Box2i>& boxes, int64_t reach);

// Groups of indices in one list: group g holds members[starts[g]] up to members[starts[g + 1]].
struct IndexGroups {
    std::vector<size_t> members, starts;

    size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
    std::span<const size_t> operator[](size_t g) const {
        return {members.data() + starts[g], starts[g + 1] - starts[g]};
    }
    void clear() {
        members.clear();
        starts.clear();
    }
};

// The same groups, in the same order, laid out in `groups` (whose lists a caller may keep from one
// call to the next: a few polygons are grouped without taking memory).
void proximity_groups(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes, int64_t reach,
                      IndexGroups& groups);

}  // namespace rindle
