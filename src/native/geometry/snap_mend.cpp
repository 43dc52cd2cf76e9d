#include "geometry/snap_mend.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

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

// The pieces' outer rings, each with its box and, where it has many points, its edges listed by
// bands of y (an edge in each band its span of y meets), so that a point is tested against the
// edges of its band only: where many holes are put back into pieces with long outer rings, a
// test against every edge of every ring grows as the product of the two.
class PieceLocator {
public:
    explicit PieceLocator(std::vector<Polygon>& pieces) : pieces_(pieces) {
        boxes_.reserve(pieces.size());
        bands_.resize(pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p) {
            boxes_.push_back(Box2i::bounding(pieces[p].vertices));
            list_bands(pieces[p].vertices, boxes_[p], bands_[p]);
        }
    }

    // The first piece whose outer ring holds the point (point_in_ring); null for none.
    Polygon* holding(const Vector2i& point) {
        for (size_t p = 0; p < pieces_.size(); ++p) {
            if (!boxes_[p].contains(point)) continue;
            const Ring& ring = pieces_[p].vertices;
            const Bands& bands = bands_[p];
            if (bands.start.empty() ? point_in_ring(point, ring) : [&] {
                    const size_t band = bands.of(point[1]);
                    const uint32_t first = bands.start[band];
                    return point_in_ring_edges(point, ring, bands.edges.data() + first, bands.start[band + 1] - first);
                }())
                return &pieces_[p];
        }
        return nullptr;
    }

private:
    struct Bands {
        uint64_t low = 0, height = 1;  // y of the first band's bottom (as unsigned), rows in a band
        std::vector<uint32_t> start;   // edges of band b at edges[start[b], start[b + 1]); empty: no bands
        std::vector<uint32_t> edges;

        size_t of(long long y) const { return size_t((uint64_t(y) - low) / height); }
    };

    // Rings shorter than this are tested edge by edge.
    static constexpr size_t kBandedPoints = 64;

    static void list_bands(const Ring& ring, const Box2i& box, Bands& bands) {
        const size_t points = ring.size();
        if (points < kBandedPoints || points >= std::numeric_limits<uint32_t>::max()) return;
        const uint64_t rows = uint64_t(box.max[1]) - uint64_t(box.min[1]);  // less one
        bands.low = uint64_t(box.min[1]);
        // About two points a band; fewer bands where long edges would be listed in too many.
        for (size_t count = points / 2;; count = std::max<size_t>(count / 4, 1)) {
            bands.height = rows / count;
            if (bands.height < std::numeric_limits<uint64_t>::max()) ++bands.height;
            size_t listed = 0;
            for (size_t i = 0; i < points; ++i) {
                const auto [low, high] = std::minmax(ring[i == 0 ? points - 1 : i - 1][1], ring[i][1]);
                listed += bands.of(high) - bands.of(low) + 1;
            }
            if (listed <= 8 * points || count == 1) break;
        }
        const size_t count = bands.of(box.max[1]) + 1;
        bands.start.assign(count + 1, 0);
        const auto each_band = [&](auto&& visit) {
            for (size_t i = 0; i < points; ++i) {
                const auto [low, high] = std::minmax(ring[i == 0 ? points - 1 : i - 1][1], ring[i][1]);
                for (size_t b = bands.of(low), last = bands.of(high); b <= last; ++b) visit(b, uint32_t(i));
            }
        };
        each_band([&](size_t b, uint32_t) { ++bands.start[b + 1]; });
        for (size_t b = 0; b < count; ++b) bands.start[b + 1] += bands.start[b];
        bands.edges.resize(bands.start[count]);
        std::vector<uint32_t> next(bands.start.begin(), bands.start.end() - 1);
        each_band([&](size_t b, uint32_t i) { bands.edges[next[b]++] = i; });
    }

    std::vector<Polygon>& pieces_;
    std::vector<Box2i> boxes_;
    std::vector<Bands> bands_;
};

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
    // Each piece's holes made here come first (all of a piece's holes where the outer ring was at
    // fault), then the holes kept, with their rings in the search.
    std::vector<size_t> fresh_holes(merged.size());
    for (size_t p = 0; p < merged.size(); ++p) fresh_holes[p] = at_fault[0] ? merged[p].holes.size() : fresh;
    std::vector<std::vector<uint32_t>> kept(merged.size());
    std::optional<PieceLocator> locator;
    if (merged.size() > 1) locator.emplace(merged);
    for (size_t h = 0; h < polygon.holes.size(); ++h) {
        if (at_fault[h + 1]) continue;
        Polygon* piece = locator ? locator->holding(polygon.holes[h][0]) : &merged[0];
        if (!piece) return false;
        piece->holes.push_back(polygon.holes[h]);
        kept[size_t(piece - merged.data())].push_back(uint32_t(h + 1));
    }
    // The rings made here are searched against the rest only: the pairs of kept rings told what
    // they told in the search that found the faults.
    for (size_t p = 0; p < merged.size(); ++p) {
        merged[p].clear_caches();
        if (mended_polygon_faulty(merged[p], reach, search, at_fault[0], fresh_holes[p], kept[p])) return false;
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
        // The verdict first, without the lists the mending takes from a search: most polygons
        // hold together.
        if (!snapped_polygon_faulty(*polygon, reach)) return false;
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
