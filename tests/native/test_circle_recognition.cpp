// Circle recognition settles an unturned circle's outline in one pass, where it otherwise searches
// the circles near the outline: both must give the same verdict and the same circle for every
// outline, circles of any size, count, place and turn, and outlines that only come near one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "layout/circle_recognition.h"

using namespace rindle;
using namespace rindle::layout;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The verdict and, when a circle, the circle.
std::vector<int64_t> verdict(const RecognisedCircle& c, bool found) {
    if (!found) return {0};
    return {1, c.center.x(), c.center.y(), c.radius, c.vertex_count, c.phase_steps, c.phase_bits};
}

struct Tally {
    size_t outlines = 0, circles = 0;
};

// Both recognitions of the outline (and of it from another start and the other way round) agree.
void expect_same(const std::vector<Vector2i>& outline, const std::string& what, Tally& tally) {
    std::vector<Vector2i> turned = outline;
    std::rotate(turned.begin(), turned.begin() + (long)(outline.size() / 3), turned.end());
    std::vector<Vector2i> reversed(outline.rbegin(), outline.rend());
    for (const std::vector<Vector2i>* ring : std::vector<const std::vector<Vector2i>*>{&outline, &turned, &reversed}) {
        RecognisedCircle fast, searched;
        const bool found = recognise_circle(*ring, fast);
        const bool by_search = recognise_circle_by_search(*ring, searched);
        ASSERT_EQ(verdict(fast, found), verdict(searched, by_search)) << what;
        ++tally.outlines;
        tally.circles += found;
    }
}

// Vertices around a centre in floating point, rounded to units: regular polygons that are not the
// outlines of our circles (another radius, rounding or first angle).
std::vector<Vector2i> regular(double cx, double cy, double radius, size_t n, double first) {
    std::vector<Vector2i> points;
    for (size_t k = 0; k < n; ++k) {
        const double t = first + 2 * kPi * (double)k / (double)n;
        points.push_back({std::llround(cx + radius * std::cos(t)), std::llround(cy + radius * std::sin(t))});
    }
    return points;
}

// Circles of radii from one grid step to 10^7 of them, 3 to 4096 vertices (at least as many as the
// radius calls for), centres up to 10^15 units from the origin, unturned and turned, as each
// tolerance and grid of the table makes them; each outline as it is, and near misses: one vertex
// moved by a grid step or a unit, the whole moved by a unit, an arc of it, a flattened side, and
// polygons in floating point of the same size.
TEST(CircleRecognition, OnePassAgreesWithTheSearch) {
    struct Restore {
        int64_t grid = config.grid, tolerance = config.tolerance;
        ~Restore() {
            config.grid = grid;
            config.tolerance = tolerance;
        }
    } restore;
    struct Setting {
        int64_t grid, tolerance;
    };
    std::mt19937_64 random(20260215);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    Tally tally;
    for (const Setting setting : {Setting{100, 500}, Setting{100, 100}, Setting{4, 1}, Setting{1000, 20000}}) {
        config.grid = setting.grid;
        config.tolerance = setting.tolerance;
        for (int i = 0; i < 200; ++i) {
            const int64_t steps = (int64_t)std::exp(uniform(0, std::log(1e7)));
            const int64_t radius = steps * setting.grid;
            const double reach = i % 3 == 0 ? 1e15 : i % 3 == 1 ? 1e6 : 0;
            const Vector2i center{(int64_t)uniform(-reach, reach), (int64_t)uniform(-reach, reach)};
            uint32_t count = (uint32_t)std::exp(uniform(std::log(3.0), std::log(4096.0)));
            // (The count the radius calls for, from the tolerance's half angle.)
            const double h = 1 - std::fabs((double)setting.tolerance / (double)radius);
            const double full = h < -1 ? 1 : kPi / std::acos(h) + 0.5;
            if (i % 4 != 3 && (double)count < full) count = (uint32_t)std::min(full + (double)(i % 5), 4096.0);
            const int32_t bits = 8 + (int32_t)(i % 30);
            const int64_t phase = i % 2 ? 0 : (int64_t)uniform(-64, 64);
            const RecognisedCircle circle{center, radius, count, phase, bits};
            std::vector<Vector2i> outline;
            try {
                outline = recognised_circle_outline(circle);
            } catch (const CoordinateRangeError&) { continue; }
            if (outline.size() < 3) continue;
            const std::string what = "radius " + std::to_string(radius) + " count " + std::to_string(count) +
                                     " phase " + std::to_string(phase) + "/2^" + std::to_string(bits) + " grid " +
                                     std::to_string(setting.grid);
            expect_same(outline, what, tally);
            const size_t n = outline.size();
            std::vector<Vector2i> moved = outline;
            moved[n / 3] += Vector2i{setting.grid, 0};
            expect_same(moved, what + ", a vertex moved by a step", tally);
            moved = outline;
            moved[(2 * n) / 3] += Vector2i{0, 1};
            expect_same(moved, what + ", a vertex moved by a unit", tally);
            moved = outline;
            for (Vector2i& p : moved) p += Vector2i{1, -1};
            expect_same(moved, what + ", moved by a unit", tally);
            if (n >= 8) {
                const std::vector<Vector2i> arc(outline.begin(), outline.begin() + (long)(3 * n / 4));
                expect_same(arc, what + ", an arc", tally);
            }
            moved = outline;
            const int64_t side = center.x() + radius * 9 / 10;
            for (Vector2i& p : moved) p = Vector2i{std::min<int64_t>(p.x(), side), p.y()};
            expect_same(moved, what + ", a flat side", tally);
            if (reach < 1e12)
                expect_same(regular((double)center.x() + 0.3, (double)center.y(), (double)radius + 0.4, n, 0.01),
                            what + ", a polygon in floating point", tally);
        }
    }
    // Most outlines of circles are circles: the table reaches the one pass.
    EXPECT_GT(tally.circles, tally.outlines / 8) << tally.circles << " of " << tally.outlines;
}

}  // namespace
