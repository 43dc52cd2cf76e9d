#pragma once
// The offsetting library's mitered offset of closed paths, its corners placed here and only its
// union run. Only the sources that run Clipper include this header.
#include <cmath>
#include <vector>

#include <clipper.hpp>

namespace rindle {

// The offsetter's arithmetic at an offset's corners, shared by the offsets made without it.
namespace offset_corners {

struct Normal {
    double x, y;
};

// The library's rounding of a coordinate: half away from zero, truncated.
inline long long library_round(double v) {
    return v < 0 ? static_cast<long long>(v - 0.5) : static_cast<long long>(v + 0.5);
}

// The unit normal to the right of the edge a -> b, in the library's arithmetic; zero for a point.
inline Normal unit_normal(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    if (a.X == b.X && a.Y == b.Y) return {0.0, 0.0};
    double dx = static_cast<double>(b.X - a.X);
    double dy = static_cast<double>(b.Y - a.Y);
    const double f = 1.0 / std::sqrt(dx * dx + dy * dy);
    dx *= f;
    dy *= f;
    return {dy, -dx};
}

enum class Corner {
    shallow,  // too shallow to tell: one point off the edge before it, which stays the edge before the next corner
    cut,      // turning against the offset: the points off both edges, with the corner between them
    joined,   // mitered, or squared off beyond the miter limit
};

// Appends to `out` the offsetter's points at corner p, between the edge before it (normal
// `before`) and the edge after it (normal `after`), offset by delta with mitered joins
// (`least_miter` from the miter limit, as the offsetter takes it); which of the three it is.
[[gnu::always_inline]] inline Corner place_corner(const ClipperLib::IntPoint& p, Normal before, Normal after,
                                                  double delta, double least_miter, ClipperLib::Path& out) {
    const Normal& a = before;
    const Normal& b = after;
    double sine = a.x * b.y - b.x * a.y;
    if (std::fabs(sine * delta) < 1.0) {
        if (a.x * b.x + b.y * a.y > 0) {
            out.emplace_back(library_round(p.X + a.x * delta), library_round(p.Y + a.y * delta));
            return Corner::shallow;
        }
    } else if (sine > 1.0) {
        sine = 1.0;
    } else if (sine < -1.0) {
        sine = -1.0;
    }
    if (sine * delta < 0) {
        out.emplace_back(library_round(p.X + a.x * delta), library_round(p.Y + a.y * delta));
        out.push_back(p);
        out.emplace_back(library_round(p.X + b.x * delta), library_round(p.Y + b.y * delta));
        return Corner::cut;
    }
    const double r = 1 + (b.x * a.x + b.y * a.y);
    if (r >= least_miter) {
        const double q = delta / r;
        out.emplace_back(library_round(p.X + (a.x + b.x) * q), library_round(p.Y + (a.y + b.y) * q));
    } else {
        // Beyond the miter limit the corner is squared off.
        const double t = std::tan(std::atan2(sine, a.x * b.x + a.y * b.y) / 4);
        out.emplace_back(library_round(p.X + delta * (a.x - a.y * t)), library_round(p.Y + delta * (a.y + a.x * t)));
        out.emplace_back(library_round(p.X + delta * (b.x + b.y * t)), library_round(p.Y + delta * (b.y - b.x * t)));
    }
    return Corner::joined;
}

// The offsetter's bound on a miter from its miter limit.
inline double least_miter(double miter_limit) { return miter_limit > 2 ? 2 / (miter_limit * miter_limit) : 0.5; }

}  // namespace offset_corners

// The offset of closed paths with mitered joins, as one run of the library's offsetter over them
// gives it: the paths cleaned and turned as the offsetter takes them, each corner placed by its
// arithmetic, and the offset paths united by the library's union as the offsetter unites them.
// Kept from one run to the next, its working lists keep their memory.
class MiteredOffset {
public:
    // The offset by delta (not 0) of the first `count` paths with the given miter limit, its polygons
    // in `tree`; the nodes of the result's outer rings, in the offsetter's order. Throws the
    // library's exception for coordinates beyond its range.
    const std::vector<ClipperLib::PolyNode*>& run(const ClipperLib::Paths& paths, size_t count, double delta,
                                                  double miter_limit, ClipperLib::PolyTree& tree);
    // Gives back the working lists' memory.
    void release();

private:
    ClipperLib::Paths contours_;  // the paths as the offsetter keeps them
    ClipperLib::Paths offset_;    // each contour offset, corner by corner
    std::vector<offset_corners::Normal> normals_;
    std::vector<ClipperLib::PolyNode*> none_;
};

}  // namespace rindle
