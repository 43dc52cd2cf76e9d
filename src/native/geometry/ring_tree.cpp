/*
 * Arranges polygon rings into a tree whose levels alternate: outer rings under the root, their
 * holes below them, islands inside those holes below that. Each polygon becomes a node with its
 * holes already attached, is placed by insertion, and may take over rings placed earlier, so
 * polygons can come in any order. Sorting then fixes the order of siblings, and the signatures are
 * computed last because they list children in that order.
 */
#include "geometry/ring_tree.h"

#include <limits>
#include <utility>

namespace rindle {

namespace {

// Every point of inner lies inside or on outer.
bool ring_inside(const Ring& inner, const Ring& outer) {
    for (const auto& p : inner)
        if (!point_in_ring(p, outer)) return false;
    return true;
}

// One point is enough to choose among the holes of a ring already known to contain this one.
bool any_point_inside(const Ring& ring, const Ring& outer) {
    for (const auto& p : ring)
        if (point_in_ring(p, outer)) return true;
    return false;
}

// Mean of the ring's points, each coordinate truncated toward zero.
Vector2i ring_key(const Ring& ring) {
    // The lowest key puts an empty ring ahead of the others.
    if (ring.empty()) {
        const long long lowest = std::numeric_limits<long long>::min();
        return Vector2i{lowest, lowest};
    }
    // Sums of 64-bit coordinates can overflow 64 bits, so they are kept in 128.
    __int128 sx = 0, sy = 0;
    for (const auto& p : ring) {
        sx += p[0];
        sy += p[1];
    }
    const __int128 n = static_cast<__int128>(ring.size());
    return Vector2i{static_cast<long long>(sx / n), static_cast<long long>(sy / n)};
}

}  // namespace

bool is_convex_ring(const Ring& ring) {
    const size_t n = ring.size();
    if (n < 3) return false;
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[(i + 1) % n];
        const Vector2i& c = ring[(i + 2) % n];
        const __int128 value = cross_wide(b - a, c - b);
        // Straight continuations and repeated points give zero and say nothing about the turn.
        if (value == 0) continue;
        const int s = value > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

void insert_ring_node(RingNode& target, RingNode node) {
    // Descend into the hole that holds the whole ring, as deep as possible.
    RingNode* parent = &target;
    // Each round goes down two levels, from a hole through an outer ring to one of its holes.
    for (bool descended = true; descended;) {
        descended = false;
        for (auto& child : parent->children) {
            for (auto& hole : child.children) {
                if (ring_inside(node.ring, hole.ring)) {
                    parent = &hole;
                    descended = true;
                    break;
                }
            }
            if (descended) break;
        }
    }
    // Adopt the children of the parent that lie inside the new ring: they go into its holes.
    auto before = parent->children.before_begin();
    for (auto it = parent->children.begin(); it != parent->children.end();) {
        RingNode* destination = nullptr;
        if (ring_inside(it->ring, node.ring)) {
            for (auto& hole : node.children) {
                if (any_point_inside(it->ring, hole.ring)) {
                    destination = &hole;
                    break;
                }
            }
        }
        if (destination) {
            // The node is moved out before erase_after destroys it; `before` stays put, as its
            // successor is now the next candidate.
            RingNode moved = std::move(*it);
            it = parent->children.erase_after(before);
            insert_ring_node(*destination, std::move(moved));
        } else {
            before = it;
            ++it;
        }
    }
    parent->children.push_front(std::move(node));
}

void sort_ring_children(RingNode& node) {
    for (auto& child : node.children) sort_ring_children(child);
    node.children.sort([](const RingNode& a, const RingNode& b) { return ring_key(a.ring) < ring_key(b.ring); });
}

void compute_ring_signature(RingNode& node) {
    node.signature.clear();
    node.signature.push_back(node.ring.size() < 3 ? 0 : (is_convex_ring(node.ring) ? 1 : -1));
    for (auto& child : node.children) {
        compute_ring_signature(child);
        // Each level up moves a nonzero value one further from zero, while 0 stays 0. A convex
        // outer ring {1} with a non-convex hole {-1} gives {1, -2}, and the root above, its own
        // ring empty, {0, 2, -3}.
        for (int32_t v : child.signature) node.signature.push_back(v > 0 ? v + 1 : (v < 0 ? v - 1 : 0));
    }
}

void build_polygon_rings(RingNode& root, const std::vector<Polygon>& polygons) {
    root = RingNode();
    for (const auto& polygon : polygons) {
        const ExactArea area = ring_signed_area(polygon.vertices);
        if (area.is_zero() || area.negative) continue;
        RingNode node;
        node.ring = polygon.vertices;
        for (const auto& hole : polygon.holes) {
            // Holes of either orientation are kept, unlike outer rings.
            if (ring_signed_area(hole).is_zero()) continue;
            RingNode hole_node;
            hole_node.ring = hole;
            node.children.push_front(std::move(hole_node));
        }
        insert_ring_node(root, std::move(node));
    }
    sort_ring_children(root);
    compute_ring_signature(root);
}

}  // namespace rindle
