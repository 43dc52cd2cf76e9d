// Compact-mode internals that files reach only in aggregate: which elements share a prototype,
// the byte length of keys, the lattice rules on chosen origin sets, merging of prototypes when
// late cell names resolve, and the temporary files of compacting loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "core/properties.h"
#include "geometry/circle.h"
#include "geometry/polygon.h"
#include "layout/block_vector.h"
#include "layout/compact_temp_files.h"
#include "layout/import_builder.h"
#include "layout/lattices.h"

using namespace rindle;
using namespace rindle::layout;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct CompactBuilder {
    // Internal units per file unit: 100 is a file of 1 nm.
    explicit CompactBuilder(int64_t units = 100) : builder(nullptr, &layers, &cells, true, &status, "") {
        ExactRational factor;
        EXPECT_TRUE(make_rational(units, 1, factor, status, "test"));
        builder.begin_library(factor);
        cell = builder.begin_cell("A");
    }
    std::unordered_set<Layer> layers;
    std::vector<std::string> cells;
    ErrorHandler status;
    CompactRindleBuilder builder;
    uint64_t cell = 0;
};

std::shared_ptr<Properties> props(std::vector<std::pair<std::string, PropertyValue>> entries) {
    auto p = std::make_shared<Properties>();
    for (auto& [name, value] : entries) p->entries[name].push_back(value);
    return p;
}

struct Element {
    bool is_box = false;
    Layer layer{1, 0};
    std::vector<Vector2i> points;
    std::shared_ptr<Properties> properties;
};

const std::vector<Vector2i> kTriangle{{0, 0}, {10, 0}, {10, 5}};

struct KeyCase {
    const char* name;
    Element first, second;
    bool shared;
};

// Counts the objects made by default and those alive.
struct Counted {
    static inline int64_t defaults = 0, alive = 0;
    int64_t value = -1;
    Counted() {
        ++defaults;
        ++alive;
    }
    explicit Counted(int64_t v) : value(v) { ++alive; }
    Counted(Counted&& other) noexcept : value(other.value) { ++alive; }
    Counted& operator=(Counted&&) = default;
    ~Counted() { --alive; }
};

}  // namespace

TEST(LayoutCompaction, WhichShapesSharePrototypes) {
    const std::vector<KeyCase> cases{
        {"moved", {false, {1, 0}, kTriangle}, {false, {1, 0}, {{30, 25}, {40, 25}, {40, 30}}}, true},
        {"reversed and rotated start",
         {false, {1, 0}, kTriangle},
         {false, {1, 0}, {{30, 25}, {30, 20}, {20, 20}}},
         true},
        {"other start", {false, {1, 0}, kTriangle}, {false, {1, 0}, {{10, 0}, {10, 5}, {0, 0}}}, true},
        {"datatype", {false, {1, 0}, kTriangle}, {false, {1, 1}, kTriangle}, false},
        {"layer", {false, {1, 0}, kTriangle}, {false, {2, 0}, kTriangle}, false},
        {"mirrored outline", {false, {1, 0}, kTriangle}, {false, {1, 0}, {{0, 0}, {10, 0}, {0, 5}}}, false},
        {"properties in any order",
         {false, {1, 0}, kTriangle, props({{"a", int64_t(1)}, {"b", std::string("t")}})},
         {false, {1, 0}, kTriangle, props({{"b", std::string("t")}, {"a", int64_t(1)}})},
         true},
        {"int 1 against real 1.0",
         {false, {1, 0}, kTriangle, props({{"a", int64_t(1)}})},
         {false, {1, 0}, kTriangle, props({{"a", 1.0}})},
         false},
        {"property against none",
         {false, {1, 0}, kTriangle, props({{"a", int64_t(1)}})},
         {false, {1, 0}, kTriangle},
         false},
        {"empty properties against none",
         {false, {1, 0}, kTriangle, std::make_shared<Properties>()},
         {false, {1, 0}, kTriangle},
         true},
        {"box against boundary",
         {true, {1, 0}, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}},
         {false, {1, 0}, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}},
         false},
    };
    // Each pair one after the other, and with a shape of its own between them (so that the second
    // is looked up among the cell's prototypes rather than compared with the latest one).
    const Element between{false, {7, 3}, {{0, 0}, {3, 0}, {0, 9}}};
    for (const KeyCase& c : cases) {
        for (const bool apart : {false, true}) {
            CompactBuilder b;
            std::vector<const Element*> elements{&c.first, &c.second};
            if (apart) elements.insert(elements.begin() + 1, &between);
            for (const Element* e : elements)
                ASSERT_TRUE(
                    b.builder.add_polygon(b.cell, e->is_box, e->layer, e->points, LayoutRepetition{}, e->properties, 0))
                    << c.name;
            EXPECT_EQ(b.builder.prototype_table().size(), (c.shared ? 1u : 2u) + (apart ? 1u : 0u))
                << c.name << (apart ? " apart" : "");
            EXPECT_EQ(b.builder.builder_cells()[0].component->structures.size(), 0u) << c.name;
        }
    }
}

// An outline given from every start, either way round, shares one prototype, whose origin is its
// smallest vertex (by x, then y) wherever it lies: a zigzag with several vertices on its box's
// left side, moved and between copies of another shape.
TEST(LayoutCompaction, EveryStartAndTurnOfAnOutlineShareItsSmallestVertex) {
    const std::vector<Vector2i> zigzag{{0, 0}, {20, 0}, {20, 18}, {0, 18}, {5, 15}, {0, 12}, {5, 9}, {0, 6}, {5, 3}};
    const size_t n = zigzag.size();
    const Element between{false, {7, 3}, {{0, 0}, {3, 0}, {0, 9}}};
    CompactBuilder b;  // 100 internal units to the file's one
    std::vector<Vector2i> expected;
    for (size_t start = 0; start < n; ++start)
        for (const bool reversed : {false, true}) {
            const Vector2i moved{int64_t(100 * start), reversed ? 37 : -41};
            std::vector<Vector2i> points;
            for (size_t k = 0; k < n; ++k)
                points.push_back(zigzag[reversed ? (start + n - k) % n : (start + k) % n] + moved);
            ASSERT_TRUE(b.builder.add_polygon(b.cell, false, {1, 0}, points, LayoutRepetition{}, nullptr, 0));
            ASSERT_TRUE(
                b.builder.add_polygon(b.cell, false, between.layer, between.points, LayoutRepetition{}, nullptr, 0));
            expected.push_back(moved * 100);
        }
    const auto& prototypes = b.builder.prototype_table();
    ASSERT_EQ(prototypes.size(), 2u);
    EXPECT_EQ(b.builder.prototype_origins(0), expected);
}

// Shapes in every order the builder may take them in: runs of copies, copies apart, copies with
// equal or different properties, single placements between shapes, a second cell with the same
// shapes, and more shapes in a run than are ever looked up at once. Every shape finds the
// prototype its key gives, prototypes are made in the order their first copies came, and each
// holds its origins in the order they came, whatever is read from the builder at which point.
TEST(LayoutCompaction, PrototypesAndOriginsFollowTheEvents) {
    struct Step {
        char shape;  // a..d: shapes (c and d with properties), P: a placement, B: a new cell
        int64_t dx;
    };
    const auto shape_points = [](char shape, int64_t dx) {
        const int64_t size = shape == 'a' ? 10 : shape == 'b' ? 20 : 30;
        return std::vector<Vector2i>{{dx, 0}, {dx + size, 0}, {dx + size, 5}};
    };
    // 'c' and 'd' are the same triangle with equal, and with different, properties.
    const auto shape_properties = [](char shape) -> std::shared_ptr<Properties> {
        if (shape == 'c') return props({{"name", PropertyValue(std::string("x"))}});
        if (shape == 'd') return props({{"name", PropertyValue(std::string("y"))}});
        return nullptr;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    std::vector<Step> long_run;
    for (int64_t k = 0; k < 40; ++k) long_run.push_back({k % 10 == 9 ? 'b' : 'a', k});
    long_run.push_back({'P', 0});
    for (int64_t k = 0; k < 12; ++k) long_run.push_back({'b', 100 + k});
    const std::vector<Case> cases{
        {"runs and copies apart", {{'a', 0}, {'a', 1}, {'b', 2}, {'a', 3}, {'b', 4}, {'b', 5}, {'a', 6}}},
        {"properties", {{'c', 0}, {'c', 1}, {'d', 2}, {'c', 3}, {'e', 4}, {'e', 5}, {'c', 6}, {'d', 7}, {'e', 8}}},
        {"placements between", {{'a', 0}, {'P', 1}, {'a', 2}, {'a', 3}, {'P', 4}, {'b', 5}, {'P', 6}, {'a', 7}}},
        {"second cell", {{'a', 0}, {'a', 1}, {'B', 0}, {'a', 2}, {'a', 3}, {'b', 4}, {'B', 0}, {'b', 5}}},
        {"long runs", long_run},
    };
    for (const Case& c : cases) {
        CompactBuilder b;
        uint64_t cell = b.cell;
        // What the table must hold: the key of each prototype in the order made, and its origins.
        std::vector<std::pair<uint64_t, char>> keys;
        std::vector<std::vector<Vector2i>> origins;
        const auto expect = [&](uint64_t in_cell, char key, Vector2i origin) {
            size_t k = 0;
            while (k < keys.size() && keys[k] != std::pair{in_cell, key}) ++k;
            if (k == keys.size()) {
                keys.push_back({in_cell, key});
                origins.emplace_back();
            }
            origins[k].push_back(origin);
        };
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const Step& step = c.steps[k];
            if (step.shape == 'B') {
                cell = b.builder.begin_cell("B" + std::to_string(k));
            } else if (step.shape == 'P') {
                LayoutPlacement p;
                p.cell = cell;
                p.target = "T";
                p.origin = {step.dx, 0};
                ASSERT_TRUE(b.builder.add_reference(p)) << c.name;
                expect(cell, 'P', {step.dx, 0});  // placements keep file units
            } else {
                // 'e': the properties of 'c' in an object of its own.
                const char key = step.shape == 'e' ? 'c' : step.shape;
                ASSERT_TRUE(b.builder.add_polygon(cell, false, {1, 0}, shape_points(key == 'd' ? 'c' : key, step.dx),
                                                  {}, shape_properties(key), 0))
                    << c.name;
                expect(cell, key, {100 * step.dx, 0});
            }
            // Read in the middle of the case, the table is as it is at the end of it so far.
            if (k == c.steps.size() / 2) EXPECT_EQ(b.builder.prototype_table().size(), keys.size()) << c.name;
        }
        ASSERT_EQ(b.builder.prototype_table().size(), keys.size()) << c.name;
        for (size_t k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(b.builder.prototype_origins(k), origins[k]) << c.name << " " << k;
            EXPECT_EQ(b.builder.prototype_instance_counts()[k], origins[k].size()) << c.name << " " << k;
            EXPECT_EQ(b.builder.prototype_table()[k].placement() != nullptr, keys[k].second == 'P') << c.name;
        }
        auto result = b.builder.take_components();
        EXPECT_FALSE(b.status.has_error()) << c.name << ": " << b.status.message;
    }
}

// Many distinct shapes, then each again in the other order and moved: every one finds its own
// prototype among the many (the table grows many times on the way).
TEST(LayoutCompaction, ManyPrototypesFoundAgain) {
    CompactBuilder b;
    constexpr int64_t kShapes = 3000;
    const auto triangle = [](int64_t k, int64_t dx) {
        return std::vector<Vector2i>{{dx, 0}, {dx + 10 + k, 0}, {dx + 10 + k, 5 + k % 7}};
    };
    for (int64_t k = 0; k < kShapes; ++k)
        ASSERT_TRUE(b.builder.add_polygon(b.cell, false, {1, 0}, triangle(k, 0), {}, nullptr, 0));
    for (int64_t k = kShapes - 1; k >= 0; --k)
        ASSERT_TRUE(b.builder.add_polygon(b.cell, false, {1, 0}, triangle(k, 100000), {}, nullptr, 0));
    ASSERT_EQ(b.builder.prototype_table().size(), size_t(kShapes));
    for (int64_t k = 0; k < kShapes; ++k) {
        const CompactPrototype& p = b.builder.prototype_table()[k];
        EXPECT_EQ(b.builder.prototype_instance_counts()[k], 2u) << k;
        EXPECT_EQ(b.builder.prototype_origins(k), (std::vector<Vector2i>{{0, 0}, {10000000, 0}})) << k;
        // Found again, a prototype holds its ring itself.
        EXPECT_EQ(p.shape()->vertices,
                  (std::vector<Vector2i>{{0, 0}, {100 * (10 + k), 0}, {100 * (10 + k), 100 * (5 + k % 7)}}))
            << k;
    }
}

// Shapes seen once wait apart from the prototypes that repeat; whichever they are, a compacting
// load makes the same outlines, in the same order, as a normal load of the shapes (each from its
// smallest vertex: a compacted outline may start elsewhere): outlines whose offsets from their
// corner fit in 32 bits or not, one too wide for the survey, a box, a shape seen once between
// copies of another, copies far apart, and enough distinct shapes to fill more than one block of
// parked rings.
TEST(LayoutCompaction, ShapesSeenOnceLoadAsNormalLoads) {
    const std::vector<Vector2i> wide{{0, 0}, {50000000, 0}, {50000000, 3}, {-7, 400000000}};
    const std::vector<Vector2i> unsurveyed{{0, 0}, {20000000000, 0}, {0, 20000000000}};
    const auto moved = [](std::vector<Vector2i> points, int64_t dx, int64_t dy) {
        for (Vector2i& p : points) p = {p.x() + dx, p.y() + dy};
        return points;
    };
    std::vector<Element> many;
    for (int64_t k = 0; k < 110000; ++k)
        many.push_back({false, {1, 0}, {{k, 0}, {2 * k + 10, 0}, {k + 10, 5 + k % 9}, {k - 3, 8}}});
    // distinct: every shape its own prototype (the order they came in stays).
    struct Case {
        const char* name;
        std::vector<Element> elements;
        bool distinct;
    };
    const std::vector<Case> cases{
        {"narrow once", {{false, {1, 0}, kTriangle}, {false, {2, 0}, moved(kTriangle, -40, 90)}}, true},
        {"wide once", {{false, {1, 0}, wide}, {false, {1, 0}, moved(kTriangle, 3, 3)}}, true},
        {"unsurveyed once", {{false, {1, 0}, unsurveyed}, {false, {2, 0}, moved(unsurveyed, 5, -5)}}, true},
        {"wide twice", {{false, {1, 0}, wide}, {false, {1, 0}, kTriangle}, {false, {1, 0}, moved(wide, -9, 2)}}, false},
        {"box once", {{true, {1, 0}, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}}, {false, {1, 0}, kTriangle}}, true},
        {"once between copies",
         {{false, {1, 0}, kTriangle}, {false, {1, 0}, moved(wide, 1, 1)}, {false, {1, 0}, moved(kTriangle, 50, 0)}},
         false},
        {"many once", many, true},
    };
    const auto from_smallest = [](std::vector<Vector2i> ring) {
        const auto less = [](const Vector2i& a, const Vector2i& b) {
            return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
        };
        std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end(), less), ring.end());
        return ring;
    };
    for (const auto& [name, elements, distinct] : cases) {
        std::vector<std::vector<Vector2i>> made[2];
        for (const bool compact : {false, true}) {
            std::unordered_set<Layer> layers;
            std::vector<std::string> cells;
            ErrorHandler status;
            CompactRindleBuilder builder(nullptr, &layers, &cells, compact, &status, "");
            ExactRational factor;
            ASSERT_TRUE(make_rational(100, 1, factor, status, "test"));
            builder.begin_library(factor);
            const uint64_t cell = builder.begin_cell("A");
            for (const Element& e : elements)
                ASSERT_TRUE(builder.add_polygon(cell, e.is_box, e.layer, e.points, LayoutRepetition{}, nullptr, 0))
                    << name;
            auto result = builder.take_components();
            ASSERT_FALSE(status.has_error()) << name;
            ASSERT_EQ(result.count("A"), 1u) << name;
            for (const auto& [layer, structures] : result["A"]->structures.map())
                for (const auto& structure : structures) {
                    // A polygon's own vertices (its to_polygon snaps them to the grid).
                    ErrorHandler error;
                    const auto* polygon = dynamic_cast<const Polygon*>(structure.get());
                    made[compact].push_back(
                        from_smallest(polygon ? polygon->vertices : structure->to_polygon(error).vertices));
                }
        }
        EXPECT_EQ(made[0].size(), elements.size()) << name;
        // Copies of one prototype come together.
        if (!distinct) {
            std::sort(made[0].begin(), made[0].end());
            std::sort(made[1].begin(), made[1].end());
        }
        EXPECT_EQ(made[1], made[0]) << name;
    }
}

// Parked rings read back as they were parked, 32-bit or 64-bit, moved by any offset that keeps
// them in range (and refused beyond it), across blocks, after the blocks before were given back.
TEST(LayoutCompaction, ParkedRingsReadBackAcrossBlocks) {
    const std::vector<std::vector<Vector2i>> rings{
        {{0, 0}, {7, 0}, {7, 3}},
        {{0, 0}, {int64_t(1) << 31, 0}, {0, -1}},
        {{0, 0}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}},
        {{0, 0}, {kMax, 1}, {2, kMin}},
    };
    ParkedRings parked;
    std::vector<ParkedRings::Place> places;
    // A ring of 100,000 vertices takes a fifth of a block: the rings fill several.
    std::vector<Vector2i> large(100000);
    for (size_t k = 0; k < large.size(); ++k) large[k] = {int64_t(k), int64_t(k % 17)};
    for (int round = 0; round < 12; ++round) {
        for (const auto& ring : rings) places.push_back(parked.park(ring));
        places.push_back(parked.park(large));
    }
    ASSERT_GT(places.back().block, places.front().block);
    std::vector<Vector2i> out;
    for (size_t k = 0; k < places.size(); ++k) {
        const auto& ring = k % 5 == 4 ? large : rings[k % 5];
        EXPECT_TRUE(parked.same(places[k], ring)) << k;
        std::vector<Vector2i> other = ring;
        other.back() = {other.back().x(), other.back().y() ^ 1};
        EXPECT_FALSE(parked.same(places[k], other)) << k;
        EXPECT_FALSE(parked.same(places[k], std::vector<Vector2i>(ring.begin(), ring.end() - 1))) << k;
        ASSERT_TRUE(parked.translated(places[k], -5, 9, out)) << k;
        ASSERT_EQ(out.size(), ring.size()) << k;
        for (size_t i = 0; i < ring.size(); ++i) {
            ASSERT_EQ(out[i], (Vector2i{ring[i].x() - 5, ring[i].y() + 9})) << k << " " << i;
        }
        if (k % 5 == 3) EXPECT_FALSE(parked.translated(places[k], 1, 0, out)) << k;
        // Given back in the order placed: the blocks before go, the later ones stay readable.
        parked.release(places[k]);
    }
}

// Lending parked rings to the packed stores: a block is lent while the rings still parked in it
// fill at least half of what it holds (the block being filled, of what it was filled with), and
// then for all its rings; a ring of 64-bit values is not; a lent block is never written again,
// even once every ring in it was taken, and lives on after the rings are cleared.
TEST(LayoutCompaction, ParkedBlocksAreLentWhileMostlyHeld) {
    const std::vector<Vector2i> small{{0, 0}, {7, 0}, {7, 3}};
    const std::vector<Vector2i> wide{{0, 0}, {int64_t(1) << 31, 0}, {0, -1}};
    ParkedRings parked;
    // Blocks of 16,384 words: 2,048 small rings (8 words each) fill the first.
    std::vector<ParkedRings::Place> places;
    for (int k = 0; k < 2048 + 10; ++k) places.push_back(parked.park(small));
    ASSERT_EQ(places[2047].block, 0u);
    ASSERT_EQ(places[2048].block, 1u);
    const ParkedRings::Place far = parked.park(wide);
    // Three quarters of the first block's rings taken: not lent.
    for (int k = 0; k < 1536; ++k) parked.release(places[k]);
    const int32_t* values = nullptr;
    EXPECT_EQ(parked.lend(places[1536], values), nullptr);
    // The last block is full of what it was filled with: lent, with the ring's values.
    std::shared_ptr<const int32_t[]> lent = parked.lend(places[2048], values);
    ASSERT_NE(lent, nullptr);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::vector<int32_t>(values, values + 6), (std::vector<int32_t>{0, 0, 7, 0, 7, 3}));
    EXPECT_EQ(parked.lend(far, values), nullptr);
    // Lent for every ring, however few are left.
    for (int k = 2048; k < 2048 + 9; ++k) parked.release(places[k]);
    parked.release(far);
    ASSERT_NE(parked.lend(places[2048 + 9], values), nullptr);
    EXPECT_EQ(values[2], 7);
    parked.release(places[2048 + 9]);
    // Every ring of the lent block was taken: a ring parked now goes to another block.
    const std::vector<Vector2i> other{{0, 0}, {-5, 0}, {-5, -6}};
    const ParkedRings::Place next = parked.park(other);
    EXPECT_NE(next.block, places[2048].block);
    EXPECT_TRUE(parked.same(next, other));
    const std::weak_ptr<const int32_t[]> watched = lent;
    parked.clear();
    ASSERT_FALSE(watched.expired());
    EXPECT_EQ(std::vector<int32_t>(lent.get() + 2, lent.get() + 8), (std::vector<int32_t>{0, 0, 7, 0, 7, 3}));
    lent.reset();
    EXPECT_TRUE(watched.expired());
}

// A parked ring's steps, as the packed store takes them: its first vertex (its last when reversed)
// moved by the offset, then each step modulo 2^32 in each half; 32-bit and 64-bit rings of every
// length's remainder, steps beyond 32 bits, a ring parked with its box as without.
TEST(LayoutCompaction, ParkedRingStepsWalkTheRing) {
    std::mt19937_64 random(20261217);
    ParkedRings parked;
    for (size_t n = 3; n <= 12; ++n)
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<Vector2i> ring;
            for (size_t k = 0; k < n; ++k) {
                if (variant == 0)
                    ring.push_back({(int64_t)(random() % 2001) - 1000, (int64_t)(random() % 2001) - 1000});
                else if (variant == 1)
                    ring.push_back(k % 2 ? Vector2i{INT32_MAX, INT32_MIN} : Vector2i{INT32_MIN, INT32_MAX});
                else ring.push_back({(int64_t)(random() % 2001) + (int64_t(1) << 40), (int64_t)(random() % 2001)});
            }
            const Box2i box = Box2i::bounding(ring);
            for (const bool with_box : {false, true})
                for (const bool reverse : {false, true}) {
                    const std::string what = "n " + std::to_string(n) + " variant " + std::to_string(variant) +
                                             (with_box ? " with box" : "") + (reverse ? " reversed" : "");
                    const ParkedRings::Place place = parked.park(ring, with_box ? &box : nullptr);
                    ASSERT_TRUE(parked.same(place, ring)) << what;
                    std::vector<int64_t> out(2 + n - 1, 0);
                    parked.write_steps(place, -7, 11, reverse, out.data());
                    const Vector2i& first = ring[reverse ? n - 1 : 0];
                    EXPECT_EQ((Vector2i{out[0], out[1]}), (Vector2i{first.x() - 7, first.y() + 11})) << what;
                    for (size_t k = 0; k + 1 < n; ++k) {
                        const Vector2i& p = ring[reverse ? n - 1 - k : k];
                        const Vector2i& q = ring[reverse ? n - 2 - k : k + 1];
                        const uint64_t step =
                            ((uint64_t)q.y() - (uint64_t)p.y()) << 32 | (uint32_t)((uint64_t)q.x() - (uint64_t)p.x());
                        EXPECT_EQ((uint64_t)out[2 + k], step) << what << " step " << k;
                    }
                    parked.release(place);
                }
        }
}

// The prototype table's elements are made as they are added and ended with it: none made by
// default (a load of a few shapes pays for a few), none left alive, each read back where it went,
// across the edge of a block.
TEST(LayoutCompaction, PrototypeTableMakesWhatItHolds) {
    for (const size_t count : {size_t(0), size_t(1), size_t(8), size_t(9), size_t(17)}) {
        Counted::defaults = Counted::alive = 0;
        {
            BlockVector<Counted, 8> table;
            for (size_t k = 0; k < count; ++k) table.push_back(Counted(int64_t(k) * 3));
            EXPECT_EQ(Counted::alive, int64_t(count)) << count;
            ASSERT_EQ(table.size(), count);
            for (size_t k = 0; k < count; ++k) EXPECT_EQ(table[k].value, int64_t(k) * 3) << count << " " << k;
        }
        EXPECT_EQ(Counted::defaults, 0) << count;
        EXPECT_EQ(Counted::alive, 0) << count;
    }
}

TEST(LayoutCompaction, WhichPlacementsSharePrototypes) {
    const auto count = [](std::vector<LayoutPlacement> placements) {
        CompactBuilder b;
        for (auto& p : placements) {
            p.cell = b.cell;
            EXPECT_TRUE(b.builder.add_reference(std::move(p)));
        }
        return b.builder.prototype_table().size();
    };
    LayoutPlacement base;
    base.target = "B";
    LayoutPlacement moved = base;
    moved.origin = {5, 7};
    LayoutPlacement negative_zero = base;
    negative_zero.rotation = -0.0;
    LayoutPlacement reflected = base;
    reflected.x_reflection = true;
    LayoutPlacement other = base;
    other.target = "C";
    LayoutPlacement with_properties = base;
    with_properties.properties = props({{"a", int64_t(1)}});
    LayoutPlacement arrayed = base;
    arrayed.repetition.kind = LayoutRepetition::Regular;
    arrayed.repetition.columns = 2;
    EXPECT_EQ(count({base, moved}), 1u);
    EXPECT_EQ(count({base, negative_zero}), 2u);
    EXPECT_EQ(count({base, reflected}), 2u);
    EXPECT_EQ(count({base, other}), 2u);
    EXPECT_EQ(count({base, with_properties, moved}), 2u);
    EXPECT_EQ(count({base, arrayed}), 1u);  // an array stays a placement record
}

TEST(LayoutCompaction, KeyLengths) {
    EXPECT_EQ(shape_prototype_key(false, false, {5, 2}, kTriangle, nullptr).size(), 82u);
    EXPECT_EQ(placement_prototype_key("CELL", false, nullptr, 0.0, 1.0).size(), 1u + 8u + 4u + 8u + 8u + 1u + 8u);
    EXPECT_EQ(composite_hash(""), 0x14650fb0739d0383ull);
    EXPECT_EQ(composite_hash("a"), (0x14650fb0739d0383ull ^ 'a') * 0x100000001b3ull);
}

namespace {

struct LatticeCase {
    const char* name;
    std::vector<Vector2i> origins;
    std::vector<Lattice> lattices;  // in the order found
    size_t singles;
};

bool same_lattice(const Lattice& a, const Lattice& b) {
    return a.x == b.x && a.y == b.y && a.columns == b.columns && a.rows == b.rows &&
           a.column_spacing == b.column_spacing && a.row_spacing == b.row_spacing;
}

std::vector<Vector2i> row(std::vector<int64_t> xs, int64_t y = 0) {
    std::vector<Vector2i> out;
    for (int64_t x : xs) out.push_back({x, y});
    return out;
}

std::vector<Vector2i> concat(std::vector<std::vector<Vector2i>> parts) {
    std::vector<Vector2i> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

TEST(LayoutCompaction, LatticeRules) {
    const std::vector<LatticeCase> cases{
        {"row of four", row({30, 0, 20, 10}), {{0, 0, 4, 1, 10, 0}}, 0},
        {"row of three", row({0, 10, 20}), {}, 3},
        {"square", {{0, 0}, {10, 0}, {0, 20}, {10, 20}}, {{0, 0, 2, 2, 10, 20}}, 0},
        {"moved corner", {{0, 0}, {10, 0}, {5, 20}, {10, 20}}, {}, 4},
        {"repeated start", row({0, 0, 10, 20, 30}), {{0, 0, 4, 1, 10, 0}}, 1},
        {"repeated middle", row({0, 10, 10, 20, 30}), {}, 5},
        {"three short runs", row({0, 10, 20, 25, 30, 40, 50}), {}, 7},
        {"three equal runs, two candidates",
         concat({row({0, 10, 20}, 0), row({0, 10, 20}, 10), row({0, 10, 20}, 30)}),
         {{0, 0, 3, 2, 10, 10}},
         3},
        {"column on axis 1", {{0, 0}, {0, 7}, {0, 14}, {0, 21}}, {{0, 0, 1, 4, 0, 7}}, 0},
        {"rows first, then a column",
         concat({row({0, 10, 20, 30}, 0), {{100, 5}, {100, 10}, {100, 15}, {100, 20}}}),
         {{0, 0, 4, 1, 10, 0}, {100, 5, 1, 4, 0, 5}},
         0},
        {"grid and strays", concat({row({0, 5, 10}, 0), row({0, 5, 10}, 7), {{3, 3}}}), {{0, 0, 3, 2, 5, 7}}, 1},
        {"int64 extremes never form a run", row({kMin, 0, kMax, kMax - 1}), {}, 4},
        {"extreme but exact",
         row({kMin, kMin + kMax / 3 * 1, kMin + kMax / 3 * 2, kMin + kMax / 3 * 3}),
         {{kMin, 0, 4, 1, kMax / 3, 0}},
         0},
    };
    for (const LatticeCase& c : cases) {
        std::vector<bool> used(c.origins.size(), false);
        std::vector<Lattice> found;
        find_lattices(c.origins, 0, used, found);
        find_lattices(c.origins, 1, used, found);
        ASSERT_EQ(found.size(), c.lattices.size()) << c.name;
        for (size_t k = 0; k < found.size(); ++k) EXPECT_TRUE(same_lattice(found[k], c.lattices[k])) << c.name;
        EXPECT_EQ(static_cast<size_t>(std::count(used.begin(), used.end(), false)), c.singles) << c.name;
    }
    int64_t out = 0;
    EXPECT_FALSE(positive_difference(kMax, kMin, out));
    EXPECT_FALSE(positive_difference(3, 3, out));
    EXPECT_TRUE(positive_difference(kMax, 0, out));
    EXPECT_EQ(out, kMax);
}

TEST(LayoutCompaction, ResolvedNamesMergePlacementPrototypes) {
    CompactBuilder b;
    for (const char* target : {"#1", "#2", "#1"}) {
        LayoutPlacement p;
        p.cell = b.cell;
        p.target = target;
        p.origin = {int64_t(target[1]) * 10, 0};
        ASSERT_TRUE(b.builder.add_reference(p));
    }
    b.builder.begin_cell("#1");
    ASSERT_EQ(b.builder.prototype_table().size(), 2u);
    b.builder.resolve_cell_names({{"#1", "B"}, {"#2", "B"}});
    EXPECT_EQ(b.builder.prototype_alias_table(), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(b.builder.prototype_instance_counts(), (std::vector<uint64_t>{3, 0}));
    // (In file units: the merged prototype's origin after the first's own, in the order they came.)
    EXPECT_EQ(b.builder.prototype_origins(0), (std::vector<Vector2i>{{490, 0}, {490, 0}, {500, 0}}));
    EXPECT_TRUE(b.builder.prototype_origins(1).empty());
    EXPECT_EQ(b.builder.builder_cells()[0].prototype_list, (std::vector<uint64_t>{0}));
    EXPECT_EQ(b.builder.builder_cells()[1].unique_name, "B");
    EXPECT_FALSE(b.builder.finish());
    auto result = b.builder.take_components();
    ASSERT_EQ(result.count("A"), 1u);
    EXPECT_EQ(result["A"]->references.size(), 3u);
}

TEST(LayoutCompaction, TemporaryFiles) {
    const auto dir = std::filesystem::temp_directory_path() / "tessarindle_compaction_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::FILE* file = open_compact_temp_file(dir.string());
    ASSERT_NE(file, nullptr);
    std::vector<std::filesystem::path> made(std::filesystem::directory_iterator(dir), {});
    ASSERT_EQ(made.size(), 1u);
    const std::string name = made[0].filename().string();
    EXPECT_EQ(name.rfind("tessarindle_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    ASSERT_EQ(std::fputs("x", file), 1);
    close_compact_temp_file(file);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(open_compact_temp_file((dir / "missing").string()), nullptr);
    std::FILE* anonymous = open_compact_temp_file("");
    ASSERT_NE(anonymous, nullptr);
    close_compact_temp_file(anonymous);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

// Compacted copies are origins, not objects: they take what an origin record takes on its way
// through the temporary files, far less than the shapes they stand for.
TEST(LayoutCompaction, CompactedCopiesTakeOriginRecordsFromTheExpansionBound) {
    const uint64_t origin_bytes = 2 * sizeof(SpillRecord) + 2 * sizeof(OriginRecord);
    LayoutRepetition grid;
    grid.kind = LayoutRepetition::Regular;
    grid.columns = 20;
    grid.rows = 10;
    grid.column_vector = {50, 0};
    grid.row_vector = {0, 70};
    CompactBuilder short_of_one;
    short_of_one.builder.budget.left = 200 * origin_bytes - 1;
    EXPECT_FALSE(short_of_one.builder.add_polygon(short_of_one.cell, false, {1, 0}, kTriangle, grid, nullptr, 0));
    EXPECT_EQ(short_of_one.builder.prototype_instance_counts(), (std::vector<uint64_t>{}));

    CompactBuilder b;
    b.builder.budget.left = 200 * origin_bytes;
    ASSERT_TRUE(b.builder.add_polygon(b.cell, false, {1, 0}, kTriangle, grid, nullptr, 0));
    EXPECT_EQ(b.builder.prototype_instance_counts(), (std::vector<uint64_t>{200}));
    const auto result = b.builder.take_components();
    ASSERT_EQ(result.size(), 2u);
    const auto& references = result.at("A")->references;
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0]->repetition.columns, 20u);
    EXPECT_EQ(references[0]->repetition.rows, 10u);
    EXPECT_EQ(references[0]->repetition.spacing, (Vector2i{5000, 7000}));
}
