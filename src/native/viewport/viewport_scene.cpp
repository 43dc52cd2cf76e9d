/*
 * Reads single entries of a viewport scene's tables, from mapped bytes or from the in-memory
 * vectors, and holds the geometry arithmetic those reads need. In a scene that derives entries, an
 * index is first resolved to the record whose range holds it. The entry is then worked out from
 * that record's corner word, ring or ring source, or fetched from a stored table at a shifted
 * place. Owner lookups are remembered per thread, keyed by the scene's serial, the table's address
 * and its version. Many failed reads return a neutral value and mark the validation state, so
 * callers check that state after reading.
 */
#include "viewport/viewport_scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>

#include "viewport/large_pages.h"
#include "viewport/sidecar_format.h"
#include "viewport/sidecar_records.h"

namespace rindle {

// Kind 1 counts its explicit offsets; any other kind counts as a grid. Both factors are widened
// before multiplying, so 100000 columns by 100000 rows gives 10^10 rather than a 32-bit remainder.
uint64_t ViewportPlacement::element_count() const {
    if (repetition_kind == 1) return explicit_range.count;
    return uint64_t(columns) * uint64_t(rows);
}

// Turns a failed validation state into an error the caller can report. The readers return plain
// values, so this is how their failures surface.
bool ViewportScene::check_validation(ErrorHandler& error) const {
    if (sidecar_validation_ok(validation.get())) return true;
    error.set_error("Viewport scene sidecar validation failed.");
    return false;
}

// Const because the const readers call it: the failure goes into the object behind the pointer. A
// scene without a validation object records nothing.
void ViewportScene::set_failure() const {
    if (validation) validation->fail();
}

namespace {

// Starts at 1 because serial 0 marks a scene that does not derive entries. Atomic, so scenes set
// up on different threads get different serials.
std::atomic<uint64_t> next_derivation_serial{1};

// The owner of the last entry a thread read from one table of an in-memory scene that derives
// rectangles, as a copy: reads in index order skip the owner search while they stay inside its range.
// The record a reader says it reads next is copied only once an entry is read from the table
// (`copied` false until then): a reader that takes its entries straight from the tables asks for
// no copy at all.
struct LastDerivedOwner {
    // Zero matches no scene that derives entries, so a fresh cache never hits.
    uint64_t serial = 0;
    // Compared as an address only, never followed, so it may outlive the table it names.
    const ViewportGeometryTable* records = nullptr;
    // Appending records leaves the version alone and keeps the copy usable; changing or dropping
    // one makes the copy stale.
    uint64_t version = 0;
    uint64_t owner_index = kViewportNone;
    bool copied = false;
    ViewportGeometry owner;
};
// One per table: a reader usually walks a record's triangles or edges and their vertices at once.
thread_local LastDerivedOwner last_derived_owner[5];
// The stored mesh of the last record read whose mesh is its ring source's.
struct LastStoredMesh {
    // Together with the next three fields this is the key; a mismatch in any one of them makes
    // `table_entry` look the mesh up again.
    uint64_t serial = 0;
    const ViewportGeometryTable* records = nullptr;
    uint64_t version = 0;
    uint64_t owner_index = kViewportNone;
    // A lookup that found no mesh is remembered too, so the record's further entries give the
    // neutral value without another search.
    bool found = false;
    ViewportScene::StoredMesh mesh;
};
// One for both tables, not one each: the same mesh serves vertices and edges, so alternating
// between them still hits.
thread_local LastStoredMesh last_stored_mesh;

// Entry `k` of an implicit rectangle's range, with the table chosen by the entry type. The ring
// end is the coordinate start plus the four corners: a ring starting at coordinate 8 ends at 12.
template <class T>
T derived_entry(const ViewportGeometry& owner, int table, uint64_t k) {
    const uint64_t mesh_first = owner.mesh_vertex_range.first;
    // The choice must be made at compile time: the branches return different types, and only the
    // one matching `T` would compile.
    if constexpr (std::is_same_v<T, Vector2i>)
        return implicit_coordinate(owner.bounds, owner.corner_codes, unsigned(k));
    else if constexpr (std::is_same_v<T, Vector2d>)
        return implicit_vertex(owner.bounds, owner.corner_codes, unsigned(k));
    else if constexpr (std::is_same_v<T, ViewportTriangle>)
        return implicit_triangle(owner.corner_codes, mesh_first, unsigned(k));
    else if constexpr (std::is_same_v<T, ViewportEdge>)
        return implicit_edge(owner.corner_codes, mesh_first, unsigned(k));
    else if constexpr (std::is_same_v<T, uint64_t>) return owner.coordinate_range.first + 4;  // the ring end
    else return T{};
}

}  // namespace

// Tells whether a mesh can be rebuilt from its ring: 1 if edge m runs from vertex m to the next, 2
// if the edges run backwards, 0 otherwise. For n = 4, direction 1 is (0,1) (1,2) (2,3) (3,0) and
// direction 2 is (3,2) (2,1) (1,0) (0,3). `table_entry` rebuilds edges by the same formulas, so
// the two must change together.
uint8_t ring_mesh_direction(const Vector2i* ring, uint64_t n, const Vector2d* vertices, uint64_t vertex_count,
                            const ViewportEdge* edges, uint64_t edge_count, uint64_t vertex_base) {
    // The loops below index all three arrays by n, so the counts have to agree first.
    if (n < 2 || vertex_count != n || edge_count != n) return 0;
    // Ring points are converted to double before comparing, as they are when `table_entry`
    // rebuilds the vertices, so a match means the same values come back.
    for (uint64_t k = 0; k < n; ++k)
        if (vertices[k][0] != double(ring[k][0]) || vertices[k][1] != double(ring[k][1])) return 0;
    bool forward = true, backward = true;
    for (uint64_t m = 0; m < n && (forward || backward); ++m) {
        // An edge end below `vertex_base` wraps to a huge number and so matches neither direction.
        const uint64_t a = edges[m][0] - vertex_base, b = edges[m][1] - vertex_base;
        forward = forward && a == m && b == (m + 1) % n;
        backward = backward && a == n - 1 - m && b == n - 1 - (m + 1) % n;
    }
    return forward ? 1 : backward ? 2 : 0;
}

// The serial is taken once; calling again keeps it, and with it whatever the threads have
// remembered for this scene.
void ViewportScene::derive_entries() {
    if (derivation_serial == 0) derivation_serial = next_derivation_serial.fetch_add(1);
}

// Must pick the same table as `append_coordinates`, or the room would be reserved in one and the
// points stored in the other.
void ViewportScene::reserve_coordinates(uint64_t count) {
    if (derives_entries() && coordinates.empty()) reserve_table(narrow_coordinates, count);
    else reserve_table(coordinates, count);
}

// Keeps all stored points in one table: 32-bit pairs until the first batch with a point that does
// not fit, 64-bit from then on. `points` must not point into `coordinates` itself, since inserting
// may move it.
void ViewportScene::append_coordinates(const Vector2i* points, uint64_t count) {
    if (derives_entries() && coordinates.empty()) {
        if (std::all_of(points, points + count, fits_narrow)) {
            const uint64_t first = narrow_coordinates.size();
            narrow_coordinates.resize(first + count);
            for (uint64_t k = 0; k < count; ++k)
                narrow_coordinates[first + k] = {int32_t(points[k][0]), int32_t(points[k][1])};
            return;
        }
        // A point past 32 bits: every stored point goes to the 64-bit table, reserved as the narrow
        // one was.
        coordinates.reserve(std::max<uint64_t>(narrow_coordinates.capacity(), narrow_coordinates.size() + count));
        // Copied in order, so the stored starts that records already hold still name the same
        // points.
        for (const std::array<int32_t, 2>& p : narrow_coordinates) coordinates.push_back(Vector2i{p[0], p[1]});
        // Swapping with an empty table gives the memory back, which `clear` would not. With
        // `coordinates` no longer empty, later batches go there even if they would fit 32 bits.
        decltype(narrow_coordinates)().swap(narrow_coordinates);
    }
    coordinates.insert(coordinates.end(), points, points + count);
}

// A hint that the calling thread will read record `index` next. A wrong hint costs only time,
// because `derived_owner` checks the record's range before using it. An index past the table is
// ignored.
void ViewportScene::expect_derived_entries_of(uint64_t index) const {
    if (derivation_serial == 0 || is_mapped() || index >= geometries.size()) return;
    // The record is read from the table when an entry of it is read.
    for (LastDerivedOwner& last : last_derived_owner) {
        last.serial = derivation_serial;
        last.records = &geometries;
        last.version = geometries.version();
        last.owner_index = index;
        last.copied = false;
    }
}

// Finds the record whose range in `table` (0 to 4) holds `index`, or null and the record count if
// none does. The pointer leads to this thread's copy for that table and is good only until the
// next call for the same table.
std::pair<const ViewportGeometry*, uint64_t> ViewportScene::derived_owner(int table, uint64_t index) const {
    LastDerivedOwner& last = last_derived_owner[table];
    const uint64_t n = geometries.size();
    // The owner index is also checked against the size, so that the walk starts at an existing
    // record.
    if (last.serial == derivation_serial && last.records == &geometries && last.version == geometries.version() &&
        last.owner_index < n) {
        // Reading on in index order: the owner is usually the last one or one of the next few.
        for (uint64_t next = last.owner_index; next < n && next <= last.owner_index + 8; ++next) {
            // With a last owner of 10, records 10 to 18 are tried before falling back to the
            // search. Records with an empty range in this table are passed over.
            const ViewportRange r = geometries.range(next, table);
            // Ranges rise with the record index, so no later record can hold it: the reader has
            // moved backwards and the search takes over.
            if (index < r.first) break;
            if (index - r.first < r.count) {
                // The copy is skipped while the owner stays the same, except after
                // `expect_derived_entries_of`, which names a record without copying it.
                if (next != last.owner_index || !last.copied) {
                    last.owner_index = next;
                    last.owner = geometries[next];
                    last.copied = true;
                }
                return {&last.owner, next};
            }
        }
    }
    // The search starts over from the whole table and replaces whatever the cache held.
    auto [owner, found] = find_owning_geometry(table, index);
    if (found >= n) return {nullptr, n};
    last = {derivation_serial, &geometries, geometries.version(), found, true, owner};
    return {&last.owner, found};
}

// The common read of the in-memory tables. The cases are ordered: implicit rectangle, mesh of the
// ring source, mesh following the ring, then stored entries. Each later case relies on the earlier
// ones having returned.
template <class T>
T ViewportScene::table_entry(const std::vector<T>& table, int table_number, uint64_t index, const T& neutral) const {
    if (!sidecar_validation_ok(validation.get())) {
        set_failure();
        return neutral;
    }
    // Tables numbered above 4 do not belong to geometry records, so they are read straight even
    // when the scene derives entries.
    if (derivation_serial == 0 || table_number > 4) {
        if (index >= table.size()) {
            set_failure();
            return neutral;
        }
        return table[index];
    }
    const auto [owner, owner_index] = derived_owner(table_number, index);
    if (!owner) return neutral;
    // The place within the owner's range; every formula below works from it or from `index`.
    const uint64_t k = index - geometry_table_range(*owner, table_number).first;
    if (owner->implicit_rectangle && derivation_serial != 0) return derived_entry<T>(*owner, table_number, k);
    // Only vertices and edges come from the ring source this way; the record's points and
    // triangles go on to the cases below.
    if (owner->derived_ring == kMeshOfRingSource && (table_number == 2 || table_number == 4)) {
        // Entries are read record by record: the source record is read once for all of them.
        LastStoredMesh& last = last_stored_mesh;
        if (last.serial != derivation_serial || last.records != &geometries || last.version != geometries.version() ||
            last.owner_index != owner_index) {
            // The key is set first and `found` starts false, then the lookup fills the mesh in
            // place.
            last = {derivation_serial, &geometries, geometries.version(), owner_index, false, {}};
            last.found = stored_mesh(*owner, last.mesh);
        }
        if (!last.found) return neutral;
        const StoredMesh& mesh = last.mesh;
        if constexpr (std::is_same_v<T, Vector2d>) {
            const uint64_t stored = mesh.vertices + k;
            return stored < mesh_vertices.size() ? mesh.vertex(mesh_vertices[stored]) : neutral;
        } else if constexpr (std::is_same_v<T, ViewportEdge>) {
            const uint64_t stored = mesh.edges + k;
            return stored < edges.size() ? mesh.edge(edges[stored]) : neutral;
        }
        return neutral;
    }
    // The mesh is the ring itself, so vertices are its moved points and edges are counted out.
    // With n = 4, first vertex 20 and k = 0, direction 1 gives {20, 21} and direction 2 gives {23,
    // 22}.
    if (owner->derived_ring != 0 && (table_number == 2 || table_number == 4)) {
        const uint64_t n = owner->mesh_vertex_range.count, mesh_first = owner->mesh_vertex_range.first;
        if constexpr (std::is_same_v<T, Vector2d>) {
            const uint64_t c = owner->stored_coordinates + k;
            return c < stored_coordinate_count() ? (stored_coordinate(c) + ring_offset(*owner)).as<double>() : neutral;
        } else if constexpr (std::is_same_v<T, ViewportEdge>) {
            const uint64_t a = k, b = (k + 1) % n;
            return owner->derived_ring == 1 ? ViewportEdge{mesh_first + a, mesh_first + b}
                                            : ViewportEdge{mesh_first + n - 1 - a, mesh_first + n - 1 - b};
        }
        return neutral;
    }
    if constexpr (std::is_same_v<T, Vector2i>) {
        // Points a record reads from an earlier record of its cell are that one's, moved.
        const uint64_t stored = owner->stored_coordinates + k;
        if (stored >= stored_coordinate_count()) return neutral;
        return stored_coordinate(stored) + ring_offset(*owner);
    }
    if constexpr (std::is_same_v<T, ViewportTriangle>) {
        // Stored triangles name the record's own mesh vertices by their place in it.
        const uint64_t stored = owner->stored_triangles + k;
        const uint64_t mesh_first = owner->mesh_vertex_range.first;
        // Both triangle tables hold places within the record, so its first vertex is added: {0, 1,
        // 2} with first vertex 100 gives {100, 101, 102}. Only the width of the stored numbers
        // differs.
        if (stores_small_triangles(*owner)) {
            if (stored >= small_triangles.size()) return neutral;
            const std::array<uint16_t, 3>& local = small_triangles[stored];
            return ViewportTriangle{mesh_first + local[0], mesh_first + local[1], mesh_first + local[2]};
        }
        if (stored >= table.size()) return neutral;
        const ViewportTriangle& local = table[stored];
        return ViewportTriangle{mesh_first + local[0], mesh_first + local[1], mesh_first + local[2]};
    }
    // Ring ends, and vertices and edges of a record storing its own mesh, arrive here. The shift
    // turns an index into a stored place: index 50 with shift 12 reads entry 38. It is compared
    // first because the unsigned subtraction would wrap.
    const uint64_t shift = stored_shift(*owner, table_number);
    if (index < shift || index - shift >= table.size()) return neutral;
    return table[index - shift];
}

// Finds where the stored vertices and edges behind `g` start, and how to move them if they are its
// ring source's. False means no usable stored mesh, and `out` is then left as it was.
bool ViewportScene::stored_mesh(const ViewportGeometry& g, StoredMesh& out) const {
    if (g.implicit_rectangle || mesh_follows_ring(g)) return false;
    if (g.derived_ring != kMeshOfRingSource) {
        out = StoredMesh{g.mesh_vertex_range.first - g.mesh_shift, g.edge_range.first - g.edge_shift};
        return true;
    }
    // The ring source stores its own mesh, of as many vertices and edges.
    if (g.ring_source >= geometries.size()) return false;
    const ViewportGeometry source = geometries[g.ring_source];
    // The source must store its own mesh, so the lookup is one step and cannot chain or loop.
    // Equal counts let each place in `g` name the same place in the source.
    if (source.implicit_rectangle || source.derived_ring != 0 ||
        source.mesh_vertex_range.count != g.mesh_vertex_range.count || source.edge_range.count != g.edge_range.count)
        return false;
    // Starts come from the source, movement from `g`. With first vertices 100 in the source and
    // 300 in `g`, the difference of 200 turns the source's vertex numbers into those of `g`.
    out = StoredMesh{source.mesh_vertex_range.first - source.mesh_shift, source.edge_range.first - source.edge_shift,
                     ring_offset(g), g.mesh_vertex_range.first - source.mesh_vertex_range.first};
    return true;
}

// Returns a copy. A bad index or failed validation marks the scene and gives a default record.
ViewportGeometry ViewportScene::geometry(uint64_t index) const {
    if (is_mapped()) return mapped_geometry(index);
    if (index >= geometries.size() || !sidecar_validation_ok(validation.get())) {
        set_failure();
        return ViewportGeometry{};
    }
    return geometries[index];
}

Vector2i ViewportScene::coordinate(uint64_t index) const {
    if (is_mapped()) {
        // Room for an entry that has to be computed instead of pointed at. It must live until the
        // loads below are done.
        uint8_t derived[16];
        const uint8_t* at = mapped_shared_entry(0, index, derived);
        return at ? Vector2i{load_i64(at), load_i64(at + 8)} : Vector2i{0, 0};
    }
    return table_entry(coordinates, 0, index, Vector2i{0, 0});
}

uint64_t ViewportScene::ring_end(uint64_t index) const {
    if (is_mapped()) {
        uint8_t derived[8];
        const uint8_t* at = mapped_shared_entry(1, index, derived);
        return at ? load_u64(at) : 0;
    }
    return table_entry(ring_ends, 1, index, uint64_t(0));
}

Vector2d ViewportScene::vertex(uint64_t index) const {
    if (is_mapped()) {
        uint8_t derived[16];
        const uint8_t* at = mapped_shared_entry(2, index, derived);
        return at ? Vector2d{load_f64(at), load_f64(at + 8)} : Vector2d{0.0, 0.0};
    }
    return table_entry(mesh_vertices, 2, index, Vector2d{0.0, 0.0});
}

ViewportTriangle ViewportScene::triangle(uint64_t index) const {
    if (is_mapped()) {
        // Three 8-byte vertex indices.
        uint8_t derived[24];
        const uint8_t* at = mapped_shared_entry(3, index, derived);
        return at ? ViewportTriangle{load_u64(at), load_u64(at + 8), load_u64(at + 16)} : ViewportTriangle{0, 0, 0};
    }
    return table_entry(triangles, 3, index, ViewportTriangle{0, 0, 0});
}

ViewportEdge ViewportScene::edge(uint64_t index) const {
    if (is_mapped()) {
        uint8_t derived[16];
        const uint8_t* at = mapped_shared_entry(4, index, derived);
        return at ? ViewportEdge{load_u64(at), load_u64(at + 8)} : ViewportEdge{0, 0};
    }
    return table_entry(edges, 4, index, ViewportEdge{0, 0});
}

Vector2i ViewportScene::explicit_offset(uint64_t index) const {
    if (is_mapped()) {
        const uint8_t* at = mapped_plain_entry(14, 0, index);
        return at ? Vector2i{load_i64(at), load_i64(at + 8)} : Vector2i{0, 0};
    }
    return table_entry(explicit_offsets, 14, index, Vector2i{0, 0});
}

// The neutral value is `kViewportNone`, since 0 would be a valid index.
uint64_t ViewportScene::bucket_head(uint64_t index) const {
    if (is_mapped()) {
        const uint8_t* at = mapped_plain_entry(15, 1, index);
        return at ? load_u64(at) : kViewportNone;
    }
    return table_entry(bucket_heads, 15, index, kViewportNone);
}

ViewportGridEntry ViewportScene::grid_entry(uint64_t index) const {
    if (is_mapped()) {
        const uint8_t* at = mapped_plain_entry(15, 2, index);
        return at ? ViewportGridEntry{load_u64(at), load_u64(at + 8)} : ViewportGridEntry{0, kViewportNone};
    }
    // Shares number 15 with the bucket heads; in `table_entry` the number only selects the
    // straight read, and the vector passed in decides what is read.
    return table_entry(grid_entries, 15, index, ViewportGridEntry{0, kViewportNone});
}

ViewportPlacement ViewportScene::neutral_placement() const {
    // The child is the lowest-index cell of greatest level: a leaf, so the neutral record never
    // leads a walk further down. Cell 0 without levels (in-memory scenes keep none).
    ViewportPlacement neutral;
    uint64_t best_level = 0;
    // The strict comparison keeps the first of equal levels: levels 1, 3, 3 choose cell 1.
    for (uint64_t k = 0; k < cell_summaries.size(); ++k)
        if (k == 0 || cell_summaries[k].level > best_level) {
            best_level = cell_summaries[k].level;
            neutral.child_cell = k;
        }
    return neutral;
}

ViewportPlacement ViewportScene::placement(uint64_t index) const {
    if (is_mapped()) return mapped_placement(index);
    if (index >= placements.size() || !sidecar_validation_ok(validation.get())) {
        set_failure();
        return neutral_placement();
    }
    return placements[index];
}

// Binary search for the record whose range in `table` holds `index`; a second value equal to
// `geometry_count()` means none. Ranges must rise with the record index. Empty ranges are fine:
// with (first, count) of (0,4), (4,0), (4,4) and index 5, the empty middle record sends the search
// right, to record 2.
std::pair<ViewportGeometry, uint64_t> ViewportScene::find_owning_geometry(int table, uint64_t index) const {
    uint64_t full_count = 0;
    switch (table) {
        case 0: full_count = coordinate_count(); break;
        case 1: full_count = ring_end_count(); break;
        case 2: full_count = mesh_vertex_count(); break;
        case 3: full_count = triangle_count(); break;
        case 4: full_count = edge_count(); break;
        default: return {ViewportGeometry{}, geometry_count()};
    }
    uint64_t low = 0, high = geometry_count();
    while (low < high) {
        uint64_t mid = low + (high - low) / 2;
        ViewportGeometry g = geometry(mid);
        // A failed read gives a default record, whose range must not steer the search.
        if (!sidecar_validation_ok(validation.get())) break;
        const ViewportRange& range = geometry_table_range(g, table);
        // Written as a subtraction so that a huge first plus count cannot overflow and pass. A
        // range outside the table ends the search with no owner.
        if (range.first > full_count || range.count > full_count - range.first) break;
        if (index < range.first) {
            high = mid;
        } else if (index - range.first < range.count) {
            return {g, mid};
        } else {
            low = mid + 1;
        }
    }
    return {ViewportGeometry{}, geometry_count()};
}

// Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN,
// infinities and values outside the 64-bit range return false and leave `out` alone.
bool round_to_int64(double value, int64_t& out) {
    if (!std::isfinite(value)) return false;
    // The constant is the largest double below 0.5. Adding 0.5 itself would turn
    // 0.49999999999999994 into 1; with this constant the sum stays below 1 and truncates to 0,
    // while 0.5 still reaches 1.
    double rounded = std::trunc(value + std::copysign(0.49999999999999994, value));
    // 2^63 is exactly representable; every double below it in magnitude fits.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return false;
    out = int64_t(rounded);
    return true;
}

// Position of one repeated element. Grids use `column` and `row`, explicit lists use
// `explicit_index`, and the other arguments are ignored. With column vector (10,0), row vector
// (0,20) and origin (5,5), column 2 and row 3 give (25,65). Any failure, an unknown kind included,
// marks the scene and leaves `out` untouched.
bool ViewportScene::repetition_position(const ViewportPlacement& p, uint64_t column, uint64_t row,
                                        uint64_t explicit_index, Vector2i& out) const {
    if (p.repetition_kind == 0) {
        if (column < p.columns && row < p.rows) {
            double c = double(column), r = double(row);
            // Keep the grouping: floating-point sums depend on their order, and a different one
            // could round to a neighbouring integer.
            double x = p.row_vector[0] * r + (p.column_vector[0] * c + p.grid_origin[0]);
            double y = p.row_vector[1] * r + (p.column_vector[1] * c + p.grid_origin[1]);
            int64_t ix, iy;
            if (round_to_int64(x, ix) && round_to_int64(y, iy)) {
                out = Vector2i{ix, iy};
                return true;
            }
        }
    } else if (p.repetition_kind == 1) {
        uint64_t at;
        if (explicit_index < p.explicit_range.count &&
            !__builtin_add_overflow(p.explicit_range.first, explicit_index, &at)) {
            Vector2i offset = explicit_offset(at);
            long long x, y;
            // A failed offset read returns (0,0), which would put the element at the origin, so
            // validation is checked before the offset is used.
            if (sidecar_validation_ok(validation.get()) && !__builtin_add_overflow(p.origin[0], offset[0], &x) &&
                !__builtin_add_overflow(p.origin[1], offset[1], &y)) {
                out = Vector2i{x, y};
                return true;
            }
        }
    }
    set_failure();
    return false;
}

// The axis-aligned box around all four mapped corners; two would not do under rotation. Turning
// (0,0)-(2,1) by 90 degrees gives (-1,0)-(0,2).
Box2d transform_bounds(const Box2d& box, const ViewportTransform& t) {
    auto map = [&t](double x, double y) {
        return Vector2d{t.m00 * x + t.m01 * y + t.tx, t.m10 * x + t.m11 * y + t.ty};
    };
    Vector2d first = map(box.min[0], box.min[1]);
    // Starting from a mapped corner needs no empty-box value. If that corner is NaN, the bound
    // stays NaN.
    Box2d result(first, first);
    const Vector2d others[3] = {map(box.max[0], box.min[1]), map(box.max[0], box.max[1]), map(box.min[0], box.max[1])};
    // Selections rather than branches (the walk maps boxes of every occurrence); each keeps the
    // bound unless the point lies strictly beyond it, as a comparison with NaN never does.
    for (const Vector2d& p : others) {
        for (size_t axis = 0; axis < 2; ++axis) {
            result.min[axis] = p[axis] < result.min[axis] ? p[axis] : result.min[axis];
            result.max[axis] = p[axis] > result.max[axis] ? p[axis] : result.max[axis];
        }
    }
    return result;
}

// Codes run round the rectangle from the lower corner of both axes, so codes one apart modulo 4
// share a side. The validity check below depends on this order.
Vector2i rectangle_corner(const ViewportBounds& b, unsigned code) {
    switch (code & 3u) {
        case 0: return Vector2i{b.min_x, b.min_y};
        case 1: return Vector2i{b.max_x, b.min_y};
        case 2: return Vector2i{b.max_x, b.max_y};
        default: return Vector2i{b.min_x, b.max_y};
    }
}

namespace {

// Reads one 2-bit field of the corner word: ring corners in bits 0 to 7, mesh corners in 8 to 15,
// triangles in 16 to 27, edges in 28 to 43.
unsigned bits2(uint64_t word, unsigned at) { return unsigned((word >> at) & 3u); }
// Corners joined by a side: 3 and 0 count, 0 and 2 do not.
bool neighbours(unsigned a, unsigned b) { return ((a + 1) & 3u) == b || ((b + 1) & 3u) == a; }

}  // namespace

// A low byte of 0xE4 lists corners 0, 1, 2, 3 in that order. Masking `k` keeps the read inside the
// ring's fields.
Vector2i implicit_coordinate(const ViewportBounds& bounds, uint64_t word, unsigned k) {
    return rectangle_corner(bounds, bits2(word, 2 * (k & 3u)));
}

// The mesh has its own corner order, which may differ from the ring's.
Vector2d implicit_vertex(const ViewportBounds& bounds, uint64_t word, unsigned k) {
    return rectangle_corner(bounds, bits2(word, 8 + 2 * (k & 3u))).as<double>();
}

// The fields name places among the four mesh vertices, not corners, so adding `mesh_first` is
// enough. The second triangle starts at bit 22.
ViewportTriangle implicit_triangle(uint64_t word, uint64_t mesh_first, unsigned k) {
    unsigned at = 16 + 6 * (k & 1u);
    return {mesh_first + bits2(word, at), mesh_first + bits2(word, at + 2), mesh_first + bits2(word, at + 4)};
}

// Four bits an edge: edge 2 has its ends at bits 36 and 38.
ViewportEdge implicit_edge(uint64_t word, uint64_t mesh_first, unsigned k) {
    unsigned at = 28 + 4 * (k & 3u);
    return {mesh_first + bits2(word, at), mesh_first + bits2(word, at + 2)};
}

// Checks that a word describes a real rectangle: a ring round all four corners, a mesh using each
// corner once, two triangles that tile it and four edges along its sides.
bool corner_codes_valid(uint64_t word) {
    // The fields end at bit 44 (28 plus four edges of 4 bits); anything above must be zero.
    if (word >> 44) return false;
    unsigned coord[4], mesh[4];
    for (unsigned k = 0; k < 4; ++k) {
        coord[k] = bits2(word, 2 * k);
        mesh[k] = bits2(word, 8 + 2 * k);
    }
    unsigned coord_seen = 0, mesh_seen = 0;
    for (unsigned k = 0; k < 4; ++k) {
        coord_seen |= 1u << coord[k];
        mesh_seen |= 1u << mesh[k];
        if (!neighbours(coord[k], coord[(k + 1) & 3u])) return false;
    }
    // 15 has all four corner bits set. The neighbour test alone would pass a ring of 0, 1, 0, 1;
    // this rejects it.
    if (coord_seen != 15u || mesh_seen != 15u) return false;
    // Triangles: three distinct corners each, distinct sets sharing one diagonal.
    unsigned sets[2];
    for (unsigned t = 0; t < 2; ++t) {
        unsigned set = 0;
        // Goes through `mesh` from vertex place to corner, since the shape depends on corners, not
        // on vertex order.
        for (unsigned c = 0; c < 3; ++c) set |= 1u << mesh[bits2(word, 16 + 6 * t + 2 * c)];
        if (__builtin_popcount(set) != 3) return false;
        sets[t] = set;
    }
    if (sets[0] == sets[1]) return false;
    unsigned shared = sets[0] & sets[1];
    // The shared pair must be a diagonal, corners 0 and 2 or 1 and 3. Sets 0111 and 1101 share
    // 0101 and tile the rectangle; 0111 and 1110 share the side 0110 and would overlap.
    if (shared != 0b0101u && shared != 0b1010u) return false;
    // Edges: neighbouring ends, together covering the four sides.
    unsigned sides = 0;
    for (unsigned e = 0; e < 4; ++e) {
        unsigned a = mesh[bits2(word, 28 + 4 * e)], b = mesh[bits2(word, 30 + 4 * e)];
        if (!neighbours(a, b)) return false;
        unsigned low = a < b ? a : b, high = a < b ? b : a;
        // A side is numbered by its lower corner, except that 0-3 is side 3. Four edges must fill
        // four bits, so a repeated side leaves one unset and fails.
        sides |= 1u << (low == 0 && high == 3 ? 3u : low);
    }
    return sides == 15u;
}

}  // namespace rindle
