#pragma once
// Shapes of one cell remembered by their points relative to the first, so that a shape equal to
// an earlier one up to translation can take that one's mesh.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/vector.h"
#include "geometry/structure.h"

namespace rindle {

// The single-ring shapes of one cell whose mesh follows their ring (its vertices are the ring's
// points, its edges run round it), by their points relative to the first: a later shape equal to
// one of them up to translation takes its triangles instead of being triangulated again, since
// the triangles name mesh vertices by their place in the ring. Remembered points are bounded, and
// a memo whose first few thousand shapes never came again stops remembering, so a cell of
// distinct shapes costs little.
class DisplayShapeMemo {
public:
    struct Shape {
        uint64_t id = 0;         // the caller's number for the shape
        uint64_t triangles = 0;  // its triangle count
        uint8_t direction = 0;   // `ViewportGeometry::derived_ring`
    };
    // The remembered shape equal to `ring` up to translation, or null.
    const Shape* find(const Ring& ring);
    // Remembers `ring` unless the budget is spent or an equal ring is known already.
    void remember(const Ring& ring, const Shape& shape);
    void clear();
    // Starts over when the cell changes: ids name shapes of one cell.
    void use_for(uint64_t cell) {
        if (cell != cell_) clear();
        cell_ = cell;
    }

private:
    struct Entry {
        Shape shape;
        uint64_t first = 0;  // its relative points in `points_`
        uint64_t count = 0;
    };
    static uint64_t key(const Ring& ring);
    bool equal(const Entry& entry, const Ring& ring) const;
    std::unordered_multimap<uint64_t, Entry> entries_;
    std::vector<Vector2i> points_;
    uint64_t hits_ = 0;
    uint64_t cell_ = UINT64_MAX;
};

// Coordinates at most this large convert to reals exactly, so a ring and its translate share a mesh.
inline constexpr long long kExactMeshCoordinate = (1ll << 52);
bool ring_in_exact_range(const Ring& ring);

}  // namespace rindle
