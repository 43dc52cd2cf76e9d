/*
 * Turns polygons with slanted sidewalls into solids appended to the caller's list. When the walls
 * move by less than a grid step over the whole height, straight extrusions are enough; otherwise
 * Extrusion::run walks a list of slices from lower to upper. It inserts further slices where the
 * topology changes or the walls miss the expected slope, and collects adjoining bands of polyhedra
 * in stack_. merge() joins the collected bands and empties the stack, so it must run before
 * anything that interrupts the stack and once more at the end, or bands would be joined across a
 * break or lost.
 */
#include "solids/angled_extrusion.h"

#include <cmath>
#include <iterator>
#include <list>
#include <sstream>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "geometry/offset.h"
#include "solids/extrusion_solids.h"
#include "core/units.h"

namespace rindle {

namespace {

// One cross-section of the extrusion: the polygons offset by the dilation at that height.
struct Slice {
    // Two neighbouring slices may share one z with different d and rings: that is how run() marks
    // a change of topology.
    int64_t z = 0;
    int64_t d = 0;
    std::shared_ptr<RingNode> rings;
    TriangulationList triangulations;  // made on first use

    // The list is kept, so the band below a slice and the band above it use the same
    // triangulation. merge() depends on this when it lays one cap on the other, and run() compares
    // the lists to detect it.
    const TriangulationList& triangulated() {
        if (!triangulations) triangulations = make_polygon_triangulations(*rings);
        return triangulations;
    }
};

// The polyhedra built between two adjacent slices, with the cap counts of each: the bottom cap's
// vertex count, its triangle count, and the bottom and top caps' triangle count together.
struct Band {
    std::vector<std::shared_ptr<Polyhedron>> polyhedra;
    // Runs parallel to polyhedra: counts[i] describes polyhedra[i].
    std::vector<std::array<uint64_t, 3>> counts;
};

// Bands that continue one another, with the triangulations of the topmost slice.
struct BandStack {
    std::vector<Band> bands;
    TriangulationList top;
};

// Holds references to the polygons, the result list and the error handler, so all three must
// outlive it.
class Extrusion {
public:
    Extrusion(const ExtrusionSpec& spec, const std::vector<Polygon>& polygons, int64_t tolerance,
              std::shared_ptr<Medium> medium, std::vector<std::shared_ptr<Structure3D>>& result, ErrorHandler& error)
        : polygons_(polygons),
          tolerance_(tolerance),
          medium_(std::move(medium)),
          result_(result),
          error_(error),
          reference_(spec.reference),
          slope_(std::tan(spec.sidewall_angle / 180.0 * 3.141592653589793)) {}

    // Zero at the reference height and, for a positive angle, shrinking as z rises: at 45 degrees,
    // 100 units above the reference gives -100. The difference is taken in 128 bits so that it
    // cannot overflow.
    int64_t dilation(int64_t z) const { return checked_round(double((__int128)reference_ - z) * slope_); }

    std::vector<Polygon> offset(int64_t d) { return offset_polygons(polygons_, d, kOffsetJoinMiter, error_); }

    Slice slice(int64_t z, int64_t d) {
        Slice s{z, d, std::make_shared<RingNode>(), nullptr};
        build_polygon_rings(*s.rings, offset(d));
        return s;
    }

    // The rings already carry the dilation of z0, so the solid starts at 0 and d1 is only the
    // change up to z1.
    void append_extruded(const RingNode& rings, int64_t z0, int64_t z1, int64_t d1) {
        std::vector<std::shared_ptr<Extruded>> solids;
        make_extruded_from_rings(rings, {z0, z1}, {0, d1}, 2, medium_, solids);
        result_.insert(result_.end(), solids.begin(), solids.end());
    }

    void run(int64_t lower, int64_t upper);

private:
    void merge();
    bool passes_slope_check(const std::vector<std::shared_ptr<Polyhedron>>& polyhedra, int64_t dz, int64_t dd) const;

    const std::vector<Polygon>& polygons_;
    int64_t tolerance_;
    std::shared_ptr<Medium> medium_;
    std::vector<std::shared_ptr<Structure3D>>& result_;
    ErrorHandler& error_;
    int64_t reference_;
    double slope_;
    BandStack stack_;
};

bool same_topology(const Slice& a, const Slice& b) { return a.rings->signature == b.rings->signature; }

// The merge of a stack of bands: the i-th polyhedra of all bands joined into one, each later
// band's bottom cap landing on the previous band's top cap, both caps dropped between bands.
void Extrusion::merge() {
    std::vector<Band>& bands = stack_.bands;
    // A lone band has nothing to join and its polyhedra go out as they are.
    if (bands.size() == 1) {
        result_.insert(result_.end(), bands[0].polyhedra.begin(), bands[0].polyhedra.end());
    } else if (bands.size() >= 2) {
        std::vector<std::shared_ptr<Polyhedron>> merged;
        bool valid = true;
        const size_t count = bands[0].polyhedra.size();
        for (size_t i = 0; i < count && valid; ++i) {
            const Polyhedron& first = *bands[0].polyhedra[i];
            auto joined = std::make_shared<Polyhedron>(first.medium);
            joined->properties = first.properties;
            joined->vertices = first.vertices;
            for (size_t j = 0; j < bands.size() && valid; ++j) {
                if (i >= bands[j].polyhedra.size()) {
                    valid = false;
                    break;
                }
                const Polyhedron& part = *bands[j].polyhedra[i];
                const auto [nb, tb, caps] = bands[j].counts[i];
                // A part's first nb vertices are its bottom cap and coincide with the last nb
                // vertices joined so far, so only the rest are appended and all indices shift by
                // the same amount. With 8 vertices joined and nb = 4 the shift is 4: indices 0..3
                // land on the old top cap 4..7, and 4..7 become the new 8..11. It must be computed
                // before the insertion below changes the size.
                const uint64_t shift = j == 0 ? 0 : joined->vertices.size() - nb;
                if (j > 0) {
                    if (nb > part.vertices.size() || nb > joined->vertices.size()) {
                        valid = false;
                        break;
                    }
                    joined->vertices.insert(joined->vertices.end(), part.vertices.begin() + std::ptrdiff_t(nb),
                                            part.vertices.end());
                }
                const bool last = j + 1 == bands.size();
                for (uint64_t t = 0; t < part.triangles.size(); ++t) {
                    // Triangles are expected in the order bottom cap, top cap, walls. For a
                    // four-cornered section with tb = 2 and caps = 4, a lower band drops triangles
                    // 2 and 3 and the band above it drops 0 and 1, which leaves the joint open
                    // inside.
                    const bool bottom_cap = t < tb, top_cap = t >= tb && t < caps;
                    if ((j > 0 && bottom_cap) || (!last && top_cap)) continue;
                    Triangle triangle = part.triangles[t];
                    for (uint64_t& index : triangle) {
                        // A bad index fails the merge rather than pointing anywhere.
                        if (index >= part.vertices.size()) valid = false;
                        index += shift;
                    }
                    joined->triangles.push_back(triangle);
                }
            }
            valid = valid && joined->is_valid();
            merged.push_back(std::move(joined));
        }
        if (valid) {
            result_.insert(result_.end(), merged.begin(), merged.end());
        } else {
            // One failed join discards all the merged solids and emits every band separately, so
            // the volume is still covered, only in more pieces.
            for (const Band& band : bands) result_.insert(result_.end(), band.polyhedra.begin(), band.polyhedra.end());
        }
    }
    bands.clear();
    stack_.top.reset();
}

// Compares each wall triangle's slope with the dilation per unit of height, dd / dz. The caller
// must rule out dz = 0, which would divide by zero.
bool Extrusion::passes_slope_check(const std::vector<std::shared_ptr<Polyhedron>>& polyhedra, int64_t dz,
                                   int64_t dd) const {
    const double height = std::fabs(double(dz));
    const double s = double(dd) / height;
    // The allowance shrinks with height, as a fixed positional error tilts a tall wall less. For s
    // = 1, a tolerance of 5 and a height of 1000 it is 2 * 4 * 5 / 1000 = 0.04.
    const double limit = (s * s + 1) * 4 * double(config.tolerance) / height;
    for (const auto& solid : polyhedra)
        for (const Triangle& t : solid->triangles) {
            if (t[0] >= solid->vertices.size() || t[1] >= solid->vertices.size() || t[2] >= solid->vertices.size())
                return false;
            const Vector3i& p0 = solid->vertices[t[0]];
            const Vector3i& p1 = solid->vertices[t[1]];
            const Vector3i& p2 = solid->vertices[t[2]];
            // Horizontal triangles are caps; their normal has no x or y part, so the division
            // below would fail on them.
            if (p0[2] == p1[2] && p1[2] == p2[2]) continue;
            const double ax = double(p1[0]) - p0[0], ay = double(p1[1]) - p0[1], az = double(p1[2]) - p0[2];
            const double bx = double(p2[0]) - p0[0], by = double(p2[1]) - p0[1], bz = double(p2[2]) - p0[2];
            const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
            // Depends on the winding giving outward normals. A wall moving outwards by 10 over a
            // height of 100 has a normal along (100, 0, -10), so the slope is 10 / 100 = 0.1,
            // equal to s.
            const double slope = -nz / std::sqrt(nx * nx + ny * ny);
            if (std::fabs(slope - s) > limit) return false;
        }
    return true;
}

std::string height_text(int64_t z) {
    std::ostringstream out;
    out << double(z) * kMicronsPerUnit;
    return out.str();
}

void Extrusion::run(int64_t lower, int64_t upper) {
    const int64_t grid = config.grid;
    // A list keeps v, w and the references to their triangulations valid while slices are inserted
    // between them. Each round either finishes the interval from v to w and advances v, or inserts
    // slices and tries again from the same v.
    std::list<Slice> slices;
    slices.push_back(slice(lower, dilation(lower)));
    slices.push_back(slice(upper, dilation(upper)));
    auto v = slices.begin();
    while (std::next(v) != slices.end()) {
        auto w = std::next(v);
        const int64_t dz = checked_sub(w->z, v->z);
        const int64_t dd = checked_sub(w->d, v->d);
        // The two sides of a cut meet here: nothing lies between them, and the stack must end so
        // that differing sections are not joined.
        if (dz == 0) {
            merge();
            ++v;
            continue;
        }
        if (!same_topology(*v, *w)) {
            // Bisect the height of the change down to the tolerance; both sides continue their
            // own cross-section up to or down from the cut, never joined.
            int64_t lo = v->z, hi = w->z;
            int64_t lo_d = v->d, hi_d = w->d;
            std::shared_ptr<RingNode> lo_rings = v->rings, hi_rings = w->rings;
            int64_t cut = v->z + dz / 2;
            bool bisected = false;
            // With a tolerance of at least 1, the interval is at least 2 wide here, so h falls
            // strictly inside it and the loop ends. A width of 100 and a tolerance of 10 take four
            // slices.
            while (std::fabs(double(hi) - double(lo)) > double(tolerance_)) {
                const int64_t h = lo + (hi - lo) / 2;
                Slice middle = slice(h, dilation(h));
                cut = h;
                bisected = true;
                // lo always keeps v's topology, while hi only has to differ from it. If hi also
                // differs from w, a later round finds that second change between the upper cut
                // slice and w.
                if (middle.rings->signature == v->rings->signature) {
                    lo = h, lo_d = middle.d, lo_rings = middle.rings;
                } else {
                    hi = h, hi_d = middle.d, hi_rings = middle.rings;
                }
            }
            if (!bisected) cut = v->z + dz / 2;
            // Inserting the upper side before w and then the lower side before it gives the order
            // v, lower, upper, w. Each side keeps the dilation of the nearest height tested on its
            // side.
            auto upper_side = slices.insert(w, Slice{cut, hi_d, hi_rings, nullptr});
            slices.insert(upper_side, Slice{cut, lo_d, lo_rings, nullptr});
            continue;
        }
        if (v->rings->children.empty()) {
            merge();
            ++v;
            continue;
        }
        // The sections differ by less than a grid step, so one Extruded with dilation dd serves
        // instead of polyhedra. The stack is merged first because this solid cannot join it.
        if (std::llabs(dd) < grid) {
            merge();
            append_extruded(*v->rings, v->z, w->z, dd);
            ++v;
            continue;
        }
        const TriangulationList& below = v->triangulated();
        const TriangulationList& above = w->triangulated();
        std::vector<std::shared_ptr<Polyhedron>> polyhedra =
            build_extrusion_polyhedra(*v->rings, *w->rings, below, above, v->z, w->z, dd, medium_);
        const bool thick = std::fabs(double(dz)) > double(tolerance_);
        // The slope is checked only above twice the tolerance, so a band rejected for its slope
        // has halves still thicker than the tolerance. This also bounds the halving, since thinner
        // bands are accepted unchecked.
        const bool checked = !polyhedra.empty() && std::fabs(double(dz)) > 2.0 * double(tolerance_);
        if (polyhedra.empty() && !thick) {
            error_.warn("Unable to generate angled extrusion between " + height_text(v->z) + " and " +
                        height_text(w->z) +
                        " \xCE\xBC"
                        "m. Using an orthogonal profile.");
            merge();
            RingNode rings;
            // Takes the section at half the change in dilation and extrudes it straight, splitting
            // the error between both ends.
            build_polygon_rings(rings, offset(v->d + dd / 2));
            append_extruded(rings, v->z, w->z, 0);
            ++v;
            continue;
        }
        if (polyhedra.empty() || (checked && !passes_slope_check(polyhedra, dz, dd))) {
            // Thicker than the tolerance here: try the two halves.
            const int64_t m = v->z + dz / 2;
            slices.insert(w, slice(m, dilation(m)));
            continue;
        }
        // A band continues the stack only if it starts on the very triangulation the stack ends
        // with; otherwise the vertices that merge() drops would not match those already there.
        if (!stack_.bands.empty() && stack_.top != below) merge();
        Band band;
        band.polyhedra = std::move(polyhedra);
        for (size_t i = 0; i < band.polyhedra.size(); ++i) {
            const Triangulation& tb = (*below)[i];
            const Triangulation& tt = (*above)[i];
            // Relies on the i-th triangulation belonging to the i-th polyhedron. Two four-cornered
            // caps of two triangles each give {4, 2, 4}.
            band.counts.push_back({tb.vertices.size(), tb.triangles.size(), tb.triangles.size() + tt.triangles.size()});
        }
        stack_.bands.push_back(std::move(band));
        stack_.top = above;
        ++v;
    }
    // The topmost stack has no later interval to flush it.
    merge();
}

}  // namespace

void extrude_extrusion_spec(std::vector<std::shared_ptr<Structure3D>>& result, const ExtrusionSpec& spec,
                            const std::vector<Polygon>& polygons, int64_t tolerance, unsigned classification,
                            ErrorHandler& error) {
    std::shared_ptr<Medium> medium = spec.media.get(classification);
    // Without a medium for this classification nothing is appended.
    if (!medium) return;
    // Guarantees a usable default when the caller passes zero or a negative tolerance.
    if (tolerance < 1) tolerance = config.tolerance;
    const int64_t lower = spec.lower(), upper = spec.upper();
    Extrusion extrusion(spec, polygons, tolerance, medium, result, error);
    const int64_t d_top = extrusion.dilation(upper), d_bottom = extrusion.dilation(lower);
    if (std::fabs(double(d_top) - double(d_bottom)) < double(config.grid)) {
        // Using the dilation at mid-height halves the largest deviation from the slanted wall. The
        // 128-bit difference avoids overflow for distant bounds.
        const int64_t middle = lower + int64_t(((__int128)upper - lower) / 2);
        for (Polygon& polygon : extrusion.offset(extrusion.dilation(middle)))
            result.push_back(std::make_shared<Extruded>(std::make_shared<Polygon>(std::move(polygon)),
                                                        std::array<int64_t, 2>{lower, upper},
                                                        std::array<int64_t, 2>{0, 0}, 2, medium));
        return;
    }
    extrusion.run(lower, upper);
}

}  // namespace rindle
