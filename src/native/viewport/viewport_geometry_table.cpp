/*
 * Keeps one geometry record per shape in one of three layouts and gives each back as a full
 * ViewportGeometry. A table starts compact: implicit rectangles whose range starts, shifts and
 * running totals advance by a constant step, so those values are computed from the index. The
 * first record that breaks the pattern makes widen() rewrite the table as packed records with
 * 40-bit and 32-bit fields. A packed record whose values do not fit holds an index into wide_,
 * where the whole record is kept. Readers therefore test compact_mode_ first, then the wide mark,
 * then decode the packed fields, and clear() is what returns a table to compact mode.
 */
#include "viewport/viewport_geometry_table.h"

#include <algorithm>
#include <climits>

namespace rindle {

// Writes one record in packed form, or into wide_ when a value would be cut. What read_packed()
// cannot rebuild has to be refused here, so a new field needs both a place in the record and a
// check in `fits`.
void ViewportGeometryTable::store(Packed& p, const ViewportGeometry& g) {
    const bool implicit = g.implicit_rectangle;
    // Subtracting as unsigned avoids signed overflow for far-apart bounds: -5 to 10 gives 15.
    // Reversed bounds would wrap round, so `fits` compares them separately.
    const uint64_t width = uint64_t(g.bounds.max_x) - uint64_t(g.bounds.min_x);
    const uint64_t height = uint64_t(g.bounds.max_y) - uint64_t(g.bounds.min_y);
    // None is the ring source's all-ones value, which no other ring source may take.
    const bool no_source = g.ring_source == kViewportNone;
    // An edge shift apart from the vertex shift takes the ring source's field, which a record
    // without a ring source leaves free.
    const bool own_edge_shift = g.edge_shift != g.mesh_shift;
    // Every value is checked against its field at once, by the bits above the field's width.
    const uint64_t wide40 = g.coordinate_range.first | g.ring_range.first | g.mesh_vertex_range.first |
                            g.triangle_range.first | g.edge_range.first | g.mesh_shift | g.stored_triangles |
                            g.stored_coordinates | g.source_tag | (no_source ? 0 : g.ring_source + 1) |
                            (own_edge_shift ? g.edge_shift : 0);
    const uint64_t wide32 =
        g.cell | g.layer | width | height |
        (implicit ? 0
                  : g.coordinate_range.count | g.mesh_vertex_range.count | g.triangle_range.count | g.edge_range.count);
    // An implicit rectangle's counts are fixed and its corner word takes their place.
    const bool counts_fit = implicit ? g.coordinate_range.count == 4 && g.ring_range.count == 1 &&
                                           g.mesh_vertex_range.count == 4 && g.triangle_range.count == 2 &&
                                           g.edge_range.count == 4
                                     : g.corner_codes == 0 && g.ring_range.count <= 255;
    // Source type and derived ring have two bits each in `bits`, hence the limit of 3. The last
    // condition refuses a record with both a ring source and its own edge shift, since the two
    // share one field.
    const bool fits = (wide40 >> 40) == 0 && (wide32 >> 32) == 0 && counts_fit && g.bounds.min_x <= g.bounds.max_x &&
                      g.bounds.min_y <= g.bounds.max_y && uint32_t(g.source_type) <= 3 && g.derived_ring <= 3 &&
                      (no_source || !own_edge_shift);
    if (!fits) {
        p = Packed{};
        p.bits = kWideBit;
        // The coordinate field now holds the record's position in wide_, so it must be taken
        // before the push.
        put40(p, kCoordinateFirst, wide_.size());
        wide_.push_back(g);
        return;
    }
    put40(p, kCoordinateFirst, g.coordinate_range.first);
    put40(p, kRingFirst, g.ring_range.first);
    put40(p, kMeshFirst, g.mesh_vertex_range.first);
    put40(p, kTriangleFirst, g.triangle_range.first);
    put40(p, kEdgeFirst, g.edge_range.first);
    put40(p, kMeshShift, g.mesh_shift);
    put40(p, kStoredTriangles, g.stored_triangles);
    put40(p, kStoredCoordinates, g.stored_coordinates);
    put40(p, kRingSource, own_edge_shift ? g.edge_shift : no_source ? kMax40 : g.ring_source);
    put40(p, kSourceTag, g.source_tag);
    p.ring_count = uint8_t(g.ring_range.count);
    p.bits = uint8_t(uint8_t(g.source_type) | (implicit ? kImplicitBit : 0) | uint8_t(g.derived_ring << kDerivedShift) |
                     (own_edge_shift ? kEdgeShiftBit : 0));
    p.width = uint32_t(width);
    p.min_x = g.bounds.min_x;
    p.min_y = g.bounds.min_y;
    p.height = uint32_t(height);
    p.cell = uint32_t(g.cell);
    p.layer = uint32_t(g.layer);
    if (implicit) {
        // The corner word covers counts[0] and counts[1]; the other two are zeroed so that no
        // earlier contents remain when a record is overwritten.
        std::memcpy(p.counts, &g.corner_codes, 8);
        p.counts[2] = p.counts[3] = 0;
    } else {
        p.counts[0] = uint32_t(g.coordinate_range.count);
        p.counts[1] = uint32_t(g.mesh_vertex_range.count);
        p.counts[2] = uint32_t(g.triangle_range.count);
        p.counts[3] = uint32_t(g.edge_range.count);
    }
    p.rectangles_before = g.rectangles_before;
}

// Returns a rebuilt copy, so changing it does not alter the table; changes go back through set().
ViewportGeometry ViewportGeometryTable::operator[](uint64_t index) const {
    if (compact_mode_) return read_compact(index);
    const Packed& p = packed_[index];
    if (is_wide(p)) return wide_of(p);
    return read_packed(p);
}

// A function of one returned object builds it in the caller's: as a branch of `operator[]`, whose
// other branches return other objects, the record was built aside and copied out, 192 bytes.
ViewportGeometry ViewportGeometryTable::read_packed(const Packed& p) {
    ViewportGeometry g;
    g.cell = p.cell;
    g.layer = p.layer;
    g.source_type = int32_t(p.bits & 3);
    g.rectangles_before = p.rectangles_before;
    g.mesh_shift = get40(p, kMeshShift);
    g.bounds = bounds_of(p);
    g.implicit_rectangle = implicit_of(p);
    g.derived_ring = derived_ring_of(p);
    if (g.implicit_rectangle) std::memcpy(&g.corner_codes, p.counts, 8);
    g.coordinate_range = {get40(p, kCoordinateFirst), count_of(p, 0)};
    g.ring_range = {get40(p, kRingFirst), p.ring_count};
    g.mesh_vertex_range = {get40(p, kMeshFirst), count_of(p, 2)};
    g.triangle_range = {get40(p, kTriangleFirst), count_of(p, 3)};
    g.edge_range = {get40(p, kEdgeFirst), count_of(p, 4)};
    g.source_tag = get40(p, kSourceTag);
    g.stored_triangles = get40(p, kStoredTriangles);
    g.stored_coordinates = get40(p, kStoredCoordinates);
    // The flag tells which meaning the shared field has. Without it, the edge shift equals the
    // mesh shift and was never stored on its own.
    g.edge_shift = (p.bits & kEdgeShiftBit) != 0 ? get40(p, kRingSource) : g.mesh_shift;
    g.ring_source = ring_source_of(p);
    return g;
}

ViewportGeometryTable::ShapeSource ViewportGeometryTable::shape_source(uint64_t index) const {
    if (compact_mode_ || is_wide(packed_[index])) {
        const ViewportGeometry g = (*this)[index];
        // Filled by position: the order here must follow the declaration of ShapeSource, and the
        // values must match those of the packed path below.
        return {g.cell,
                g.bounds.min_x,
                g.bounds.min_y,
                g.implicit_rectangle,
                g.derived_ring,
                g.ring_source,
                g.coordinate_range.count,
                g.mesh_vertex_range.count,
                g.triangle_range.count,
                g.edge_range.count,
                g.stored_coordinates,
                g.stored_triangles};
    }
    // Read straight from the packed record, as read_packed reads each of these fields.
    const Packed& p = packed_[index];
    ShapeSource s{};
    s.cell = p.cell;
    s.min_x = p.min_x;
    s.min_y = p.min_y;
    s.implicit_rectangle = implicit_of(p);
    s.derived_ring = derived_ring_of(p);
    s.ring_source = ring_source_of(p);
    s.coordinates = count_of(p, 0);
    s.mesh_vertices = count_of(p, 2);
    s.triangles = count_of(p, 3);
    s.edges = count_of(p, 4);
    s.stored_coordinates = get40(p, kStoredCoordinates);
    s.stored_triangles = get40(p, kStoredTriangles);
    return s;
}

// Gives one range without decoding the whole record. `table` runs from 0 to 4: coordinates, rings,
// mesh vertices, triangles, edges. Ring counts are handled apart because they sit in a byte of
// their own.
ViewportRange ViewportGeometryTable::range(uint64_t index, int table) const {
    if (compact_mode_) return {stepped(index, table), kImplicitEntries[table]};
    const Packed& p = packed_[index];
    if (is_wide(p)) return geometry_table_range(wide_of(p), table);
    static constexpr int kFirst[5] = {kCoordinateFirst, kRingFirst, kMeshFirst, kTriangleFirst, kEdgeFirst};
    const uint64_t first = get40(p, kFirst[table]);
    if (table == 1) return {first, p.ring_count};
    return {first, count_of(p, table)};
}

// Called when existing records may have been replaced or dropped: by set(), clear() and a resize()
// that does not grow. Appending leaves the version as it is, even when it widens the table.
void ViewportGeometryTable::changed() { ++version_; }

// Growth goes through push_back(), so the copies face the compact test as well. From an empty
// table equal copies give steps of 0 and stay compact; after records whose triangle ranges advance
// by 2, a repeated value breaks the step and widens the table.
void ViewportGeometryTable::resize(uint64_t n, const ViewportGeometry& value) {
    if (n <= size()) {
        if (compact_mode_) compact_.resize(n);
        else packed_.resize(n);
        changed();
        return;
    }
    reserve(n);
    while (size() < n) push_back(value);
}

// The steps need no reset, because the next first and second records set them again. wide_ goes
// together with packed_, whose records hold positions in it.
void ViewportGeometryTable::clear() {
    compact_mode_ = true;
    compact_.clear();
    packed_.clear();
    wide_.clear();
    changed();
}

void ViewportGeometryTable::push_back(const ViewportGeometry& g) {
    if (compact_mode_) {
        if (fits_compact(g, compact_.size(), compact_.size() + 1)) {
            compact_.emplace_back();
            store_compact(compact_.back(), g);
            return;
        }
        // The refused record has not touched first_ or step_, so the records already held can
        // still be read back while widening.
        widen();
    }
    packed_.emplace_back(Packed::Unset{});
    store(packed_.back(), g);
}

void ViewportGeometryTable::set(uint64_t index, const ViewportGeometry& g) {
    if (compact_mode_) {
        if (fits_compact(g, index, compact_.size())) store_compact(compact_[index], g);
        else {
            widen();
            store(packed_[index], g);
        }
    } else {
        store(packed_[index], g);
    }
    changed();
}

// The order of these ten values is shared by first_, step_ and the indices read_compact() passes
// to stepped(); change them together.
void ViewportGeometryTable::stepped_fields(const ViewportGeometry& g, uint64_t (&values)[kSteppedCount]) {
    for (int t = 0; t < 5; ++t) values[t] = geometry_table_range(g, t).first;
    values[5] = g.mesh_shift;
    values[6] = g.edge_shift;
    values[7] = g.rectangles_before;
    values[8] = g.stored_triangles;
    values[9] = g.stored_coordinates;
}

// Tells whether `g` can be record `index` of a compact table of `count` records. It also sets
// first_ or step_, but only just before returning true, so the caller must then store the record.
bool ViewportGeometryTable::fits_compact(const ViewportGeometry& g, uint64_t index, uint64_t count) {
    auto fits32 = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    for (int t = 0; t < 5; ++t)
        if (geometry_table_range(g, t).count != kImplicitEntries[t]) return false;
    if (!g.implicit_rectangle || g.ring_source != kViewportNone || (g.cell >> 32) != 0 || (g.layer >> 32) != 0 ||
        (g.source_tag >> 32) != 0 || uint32_t(g.source_type) > 3 || g.derived_ring > 3 || !fits32(g.bounds.min_x) ||
        !fits32(g.bounds.min_y) || !fits32(g.bounds.max_x) || !fits32(g.bounds.max_y))
        return false;
    uint64_t values[kSteppedCount];
    stepped_fields(g, values);
    // The only record sets the first values, the second of two the steps; any other must agree.
    if (index == 0 && count == 1) {
        for (int f = 0; f < kSteppedCount; ++f) first_[f] = values[f];
        return true;
    }
    // With triangle ranges starting at 0 and then 2, the step becomes 2; a third record must start
    // at 4, and one starting at 6 is refused.
    if (index == 1 && count == 2) {
        for (int f = 0; f < kSteppedCount; ++f) step_[f] = values[f] - first_[f];
        return true;
    }
    for (int f = 0; f < kSteppedCount; ++f)
        if (values[f] != stepped(index, f)) return false;
    return true;
}

// Narrows without checking, so fits_compact() must have accepted the record first. The stepped
// values are not stored here, as the index yields them.
void ViewportGeometryTable::store_compact(Compact& c, const ViewportGeometry& g) {
    c.min_x = int32_t(g.bounds.min_x);
    c.min_y = int32_t(g.bounds.min_y);
    c.max_x = int32_t(g.bounds.max_x);
    c.max_y = int32_t(g.bounds.max_y);
    c.cell = uint32_t(g.cell);
    c.layer = uint32_t(g.layer);
    std::memcpy(c.corners, &g.corner_codes, 8);
    c.source_tag = uint32_t(g.source_tag);
    c.source_type = uint8_t(g.source_type);
    c.derived_ring = g.derived_ring;
}

ViewportGeometry ViewportGeometryTable::read_compact(uint64_t index) const {
    const Compact& c = compact_[index];
    ViewportGeometry g;
    g.cell = c.cell;
    g.layer = c.layer;
    g.source_type = c.source_type;
    g.bounds = {c.min_x, c.min_y, c.max_x, c.max_y};
    g.implicit_rectangle = true;
    std::memcpy(&g.corner_codes, c.corners, 8);
    g.source_tag = c.source_tag;
    g.derived_ring = c.derived_ring;
    ViewportRange* ranges[5] = {&g.coordinate_range, &g.ring_range, &g.mesh_vertex_range, &g.triangle_range,
                                &g.edge_range};
    for (int t = 0; t < 5; ++t) *ranges[t] = {stepped(index, t), kImplicitEntries[t]};
    g.mesh_shift = stepped(index, 5);
    g.edge_shift = stepped(index, 6);
    g.rectangles_before = uint32_t(stepped(index, 7));
    g.stored_triangles = stepped(index, 8);
    g.stored_coordinates = stepped(index, 9);
    g.ring_source = kViewportNone;
    return g;
}

// Rewrites every compact record as a packed one. read_compact() does not look at compact_mode_, so
// the old records stay readable until the mode changes at the end.
void ViewportGeometryTable::widen() {
    std::vector<Packed> packed;
    // Room for one more than the present size, so the record that push_back() is about to add
    // needs no second reallocation.
    reserve_table(packed, std::max<uint64_t>(compact_.capacity(), compact_.size() + 1));
    packed_.swap(packed);
    for (uint64_t i = 0; i < compact_.size(); ++i) {
        packed_.emplace_back(Packed::Unset{});
        store(packed_.back(), read_compact(i));
    }
    // Swapping with an empty vector frees the storage, which clear() would keep allocated.
    std::vector<Compact>().swap(compact_);
    compact_mode_ = false;
}

}  // namespace rindle
