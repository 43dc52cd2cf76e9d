// Circle recognition of imported outlines is fit_circle's verdict alone, and a recognised circle
// keeps the outline exactly: for every outline (circles of any size, count, place and turn, as we
// and other writers draw them, and outlines that only come near one), from any start and either
// way round, the verdict, centre and radius are those of the fit in extended precision (with its
// passes four points at a time, where the processor has them, and two at a time), and the kept
// outline is the outline less the centre, counter-clockwise.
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
#include "geometry/about_centre.h"
#include "geometry/circle.h"
#include "geometry/circle_fit_lanes.h"
#include "geometry/circle_recognition.h"
#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"
#include "geometry/ring_scan.h"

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

struct Tally {
    size_t outlines = 0, circles = 0;
};

// The outline of our circle of `count` vertices (its min_evals) turned by `rotation` degrees, as
// to_polygon draws it; empty where it leaves the range.
std::vector<Vector2i> our_outline(const Vector2i& center, int64_t radius, uint32_t count, double rotation) {
    Circle circle({radius, radius}, {0, 0}, center, {0.0, 0.0}, rotation, count);
    ErrorHandler error;
    try {
        return circle.to_polygon(error).vertices;
    } catch (const CoordinateRangeError&) { return {}; }
}

// The recognition of the outline (and of it from another start and the other way round) is the fit
// in extended precision, and keeps the outline exactly.
void expect_same(const std::vector<Vector2i>& outline, const std::string& what, Tally& tally) {
    std::vector<Vector2i> turned = outline;
    std::rotate(turned.begin(), turned.begin() + (long)(outline.size() / 3), turned.end());
    std::vector<Vector2i> reversed(outline.rbegin(), outline.rend());
    const CircleSettings settings = CircleSettings::current();
    for (const std::vector<Vector2i>* ring : std::vector<const std::vector<Vector2i>*>{&outline, &turned, &reversed}) {
        int64_t radius = 0;
        Vector2i center;
        const bool fits = ring->size() >= 5 && fit_circle_unscreened(*ring, radius, center, true) &&
                          circle_box_in_range(center.x(), center.y(), radius);
        // (The import gives the recognition the outline's box, and sometimes its turn.)
        const Box2i box = Box2i::bounding(*ring);
        const bool clockwise = ring_signed_area(*ring).negative;
        RecognisedCircle told, untold;
        const bool found = recognise_circle(*ring, settings, clockwise, told, &box);
        ASSERT_EQ(recognise_circle(*ring, settings, untold), found) << what;
        // (Without the screens, as the import's candidates are recognised: the same verdict.)
        RecognisedCircle unscreened;
        ASSERT_EQ(recognise_circle(*ring, settings, clockwise, unscreened, &box, nullptr, true), found) << what;
        if (found) ASSERT_EQ(unscreened.center, told.center) << what;
        ASSERT_EQ(found, fits) << what;
        // (The fit's passes two points at a time, where it takes four at a time: the same.)
        if (circle_fit_lanes_available()) {
            circle_fit_lanes_switch() = false;
            RecognisedCircle paired;
            const bool paired_found = recognise_circle(*ring, settings, clockwise, paired, &box);
            circle_fit_lanes_switch() = true;
            ASSERT_EQ(paired_found, found) << what << ", two at a time";
            if (found) {
                ASSERT_TRUE(paired.center == told.center && paired.radius == told.radius) << what;
                ASSERT_EQ(paired.outline->offsets, told.outline->offsets) << what << ", two at a time";
            }
        }
        ++tally.outlines;
        if (!found) continue;
        ++tally.circles;
        ASSERT_EQ(told.center, center) << what;
        ASSERT_EQ(told.radius, radius) << what;
        ASSERT_EQ(told.vertex_count, ring->size()) << what;
        std::vector<Vector2i> expected(*ring);
        if (clockwise) std::reverse(expected.begin(), expected.end());
        for (Vector2i& p : expected) p -= center;
        ASSERT_EQ(told.outline->offsets, expected) << what;
        ASSERT_EQ(untold.outline->offsets, expected) << what;
        ASSERT_EQ(told.outline->box, Box2i::bounding(expected)) << what;
        // The circle made of it draws the outline read (an import's outlines lie on the grid).
        const bool on_grid = std::all_of(ring->begin(), ring->end(), [&](const Vector2i& p) {
            return p.x() % settings.grid == 0 && p.y() % settings.grid == 0;
        });
        if (!on_grid) continue;
        ErrorHandler error;
        const Polygon drawn = make_loaded_circle(told)->to_polygon(error);
        std::vector<Vector2i> oriented(*ring);
        if (clockwise) std::reverse(oriented.begin(), oriented.end());
        ASSERT_EQ(drawn.vertices, oriented) << what;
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
TEST(CircleRecognition, OurCirclesAreTheFitsAndKeepTheirOutline) {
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
            const double rotation = i % 2 ? 0 : uniform(-10, 10);
            const std::vector<Vector2i> outline = our_outline(center, radius, count, rotation);
            if (outline.size() < 3) continue;
            const std::string what = "radius " + std::to_string(radius) + " count " + std::to_string(count) + " turn " +
                                     std::to_string(rotation) + " grid " + std::to_string(setting.grid);
            expect_with_near_misses(outline, center, radius, setting.grid, reach < 1e12, what, tally);
        }
    }
    // Most outlines of circles are circles.
    EXPECT_GT(tally.circles, tally.outlines / 8) << tally.circles << " of " << tally.outlines;
}

// Circles recognised with one share keep one outline where their offsets are equal, whichever way
// they are told (with the ring's box, the offsets made as they are asked for; without, made first)
// and whichever way round they go, and their own where the offsets differ anywhere: a vertex moved
// by a unit at every place of rings of several counts, the outlines otherwise equal.
TEST(CircleRecognition, EqualOutlinesShareOneKeptOutline) {
    const RestoreGridAndTolerance restore;
    config.grid = 1;
    config.tolerance = 500;
    const CircleSettings settings = CircleSettings::current();
    for (uint32_t count : {64u, 100u, 333u}) {
        const std::vector<Vector2i> outline = our_outline({1000, -3000}, 50000, count, 0);
        ASSERT_EQ(outline.size(), count);
        const std::vector<Vector2i> reversed(outline.rbegin(), outline.rend());
        KeptOutlineShare share;
        const auto recognised = [&](const std::vector<Vector2i>& ring, bool clockwise, bool with_box) {
            const Box2i box = Box2i::bounding(ring);
            RecognisedCircle circle;
            const bool found = with_box ? recognise_circle(ring, settings, clockwise, circle, &box, &share)
                                        : recognise_circle(ring, settings, circle, nullptr, &share);
            EXPECT_TRUE(found) << count;
            return circle;
        };
        const RecognisedCircle first = recognised(outline, false, true);
        ASSERT_TRUE(first.outline) << count;
        for (bool with_box : {true, false}) {
            EXPECT_EQ(recognised(outline, false, with_box).outline, first.outline) << count << " " << with_box;
            EXPECT_EQ(recognised(reversed, true, with_box).outline, first.outline) << count << " " << with_box;
        }
        for (size_t place = 0; place < count; ++place) {
            std::vector<Vector2i> moved = outline;
            moved[place] += Vector2i{0, place % 2 ? 1 : -1};
            const RecognisedCircle other = recognised(moved, false, place % 3 != 0);
            if (!other.outline) continue;
            std::vector<Vector2i> expected = moved;
            for (Vector2i& p : expected) p -= other.center;
            ASSERT_EQ(other.outline->offsets, expected) << count << " " << place;
            ASSERT_NE(other.outline, first.outline) << count << " " << place;
            // (The first is still told by its own offsets, wherever the other went.)
            ASSERT_EQ(recognised(outline, false, place % 2 == 0).outline->offsets, first.outline->offsets);
        }
    }
}

// Circles as other tools write them: a regular polygon around any centre, its vertices computed in
// floating point and rounded to the file's grid, with as many vertices as a tolerance asks for (or a
// few times that), so that most are circles only within a step. Radii of a few grid steps to 10^7,
// each tolerance and grid of the table, a first vertex at angle 0 or elsewhere; each outline with
// its near misses, from another start and reversed.
TEST(CircleRecognition, OtherWritersCirclesAreTheFitsAndKeepTheirOutline) {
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
            written.circles += recognise_circle(outline, CircleSettings::current(), circle);
        }
    }
    // Many written circles are circles (near misses aside).
    EXPECT_GT(written.circles, written.outlines / 4) << written.circles << " of " << written.outlines;
}

}  // namespace

// The screen of the import takes the last verdict for an outline of the same count, sides, area and
// settings, and the box screen's for a box of the same count, sides and settings asked before: a run
// of outlines that differ in one of them at a time (a circle's outline, then with a squashed
// height, a wider box, another area, count or tolerance, and back, anywhere), and then all of them
// again in another order (boxes seen before, with other areas too), must each get the verdict of
// the screens themselves.
TEST(CircleRecognition, ImportScreenAgreesWithTheScreens) {
    Uniform uniform(20261216);
    size_t passed = 0, asked = 0;
    struct Asked {
        size_t n;
        Box2i box;
        long double area;
        CircleSettings settings;
    };
    std::vector<Asked> every;
    const auto expect_screens = [&](const Asked& ask) {
        const bool screened = box_may_fit_circle(ask.box, ask.n, ask.settings) &&
                              area_may_fit_circle(ask.box, ask.n, ask.area, ask.settings);
        EXPECT_EQ(may_recognise_circle(ask.n, ask.box, ask.area, ask.settings), screened)
            << "count " << ask.n << " box " << ask.box.max.x() - ask.box.min.x() << " by "
            << ask.box.max.y() - ask.box.min.y() << " tolerance " << ask.settings.tolerance;
        return screened;
    };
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
            {n, {box.min, box.max - Vector2i{0, radius}}, area, {settings.grid, radius}},
            {n, box, area, settings},
            {n, {box.min - Vector2i{radius / 2, 0}, box.max}, area, settings},
            {n, box, area / 2, settings},
            {n / 2 + 5, box, area, settings},
            {n, box, area, {settings.grid, settings.tolerance * 3}},
            {n, {box.min + Vector2i{7, -3}, box.max + Vector2i{7, -3}}, area, settings},
        };
        for (const Ask& ask : asks) {
            const Asked made{ask.n, ask.box, ask.area, ask.settings};
            passed += expect_screens(made);
            ++asked;
            every.push_back(made);
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(passed, asked / 4) << passed << " of " << asked;
    EXPECT_LT(passed, asked * 3 / 4) << passed << " of " << asked;
    std::shuffle(every.begin(), every.end(), uniform.random);
    for (const Asked& ask : every) {
        expect_screens(ask);
        expect_screens({ask.n, ask.box, ask.area * 0.99L, ask.settings});
        if (HasFailure()) return;
    }
}

// The area screen in doubles gives the verdict of the one in extended precision: for boxes of
// circles' sizes and shapes (square, flattened, long, of a few units to 2^51), counts from 5 up,
// tolerances and grids small and large, at areas across the whole range and at the very areas
// where the verdict flips (found by bisection in extended precision) and their neighbours, from
// the next long double to a relative 10^-6 away; and every area that the box's sure bounds pass
// (area_sure_bounds), the screen passes.
TEST(CircleRecognition, AreaScreenInDoublesIsTheExtendedOne) {
    Uniform uniform(20261221);
    size_t flips = 0;
    for (int i = 0; i < 3000; ++i) {
        const double side = std::exp(uniform(std::log(4.0), std::log(0x1p51)));
        const double ratio = i % 4 == 0 ? 1 : i % 4 == 1 ? uniform(0.9, 1) : uniform(0.01, 1);
        const auto n = (size_t)std::exp(uniform(std::log(5.0), std::log(1 << 20)));
        const CircleSettings settings{i % 3 == 0 ? 1 : (int64_t)uniform(1, 1e5), (int64_t)std::exp(uniform(0, 20))};
        const Box2i box{{0, 0}, {(int64_t)side, std::max<int64_t>(1, (int64_t)(side * ratio))}};
        const auto extended = [&](long double twice_area) {
            return area_may_fit_circle(box, n, twice_area, settings, true);
        };
        const AreaSureBounds sure = area_sure_bounds(box, n, settings);
        const auto expect_same = [&](long double twice_area) {
            const bool held = extended(twice_area);
            ASSERT_EQ(area_may_fit_circle(box, n, twice_area, settings), held)
                << "box " << side << " by " << side * ratio << " count " << n << " grid " << settings.grid
                << " tolerance " << settings.tolerance << " area " << (double)twice_area;
            // (The areas the box's bounds pass surely, the screen passes.)
            if (area_surely_fits(sure, twice_area))
                ASSERT_TRUE(held) << "surely passed: box " << side << " by " << side * ratio << " count " << n
                                  << " area " << (double)twice_area;
        };
        // Areas across the range, both signs.
        const long double most = 4.0L * side * side;
        for (int k = 0; k < 8; ++k) expect_same((k % 2 ? -1 : 1) * most * std::exp((long double)uniform(-30, 0)));
        // The flips of the verdict on either side of the area of the circle of the box's longer
        // side (where it holds, for most boxes): bisected to the long doubles where it turns, with
        // their neighbours.
        const long double r = side / 2;
        const long double circle = (long double)n * r * r * std::sin(2 * kPi / (long double)n);
        if (!extended(circle)) continue;
        for (const long double end : {0.0L, most}) {
            if (extended(end)) continue;
            long double held = circle, failed = end;
            while (std::nextafter(held, failed) != failed) {
                const long double middle = held + (failed - held) / 2;
                if (middle == held || middle == failed) break;
                (extended(middle) ? held : failed) = middle;
            }
            ++flips;
            for (const long double at : {held, failed}) {
                expect_same(at);
                long double below = at, above = at;
                for (int k = 0; k < 3; ++k) {
                    below = std::nextafter(below, 0.0L);
                    above = std::nextafter(above, most);
                    expect_same(below);
                    expect_same(above);
                }
                for (const long double part : {1e-15L, 1e-12L, 1e-9L, 1e-6L}) {
                    expect_same(at * (1 - part));
                    expect_same(at * (1 + part));
                }
            }
            if (HasFatalFailure()) return;
        }
    }
    // Many boxes hold their circle's area, with a flip on either side.
    EXPECT_GT(flips, 1000u);
}

// The box screen in doubles is the one in extended precision: boxes of 4 units to 2^51, square and
// of any shape, counts of 5 to 2^20, each grid and tolerance drawn; and on either side of where the
// verdict turns: the shorter side where a box grows too thin for its circle, the side of a square
// where its circle calls for more vertices than it has, and the longer side where a thin box grows
// too long (bisected to the units where it turns, with their neighbours).
TEST(CircleRecognition, BoxScreenInDoublesIsTheExtendedOne) {
    Uniform uniform(20261217);
    size_t flips = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto longer = (int64_t)std::exp(uniform(std::log(4.0), std::log(0x1p51)));
        const auto n = (size_t)std::exp(uniform(std::log(5.0), std::log(1 << 20)));
        const CircleSettings settings{i % 3 == 0 ? 1 : (int64_t)uniform(1, 1e5), (int64_t)std::exp(uniform(0, 20))};
        const auto box = [&](int64_t width, int64_t height) {
            const int64_t x = i % 2 ? -width / 3 : 1000;
            return Box2i{{x, -height}, {x + width, 0}};
        };
        const auto extended = [&](int64_t width, int64_t height) {
            return box_may_fit_circle(box(width, height), n, settings, true);
        };
        const auto expect_same = [&](int64_t width, int64_t height) {
            for (const Box2i& turned : {box(width, height), box(height, width)})
                ASSERT_EQ(box_may_fit_circle(turned, n, settings), extended(width, height))
                    << "box " << width << " by " << height << " count " << n << " grid " << settings.grid
                    << " tolerance " << settings.tolerance;
        };
        for (int k = 0; k < 4; ++k) expect_same(longer, (int64_t)((double)longer * uniform(0, 1)));
        // Bisected over whole units from a side where the verdict holds to one where it fails.
        const auto flip = [&](int64_t held, int64_t failed, const auto& verdict, const auto& sides) {
            if (!verdict(held) || verdict(failed)) return;
            while (held - failed > 1 || failed - held > 1) {
                const int64_t middle = held + (failed - held) / 2;
                (verdict(middle) ? held : failed) = middle;
            }
            ++flips;
            for (int64_t at = std::min(held, failed) - 3; at <= std::max(held, failed) + 3; ++at)
                if (at >= 0) {
                    const auto [width, height] = sides(at);
                    expect_same(width, height);
                }
        };
        flip(
            longer, 0, [&](int64_t shorter) { return extended(longer, shorter); },
            [&](int64_t shorter) {
                return std::pair{longer, shorter};
            });
        flip(
            4, longer, [&](int64_t side) { return extended(side, side); },
            [&](int64_t side) {
                return std::pair{side, side};
            });
        // (And where a thin box grows long enough for its shorter side to count.)
        const int64_t thin = i % 2 ? 0 : settings.grid;
        flip(
            4, longer, [&](int64_t side) { return extended(side, thin); },
            [&](int64_t side) {
                return std::pair{side, thin};
            });
        if (HasFatalFailure()) return;
    }
    // Many boxes turn within their sides.
    EXPECT_GT(flips, 1000u);
}

// Circles near the ends of the coordinate range, where the recognition's differences need more
// than 64 bits: outlines from 2^60 to 2^63 out, ours (unturned and turned) and written by others,
// with their near misses.
TEST(CircleRecognition, CirclesNearTheRangesEndsAreTheFits) {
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
        const double rotation = i % 5 == 4 ? uniform(-10, 10) : 0;
        std::vector<Vector2i> outline = our_outline(center, radius, count, rotation);
        if (outline.size() < 3) continue;
        const std::string what = "far radius " + std::to_string(radius) + " count " + std::to_string(count) +
                                 " centre " + std::to_string(center.x()) + ", " + std::to_string(center.y());
        expect_with_near_misses(outline, center, radius, config.grid, false, what, tally);
        // The same circle as another writer rounds it (its vertices one grid step off here and there).
        for (size_t k = 0; k < outline.size(); k += 3) outline[k] += Vector2i{config.grid, 0};
        expect_same(outline, what + ", written by another", tally);
    }
    EXPECT_GT(tally.circles, tally.outlines / 8) << tally.circles << " of " << tally.outlines;
}

// Tolerances from half a grid step (where the fit turns many outlines away) to 8, radii from a
// few dozen grid steps up, counts at the least the radius calls for, just below a radius where the
// count grows (the fitted radius may call for one more), and up to many more; other writers'
// circles, at angle 0 and turned, with their near misses.
TEST(CircleRecognition, CirclesAtTheEdgesOfTheirCountAreTheFits) {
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
                written.circles += recognise_circle(outline, CircleSettings::current(), circle);
            }
        }
    }
    // Many of these written circles are circles.
    EXPECT_GT(written.circles, written.outlines / 4) << written.circles << " of " << written.outlines;
}

// Rings made to sit where the fit's doubles hand over to extended precision: centres on half
// units (rings of an even count symmetric about them, so the centre rounds on a tie), radii of
// half units, vertices jittered within the tolerance (and one beyond it), every count from 5 to 80
// (so every remainder of the passes that take several points at once), near the origin and far.
TEST(CircleRecognition, JitteredRingsOnTheRoundingEdgesAreTheFits) {
    const RestoreGridAndTolerance restore;
    config.grid = 1;
    Uniform uniform(20261218);
    Tally tally;
    for (const int64_t tolerance : {int64_t(1), int64_t(3), int64_t(20)}) {
        config.tolerance = tolerance;
        const double t = (double)tolerance;
        for (size_t count = 5; count <= 80; ++count) {
            // The largest radius this count serves (at larger ones the fit wants more vertices).
            const double largest = t / (1 - std::cos(kPi / ((double)count - 0.5)));
            for (int variant = 0; variant < 6; ++variant) {
                const double radius = std::floor(std::exp(uniform(std::log(largest / 4), std::log(largest)))) + 0.5;
                const double far = variant % 2 ? std::floor(uniform(1e9, 1e12)) : 0;
                const double cx = far + std::floor(uniform(-1e3, 1e3)) + 0.5;
                const double cy = -far + std::floor(uniform(-1e3, 1e3)) + 0.5;
                const double first = variant < 2 ? 0 : uniform(0, 2 * kPi);
                std::vector<Vector2i> outline;
                for (size_t k = 0; k < count; ++k) {
                    const double angle = first + 2 * kPi * (double)k / (double)count;
                    outline.push_back(
                        {std::llround(cx + radius * std::cos(angle)), std::llround(cy + radius * std::sin(angle))});
                }
                if (variant >= 4) {
                    for (Vector2i& p : outline)
                        p += Vector2i{std::llround(uniform(-t, t) / 2), std::llround(uniform(-t, t) / 2)};
                    if (variant == 5) outline[count / 2] += Vector2i{tolerance + 1, 0};
                }
                // (Jitter may repeat a vertex: the recognition takes rings without repeats.)
                outline.erase(std::unique(outline.begin(), outline.end()), outline.end());
                if (outline.size() > 1 && outline.front() == outline.back()) outline.pop_back();
                const std::string what = "count " + std::to_string(count) + " radius " + std::to_string(radius) +
                                         " tolerance " + std::to_string(tolerance) + " variant " +
                                         std::to_string(variant);
                expect_same(outline, what, tally);
            }
        }
    }
    EXPECT_GT(tally.circles, tally.outlines / 4) << tally.circles << " of " << tally.outlines;
}

namespace {

// The comparisons of PassAroundTheCentreInLanesIsThePassStepByStep in the lanes' form set.
void pass_around_the_centre_in_lanes(const std::string& form) {
    Uniform uniform(20261219);
    const int64_t reach = (int64_t(1) << 30) - 1;
    for (size_t count = 5; count <= 40; ++count) {
        for (int variant = 0; variant < 8; ++variant) {
            const Vector2i center{std::llround(uniform(-1e15, 1e15)), std::llround(uniform(-1e15, 1e15))};
            std::vector<Vector2i> ring;
            for (size_t k = 0; k < count; ++k) {
                // Around the centre either way, or anywhere within reach (the largest offsets too).
                const double angle = 2 * kPi * (double)k / (double)count * (variant % 2 ? -1 : 1);
                const double radius = variant < 4 ? uniform(1, 1e9) : 0;
                const int64_t dx = variant < 4    ? std::llround(radius * std::cos(angle))
                                   : variant == 7 ? (k % 2 ? reach : -reach)
                                                  : std::llround(uniform(-(double)reach, (double)reach));
                const int64_t dy = variant < 4    ? std::llround(radius * std::sin(angle))
                                   : variant == 7 ? (k % 3 ? -reach : reach)
                                                  : std::llround(uniform(-(double)reach, (double)reach));
                ring.push_back(center + Vector2i{dx, dy});
            }
            AboutCentre stepwise(ring, center), lanes(ring, center);
            for (const Vector2i& p : ring) stepwise.add(p);
            lane_about(ring.data(), ring.size(), lanes);
            const std::string what = "count " + std::to_string(count) + " variant " + std::to_string(variant) + form;
            EXPECT_EQ(lanes.min_q, stepwise.min_q) << what;
            EXPECT_EQ(lanes.max_q, stepwise.max_q) << what;
            EXPECT_EQ(lanes.smallest_cross, stepwise.smallest_cross) << what;
            EXPECT_EQ(lanes.counts, stepwise.counts) << what;
            EXPECT_EQ(lanes.twice_area, stepwise.twice_area) << what;
            // The distances summed along come within the rounding of doubles of the exact sum.
            AboutCentre along(ring, center);
            const double sum = lane_distance_sum(ring.data(), ring.size(), center.x(), center.y(), 0.0, 0.0, &along);
            long double exact = 0;
            for (const Vector2i& p : ring) {
                const long double dx = (long double)(p.x() - center.x()), dy = (long double)(p.y() - center.y());
                exact += std::sqrt(dx * dx + dy * dy);
            }
            EXPECT_NEAR(sum, (double)exact, 1e-12 * (double)exact + 1e-9) << what;
            EXPECT_EQ(along.totals().counts, stepwise.counts) << what;
            EXPECT_EQ(along.totals().twice_area, stepwise.twice_area) << what;
            EXPECT_EQ(along.totals().min_q, stepwise.min_q) << what;
        }
    }
}

}  // namespace

// The pass around a centre four steps at a time gives exactly what the pass step by step gives
// (the same extremes, counts and area), from any count's remainder and for rings that turn either
// way or not at all, in each form the processor runs (AVX2, and AVX-512's extremes where it has
// them); without the processor's lanes there is nothing to compare.
TEST(CircleRecognition, PassAroundTheCentreInLanesIsThePassStepByStep) {
    if (!circle_fit_lanes_available()) GTEST_SKIP() << "no AVX2 on this processor";
    const bool widest = circle_fit_wide_lanes_switch();
    for (const bool wide : {false, true}) {
        if (wide && !widest) continue;
        circle_fit_wide_lanes_switch() = wide;
        pass_around_the_centre_in_lanes(wide ? " wide" : "");
    }
    circle_fit_wide_lanes_switch() = widest;
}

// A ring's longest edge squared enters its shape key as the cast of the lesser of it and 2^63
// gives it, read here from the extended number's fields: whole numbers across the significand's
// whole width, numbers with a fraction, and the ends of the range.
TEST(CircleRecognition, LongestEdgeKeyIsTheCast) {
    const auto cast = [](long double x) { return (uint64_t)std::min<long double>(x, 0x1p63L); };
    std::vector<long double> values = {0.0L,
                                       0.25L,
                                       0.999L,
                                       1.0L,
                                       2.5L,
                                       3.0L,
                                       1e6L + 0.75L,
                                       (long double)((uint64_t(1) << 53) + 1),
                                       (long double)((uint64_t(1) << 62) + 12345),
                                       (long double)((uint64_t(1) << 63) - 1),
                                       0x1p63L,
                                       (long double)~uint64_t(0),
                                       0x1p70L,
                                       1e300L,
                                       std::numeric_limits<long double>::infinity(),
                                       std::numeric_limits<long double>::denorm_min()};
    std::mt19937_64 random(7);
    for (int k = 0; k < 2000; ++k) {
        // Squares of edges of every length up to 2^31 and sums of two: every exponent to 2^63.
        const uint64_t a = random() >> (33 + k % 31), b = random() >> (33 + k % 29);
        values.push_back((long double)(a * a + b * b));
        values.push_back((long double)(random() >> (k % 64)));
    }
    for (const long double x : values) EXPECT_EQ(truncated_longest2(x), cast(x)) << (double)x;
}
