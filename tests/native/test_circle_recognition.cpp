// Circle recognition settles an unturned circle's outline in one pass, where it otherwise searches
// the circles near the outline: both must give the same verdict and the same circle for every
// outline, circles of any size, count, place and turn, and outlines that only come near one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "geometry/circle_recognition.h"
#include "geometry/geometry_utils.h"

using namespace rindle;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Restores the grid and tolerance that a test sets.
struct RestoreGridAndTolerance {
    int64_t grid = config.grid, tolerance = config.tolerance;
    ~RestoreGridAndTolerance() {
        config.grid = grid;
        config.tolerance = tolerance;
    }
};

// The grids and tolerances the tests recognise under.
struct Setting {
    int64_t grid, tolerance;
};
constexpr Setting kSettings[] = {{100, 500}, {100, 100}, {4, 1}, {1000, 20000}};

// Reals drawn uniformly from a seeded generator: uniform(low, high).
struct Uniform {
    std::mt19937_64 random;
    explicit Uniform(uint64_t seed) : random(seed) {}
    double operator()(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
};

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
        // (The import gives the fast recognition the outline's box.)
        const Box2i box = Box2i::bounding(*ring);
        const bool found = recognise_circle(*ring, fast, &box);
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

// The outline and its near misses: one vertex moved by a grid step or a unit, the whole moved by a
// unit, an arc of it, a flattened side, and (near the origin) a polygon in floating point of the
// same size.
void expect_with_near_misses(const std::vector<Vector2i>& outline, const Vector2i& center, int64_t radius, int64_t grid,
                             bool floating, const std::string& what, Tally& tally) {
    expect_same(outline, what, tally);
    const size_t n = outline.size();
    std::vector<Vector2i> moved = outline;
    moved[n / 3] += Vector2i{grid, 0};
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
    if (floating)
        expect_same(regular((double)center.x() + 0.3, (double)center.y(), (double)radius + 0.4, n, 0.01),
                    what + ", a polygon in floating point", tally);
}

// Circles of radii from one grid step to 10^7 of them, 3 to 4096 vertices (at least as many as the
// radius calls for), centres up to 10^15 units from the origin, unturned and turned, as each
// tolerance and grid of the table makes them; each outline as it is, and near misses: one vertex
// moved by a grid step or a unit, the whole moved by a unit, an arc of it, a flattened side, and
// polygons in floating point of the same size.
TEST(CircleRecognition, OnePassAgreesWithTheSearch) {
    const RestoreGridAndTolerance restore;
    Uniform uniform(20260215);
    Tally tally;
    for (const Setting setting : kSettings) {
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
            expect_with_near_misses(outline, center, radius, setting.grid, reach < 1e12, what, tally);
        }
    }
    // Most outlines of circles are circles: the table reaches the one pass.
    EXPECT_GT(tally.circles, tally.outlines / 8) << tally.circles << " of " << tally.outlines;
}

// Circles as other tools write them: a regular polygon around any centre, its vertices computed in
// floating point and rounded to the file's grid, with as many vertices as a tolerance asks for (or a
// few times that), so that most are circles only within a step. Radii of a few grid steps to 10^7,
// each tolerance and grid of the table, a first vertex at angle 0 or elsewhere; each outline with
// its near misses, from another start and reversed.
TEST(CircleRecognition, OnePassAgreesWithTheSearchOnOtherWritersCircles) {
    const RestoreGridAndTolerance restore;
    Uniform uniform(20261215);
    Tally tally, written;
    for (const Setting setting : kSettings) {
        config.grid = setting.grid;
        config.tolerance = setting.tolerance;
        for (int i = 0; i < 60; ++i) {
            const double g = (double)setting.grid;
            const double radius = std::exp(uniform(std::log(3.0), std::log(1e7))) * g;
            const double reach = i % 3 == 0 ? 1e12 : i % 3 == 1 ? 1e6 : 0;
            const double cx = uniform(-reach, reach) + uniform(0, g), cy = uniform(-reach, reach) + uniform(0, g);
            // (The count a writer's tolerance asks for, 1 to 36 times finer than the grid's.)
            const double tolerance = g / (double)std::vector<int>{1, 2, 4, 8, 16, 36}[(size_t)i % 6];
            const double h = 1 - tolerance / radius;
            const double asked = h <= -1 ? 3 : std::ceil(kPi / std::acos(h));
            const size_t n = (size_t)std::min(std::max(asked, 3.0) * (double)(1 + i % 3), 4096.0);
            const double first = i % 4 == 3 ? uniform(0, 2 * kPi) : 0;
            std::vector<Vector2i> outline;
            for (size_t k = 0; k < n; ++k) {
                const double t = first + 2 * kPi * (double)k / (double)n;
                outline.push_back({std::llround((cx + radius * std::cos(t)) / g) * setting.grid,
                                   std::llround((cy + radius * std::sin(t)) / g) * setting.grid});
            }
            const std::string what = "written radius " + std::to_string(radius) + " count " + std::to_string(n) +
                                     " first " + std::to_string(first) + " grid " + std::to_string(setting.grid);
            expect_with_near_misses(outline, Vector2i{std::llround(cx), std::llround(cy)}, (int64_t)radius,
                                    setting.grid, reach < 1e12, what, tally);
            RecognisedCircle circle;
            ++written.outlines;
            written.circles += recognise_circle(outline, circle);
        }
    }
    // Many written circles are circles (near misses aside): the table reaches the search within a
    // step.
    EXPECT_GT(written.circles, written.outlines / 4) << written.circles << " of " << written.outlines;
}

// The outlines of a file's circles are mostly one shape placed many times: the later outlines of a
// shape skip the candidates its first one turned away. Each shape (our circles unturned and turned,
// other writers' circles within a step, polygons in floating point and near misses) is placed at
// positions from the origin to 2^52 out, whole grid steps and single units apart; every placement
// must give what the search gives it, and the shapes seen must change nothing once forgotten.
TEST(CircleRecognition, ShapesSeenBeforeAgreeWithTheSearch) {
    const RestoreGridAndTolerance restore;
    Uniform uniform(20261216);
    Tally tally;
    // (And a grid of one unit, where every unit of the centre's spans counts.)
    for (const Setting setting : {kSettings[0], kSettings[1], kSettings[2], kSettings[3], Setting{1, 1}}) {
        config.grid = setting.grid;
        config.tolerance = setting.tolerance;
        const double g = (double)setting.grid;
        std::vector<std::vector<Vector2i>> shapes;
        for (int i = 0; i < 24; ++i) {
            const int64_t steps = (int64_t)std::exp(uniform(std::log(2.0), std::log(1e5)));
            const double h = 1 - std::fabs((double)setting.tolerance / (double)(steps * setting.grid));
            const auto count = (uint32_t)std::min((h < -1 ? 1 : kPi / std::acos(h) + 0.5) + (double)(i % 3), 2048.0);
            const int64_t phase = i % 2 ? 0 : (int64_t)uniform(-64, 64);
            try {
                shapes.push_back(recognised_circle_outline({{0, 0}, steps * setting.grid, count, phase, 20}));
            } catch (const CoordinateRangeError&) { continue; }
            // Another writer's circle of the same size, first vertex elsewhere, and a polygon in
            // floating point.
            std::vector<Vector2i> written;
            const double first = uniform(0, 2 * kPi), radius = (double)steps * g + uniform(-0.5, 0.5) * g;
            for (size_t k = 0; k < count; ++k) {
                const double t = first + 2 * kPi * (double)k / (double)count;
                written.push_back({std::llround(radius * std::cos(t) / g) * setting.grid,
                                   std::llround(radius * std::sin(t) / g) * setting.grid});
            }
            shapes.push_back(written);
            shapes.push_back(regular(0.3, 0, (double)steps * g + 0.4, count, 0.01));
            std::vector<Vector2i> moved = shapes[shapes.size() - 3];
            moved[moved.size() / 3] += Vector2i{setting.grid, 0};
            shapes.push_back(moved);
        }
        for (const std::vector<Vector2i>& shape : shapes) {
            if (shape.size() < 3) continue;
            std::vector<Vector2i> shifts;
            for (int k = 0; k < 12; ++k) {
                // (Positions from 0 to 2^52, on the grid, and every other one a unit off it.)
                const double reach = k == 0 ? 0 : std::ldexp(1.0, 4 * k + 4);
                shifts.push_back(Vector2i{(int64_t)(uniform(-reach, reach) / g) * setting.grid,
                                          (int64_t)(uniform(-reach, reach) / g) * setting.grid} +
                                 (k % 2 ? Vector2i{1, -1} : Vector2i{0, 0}));
            }
            // Every placement after the shape was seen, then each as the first of its shape.
            std::vector<std::vector<int64_t>> seen;
            for (const bool forgetting : {false, true}) {
                for (size_t k = 0; k < shifts.size(); ++k) {
                    if (forgetting) forget_circle_shapes();
                    std::vector<Vector2i> placed = shape;
                    for (Vector2i& p : placed) p += shifts[k];
                    RecognisedCircle fast, searched;
                    const Box2i box = Box2i::bounding(placed);
                    const bool found = recognise_circle(placed, fast, &box);
                    const std::vector<int64_t> got = verdict(fast, found);
                    ASSERT_EQ(got, verdict(searched, recognise_circle_by_search(placed, searched)))
                        << "shape of " << shape.size() << " at " << shifts[k].x() << ", " << shifts[k].y();
                    if (forgetting) {
                        EXPECT_EQ(seen[k], got);
                    } else {
                        seen.push_back(got);
                        ++tally.outlines;
                        tally.circles += found;
                    }
                }
            }
        }
    }
    EXPECT_GT(tally.circles, tally.outlines / 4) << tally.circles << " of " << tally.outlines;
}

}  // namespace

// The screen of the import takes the last verdict for an outline of the same count, sides, area and
// settings: a run of outlines that differ in one of them at a time (a circle's outline, then with a
// squashed height, a wider box, another area, count or tolerance, and back, anywhere) must each get
// the verdict of the screens themselves.
TEST(CircleRecognition, ImportScreenAgreesWithTheScreens) {
    Uniform uniform(20261216);
    size_t passed = 0, asked = 0;
    for (int i = 0; i < 400; ++i) {
        const int64_t radius = (int64_t)std::exp(uniform(std::log(200.0), std::log(1e6)));
        const CircleSettings settings{i % 3 ? 100 : 1, i % 5 ? 500 : 100};
        const double h = 1 - (double)settings.tolerance / (double)radius;
        const auto n = (size_t)std::min(std::ceil(kPi / std::acos(std::max(h, -1.0))) + (double)(i % 2), 4096.0);
        const Vector2i at{(int64_t)uniform(-1e12, 1e12), (int64_t)uniform(-1e12, 1e12)};
        const long double area = (long double)n * radius * radius * std::sin(2 * kPi / (double)n);
        struct Ask {
            size_t n;
            Box2i box;
            long double area;
            CircleSettings settings;
        };
        const Box2i box{at - Vector2i{radius, radius}, at + Vector2i{radius, radius}};
        const Ask asks[] = {
            {n, box, area, settings},
            {n, {box.min, box.max - Vector2i{0, radius}}, area, settings},
            {n, box, area, settings},
            {n, {box.min - Vector2i{radius / 2, 0}, box.max}, area, settings},
            {n, box, area / 2, settings},
            {n / 2 + 5, box, area, settings},
            {n, box, area, {settings.grid, settings.tolerance * 3}},
            {n, {box.min + Vector2i{7, -3}, box.max + Vector2i{7, -3}}, area, settings},
        };
        for (const Ask& ask : asks) {
            const bool screened = box_may_fit_circle(ask.box, ask.n, ask.settings) &&
                                  area_may_fit_circle(ask.box, ask.n, ask.area, ask.settings);
            ASSERT_EQ(may_recognise_circle(ask.n, ask.box, ask.area, ask.settings), screened)
                << "radius " << radius << " count " << ask.n;
            passed += screened;
            ++asked;
        }
    }
    EXPECT_GT(passed, asked / 4) << passed << " of " << asked;
    EXPECT_LT(passed, asked * 3 / 4) << passed << " of " << asked;
}

// Circles near the ends of the coordinate range, where the recognition's differences need more
// than 64 bits: outlines from 2^60 to 2^63 out, ours (unturned and turned) and written by others,
// with their near misses.
TEST(CircleRecognition, OnePassAgreesWithTheSearchNearTheRangesEnds) {
    const RestoreGridAndTolerance restore;
    config.grid = 100;
    config.tolerance = 500;
    Uniform uniform(20261216);
    Tally tally;
    for (int i = 0; i < 60; ++i) {
        const int64_t radius = (int64_t)std::exp(uniform(std::log(10.0), std::log(1e6))) * config.grid;
        // (From 2^60 out to the very end of the range, where a vertex and its offset differ by more
        // than the int64 range.)
        const int64_t out =
            i % 4 == 3 ? kInt64Max - radius - radius / 4 : (int64_t)std::ldexp(uniform(1, 1.99), 60 + i % 3);
        const Vector2i center{i % 2 ? out : -out, i % 8 < 4 ? out : -out};
        const double h = 1 - (double)config.tolerance / (double)radius;
        const auto count = (uint32_t)std::min(std::ceil(kPi / std::acos(h)) * (double)(1 + i % 3), 4096.0);
        const int64_t phase = i % 5 == 4 ? (int64_t)uniform(-64, 64) : 0;
        std::vector<Vector2i> outline;
        try {
            outline = recognised_circle_outline(RecognisedCircle{center, radius, count, phase, 12 + i % 20});
        } catch (const CoordinateRangeError&) { continue; }
        const std::string what = "far radius " + std::to_string(radius) + " count " + std::to_string(count) +
                                 " centre " + std::to_string(center.x()) + ", " + std::to_string(center.y());
        expect_with_near_misses(outline, center, radius, config.grid, false, what, tally);
        // The same circle as another writer rounds it (its vertices one grid step off here and there).
        for (size_t k = 0; k < outline.size(); k += 3) outline[k] += Vector2i{config.grid, 0};
        expect_same(outline, what + ", written by another", tally);
    }
    EXPECT_GT(tally.circles, tally.outlines / 8) << tally.circles << " of " << tally.outlines;
}

// An outline found within a step of a circle is recognised as that circle's own outline is, and
// the fit mostly takes the own outline from one pass over it, from bounds on where the fit puts its
// centre and radius. Where those bounds are nearly reached or fail: tolerances from half a grid
// step (where the fit turns many own outlines away) to 8 (the bounds call for about six), radii
// from a few dozen grid steps (the least the bounds allow) up, counts at the least the radius calls
// for, just below a radius where the count grows (the fitted radius may call for one more), and
// up to many more; other writers' circles, at angle 0 and turned, with their near misses.
TEST(CircleRecognition, OwnOutlinesOfCirclesWithinAStepAgreeWithTheSearch) {
    const RestoreGridAndTolerance restore;
    Uniform uniform(20261217);
    Tally tally, written;
    for (const int64_t grid : {int64_t(100), int64_t(4)}) {
        config.grid = grid;
        const double g = (double)grid;
        for (const double steps : {0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0}) {
            config.tolerance = std::max<int64_t>(1, (int64_t)(steps * g));
            const double tolerance = (double)config.tolerance;
            for (int i = 0; i < 30; ++i) {
                double radius = std::exp(uniform(std::log(8.0), std::log(3e4))) * g;
                // The count the radius calls for (half angle acos(1 - tolerance / r)).
                const auto count_at = [&](double r) {
                    const double h = 1 - tolerance / r;
                    return h <= -1 ? 3.0 : std::floor(kPi / std::acos(h) + 0.5);
                };
                double n = count_at(radius);
                if (i % 3 == 1) {
                    // Just below the radius at which the count grows by one.
                    radius = tolerance / (1 - std::cos(kPi / (n + 0.5))) - uniform(0, 2) * g;
                    n = count_at(radius);
                } else if (i % 3 == 2) {
                    n = uniform(n, std::max(n, std::floor(std::sqrt(radius / g) * 4)));
                }
                const size_t count = (size_t)std::min(std::max(n, 5.0), 4096.0);
                const double cx = uniform(-1e6, 1e6), cy = uniform(-1e6, 1e6);
                const double first = i % 2 ? uniform(0, 2 * kPi) : 0;
                std::vector<Vector2i> outline;
                for (size_t k = 0; k < count; ++k) {
                    const double t = first + 2 * kPi * (double)k / (double)count;
                    outline.push_back({std::llround((cx + radius * std::cos(t)) / g) * grid,
                                       std::llround((cy + radius * std::sin(t)) / g) * grid});
                }
                const std::string what = "radius " + std::to_string(radius) + " count " + std::to_string(count) +
                                         " tolerance " + std::to_string(config.tolerance) + " grid " +
                                         std::to_string(grid);
                expect_with_near_misses(outline, Vector2i{std::llround(cx), std::llround(cy)}, (int64_t)radius, grid,
                                        true, what, tally);
                RecognisedCircle circle;
                ++written.outlines;
                written.circles += recognise_circle(outline, circle);
            }
        }
    }
    // Many of these written circles are circles within a step.
    EXPECT_GT(written.circles, written.outlines / 4) << written.circles << " of " << written.outlines;
}
