#include "viewport/display_shape_memo.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "core/large_pages.h"

namespace rindle {

namespace {

// Relative points a shape memo keeps (16 MB), kept meshes included: enough for the repeated shapes
// of a cell.
constexpr uint64_t kMemoPoints = uint64_t(1) << 20;
// A slot holds where an entry's points start and their count in 32 bits and 21 bits.
static_assert(kMemoPoints < (uint64_t(1) << 21));
// Shapes a memo remembers before it gives up on a cell where none has come again.
constexpr size_t kMemoTrialShapes = 4096;
// Slots of the table kept for the next cell when the memo is cleared (512 KiB).
constexpr size_t kKeptSlots = size_t(1) << 15;

// Requests from this size on are mapped here: when the memo is released, their pages in memory go
// on to the scene's tables and first packet, where the heap gave such a block back to the system
// (it maps one that large on its own). Smaller ones, as the many small memos of a hierarchy of
// cells make, come from the heap, which mostly has memory in use for them (a mapping each, and its
// fresh pages, cost them more).
constexpr size_t kMappedBytes = size_t(1) << 18;
// A mapped block asks for large pages past this many bytes, as the staging does: a memo that
// stores a few hundred kilobytes touches only those, one of megabytes has them cleared a large page
// at a time, at a third of the cost of a fault a page.
constexpr size_t kSmallPageBytes = size_t(2) << 20;

// Where this thread's mapped blocks go while a memo is released (`DisplayShapeMemo::release`);
// back to the system when null.
thread_local const DisplayShapeMemo::BlockTaker* block_taker = nullptr;

class MappedMemory final : public std::pmr::memory_resource {
    void* do_allocate(size_t bytes, size_t alignment) override {
        if (bytes < kMappedBytes) return ::operator new(bytes, std::align_val_t(alignment));
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        if (bytes > kSmallPageBytes)
            prefer_large_pages(static_cast<uint8_t*>(memory) + kSmallPageBytes, bytes - kSmallPageBytes);
        return memory;
    }
    void do_deallocate(void* memory, size_t bytes, size_t alignment) override {
        if (bytes < kMappedBytes) {
            ::operator delete(memory, bytes, std::align_val_t(alignment));
        } else if (block_taker) {
            try {
                (*block_taker)(static_cast<uint8_t*>(memory), bytes);
            } catch (...) {
                // The block is the taker's all the same (a failed move is not retried).
            }
        } else {
            munmap(memory, bytes);
        }
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

bool rings_in_exact_range(DisplayShapeMemo::Rings rings) {
    for (const Ring* ring : rings)
        if (!ring_in_exact_range(*ring)) return false;
    return true;
}

// The values an entry holds for rings and traits: one size per ring when there are several, the
// points, one value per trait.
uint64_t stored_values(DisplayShapeMemo::Rings rings, DisplayShapeMemo::Traits traits) {
    uint64_t total = rings.size() > 1 ? rings.size() : 0;
    for (const Ring* ring : rings) total += ring->size();
    return total + traits.size();
}

}  // namespace

std::pmr::memory_resource* memo_mapped_memory() {
    static MappedMemory memory;
    return &memory;
}

bool ring_in_exact_range(const Ring& ring) {
    for (const Vector2i& p : ring)
        if (p[0] > kExactMeshCoordinate || p[0] < -kExactMeshCoordinate || p[1] > kExactMeshCoordinate ||
            p[1] < -kExactMeshCoordinate)
            return false;
    return true;
}

namespace {

// One step of a key: the value folded into the hash, which one multiplication spreads upwards.
uint64_t fold(uint64_t hash, uint64_t value) { return (hash ^ value) * 0x9e3779b97f4a7c15ull; }

}  // namespace

// The ring count, the traits, each ring's point count and its first few points relative to the
// outline's first: cheap, and shapes that share them are told apart by the full comparison. A
// point is folded in as one value (its x plus its y times an odd constant), and the high half is
// folded down at the end: the slot is picked by the high bits, the key marked by its low bits.
uint64_t DisplayShapeMemo::key(Rings rings, Traits traits) {
    uint64_t hash = rings.size() == 1 && traits.empty() ? 0 : fold(rings.size(), traits.size());
    for (int64_t trait : traits) hash = fold(hash, uint64_t(trait));
    const Vector2i& a = (*rings[0])[0];
    for (const Ring* ring : rings) {
        hash = fold(hash, ring->size());
        for (size_t k = ring == rings[0] ? 1 : 0; k < ring->size() && k <= 8; ++k)
            hash = fold(hash, (uint64_t((*ring)[k][0]) - uint64_t(a[0])) +
                                  (uint64_t((*ring)[k][1]) - uint64_t(a[1])) * 0xc2b2ae3d27d4eb4full);
    }
    return hash ^ (hash >> 32);
}

// Also false unless every point is within the exact range (checked before the point is used, so
// that the differences never overflow), in the same pass, unless the caller knows they are.
bool DisplayShapeMemo::equal(const Slot& slot, Rings rings, Traits traits, bool in_range) const {
    if (form_saturated(slot.form)) {
        // Before the points: they are read for as many values as `rings` and `traits` hold.
        const Entry& entry = entries_[slot.entry];
        if (entry.rings != rings.size() || entry.traits != traits.size()) return false;
    }
    const Vector2i* known = points_.data() + slot.first;
    const Vector2i& a = (*rings[0])[0];
    constexpr long long limit = kExactMeshCoordinate;
    for (const Ring* ring : rings) {
        if (rings.size() > 1 && (*known++)[0] != int64_t(ring->size())) return false;
        for (const Vector2i& p : *ring) {
            if (!in_range && (p[0] > limit || p[0] < -limit || p[1] > limit || p[1] < -limit)) return false;
            if ((*known)[0] != p[0] - a[0] || (*known)[1] != p[1] - a[1]) return false;
            ++known;
        }
    }
    for (int64_t trait : traits)
        if ((*known++)[0] != trait) return false;
    return true;
}

const DisplayShapeMemo::Shape* DisplayShapeMemo::find(Rings rings, Traits traits, std::optional<uint64_t>* missed,
                                                      bool in_range) {
    if (rings.empty() || rings[0]->empty() || (entries_.empty() && !missed)) return nullptr;
    const uint64_t wanted = key(rings, traits);
    const Shape* found = entries_.empty() ? nullptr : find_keyed(wanted, rings, traits, in_range);
    if (!found && missed) *missed = wanted;
    return found;
}

const DisplayShapeMemo::Shape* DisplayShapeMemo::find_keyed(uint64_t wanted, Rings rings, Traits traits,
                                                            bool in_range) {
    if (!key_marked(wanted)) {
        // A shape not seen before is most often remembered once it is triangulated (while the memo
        // still remembers): the slot its key probes first, a miss in a large memo, is asked for now
        // and has come by then.
        if (!slots_.empty() && still_trying()) __builtin_prefetch(&slots_[home(wanted)], 1);
        return nullptr;
    }
    // A shape of more values than the budget was never remembered (and its count would not fit the
    // form).
    const uint64_t count = stored_values(rings, traits) - traits.size();
    if (count > kMemoPoints) return nullptr;
    const uint32_t wanted_form = form(count, rings.size(), traits.size());
    const size_t mask = slots_.size() - 1;
    for (size_t at = home(wanted);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.entry == kEmptySlot) return nullptr;
        if (slot.tag != tag(wanted) || slot.form != wanted_form) continue;
        // The entry is wanted if the points agree: it comes while they are compared.
        __builtin_prefetch(&entries_[slot.entry]);
        if (equal(slot, rings, traits, in_range)) {
            ++hits_;
            return &entries_[slot.entry].shape;
        }
    }
}

bool DisplayShapeMemo::still_trying() const { return hits_ != 0 || entries_.size() < kMemoTrialShapes; }

bool DisplayShapeMemo::may_remember(Rings rings, uint64_t more, bool in_range) const {
    return !rings.empty() && !rings[0]->empty() && more <= kMemoPoints - points_.size() && still_trying() &&
           (in_range || rings_in_exact_range(rings));
}

void DisplayShapeMemo::store_shape(Rings rings, Traits traits, Entry& entry) {
    // The whole budget is asked for at once: grown step by step, the points of a cell of large
    // distinct shapes were copied again at every step. Only the pages written are ever touched.
    // Past the size that is mapped, the whole budget is asked for at once: grown step by step, the
    // points of a cell of large distinct shapes were copied again at every step. Only the pages
    // written are ever touched.
    if (points_.capacity() < kMemoPoints && (points_.size() + 1) * sizeof(Vector2i) >= kMappedBytes / 2)
        points_.reserve(kMemoPoints);
    entry.first = points_.size();
    entry.rings = rings.size();
    entry.traits = traits.size();
    const Vector2i& a = (*rings[0])[0];
    for (const Ring* ring : rings) {
        if (rings.size() > 1) points_.push_back(Vector2i{int64_t(ring->size()), 0});
        for (const Vector2i& p : *ring) points_.push_back(Vector2i{p[0] - a[0], p[1] - a[1]});
    }
    entry.count = points_.size() - entry.first;
    for (int64_t trait : traits) points_.push_back(Vector2i{trait, 0});
}

void DisplayShapeMemo::remember(const Ring& ring, const Shape& shape, const uint64_t* missed, bool in_range) {
    const Ring* rings[1] = {&ring};
    if (!may_remember(Rings(rings), ring.size(), in_range)) return;
    const uint64_t wanted = missed ? *missed : key(Rings(rings), {});
    if (!missed && !entries_.empty() && find_keyed(wanted, Rings(rings), {}, in_range)) return;
    Entry entry{shape};
    entry.key = wanted;
    entry.shape.vertices = entry.shape.edges = 0;
    store_shape(Rings(rings), {}, entry);
    emplace_entry(entry);
}

bool DisplayShapeMemo::remember(Rings rings, Traits traits, Shape shape, std::span<const Vector2d> vertices,
                                std::span<const ViewportEdge> edges, uint64_t vertex_base) {
    const uint64_t values = stored_values(rings, traits);
    const uint64_t kept = keeps_meshes_ ? vertices.size() + edges.size() : 0;
    if (vertices.size() > kMemoPoints || edges.size() > kMemoPoints || !may_remember(rings, values + kept))
        return false;
    const uint64_t wanted = key(rings, traits);
    if (!entries_.empty() && find_keyed(wanted, rings, traits)) return false;
    // Only vertices on integer points within the exact range move exactly, and only edges on the
    // mesh's own vertices move with it.
    const double limit = double(kExactMeshCoordinate);
    for (const Vector2d& v : vertices)
        if (!(std::fabs(v[0]) <= limit && std::fabs(v[1]) <= limit && v[0] == std::trunc(v[0]) &&
              v[1] == std::trunc(v[1])))
            return false;
    for (const ViewportEdge& e : edges)
        if (!(e[0] >= vertex_base && e[1] >= vertex_base && e[0] - vertex_base < vertices.size() &&
              e[1] - vertex_base < vertices.size()))
            return false;
    Entry entry{shape};
    entry.key = wanted;
    store_shape(rings, traits, entry);
    entry.shape.direction = 0;
    entry.shape.mesh_first = points_.size();
    entry.shape.vertices = vertices.size();
    entry.shape.edges = edges.size();
    if (keeps_meshes_) {
        const Vector2i& a = (*rings[0])[0];
        for (const Vector2d& v : vertices) points_.push_back(Vector2i{int64_t(v[0]) - a[0], int64_t(v[1]) - a[1]});
        for (const ViewportEdge& e : edges)
            points_.push_back(Vector2i{int64_t(e[0] - vertex_base), int64_t(e[1] - vertex_base)});
    }
    emplace_entry(entry);
    return true;
}

void DisplayShapeMemo::append_mesh(const Shape& shape, const Vector2i& origin, std::vector<Vector2d>& vertices,
                                   std::vector<ViewportEdge>& edges, uint64_t vertex_base) const {
    const Vector2i* kept = points_.data() + shape.mesh_first;
    for (uint64_t k = 0; k < shape.vertices; ++k) vertices.push_back((kept[k] + origin).as<double>());
    kept += shape.vertices;
    for (uint64_t k = 0; k < shape.edges; ++k)
        edges.push_back({vertex_base + uint64_t(kept[k][0]), vertex_base + uint64_t(kept[k][1])});
}

void DisplayShapeMemo::place(const Entry& entry, uint32_t index) {
    const size_t mask = slots_.size() - 1;
    size_t at = home(entry.key);
    while (slots_[at].entry != kEmptySlot) at = (at + 1) & mask;
    slots_[at] = Slot{tag(entry.key), index, uint32_t(entry.first), form(entry.count, entry.rings, entry.traits)};
}

void DisplayShapeMemo::emplace_entry(const Entry& entry) {
    if (key_marks_.empty()) key_marks_.assign(kKeyMarkBits / 64, 0);
    const uint64_t bit = entry.key & (kKeyMarkBits - 1);
    key_marks_[bit >> 6] |= uint64_t(1) << (bit & 63);
    if (2 * (entries_.size() + 1) > slots_.size()) {
        const size_t count = std::max(kFirstSlots, 2 * slots_.size());
        slots_.assign(count, Slot{});
        slot_shift_ = 64 - std::countr_zero(count);
        for (size_t e = 0; e < entries_.size(); ++e) place(entries_[e], uint32_t(e));
    }
    place(entry, uint32_t(entries_.size()));
    entries_.push_back(entry);
}

void DisplayShapeMemo::drop_tables() {
    slots_ = std::pmr::vector<Slot>(&table_blocks_);
    entries_ = std::pmr::vector<Entry>(&table_blocks_);
    table_blocks_.release();
}

void DisplayShapeMemo::release(const BlockTaker& take) {
    struct Taking {
        explicit Taking(const BlockTaker& take) { block_taker = &take; }
        ~Taking() { block_taker = nullptr; }
    } taking(take);
    drop_tables();
    std::pmr::vector<Vector2i>(memo_mapped_memory()).swap(points_);
    std::vector<uint64_t>().swap(key_marks_);
    slot_shift_ = 64;
    hits_ = 0;
    cell_ = UINT64_MAX;
}

void DisplayShapeMemo::clear() {
    // The marks and the slots go with their entries, one by one unless there are more entries than
    // words (or than an eighth of the slots). Each entry's slot is found from its key's home
    // without stopping at the slots already emptied.
    if (entries_.size() > key_marks_.size()) {
        std::fill(key_marks_.begin(), key_marks_.end(), 0);
    } else {
        for (const Entry& entry : entries_) {
            const uint64_t bit = entry.key & (kKeyMarkBits - 1);
            key_marks_[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
        }
    }
    if (slots_.size() > kKeptSlots) {
        // A large cell's table is let go rather than cleared, and its entries' storage with it.
        drop_tables();
    } else if (8 * entries_.size() > slots_.size()) {
        std::fill(slots_.begin(), slots_.end(), Slot{});
    } else {
        const size_t mask = slots_.size() - 1;
        for (uint32_t e = 0; e < entries_.size(); ++e) {
            size_t at = home(entries_[e].key);
            while (slots_[at].entry != e) at = (at + 1) & mask;
            slots_[at] = Slot{};
        }
    }
    entries_.clear();
    points_.clear();
    hits_ = 0;
}

}  // namespace rindle
