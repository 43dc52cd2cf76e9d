#include "geometry/snap_mend.h"

#include <algorithm>
#include <cstdint>

#include "core/config.h"
#include "geometry/polygon_boolean.h"
#include "geometry/snapped_faults.h"

namespace rindle {

namespace {

// The farthest two snapped edges can have come together: each point moves by up to half a grid
// step on each axis, so each edge by up to a step over the square root of two.
int64_t snap_reach() {
    const int64_t grid = std::max<int64_t>(config.grid, 1);
    return grid + (grid + 1) / 2;
}

bool arealess(const Ring& ring) { return ring.size() < 3 || ring_signed_area(ring).is_zero(); }

Ring reversed(const Ring& ring) { return Ring(ring.rbegin(), ring.rend()); }

// The piece of `pieces` whose outer ring holds the point; null for none.
Polygon* piece_holding(std::vector<Polygon>& pieces, const Vector2i& point) {
    for (Polygon& piece : pieces)
        if (Box2i::bounding(piece.vertices).contains(point) && point_in_ring(point, piece.vertices)) return &piece;
    return nullptr;
}

// The polygon mended where its rings are at fault (`search`, its search: 0 the outer ring, k the
// hole k - 1), every other ring kept as it is: faulty holes merged in grid steps and cut out of the polygon
// again, or, where the outer ring is at fault, the outer ring less the faulty holes merged in
// grid steps and the other holes put back into the pieces that hold them. The pieces appended
// to `pieces`; false (nothing appended) where this does not give pieces free of faults.
bool mend_rings(const Polygon& polygon, const SnappedSearch& search, std::vector<Polygon>& pieces, int64_t reach) {
    std::vector<bool> at_fault(polygon.holes.size() + 1, false);
    for (uint32_t ring : search.faulty) at_fault[ring] = true;
    std::vector<Polygon> merged;
    size_t fresh = 0;  // holes merged in grid steps, ahead of the others
    if (at_fault[0]) {
        Polygon part;
        part.vertices = polygon.vertices;
        for (size_t h = 0; h < polygon.holes.size(); ++h)
            if (at_fault[h + 1]) part.holes.push_back(polygon.holes[h]);
        merged = union_on_grid(part);
    } else {
        std::vector<const Ring*> solids;
        for (size_t h = 0; h < polygon.holes.size(); ++h)
            if (at_fault[h + 1]) solids.push_back(&polygon.holes[h]);
        Polygon rest;
        rest.vertices = polygon.vertices;
        for (const Polygon& hole : union_of_rings_on_grid(solids)) {
            // Faulty holes that enclose a piece of the inside between them: merged whole instead.
            if (!hole.holes.empty()) return false;
            rest.holes.push_back(reversed(hole.vertices));
        }
        fresh = rest.holes.size();
        merged.push_back(std::move(rest));
    }
    if (merged.empty()) return false;
    for (size_t h = 0; h < polygon.holes.size(); ++h) {
        if (at_fault[h + 1]) continue;
        Polygon* piece = merged.size() == 1 ? &merged[0] : piece_holding(merged, polygon.holes[h][0]);
        if (!piece) return false;
        piece->holes.push_back(polygon.holes[h]);
    }
    // With the outer ring kept, the merged holes are searched against the rest only: the pairs
    // of kept rings told what they told in the search that found the faults (a piece made where
    // the outer ring was at fault is searched whole).
    for (Polygon& piece : merged) {
        piece.clear_caches();
        if (mended_polygon_faulty(piece, reach, search, fresh)) return false;
    }
    for (Polygon& piece : merged) pieces.push_back(std::move(piece));
    return true;
}

// The mended pieces of a polygon whose rings `search` found at fault, appended to `pieces` (none for
// an outer ring without area: the polygon covers nothing). Holes without area go, and the rings
// at fault are found again without them (`search` need not hold them then); the rings still at
// fault are mended (mend_rings), or, where that does not do, the whole polygon is merged again in
// grid steps.
void mend(Polygon& polygon, SnappedSearch& search, std::vector<Polygon>& pieces, int64_t reach) {
    if (arealess(polygon.vertices)) return;
    if (std::erase_if(polygon.holes, arealess) > 0) {
        polygon.clear_caches();
        snapped_faulty_rings(polygon, reach, search);
    }
    if (search.faulty.empty()) {
        pieces.push_back(std::move(polygon));
        return;
    }
    if (mend_rings(polygon, search, pieces, reach)) return;
    for (Polygon& piece : union_on_grid(polygon)) pieces.push_back(std::move(piece));
}

Polygon* polygon_at(Polygon& item) { return &item; }
Polygon* polygon_at(std::shared_ptr<Polygon>& item) { return item.get(); }
void append_piece(std::vector<Polygon>& output, Polygon&& piece) { output.push_back(std::move(piece)); }
void append_piece(std::vector<std::shared_ptr<Polygon>>& output, Polygon&& piece) {
    output.push_back(std::make_shared<Polygon>(std::move(piece)));
}

template <class Item>
void mend_list(std::vector<Item>& polygons, const std::vector<uint8_t>* sound) {
    const int64_t reach = snap_reach();
    SnappedSearch search;
    // (The item at `place` in the list as given.)
    const auto find = [&](Item& item, size_t place) {
        const Polygon* polygon = polygon_at(item);
        search.faulty.clear();
        if (!polygon || (sound && place < sound->size() && (*sound)[place])) return false;
        // A hole without area is at fault: mend drops it and searches what is left, so the
        // search of the whole polygon is left out.
        if (std::any_of(polygon->holes.begin(), polygon->holes.end(), arealess)) return true;
        snapped_faulty_rings(*polygon, reach, search);
        return !search.faulty.empty();
    };
    size_t first = 0;
    while (first < polygons.size() && !find(polygons[first], first)) ++first;
    if (first == polygons.size()) return;
    // The list from the first faulty polygon on is built again; those before it stay in place.
    std::vector<Item> rest;
    rest.reserve(polygons.size() - first);
    std::move(polygons.begin() + first, polygons.end(), std::back_inserter(rest));
    polygons.erase(polygons.begin() + first, polygons.end());
    std::vector<Polygon> pieces;
    for (size_t k = 0; k < rest.size(); ++k) {
        if (k > 0 && !find(rest[k], first + k)) {
            polygons.push_back(std::move(rest[k]));
            continue;
        }
        pieces.clear();
        mend(*polygon_at(rest[k]), search, pieces, reach);
        for (Polygon& piece : pieces) append_piece(polygons, std::move(piece));
    }
}

}  // namespace

void mend_snapped_polygons(std::vector<Polygon>& polygons) { mend_list(polygons, nullptr); }

void mend_snapped_polygons(std::vector<std::shared_ptr<Polygon>>& polygons, const std::vector<uint8_t>* sound) {
    mend_list(polygons, sound);
}

}  // namespace rindle
