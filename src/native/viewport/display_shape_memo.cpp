#include "viewport/display_shape_memo.h"

#include <algorithm>
#include <cmath>

#include "core/hash_combine.h"

namespace rindle {

namespace {

// Relative points a shape memo keeps (16 MB), kept meshes included: enough for the repeated shapes
// of a cell.
constexpr uint64_t kMemoPoints = uint64_t(1) << 20;
// Shapes a memo remembers before it gives up on a cell where none has come again.
constexpr size_t kMemoTrialShapes = 4096;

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

bool ring_in_exact_range(const Ring& ring) {
    for (const Vector2i& p : ring)
        if (p[0] > kExactMeshCoordinate || p[0] < -kExactMeshCoordinate || p[1] > kExactMeshCoordinate ||
            p[1] < -kExactMeshCoordinate)
            return false;
    return true;
}

// The ring count, the traits, each ring's point count and its first few points relative to the
// outline's first: cheap, and shapes that share them are told apart by the full comparison.
uint64_t DisplayShapeMemo::key(Rings rings, Traits traits) {
    uint64_t hash = rings.size() == 1 && traits.empty() ? 0 : hash_combine(rings.size(), traits.size());
    for (int64_t trait : traits) hash = hash_combine(hash, uint64_t(trait));
    const Vector2i& a = (*rings[0])[0];
    for (const Ring* ring : rings) {
        hash = hash_combine(hash, ring->size());
        for (size_t k = ring == rings[0] ? 1 : 0; k < ring->size() && k <= 8; ++k) {
            hash = hash_combine(hash, uint64_t((*ring)[k][0]) - uint64_t(a[0]));
            hash = hash_combine(hash, uint64_t((*ring)[k][1]) - uint64_t(a[1]));
        }
    }
    return hash;
}

// Also false unless every point is within the exact range (checked before the point is used, so
// that the differences never overflow), in the same pass.
bool DisplayShapeMemo::equal(const Entry& entry, Rings rings, Traits traits) const {
    if (entry.rings != rings.size() || entry.traits != traits.size() ||
        entry.count != stored_values(rings, traits) - traits.size())
        return false;
    const Vector2i& a = (*rings[0])[0];
    const Vector2i* known = points_.data() + entry.first;
    constexpr long long limit = kExactMeshCoordinate;
    for (const Ring* ring : rings) {
        if (rings.size() > 1 && (*known++)[0] != int64_t(ring->size())) return false;
        for (const Vector2i& p : *ring) {
            if (p[0] > limit || p[0] < -limit || p[1] > limit || p[1] < -limit) return false;
            if ((*known)[0] != p[0] - a[0] || (*known)[1] != p[1] - a[1]) return false;
            ++known;
        }
    }
    for (int64_t trait : traits)
        if ((*known++)[0] != trait) return false;
    return true;
}

const DisplayShapeMemo::Shape* DisplayShapeMemo::find(Rings rings, Traits traits) {
    if (rings.empty() || rings[0]->empty() || entries_.empty()) return nullptr;
    const uint64_t wanted = key(rings, traits);
    if (!key_marked(wanted)) return nullptr;
    auto [begin, end] = entries_.equal_range(wanted);
    for (auto it = begin; it != end; ++it)
        if (equal(it->second, rings, traits)) {
            ++hits_;
            return &it->second.shape;
        }
    return nullptr;
}

bool DisplayShapeMemo::may_remember(Rings rings, uint64_t more) const {
    return !rings.empty() && !rings[0]->empty() && more <= kMemoPoints - points_.size() &&
           !(hits_ == 0 && entries_.size() >= kMemoTrialShapes) && rings_in_exact_range(rings);
}

void DisplayShapeMemo::store_shape(Rings rings, Traits traits, Entry& entry) {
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

void DisplayShapeMemo::remember(const Ring& ring, const Shape& shape) {
    const Ring* rings[1] = {&ring};
    if (!may_remember(Rings(rings), ring.size()) || find(Rings(rings))) return;
    Entry entry{shape};
    entry.shape.vertices = entry.shape.edges = 0;
    store_shape(Rings(rings), {}, entry);
    emplace_entry(key(Rings(rings), {}), entry);
}

bool DisplayShapeMemo::remember(Rings rings, Traits traits, Shape shape, std::span<const Vector2d> vertices,
                                std::span<const ViewportEdge> edges, uint64_t vertex_base) {
    const uint64_t values = stored_values(rings, traits);
    const uint64_t kept = keeps_meshes_ ? vertices.size() + edges.size() : 0;
    if (vertices.size() > kMemoPoints || edges.size() > kMemoPoints || !may_remember(rings, values + kept) ||
        find(rings, traits))
        return false;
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
    emplace_entry(key(rings, traits), entry);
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

void DisplayShapeMemo::emplace_entry(uint64_t key, const Entry& entry) {
    if (key_marks_.empty()) key_marks_.assign(kKeyMarkBits / 64, 0);
    const uint64_t bit = key & (kKeyMarkBits - 1);
    key_marks_[bit >> 6] |= uint64_t(1) << (bit & 63);
    entries_.emplace(key, entry);
}

void DisplayShapeMemo::clear() {
    // The marks go with their entries, one by one unless there are more entries than words.
    if (entries_.size() > key_marks_.size()) {
        std::fill(key_marks_.begin(), key_marks_.end(), 0);
    } else {
        for (const auto& [key, entry] : entries_) {
            const uint64_t bit = key & (kKeyMarkBits - 1);
            key_marks_[bit >> 6] &= ~(uint64_t(1) << (bit & 63));
        }
    }
    // Let go rather than cleared (which touches every bucket), and the nodes' blocks with it.
    entries_ = std::pmr::unordered_multimap<uint64_t, Entry>(&node_blocks_);
    node_blocks_.release();
    points_.clear();
    hits_ = 0;
}

}  // namespace rindle
