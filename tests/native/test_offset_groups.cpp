// Offsets run group by group and, in large groups, tile by tile: the same geometry as one run of
// the library over the whole set, within one grid step along the outline, with the same number
// of polygons and holes, and the same geometry whatever the order of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <clipper.hpp>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "core/config.h"
#include "geometry/clipper_paths.h"
#include "geometry/offset.h"
#include "geometry/offset_sweep_cost.h"
#include "geometry/offset_sweep_turn.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "polygon_measures.h"

using namespace rindle;
using rindle::testing_support::area_of;
using rindle::testing_support::outline_length;

namespace {

// One run of the library's offsetter over every ring at once.
std::vector<Polygon> single_run(const std::vector<Polygon>& polygons, int64_t distance) {
    const std::vector<Polygon> input =
        distance < 0 ? boolean_polygon_sets(polygons, {}, kBooleanUnion) : std::vector<Polygon>(polygons);
    ClipperLib::ClipperOffset offsetter(5.0, static_cast<double>(config.tolerance));
    offsetter.AddPaths(polygon_rings_to_paths(input), ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::PolyTree tree;
    offsetter.Execute(tree, static_cast<double>(distance));
    return polytree_to_polygon_list(tree);
}

// The simple loops of a ring: a ring that passes through one point twice is cut there into two
// loops. Two holes that touch at a corner come out of the library as two rings, and out of the
// boolean engine as one ring touching itself: both are the same two holes.
std::vector<Ring> simple_loops(const Ring& ring) {
    std::vector<Ring> loops;
    Ring open;
    std::map<std::pair<int64_t, int64_t>, size_t> at;
    for (const Vector2i& p : ring) {
        const auto found = at.find({p[0], p[1]});
        if (found != at.end()) {
            loops.emplace_back(open.begin() + found->second, open.end());
            for (size_t k = found->second; k < open.size(); ++k) at.erase({open[k][0], open[k][1]});
            open.resize(found->second);
        }
        at[{p[0], p[1]}] = open.size();
        open.push_back(p);
    }
    loops.push_back(std::move(open));
    return loops;
}

// Number of holes of each polygon, sorted: the topology of a result. Holes touching at a corner
// count apart (simple_loops). Slivers narrower than a grid step (area below perimeter times the
// grid), which rounding a vertex by one grid step can open or close, are left out.
std::vector<size_t> hole_counts(const std::vector<Polygon>& polygons) {
    std::vector<size_t> counts;
    for (const Polygon& polygon : polygons) {
        size_t count = 0;
        for (const Ring& hole : polygon.holes)
            for (const Ring& loop : simple_loops(hole)) {
                const Polygon ring{Ring(loop)};
                count += std::fabs(ring_signed_area(loop).to_double()) > outline_length({ring}) * config.grid;
            }
        counts.push_back(count);
    }
    std::sort(counts.begin(), counts.end());
    return counts;
}

Ring rotated_rectangle(double cx, double cy, double length, double width, double angle) {
    Ring ring;
    const double c = std::cos(angle), s = std::sin(angle);
    for (auto [u, v] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        const double x = u * length / 2, y = v * width / 2;
        ring.push_back({std::llround(cx + c * x - s * y), std::llround(cy + s * x + c * y)});
    }
    return ring;
}

Ring half_annulus(double cx, double cy, double inner, double outer, double start) {
    Ring ring;
    for (int k = 0; k <= 32; ++k) {
        const double a = start + M_PI * k / 32;
        ring.push_back({std::llround(cx + outer * std::cos(a)), std::llround(cy + outer * std::sin(a))});
    }
    for (int k = 32; k >= 0; --k) {
        const double a = start + M_PI * k / 32;
        ring.push_back({std::llround(cx + inner * std::cos(a)), std::llround(cy + inner * std::sin(a))});
    }
    return ring;
}

// A 12 um square frame at (x, y) with a triangle in its hole.
void add_framed_island(std::vector<Polygon>& polygons, long long x, long long y) {
    polygons.emplace_back(Ring{{x, y}, {x + 1200000, y}, {x + 1200000, y + 1200000}, {x, y + 1200000}},
                          std::vector<Ring>{Ring{{x + 200000, y + 200000},
                                                 {x + 200000, y + 1000000},
                                                 {x + 1000000, y + 1000000},
                                                 {x + 1000000, y + 200000}}});
    polygons.emplace_back(Ring{{x + 450000, y + 450000}, {x + 750000, y + 450000}, {x + 600000, y + 750000}});
}

// Layouts in database units (1 um = 100000; the constructor snaps them to the grid): a long bus row, rings
// coupled to it, tilted waveguides crossing it, framed polygons with holes and islands in them,
// and small groups far apart.
std::vector<Polygon> layout(const std::string& kind, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Polygon> polygons;
    const double um = 100000;
    if (kind == "bus row") {
        for (int cell = 0; cell < 100; ++cell) {
            const double x = cell * 40 * um, r = (5 + 3 * unit(random)) * um;
            polygons.emplace_back(rotated_rectangle(x + 20 * um, 0, 41 * um, 0.5 * um, 0));
            polygons.emplace_back(half_annulus(x + 20 * um, r + 0.45 * um, r - 0.25 * um, r + 0.25 * um, 0));
            polygons.emplace_back(half_annulus(x + 20 * um, r + 0.45 * um, r - 0.25 * um, r + 0.25 * um, M_PI));
            polygons.emplace_back(
                rotated_rectangle(x + (10 + 20 * unit(random)) * um, 0, 12 * um, 0.5 * um, unit(random) - 0.5));
        }
    } else if (kind == "crossing") {
        // Rows of rings over buses, crossed by long tilted waveguides that reach over several
        // cells: the boxes of merged pieces overlap far and wide.
        for (int cell = 0; cell < 120; ++cell) {
            const double x = (cell % 12) * 40 * um, y = (cell / 12) * 40 * um, r = (5 + 3 * unit(random)) * um;
            const double bus = y - r - 0.5 * um;
            polygons.emplace_back(rotated_rectangle(x + 20 * um, bus, 41 * um, 0.5 * um, 0));
            polygons.emplace_back(half_annulus(x + 20 * um, y, r - 0.25 * um, r + 0.25 * um, 0));
            polygons.emplace_back(half_annulus(x + 20 * um, y, r - 0.25 * um, r + 0.25 * um, M_PI));
            polygons.emplace_back(rotated_rectangle(x + (10 + 20 * unit(random)) * um, y + (r + 8 * unit(random)),
                                                    (80 + 80 * unit(random)) * um, 0.5 * um, 0.6 * unit(random) - 0.3));
        }
    } else if (kind == "mesh" || kind == "tilted mesh") {
        // Bars crossing on a lattice, merged into one polygon of thousands of points with a hole
        // in every mesh: eroded tile by tile.
        const double angle = kind == "mesh" ? 0 : 0.3, c = std::cos(angle), s = std::sin(angle);
        for (int i = 0; i < 40; ++i) {
            const double u = (i * 3 + unit(random)) * um, v = 60 * um;
            polygons.emplace_back(rotated_rectangle(v * c - u * s, v * s + u * c, 122 * um, 0.5 * um, angle));
            polygons.emplace_back(
                rotated_rectangle(u * c - v * s, u * s + v * c, 122 * um, 0.5 * um, angle + M_PI / 2));
        }
    } else if (kind == "tilted wires" || kind == "mixed wires") {
        // Wires on tracks crossing one another, merged into one piece of tens of thousands of points
        // with a hole in every mesh: all turned (every tile slanted), or a few of them turned (tiles
        // rectilinear and slanted side by side).
        for (int i = 0; i < 4400; ++i) {
            const double track = std::round(unit(random) * 106) * 1.5 * um, along = unit(random) * 160 * um;
            const double length = (4 + 30 * unit(random)) * um, width = (0.4 + 0.6 * unit(random)) * um;
            const bool vertical = unit(random) < 0.5;
            const double cx = vertical ? track : along + length / 2, cy = vertical ? along + length / 2 : track;
            const double turn = kind == "tilted wires" ? 0.3 : (unit(random) < 0.02 ? 0.7 : 0.0);
            const double c = std::cos(turn), s = std::sin(turn);
            polygons.emplace_back(rotated_rectangle(c * cx - s * cy, s * cx + c * cy, vertical ? width : length,
                                                    vertical ? length : width, turn));
        }
    } else if (kind == "holes") {
        for (int cell = 0; cell < 150; ++cell) {
            const long long x = (cell % 20) * 1100000LL, y = (cell / 20) * 1100000LL;
            // Frames that overlap their neighbours, each with an island in its hole.
            add_framed_island(polygons, x, y);
        }
    } else if (kind == "frame row") {
        // Frames overlapping their neighbours along one long row, each with an island in its hole:
        // holes and islands wherever the row is cut into strips.
        for (int cell = 0; cell < 200; ++cell) {
            const long long x = cell * 1100000LL, y = (long long)(unit(random) * 30000);
            add_framed_island(polygons, x, y);
        }
    } else if (kind == "frame field") {
        // The same frames on a square field, too wide across for one run of growth: tile by tile,
        // with holes and islands on the tiles' seams.
        for (int cell = 0; cell < 3136; ++cell) {
            const long long x = (cell % 56) * 1100000LL,
                            y = (cell / 56) * 1100000LL + (long long)(unit(random) * 30000);
            add_framed_island(polygons, x, y);
        }
    } else if (kind == "lattice row") {
        // Rectangles on a 0.5 um lattice along a row: edges touching end to end and overlapping
        // along collinear stretches, across the cuts between strips.
        auto pick = [&](std::initializer_list<long long> values) { return values.begin()[random() % values.size()]; };
        for (int i = 0; i < 400; ++i) {
            const long long x = i * 200000LL + pick({0, 50000, 100000}), y = pick({0, 50000, 100000});
            const long long w = pick({100000, 200000, 250000, 300000}), h = pick({50000, 100000, 150000});
            polygons.emplace_back(Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
        }
    } else if (kind == "spine") {
        // One long bar crossed by a row of short tilted bars: the bar's long edges pass through
        // every strip the row is cut into.
        polygons.emplace_back(rotated_rectangle(2000 * um, 0, 4000 * um, 0.5 * um, 0));
        for (int i = 0; i < 300; ++i)
            polygons.emplace_back(
                rotated_rectangle((13 * i + 5 * unit(random)) * um, 0, 14 * um, 0.5 * um, 1.2 + unit(random)));
    } else if (kind == "ladder") {
        // Two rails joined by rungs that reach past them: one piece with a row of holes, tile by
        // tile in growth, with holes on the tiles' seams.
        const double rungs = 1500 + 100 * unit(random), length = rungs * 1.5 * um;
        polygons.emplace_back(rotated_rectangle(length / 2, 0.4 * um, length, 0.8 * um, 0));
        polygons.emplace_back(rotated_rectangle(length / 2, 5.6 * um, length, 0.8 * um, 0));
        for (int i = 0; i < rungs; ++i)
            polygons.emplace_back(rotated_rectangle(i * 1.5 * um, 3 * um, 0.5 * um, 8 * um, 0));
    } else if (kind == "disc less a disc") {
        // One piece of two long rings, a disc less an off-centre disc of 8000 points each: every
        // tile meets one ring or both and takes its own part of them.
        Ring outer, inner;
        for (int k = 0; k < 8000; ++k) {
            const double a = 2 * M_PI * k / 8000;
            outer.push_back(Vector2i{std::llround(400 * um * std::cos(a)), std::llround(400 * um * std::sin(a))});
            inner.push_back(Vector2i{std::llround(80 * um + 240 * um * std::cos(-a)),
                                     std::llround(-40 * um + 240 * um * std::sin(-a))});
        }
        polygons.emplace_back(std::move(outer), std::vector<Ring>{std::move(inner)});
    } else if (kind == "crowd") {
        // Bars crossing one another all over a small square: a group wide in both directions.
        for (int i = 0; i < 800; ++i) {
            const double x = unit(random) * 60 * um, y = unit(random) * 60 * um;
            polygons.emplace_back(rotated_rectangle(x, y, (5 + 15 * unit(random)) * um, 0.5 * um, 3 * unit(random)));
        }
    } else {
        for (int i = 0; i < 300; ++i) {
            const double x = unit(random) * 3000 * um, y = unit(random) * 3000 * um;
            polygons.emplace_back(rotated_rectangle(x, y, (2 + 10 * unit(random)) * um, 0.5 * um, 3 * unit(random)));
        }
    }
    return polygons;
}

TEST(OffsetGroups, SameGeometryAsOneRunOverTheWholeSet) {
    for (const std::string kind :
         {"bus row", "crossing", "mesh", "tilted mesh", "tilted wires", "mixed wires", "holes", "crowd", "scattered",
          "frame row", "frame field", "lattice row", "spine", "ladder", "disc less a disc"}) {
        const std::vector<Polygon> polygons = layout(kind, 7);
        // The wire meshes are large enough for erosion to go tile by tile from the wires, and
        // for growth to go tile by tile.
        const bool wires = kind.find("wires") != std::string::npos;
        for (int64_t distance :
             wires ? std::vector<int64_t>{-10000, -20000, 20000} : std::vector<int64_t>{20000, -10000, 60000, -20000}) {
            ErrorHandler error;
            const std::vector<Polygon> ours = offset_polygons(polygons, distance, kOffsetJoinMiter, error);
            ASSERT_FALSE(error.has_error());
            const std::vector<Polygon> whole = single_run(polygons, distance);
            const std::string label = kind + " " + std::to_string(distance);
            ASSERT_FALSE(whole.empty()) << label;
            EXPECT_EQ(ours.size(), whole.size()) << label;
            EXPECT_EQ(hole_counts(ours), hole_counts(whole)) << label;
            const long double difference = area_of(boolean_polygon_sets(ours, whole, kBooleanSymmetricDifference));
            EXPECT_LE(difference, outline_length(whole) * config.grid) << label;
        }
    }
}

TEST(OffsetGroups, GeometryIndependentOfInputOrder) {
    for (const std::string kind : {"bus row", "crossing", "holes", "crowd", "frame row", "lattice row", "spine"}) {
        std::vector<Polygon> polygons = layout(kind, 11);
        for (int64_t distance : {20000, -10000}) {
            ErrorHandler error;
            const std::vector<Polygon> first = offset_polygons(polygons, distance, kOffsetJoinMiter, error);
            std::vector<Polygon> shuffled = polygons;
            std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
            const std::vector<Polygon> second = offset_polygons(shuffled, distance, kOffsetJoinMiter, error);
            ASSERT_FALSE(error.has_error());
            EXPECT_EQ(first.size(), second.size()) << kind << " " << distance;
            EXPECT_EQ(area_of(boolean_polygon_sets(first, second, kBooleanSymmetricDifference)), 0)
                << kind << " " << distance;
        }
    }
}

TEST(OffsetGroups, UnionHandedOutInPiecesIsTheWholeUnionInOrder) {
    // Erosion takes the union piece by piece: the pieces joined must be the polygons the union of
    // the whole set gives, ring by ring and in the same order (the lattice row is rectilinear and
    // takes the axis-parallel engine in one piece).
    for (const std::string kind : {"bus row", "holes", "crowd", "scattered", "frame row", "lattice row", "spine"}) {
        const std::vector<Polygon> polygons = layout(kind, 5);
        const std::vector<Polygon> whole = fast_boolean_polygon_sets(polygons, {}, kBooleanUnion);
        std::vector<Polygon> joined;
        size_t pieces = 0;
        fast_union_in_groups(polygons, [&](std::vector<Polygon>& piece) {
            ++pieces;
            for (Polygon& polygon : piece) joined.push_back(std::move(polygon));
        });
        ASSERT_EQ(joined.size(), whole.size()) << kind;
        if (kind == "scattered") EXPECT_GT(pieces, 1u) << kind;
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(joined[i].vertices, whole[i].vertices) << kind << " polygon " << i;
            EXPECT_EQ(joined[i].holes, whole[i].holes) << kind << " polygon " << i;
        }
    }
}

TEST(OffsetGroups, ErosionTakesHolesAwayWhicheverWayTheyRun) {
    // Frames whose hole runs the same way as the outer ring, and one whose outer ring runs
    // clockwise: eroded as the boolean engine merges them (outer rings add, holes take away).
    const Ring outer{{0, 0}, {1000000, 0}, {1000000, 1000000}, {0, 1000000}};
    const Ring hole{{200000, 200000}, {800000, 200000}, {800000, 800000}, {200000, 800000}};
    Ring reversed_outer(outer.rbegin(), outer.rend());
    Ring reversed_hole(hole.rbegin(), hole.rend());
    struct Case {
        const char* name;
        Ring outer, hole;
    };
    const std::vector<Case> cases = {{"hole along the outer ring", outer, hole},
                                     {"clockwise outer ring", reversed_outer, reversed_hole},
                                     {"both clockwise", reversed_outer, hole}};
    for (const Case& c : cases) {
        std::vector<Polygon> polygons;
        polygons.emplace_back(Ring(c.outer), std::vector<Ring>{c.hole});
        ErrorHandler error;
        const std::vector<Polygon> ours = offset_polygons(polygons, -50000, kOffsetJoinMiter, error);
        ASSERT_FALSE(error.has_error()) << c.name;
        ASSERT_EQ(ours.size(), 1u) << c.name;
        EXPECT_EQ(ours[0].holes.size(), 1u) << c.name;
        // 900 x 900 um minus a 700 x 700 um hole, in database units squared.
        EXPECT_DOUBLE_EQ((double)area_of(ours), 900000.0 * 900000.0 - 700000.0 * 700000.0) << c.name;
    }
}

TEST(OffsetGroups, OneRunWhereItsSweepAndJoinsCostLessThanTiles) {
    // A field of pads apart from one another is cheap to sweep, wide or tall; a square crowd of
    // crossing bars, or of crossing wires, meets hundreds of edges at every stop of the sweep; the
    // outline of a row of overlapping wires grows by every wire in turn, and every join walks it;
    // the offsets of a grating's arcs overlap along their curved sides, whose edges cross again and
    // again.
    const auto pads = [](int columns, int rows) {
        std::vector<Polygon> polygons;
        for (int i = 0; i < columns * rows; ++i)
            polygons.emplace_back(
                rotated_rectangle((i % columns) * 150000.0, (i / columns) * 150000.0, 100000, 100000, 0));
        return polygons;
    };
    const auto row = [](bool upright) {
        std::vector<Polygon> polygons;
        for (int i = 0; i < 1000; ++i) {
            const double along = i * 150000.0, across = (i % 3) * 40000.0;
            polygons.emplace_back(upright ? rotated_rectangle(across, along, 50000, 200000, 0)
                                          : rotated_rectangle(along, across, 200000, 50000, 0));
        }
        return polygons;
    };
    // Two rails joined by 2,000 rungs: each rung closes a hole behind it and starts within the
    // rails' offsets, so that no outline grows along the ladder; rungs that reach past the rails
    // start outside them, and the outline grows by every rung.
    const auto ladder = [](bool upright, double reach) {
        const double um = 100000, rungs = 2000, length = rungs * 1.5 * um;
        std::vector<std::array<double, 4>> boxes = {{length / 2, 0.4 * um, length, 0.8 * um},
                                                    {length / 2, 5.6 * um, length, 0.8 * um}};
        for (int i = 0; i < rungs; ++i) boxes.push_back({i * 1.5 * um, 3 * um, 0.5 * um, (6 + 2 * reach) * um});
        std::vector<Polygon> polygons;
        for (const auto& [x, y, w, h] : boxes)
            polygons.emplace_back(upright ? rotated_rectangle(y, x, h, w, 0) : rotated_rectangle(x, y, w, h, 0));
        return polygons;
    };
    std::vector<Polygon> grating;
    for (int i = 0; i < 16; ++i) {
        const double radius = 1000000 + i * 60000.0;
        grating.emplace_back(half_annulus(0, 0, radius - 15000, radius + 15000, 0.3));
    }
    std::vector<Polygon> crowd;
    for (int copy = 0; copy < 5; ++copy)
        for (Polygon& polygon : layout("crowd", 20 + copy)) crowd.push_back(std::move(polygon));
    struct Case {
        const char* name;
        std::vector<Polygon> polygons;
        bool one_run;
    };
    const std::vector<Case> cases = {
        {"square field of pads", pads(40, 40), true},     {"wide field of pads", pads(80, 20), true},
        {"tall field of pads", pads(20, 80), true},       {"row of wires along x", row(false), false},
        {"row of wires along y", row(true), false},       {"crowd of bars", crowd, false},
        {"grating of concentric arcs", grating, false},   {"tilted wires", layout("tilted wires", 7), false},
        {"mixed wires", layout("mixed wires", 7), false}, {"ladder along x", ladder(false, 0), true},
        {"ladder along y", ladder(true, 0), true},        {"rungs through the rails", ladder(false, 1), false},
    };
    for (const Case& c : cases) {
        std::vector<const Polygon*> pointers;
        Box2i box;
        for (const Polygon& polygon : c.polygons) {
            pointers.push_back(&polygon);
            for (const Vector2i& p : polygon.vertices) box.expand(p);
        }
        EXPECT_EQ(one_offset_run_pays(pointers, box, 20000), c.one_run) << c.name;
    }
}

TEST(OffsetGroups, HalfTurnWhereLongArcsFoldAgainstTheSweep) {
    // Sectors of a disc of 400 um whose 8,000 points lie on the grid (the rounding turns the
    // outline left and right by turns): an eighth of the outline, about its point at `middle`
    // degrees, runs down and to the left there counter-clockwise (135) or up and to the left (45).
    const auto sector = [](double middle, int points, bool clockwise) {
        const double um = 100000, radius = points * 0.05 * um;
        Ring ring{{0, 0}};
        for (int k = -points / 16; k <= points / 16; ++k) {
            const double a = middle * M_PI / 180 + 2 * M_PI * k / points;
            ring.push_back(
                {std::llround(radius * std::cos(a) / 100) * 100, std::llround(radius * std::sin(a) / 100) * 100});
        }
        if (clockwise) std::reverse(ring.begin(), ring.end());
        return ring;
    };
    const Ring frame{
        {-100000000, -100000000}, {100000000, -100000000}, {100000000, 100000000}, {-100000000, 100000000}};
    Ring disc;
    for (int k = 0; k < 8000; ++k) {
        const double a = 2 * M_PI * k / 8000;
        disc.push_back({std::llround(400000 * std::cos(a)) * 100, std::llround(400000 * std::sin(a)) * 100});
    }
    // A counter-clockwise ring from the origin down and to the left along a parabola, closed by
    // one edge back up to the origin.
    const auto fan = [](int points) {
        Ring ring;
        for (long long i = 0; i < points; ++i) ring.push_back({-100 * i, -100 * i * i});
        return ring;
    };
    struct Case {
        const char* name;
        Polygon polygon;
        int quarters;
        bool growth, half_turn;
    };
    const std::vector<Case> cases = {
        {"down and to the left, eroded", Polygon(sector(135, 8000, false)), 0, false, true},
        {"down and to the left, grown", Polygon(sector(135, 8000, false)), 0, true, true},
        {"down and to the left, turned half round", Polygon(sector(135, 8000, false)), 2, false, false},
        {"up and to the left", Polygon(sector(45, 8000, false)), 0, false, false},
        {"up and to the left, turned a quarter", Polygon(sector(45, 8000, false)), 1, true, true},
        {"up and to the right as a hole, grown", Polygon(Ring(frame), {sector(135, 8000, true)}), 0, true, true},
        {"up and to the right as a hole, eroded", Polygon(Ring(frame), {sector(135, 8000, true)}), 0, false, false},
        {"clockwise outer ring", Polygon(sector(135, 8000, true)), 0, false, true},
        {"whole disc", Polygon(Ring(disc)), 0, false, false},
        {"short arc", Polygon(sector(135, 320, false)), 0, false, false},
        // All edges but the closing one folding: the fewest points that can pass the bound.
        {"66 points, 65 folding", Polygon(fan(66)), 0, false, true},
        {"65 points, 64 folding", Polygon(fan(65)), 0, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(half_turn_sweeps_faster({&c.polygon}, c.quarters, c.growth), c.half_turn) << c.name;
}

}  // namespace
