#include "routing/corner_path.h"

#include <algorithm>

#include "core/rounding.h"
#include "core/text_format.h"

namespace rindle {

namespace {

// The corners that the numeric waypoints make, walking from one end and setting one coordinate
// per waypoint, alternating axes, and finally the other end's coordinate on the axis reached.
std::vector<Vector2i> numeric_corners(const Vector2i& c1, const Vector2i& c2, int a1, int a2,
                                      const std::vector<int64_t>& w) {
    std::vector<Vector2i> corners;
    corners.reserve(w.size() + 1);
    if (a1 < 0 && a2 >= 0) {
        Vector2i p = c2;
        int u = a2;
        for (auto it = w.rbegin(); it != w.rend(); ++it) {
            p[u] = *it;
            corners.push_back(p);
            u = 1 - u;
        }
        p[u] = c1[u];
        corners.push_back(p);
        std::reverse(corners.begin(), corners.end());
        return corners;
    }
    Vector2i p = c1;
    int u = a1;
    if (a1 < 0) u = (w.empty() ? c1[0] == c2[0] : w[0] == c1[1]) ? 1 : 0;
    for (int64_t value : w) {
        p[u] = value;
        corners.push_back(p);
        u = 1 - u;
    }
    p[u] = c2[u];
    corners.push_back(p);
    return corners;
}

// The sign of a - b, without forming the difference.
int sign(int64_t a, int64_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

}  // namespace

bool manhattan_corner_path(const Vector2i& c1, const Vector2i& c2, int a1, int a2, const CornerPathWaypoints& waypoints,
                           const CornerPathWarning& warn, std::vector<Vector2i>& result) {
    std::vector<Vector2i> corners =
        waypoints.numeric ? numeric_corners(c1, c2, a1, a2, waypoints.coordinates) : waypoints.points;

    // Walked from the end whose axis alone is given, and turned round at the end.
    const bool backwards = a1 < 0 && a2 >= 0;
    std::vector<Vector2i>& r = result;
    r.clear();
    int u;
    if (backwards) {
        r.push_back(c2);
        std::reverse(corners.begin(), corners.end());
        corners.push_back(c1);
        u = a2;
    } else {
        r.push_back(c1);
        if (a2 >= 0) {
            Vector2i m = c2;
            const Vector2i& last = corners.empty() ? c1 : corners.back();
            m[a2] = clamp_int64(((__int128)last[a2] + c2[a2]) / 2);
            corners.push_back(m);
        }
        corners.push_back(c2);
        u = a1 >= 0 ? a1 : (c1[0] == corners.front()[0] ? 1 : 0);
    }

    Vector2i p = r.back();
    int s = 0;
    for (const Vector2i& k : corners) {
        const int v = 1 - u;
        if (p[u] != k[u]) {
            const int t = p[u] < k[u] ? 1 : -1;
            if (s + t != 0) {
                p[u] = k[u];
                if (r.size() == 1) r.push_back(p);
                else r.back() = p;
                s = t;
            } else if (p[v] == k[v]) {
                // Going back along the line just drawn: the last corner is dropped.
                if (!warn("Skipped point " + micron_point_text(r.back()) + " from route")) return false;
                p[u] = k[u];
                r.back() = p;
                s = sign(p[u], r[r.size() - 2][u]);
            } else {
                p[v] = k[v];
                r.push_back(p);
                p[u] = k[u];
                r.push_back(p);
                s = t;
            }
        }
        if (p[v] != k[v]) {
            s = p[v] < k[v] ? 1 : -1;
            p[v] = k[v];
            r.push_back(p);
            u = v;
        }
    }
    if (backwards) std::reverse(r.begin(), r.end());
    return true;
}

}  // namespace rindle
