#include "viewport/display_shape_memo.h"

#include "core/hash_combine.h"

namespace rindle {

namespace {

// Relative points a shape memo keeps (16 MB): enough for the repeated shapes of a cell.
constexpr uint64_t kMemoPoints = uint64_t(1) << 20;
// Shapes a memo remembers before it gives up on a cell where none has come again.
constexpr size_t kMemoTrialShapes = 4096;

}  // namespace

bool ring_in_exact_range(const Ring& ring) {
    for (const Vector2i& p : ring)
        if (p[0] > kExactMeshCoordinate || p[0] < -kExactMeshCoordinate || p[1] > kExactMeshCoordinate ||
            p[1] < -kExactMeshCoordinate)
            return false;
    return true;
}

// The point count and the first few points relative to the first: cheap, and rings that share
// them are told apart by the full comparison.
uint64_t DisplayShapeMemo::key(const Ring& ring) {
    uint64_t hash = hash_combine(0, ring.size());
    const Vector2i& a = ring[0];
    for (size_t k = 1; k < ring.size() && k <= 8; ++k) {
        hash = hash_combine(hash, uint64_t(ring[k][0]) - uint64_t(a[0]));
        hash = hash_combine(hash, uint64_t(ring[k][1]) - uint64_t(a[1]));
    }
    return hash;
}

bool DisplayShapeMemo::equal(const Entry& entry, const Ring& ring) const {
    if (entry.count != ring.size()) return false;
    const Vector2i& a = ring[0];
    const Vector2i* known = points_.data() + entry.first;
    for (size_t k = 0; k < ring.size(); ++k)
        if (known[k][0] != ring[k][0] - a[0] || known[k][1] != ring[k][1] - a[1]) return false;
    return true;
}

const DisplayShapeMemo::Shape* DisplayShapeMemo::find(const Ring& ring) {
    if (ring.empty() || entries_.empty()) return nullptr;
    auto [begin, end] = entries_.equal_range(key(ring));
    for (auto it = begin; it != end; ++it)
        if (ring_in_exact_range(ring) && equal(it->second, ring)) {
            ++hits_;
            return &it->second.shape;
        }
    return nullptr;
}

void DisplayShapeMemo::remember(const Ring& ring, const Shape& shape) {
    if (ring.empty() || ring.size() > kMemoPoints - points_.size() ||
        (hits_ == 0 && entries_.size() >= kMemoTrialShapes) || !ring_in_exact_range(ring) || find(ring))
        return;
    Entry entry{shape, points_.size(), ring.size()};
    const Vector2i& a = ring[0];
    for (const Vector2i& p : ring) points_.push_back(Vector2i{p[0] - a[0], p[1] - a[1]});
    entries_.emplace(key(ring), entry);
}

void DisplayShapeMemo::clear() {
    // Clearing touches every bucket: a memo that grew large is let go instead.
    if (entries_.bucket_count() > 1024) entries_ = {};
    else entries_.clear();
    points_.clear();
    hits_ = 0;
}

}  // namespace rindle
