#pragma once
// Shapes of one cell remembered by their points relative to the first, so that a shape equal to
// an earlier one up to translation can take that one's mesh.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "core/vector.h"
#include "geometry/structure.h"
#include "viewport/viewport_scene.h"

namespace rindle {

// The shapes of one cell whose mesh moves with them, by their rings (outline first, then holes)
// relative to the outline's first point and by the few numbers besides their points that their
// mesh depends on (none for a polygon): a later shape equal to one of them up to translation takes
// its triangles instead of being triangulated again, since the triangles name mesh vertices by
// their place in the mesh. A mesh that follows its single ring (its vertices are the ring's points,
// its edges run round it) is told by its direction alone; any other mesh (rings with holes, rings
// that touch themselves, circles) is kept here too, as vertices relative to the first point and
// edges on local numbers, so that the equal shape gets its vertices and edges moved without a
// triangulation. A memo for a scene whose records read the mesh of the record they repeat keeps
// no mesh (`keep_meshes(false)`): it only checks that the mesh moves exactly and counts it.
// Remembered points are bounded, and a memo whose first few thousand shapes never came again stops
// remembering, so a cell of distinct shapes costs little.
// Memory mapped from the system for each large request and given back when it is freed (small
// requests come from the heap).
std::pmr::memory_resource* memo_mapped_memory();

class DisplayShapeMemo {
public:
    struct Shape {
        uint64_t id = 0;         // the caller's number for the shape
        uint64_t triangles = 0;  // its triangle count
        uint8_t direction = 0;   // `ViewportGeometry::derived_ring`; 0: the memo keeps the mesh
        uint64_t vertices = 0;   // mesh vertices and edges the memo keeps (direction 0)
        uint64_t edges = 0;
        uint64_t mesh_first = 0;  // where they are in the memo (when it keeps meshes)
    };
    using Rings = std::span<const Ring* const>;
    using Traits = std::span<const int64_t>;

    // The remembered shape equal to `rings` with the same traits up to translation, or null. A
    // shape not found has its key written to `missed` (when given), for `remember` to take.
    // `in_range`: every point of `rings` is known to lie within `kExactMeshCoordinate`.
    const Shape* find(Rings rings, Traits traits = {}, std::optional<uint64_t>* missed = nullptr,
                      bool in_range = false);
    const Shape* find(const Ring& ring) {
        const Ring* rings[1] = {&ring};
        return find(Rings(rings));
    }
    // Remembers a single ring whose mesh follows it (`shape.direction` 1 or 2) unless the budget is
    // spent or an equal ring is known already. `missed`: the key `find` wrote for this ring (with no
    // traits), nothing remembered since, so that the ring is known not to be here. `in_range` as
    // for `find`.
    void remember(const Ring& ring, const Shape& shape, const uint64_t* missed = nullptr, bool in_range = false);
    // Remembers a shape with the mesh vertices and edges it was given (edges name vertices from
    // `vertex_base` on); only a mesh whose vertices are all points of the integer grid within
    // `kExactMeshCoordinate`, so that moving it is exact. False when it is not remembered.
    bool remember(Rings rings, Traits traits, Shape shape, std::span<const Vector2d> vertices,
                  std::span<const ViewportEdge> edges, uint64_t vertex_base);
    // Whether the meshes of shapes remembered from now on are kept for `append_mesh` (the default)
    // or only checked and counted.
    void keep_meshes(bool keep) { keeps_meshes_ = keep; }
    bool keeps_meshes() const { return keeps_meshes_; }
    // Appends the kept mesh of `shape` (direction 0, remembered while meshes were kept) moved so
    // that its first ring starts at `origin`: the vertices as reals, the edges naming them from
    // `vertex_base` on.
    void append_mesh(const Shape& shape, const Vector2i& origin, std::vector<Vector2d>& vertices,
                     std::vector<ViewportEdge>& edges, uint64_t vertex_base) const;
    void clear();
    // Lets go of everything the memo holds, which starts over empty: each block it had mapped from
    // the system goes to `take` (`bytes` from `memory`, page aligned, the taker's from the call on,
    // also when it throws) instead of back to the system; what came from the heap goes back there.
    using BlockTaker = std::function<void(uint8_t* memory, uint64_t bytes)>;
    void release(const BlockTaker& take);
    // Starts over when the cell changes: ids name shapes of one cell.
    void use_for(uint64_t cell) {
        if (cell != cell_) clear();
        cell_ = cell;
    }

private:
    struct Entry {
        Shape shape;
        uint64_t key = 0;
        uint64_t first = 0;  // its relative points in `points_` (ring sizes first for several rings)
        uint64_t count = 0;
        uint64_t rings = 0;
        uint64_t traits = 0;  // after the points, one value each
    };
    static uint64_t key(Rings rings, Traits traits);
    // Lets the table of slots and entries go with the blocks it took, instead of clearing it.
    void drop_tables();
    // The remembered shape equal to `rings` whose key is `wanted`, or null.
    const Shape* find_keyed(uint64_t wanted, Rings rings, Traits traits, bool in_range = false);
    // Appends the rings and traits as an entry holds them (the caller has checked the budget).
    void store_shape(Rings rings, Traits traits, Entry& entry);
    bool may_remember(Rings rings, uint64_t more, bool in_range = false) const;
    // Whether the memo still remembers shapes: it gives up on a cell whose first few thousand
    // shapes never came again.
    bool still_trying() const;
    // Marks the keys remembered, one bit each by their low bits, so that a shape whose key was
    // never remembered (every shape of a cell of distinct shapes) is not looked up in `slots_`.
    static constexpr uint64_t kKeyMarkBits = uint64_t(1) << 16;
    bool key_marked(uint64_t key) const {
        const uint64_t bit = key & (kKeyMarkBits - 1);
        return !key_marks_.empty() && (key_marks_[bit >> 6] >> (bit & 63) & 1) != 0;
    }
    void emplace_entry(const Entry& entry);
    // The entries in the order they came, found through an open table of slots probed one after
    // another from the slot the key's product with a constant picks (kept at most half full). A
    // slot holds the key's high half beside the entry's place (the points' budget keeps entries
    // far below 2^32), so that a probe reads one line of a small table until it meets the entry.
    // It holds where the entry's points start and the shape's form (its stored values, rings and
    // traits) too, so that a probe compares the points straight after the slot and reads the entry,
    // a miss of its own in a large memo, only for the shape it returns (asked for meanwhile).
    struct Slot {
        uint32_t tag = 0;
        uint32_t entry = kEmptySlot;
        uint32_t first = 0;  // below the points' budget
        uint32_t form = 0;
    };
    static constexpr uint32_t kEmptySlot = ~uint32_t(0);
    static uint32_t tag(uint64_t key) { return uint32_t(key >> 32); }
    // The form: the stored values besides the traits (at most the points' budget) in the low bits,
    // then the ring count and the trait count, each held to its field's largest value, which
    // stands for that value or more (the entry is compared then).
    static constexpr int kFormCountBits = 21, kFormRingBits = 6;
    static constexpr uint32_t kFormRings = (1u << kFormRingBits) - 1,
                              kFormTraits = (1u << (32 - kFormCountBits - kFormRingBits)) - 1;
    static uint32_t form(uint64_t count, uint64_t rings, uint64_t traits) {
        return uint32_t(count) | uint32_t(std::min<uint64_t>(rings, kFormRings)) << kFormCountBits |
               uint32_t(std::min<uint64_t>(traits, kFormTraits)) << (kFormCountBits + kFormRingBits);
    }
    static bool form_saturated(uint32_t form) {
        return (form >> kFormCountBits & kFormRings) == kFormRings ||
               form >> (kFormCountBits + kFormRingBits) == kFormTraits;
    }
    // Whether the shape of `slot`, whose form the caller found to be that of `rings` with `traits`,
    // is them: from the slot and the points alone unless the form saturated, when the entry
    // settles it too.
    bool equal(const Slot& slot, Rings rings, Traits traits, bool in_range) const;
    static constexpr size_t kFirstSlots = 64;
    size_t home(uint64_t key) const { return size_t((key * 0x9e3779b97f4a7c15ull) >> slot_shift_); }
    void place(const Entry& entry, uint32_t index);
    // The entries, slots and points of a large memo are mapped from the system on their own,
    // outside the heap: taken from the heap, they left it in pieces where the packets of the scenes
    // built after them (tens of megabytes each) no longer fitted into the memory the packets before
    // them gave back, and faulted in thousands of fresh pages.
    std::pmr::monotonic_buffer_resource table_blocks_{memo_mapped_memory()};
    std::pmr::vector<Entry> entries_{&table_blocks_};
    std::pmr::vector<Slot> slots_{&table_blocks_};
    int slot_shift_ = 64;
    std::vector<uint64_t> key_marks_;
    std::pmr::vector<Vector2i> points_{memo_mapped_memory()};
    uint64_t hits_ = 0;
    uint64_t cell_ = UINT64_MAX;
    bool keeps_meshes_ = true;
};

// Coordinates at most this large convert to reals exactly, so a ring and its translate share a mesh.
inline constexpr long long kExactMeshCoordinate = (1ll << 52);
bool ring_in_exact_range(const Ring& ring);

}  // namespace rindle
