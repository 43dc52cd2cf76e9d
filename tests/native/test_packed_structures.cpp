// Structures a load keeps packed as numbers: the objects made from them equal what the import made
// of the same outlines directly, in the same order per layer; objects kept as they are stay the
// same objects; and the component's map makes them once, whenever it is first read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "component/component.h"
#include "component/packed_structures.h"
#include "core/config.h"
#include "core/properties.h"
#include "geometry/circle.h"
#include "geometry/circle_recognition.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "geometry/structure_compare.h"
#include "layout/import_shapes.h"

using namespace rindle;

namespace {

using StructureList = std::vector<std::shared_ptr<Structure>>;

// Equal class, value and properties (by value); same object for objects kept as they are.
void expect_same_structures(const StructureList& made, const StructureList& expected) {
    ASSERT_EQ(made.size(), expected.size());
    for (size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(made[k] && expected[k]);
        EXPECT_EQ(made[k]->kind(), expected[k]->kind());
        EXPECT_TRUE(structures_equal(*made[k], *expected[k]));
        EXPECT_EQ(made[k]->properties == nullptr, expected[k]->properties == nullptr);
        if (made[k]->properties && expected[k]->properties)
            EXPECT_TRUE(*made[k]->properties == *expected[k]->properties);
    }
}

std::vector<Vector2i> regular_ring(size_t count, int64_t radius, int64_t x, int64_t y) {
    std::vector<Vector2i> ring;
    for (size_t k = 0; k < count; ++k) {
        const double angle = 6.283185307179586 * double(k) / double(count);
        ring.push_back(
            {x + int64_t(std::llround(radius * std::cos(angle))), y + int64_t(std::llround(radius * std::sin(angle)))});
    }
    return ring;
}

struct GridSetting {
    explicit GridSetting(int64_t grid) : saved(config.grid) { config.grid = grid; }
    ~GridSetting() { config.grid = saved; }
    int64_t saved;
};

}  // namespace

// Every outline the import meets, packed and made later, equals the structure made at once.
TEST(PackedStructures, OutlinesMadeLaterEqualThoseMadeAtOnce) {
    std::shared_ptr<Properties> properties;
    add_gds_property(properties, 1, "kept");
    struct Case {
        const char* name;
        std::vector<Vector2i> ring;
        std::shared_ptr<Properties> properties;
        int64_t grid;
    };
    const std::vector<Case> cases = {
        {"box with even spans", {{0, 0}, {200, 0}, {200, 100}, {0, 100}}, nullptr, 1},
        {"box given clockwise", {{-400, -200}, {-400, 200}, {400, 200}, {400, -200}}, nullptr, 1},
        {"box with an odd span", {{0, 0}, {201, 0}, {201, 100}, {0, 100}}, nullptr, 1},
        {"clockwise quadrilateral", {{0, 0}, {10, 300}, {300, 310}, {290, 0}}, nullptr, 1},
        {"counter-clockwise quadrilateral", {{0, 0}, {290, 0}, {300, 310}, {10, 300}}, nullptr, 1},
        {"zero area", {{0, 0}, {100, 0}, {200, 0}}, nullptr, 1},
        {"snapped to the grid", {{1, 2}, {1003, -4}, {997, 1006}, {-6, 995}}, nullptr, 10},
        {"repeated points after snapping", {{0, 0}, {1, 1}, {1000, 0}, {1000, 1000}}, nullptr, 10},
        {"many vertices", regular_ring(20000, 1000000, 5, -5), nullptr, 1},
        {"box with properties", {{0, 0}, {200, 0}, {200, 100}, {0, 100}}, properties, 1},
        {"polygon with properties", {{0, 0}, {10, 300}, {300, 310}, {290, 0}}, properties, 1},
    };
    PackedStructures packed;
    StructureList expected;
    const Layer layer{1, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridSetting grid(c.grid);
        ErrorHandler errors;
        std::shared_ptr<Structure> direct;
        ASSERT_TRUE(layout::materialize_outline(c.ring, c.properties, direct, errors));
        std::vector<Vector2i> ring = c.ring;
        ASSERT_TRUE(layout::pack_outline(ring, layer, c.properties, packed, errors));
        expected.push_back(direct);
    }
    // The grid in force when the objects are made does not matter: the vertices were final.
    GridSetting other_grid(1000);
    EXPECT_EQ(packed.size(), cases.size());
    PackedStructures::StructureMap map;
    packed.unpack(map);
    EXPECT_TRUE(packed.empty());
    ASSERT_EQ(map.size(), 1u);
    expect_same_structures(map.at(layer), expected);
    EXPECT_EQ(map.at(layer)[0]->kind(), ObjectKind::Rectangle);
    EXPECT_EQ(map.at(layer)[2]->kind(), ObjectKind::Polygon);
}

// Rectangles, polygons of every size (chunks fill and entries larger than a chunk get their own)
// and kept objects interleave on several layers; each layer keeps its order, also when the store
// is shrunk between runs of additions.
TEST(PackedStructures, LayersKeepTheirOrderAcrossChunks) {
    PackedStructures packed;
    std::map<Layer, StructureList> expected;
    const Layer layers[] = {{1, 0}, {2, 0}, {1, 5}};
    for (int k = 0; k < 6000; ++k) {
        const Layer& layer = layers[(k * 7) % 3];
        const int64_t x = 1000 * k, y = -37 * k;
        std::shared_ptr<Structure> structure;
        switch (k % 5) {
            case 0:
            case 1: {
                const Vector2i center{x, y}, size{2 * k + 2, 4};
                packed.add_rectangle(layer, center, size);
                auto rectangle = std::make_shared<Rectangle>(center, center, 0.0);
                rectangle->size = size;
                structure = rectangle;
                break;
            }
            case 2:
            case 3: {
                const size_t count = k % 97 == 3 ? 9000 : 3 + k % 11;
                auto polygon = std::make_shared<Polygon>();
                polygon->vertices = regular_ring(count, 500 + k, x, y);
                packed.add_polygon(layer, polygon->vertices.data(), polygon->vertices.size());
                structure = polygon;
                break;
            }
            default:
                structure = std::make_shared<Circle>(Vector2i{k + 1, k + 1}, Vector2i{0, 0}, Vector2i{x, y},
                                                     Vector2d{0.0, 0.0}, 0.0, 0u);
                packed.add_structure(layer, structure);
                break;
        }
        expected[layer].push_back(structure);
        if (k % 1000 == 999) packed.shrink();
    }
    PackedStructures::StructureMap map;
    // Structures already in the map stay in front.
    auto first = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{2, 2}, 0.0);
    map[layers[0]].push_back(first);
    expected[layers[0]].insert(expected[layers[0]].begin(), first);
    packed.unpack(map);
    ASSERT_EQ(map.size(), 3u);
    for (const Layer& layer : layers) {
        SCOPED_TRACE(layer.datatype * 10 + layer.layer);
        expect_same_structures(map.at(layer), expected.at(layer));
    }
    // Kept objects are the very objects added.
    for (size_t k = 0; k < map.at(layers[0]).size(); ++k)
        if (map.at(layers[0])[k]->kind() == ObjectKind::Circle)
            EXPECT_EQ(map.at(layers[0])[k], expected.at(layers[0])[k]);
    EXPECT_EQ(map.at(layers[0])[0], first);
}

// Numbers on both sides of the 32-bit bounds (and of 2^30, below which steps always fit), where
// entries take their short or their full form: the objects made are those added, to the unit.
TEST(PackedStructures, NumbersAtThe32BitBoundsComeBackExactly) {
    constexpr int64_t kMax = INT32_MAX, kMin = INT32_MIN, kBig = INT64_MAX / 4, kNear = int64_t(1) << 30;
    const std::vector<std::pair<Vector2i, Vector2i>> rectangles = {
        {{0, 0}, {2, 4}},
        {{kMax, kMin}, {kMax, 2}},
        {{kMax + 1, 0}, {2, kMax}},
        {{0, kMin - 1}, {kMax + 1, 2}},
        {{-kBig, kBig}, {2 * kBig, 6}},
        {{-5, -7}, {kMax + 1, kMax + 1}},
    };
    const std::vector<std::vector<Vector2i>> polygons = {
        {{0, 0}, {kMax, 0}, {kMax, kMax}},
        {{0, 0}, {kMax + 1, 0}, {0, 1}},
        {{0, 0}, {0, kMin}, {-1, kMin}},
        {{0, 0}, {0, kMax}, {1, kMin - 1}},
        {{kBig, -kBig}, {kBig + 3, -kBig}, {kBig + 3, -kBig + 4}, {kBig, -kBig + 5}},
        {{-kBig, kBig}, {kBig, kBig}, {0, -kBig}},
        {{INT64_MIN, INT64_MAX}, {INT64_MAX, INT64_MIN}, {0, 0}},
        {{kNear - 1, -kNear}, {-kNear, kNear - 1}, {0, 0}},
        {{kNear, 0}, {-kNear, 0}, {0, 1}},
        {{kNear, kNear}, {kNear + kMax, kNear}, {kNear, kNear + 1}},
    };
    PackedStructures packed;
    StructureList expected;
    const Layer layer{4, 1};
    for (size_t k = 0; k < rectangles.size() || k < polygons.size(); ++k) {
        if (k < rectangles.size()) {
            const auto& [center, size] = rectangles[k];
            packed.add_rectangle(layer, center, size);
            auto rectangle = std::make_shared<Rectangle>(center, center, 0.0);
            rectangle->size = size;
            expected.push_back(rectangle);
        }
        if (k < polygons.size()) {
            packed.add_polygon(layer, polygons[k].data(), polygons[k].size());
            auto polygon = std::make_shared<Polygon>();
            polygon->vertices = polygons[k];
            expected.push_back(polygon);
        }
    }
    PackedStructures::StructureMap map;
    packed.unpack(map);
    const StructureList& made = map.at(layer);
    ASSERT_EQ(made.size(), expected.size());
    for (size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(made[k]->kind(), expected[k]->kind());
        if (made[k]->kind() == ObjectKind::Rectangle) {
            const auto& a = static_cast<const Rectangle&>(*made[k]);
            const auto& b = static_cast<const Rectangle&>(*expected[k]);
            EXPECT_EQ(a.center, b.center);
            EXPECT_EQ(a.size, b.size);
            EXPECT_EQ(a.rotation, 0.0);
        } else {
            EXPECT_EQ(static_cast<const Polygon&>(*made[k]).vertices,
                      static_cast<const Polygon&>(*expected[k]).vertices);
        }
    }
}

// The component's map makes packed objects once, on first reading; later additions to a new store
// come after them; exchanging, replacing and visiting do what they say without making objects.
TEST(PackedStructures, ComponentMakesObjectsOnceWhenRead) {
    auto component = std::make_shared<Component>("C");
    const Layer layer{3, 0};
    ComponentStructures& structures = component->structures;
    EXPECT_FALSE(structures.packed());
    structures.packing().add_rectangle(layer, {0, 0}, {10, 20});
    auto circle = std::make_shared<Circle>(Vector2i{5, 5}, Vector2i{0, 0}, Vector2i{0, 0}, Vector2d{0.0, 0.0}, 0.0, 0u);
    structures.packing().add_structure(layer, circle);
    EXPECT_TRUE(structures.packed());

    int visited = 0;
    structures.for_each_object([&](std::shared_ptr<Structure>& structure) {
        EXPECT_EQ(structure, circle);
        ++visited;
    });
    EXPECT_EQ(visited, 1);
    EXPECT_TRUE(structures.packed());

    const StructureList& list = component->structures.at(layer);
    EXPECT_FALSE(structures.packed());
    ASSERT_EQ(list.size(), 2u);
    const std::shared_ptr<Structure> rectangle = list[0];
    EXPECT_EQ(rectangle->kind(), ObjectKind::Rectangle);
    EXPECT_EQ(list[1], circle);
    // Reading again gives the same objects.
    const Component& constant = *component;
    EXPECT_EQ(constant.structures.at(layer)[0], rectangle);
    EXPECT_EQ(component->structures.size(), 1u);

    structures.packing().add_polygon(layer, std::vector<Vector2i>{{0, 0}, {5, 0}, {0, 5}}.data(), 3);
    ASSERT_EQ(component->structures.at(layer).size(), 3u);
    EXPECT_EQ(component->structures.at(layer)[0], rectangle);
    EXPECT_EQ(component->structures.at(layer)[2]->kind(), ObjectKind::Polygon);

    auto other = std::make_shared<Component>("D");
    other->structures.packing().add_rectangle({7, 7}, {0, 0}, {2, 2});
    component->structures.swap(other->structures);
    EXPECT_TRUE(component->structures.packed());
    EXPECT_FALSE(other->structures.packed());
    EXPECT_EQ(other->structures.at(layer)[0], rectangle);
    EXPECT_EQ(component->structures.at({7, 7}).size(), 1u);

    other->structures.packing().add_rectangle({8, 8}, {0, 0}, {2, 2});
    other->structures = Component::StructureMap{};
    EXPECT_FALSE(other->structures.packed());
    EXPECT_TRUE(other->structures.empty());
    other->structures.packing().add_rectangle({8, 8}, {0, 0}, {2, 2});
    other->structures.clear();
    EXPECT_FALSE(other->structures.packed());
    EXPECT_TRUE(other->structures.empty());
}

// Outlines that may be circles are recognised when the objects are made, each with the settings it
// was added with (config may differ by then, and candidates of one store may differ): a Circle as
// the import makes of a recognised outline, or else the polygon of the outline, reversed when asked,
// in their place among the other structures.
TEST(PackedStructures, CircleCandidatesAreRecognisedWithTheirOwnSettings) {
    const CircleSettings coarse{100, 2000}, fine{100, 500};
    // A circle of 24 vertices: one at tolerance 2000, too few vertices at 500.
    const std::vector<Vector2i> sparse = regular_ring(24, 200000, 0, 0);
    // One of 96 vertices: a circle at either.
    const std::vector<Vector2i> dense = regular_ring(96, 500000, 1000000, 0);
    std::vector<Vector2i> pushed = dense;
    pushed[7] = {pushed[7].x() + 900, pushed[7].y()};
    struct Case {
        std::vector<Vector2i> ring;
        CircleSettings settings;
        bool reverse;
    };
    const std::vector<Case> cases = {
        {sparse, coarse, false}, {sparse, fine, false}, {dense, fine, true},
        {pushed, fine, false},   {pushed, fine, true},  {{dense.rbegin(), dense.rend()}, coarse, false},
    };
    const Layer layer{9, 0};
    PackedStructures packed;
    StructureList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(expected.size());
        packed.add_rectangle(layer, {0, 0}, {2, 4});
        expected.push_back(std::make_shared<Rectangle>(Vector2i{-1, -2}, Vector2i{1, 2}, 0.0));
        int64_t* out = packed.begin_steps(layer, c.ring.size());
        out[0] = c.ring[0].x();
        out[1] = c.ring[0].y();
        for (size_t k = 1; k < c.ring.size(); ++k) {
            const Vector2i step = c.ring[k] - c.ring[k - 1];
            out[1 + k] = (int64_t)(((uint64_t)(uint32_t)step.y() << 32) | (uint32_t)step.x());
        }
        packed.end_circle_candidate(c.ring.size(), c.ring.size(), c.reverse, c.settings);
        RecognisedCircle circle;
        if (recognise_circle(c.ring, c.settings, c.reverse, circle)) {
            expected.push_back(make_loaded_circle(circle));
        } else {
            auto polygon = std::make_shared<Polygon>();
            polygon->vertices = c.ring;
            if (c.reverse) std::reverse(polygon->vertices.begin(), polygon->vertices.end());
            expected.push_back(polygon);
        }
    }
    // The verdicts differ between the cases, and config is neither's settings.
    const std::vector<ObjectKind> kinds = {ObjectKind::Circle,  ObjectKind::Polygon, ObjectKind::Circle,
                                           ObjectKind::Polygon, ObjectKind::Polygon, ObjectKind::Circle};
    for (size_t k = 0; k < kinds.size(); ++k) EXPECT_EQ(expected[2 * k + 1]->kind(), kinds[k]) << k;
    GridSetting grid(1000);
    PackedStructures::StructureMap map;
    packed.unpack(map);
    expect_same_structures(map.at(layer), expected);
    const auto& made = static_cast<const Circle&>(*map.at(layer)[1]);
    const auto& direct = static_cast<const Circle&>(*expected[1]);
    EXPECT_EQ(made.center, direct.center);
    EXPECT_EQ(made.radius, direct.radius);
    EXPECT_EQ(made.rotation, direct.rotation);
    EXPECT_EQ(made.min_evals, 24u);
    // Each circle keeps its outline, reversed where its polygon would be.
    for (const size_t k : {1u, 5u, 11u}) {
        const auto& circle = static_cast<const Circle&>(*map.at(layer)[k]);
        const Case& c = cases[k / 2];
        std::vector<Vector2i> offsets = c.ring;
        if (c.reverse) std::reverse(offsets.begin(), offsets.end());
        for (Vector2i& p : offsets) p -= circle.center;
        ASSERT_TRUE(circle.kept_outline()) << k;
        EXPECT_EQ(circle.kept_outline()->offsets, offsets) << k;
    }
}

// Steps dropped from a layer's new chunk leave it empty: giving back the chunks' unused ends then
// keeps it (and frees nothing twice), and the layer still makes what was added.
TEST(PackedStructures, ChunkLeftEmptyByDroppedStepsSurvivesShrinking) {
    const Layer layer{3, 0};
    for (const bool add_after : {false, true}) {
        SCOPED_TRACE(add_after);
        PackedStructures packed;
        StructureList expected;
        const auto add_rectangle = [&](int64_t k) {
            const Vector2i center{10 * k, 0}, size{2, 4};
            packed.add_rectangle(layer, center, size);
            auto rectangle = std::make_shared<Rectangle>(center, center, 0.0);
            rectangle->size = size;
            expected.push_back(rectangle);
        };
        // Three words each: 21 fill all but one word of the first chunk, so the steps take a new one.
        for (int64_t k = 0; k < 21; ++k) add_rectangle(k);
        packed.begin_steps(layer, 10);
        packed.drop_steps(10);
        if (add_after) add_rectangle(21);
        packed.shrink();
        PackedStructures::StructureMap map;
        packed.unpack(map);
        expect_same_structures(map.at(layer), expected);
    }
}

// A candidate added from its vertices is the entry written as steps: the same structures, for
// steps of either sign up to the ends of 32 bits, first vertices far out, either way round.
TEST(PackedStructures, CandidateFromVerticesIsTheEntryWrittenAsSteps) {
    const CircleSettings settings{100, 2000};
    const int64_t far = int64_t(1) << 50;
    std::vector<Vector2i> pushed = regular_ring(96, 500000, 1000000, 0);
    pushed[7] = {pushed[7].x() + 900, pushed[7].y()};
    const std::vector<Vector2i> small = {{0, 0}, {INT32_MIN, 0}, {INT32_MIN, INT32_MIN}, {-5, INT32_MIN + 3}, {-2, -1}};
    // (The outlines that are no circles read right after a larger one or after one of their own.)
    const std::vector<std::vector<Vector2i>> rings = {
        regular_ring(24, 200000, 0, 0),
        regular_ring(96, 500000, -far, far),
        small,
        pushed,
        {{far, 0}, {far + INT32_MAX, 0}, {far + INT32_MAX, INT32_MAX}, {far + 1, INT32_MAX - 7}},
        small,
    };
    const Layer layer{4, 0};
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        PackedStructures by_steps, by_vertices;
        for (const std::vector<Vector2i>& ring : rings) {
            int64_t* out = by_steps.begin_steps(layer, ring.size());
            out[0] = ring[0].x();
            out[1] = ring[0].y();
            for (size_t k = 1; k < ring.size(); ++k) {
                const Vector2i step = ring[k] - ring[k - 1];
                out[1 + k] = (int64_t)(((uint64_t)(uint32_t)step.y() << 32) | (uint32_t)step.x());
            }
            by_steps.end_circle_candidate(ring.size(), ring.size(), reverse, settings);
            by_vertices.add_circle_candidate(layer, ring.data(), ring.size(), reverse, settings);
        }
        PackedStructures::StructureMap made, expected;
        by_vertices.unpack(made);
        by_steps.unpack(expected);
        ASSERT_EQ(made.at(layer).size(), rings.size());
        expect_same_structures(made.at(layer), expected.at(layer));
        // Those that are no circles give their own vertices back (the first two are circles).
        for (size_t k = 2; k < rings.size(); ++k) {
            const auto* polygon = dynamic_cast<const Polygon*>(made.at(layer)[k].get());
            ASSERT_NE(polygon, nullptr) << k;
            std::vector<Vector2i> vertices = rings[k];
            if (reverse) std::reverse(vertices.begin(), vertices.end());
            EXPECT_EQ(polygon->vertices, vertices) << k;
        }
    }
}

// Candidates of one shape placed many times (as a crystal's holes are) take what recognising the
// shape before found: each must still be what recognising it alone gives, a circle or not, its
// centre placed where its own fit puts it, and the circles whose centres lie alike relative to
// their rings share one kept outline. Shapes: a circle, a near miss, one whose fitted centre falls
// on a half (so its rounding shifts with the placement), at places a unit, a step and far apart,
// up to and beyond 2^50 from the origin (where no shape is kept), with other shapes between.
TEST(PackedStructures, CandidatesOfOneShapeAreEachRecognisedAsAlone) {
    const CircleSettings settings{100, 500};
    const std::vector<Vector2i> circle = regular_ring(48, 200000, 0, 0);
    std::vector<Vector2i> near_miss = circle;
    near_miss[11] += Vector2i{700, 0};
    std::vector<Vector2i> halfway = regular_ring(40, 150000, 50, 50);
    const std::vector<std::vector<Vector2i>> shapes = {circle, near_miss, halfway};
    const int64_t far = int64_t(1) << 50;
    const std::vector<Vector2i> places = {
        {0, 0},     {1, 0},    {0, -1},        {100, 100}, {12345, -777}, {-5000000, 3}, {far - 400000, 0},
        {far, far}, {-far, 5}, {7, 123456789}, {0, 0},     {1, 1}};
    const Layer layer{2, 0};
    PackedStructures packed;
    StructureList expected;
    for (size_t round = 0; round < 3; ++round)
        for (const Vector2i& at : places)
            for (const std::vector<Vector2i>& shape : shapes) {
                std::vector<Vector2i> ring = shape;
                for (Vector2i& p : ring) p += at;
                const bool reverse = ring_signed_area(ring).negative;
                packed.add_circle_candidate(layer, ring.data(), ring.size(), reverse, settings);
                RecognisedCircle found;
                if (recognise_circle(ring, settings, reverse, found)) {
                    expected.push_back(make_loaded_circle(found));
                } else {
                    auto polygon = std::make_shared<Polygon>();
                    polygon->vertices = ring;
                    expected.push_back(polygon);
                }
            }
    PackedStructures::StructureMap map;
    packed.unpack(map);
    const StructureList& made = map.at(layer);
    expect_same_structures(made, expected);
    size_t circles = 0, shared = 0;
    for (size_t k = 0; k < made.size(); ++k) {
        if (made[k]->structure_type != StructureType::Circle) continue;
        const auto& c = static_cast<const Circle&>(*made[k]);
        const auto& e = static_cast<const Circle&>(*expected[k]);
        EXPECT_EQ(c.center, e.center) << k;
        EXPECT_EQ(c.radius, e.radius) << k;
        EXPECT_EQ(c.kept_outline()->offsets, e.kept_outline()->offsets) << k;
        ++circles;
        for (size_t j = 0; j < k; ++j)
            if (made[j]->structure_type == StructureType::Circle &&
                static_cast<const Circle&>(*made[j]).kept_outline() == c.kept_outline()) {
                ++shared;
                break;
            }
    }
    EXPECT_GE(circles, 2 * places.size() * 3);
    EXPECT_GE(shared, circles / 2);
    // Circles of equal offsets keep one outline, the first sightings of a shape and the rings
    // too far out to be kept as a shape too.
    for (size_t k = 0; k < made.size(); ++k)
        for (size_t j = 0; j < k; ++j) {
            if (made[k]->structure_type != StructureType::Circle || made[j]->structure_type != StructureType::Circle)
                continue;
            const KeptOutlinePtr& a = static_cast<const Circle&>(*made[j]).kept_outline();
            const KeptOutlinePtr& b = static_cast<const Circle&>(*made[k]).kept_outline();
            if (a->offsets == b->offsets) EXPECT_EQ(a, b) << j << " " << k;
        }
}

namespace {

// The polygons read_layer hands over, as polygons (anything else fails the test).
class PolygonsRead : public PackedReader {
public:
    std::vector<std::vector<Vector2i>> polygons;
    bool rectangle(const Vector2i&, const Vector2i&) override { return fail(); }
    bool polygon(const std::vector<Vector2i>& vertices) override {
        polygons.push_back(vertices);
        return true;
    }
    bool candidate(const std::vector<Vector2i>&, const PackedCandidate&) override { return fail(); }
    bool object(const std::shared_ptr<Structure>&) override { return fail(); }

private:
    bool fail() {
        ADD_FAILURE() << "only polygons were added";
        return false;
    }
};

}  // namespace

// Rings left in blocks the store keeps (32-bit pairs at the 32-bit bounds, moved up to the ends of
// int64, either way round, from blocks taken in turns and interleaved with rings of its own on two
// layers) are read and made as the polygons of their moved vertices, in order; each block lives as
// long as the store holds a ring of it, and no longer.
TEST(PackedStructures, BorrowedRingsAreReadInPlaceAndTheirBlocksKeptUntilMade) {
    constexpr int32_t kLow = INT32_MIN, kHigh = INT32_MAX;
    struct Case {
        const char* name;
        std::vector<int32_t> values;  // x, y of each vertex
        int64_t dx, dy;
        bool reverse;
    };
    const std::vector<Case> cases = {
        {"counter-clockwise", {0, 0, 40, 0, 50, 30, 10, 45}, 7, -9, false},
        {"reversed", {0, 0, 10, 45, 50, 30, 40, 0, 30, -3}, -1000, 2000, true},
        {"32-bit bounds", {kLow, kLow, kHigh, kLow, kHigh, kHigh, 0, kHigh}, 0, 0, false},
        {"moved to the ends of int64", {kLow, 0, kHigh, 5, 0, kHigh}, INT64_MAX - kHigh, INT64_MIN - kLow, true},
        {"three vertices", {1, 2, 3, 5, -8, 13}, -(int64_t(1) << 40), int64_t(1) << 40, false},
    };
    // Two blocks holding every ring, lent in turns.
    std::vector<std::shared_ptr<const int32_t[]>> blocks;
    std::vector<std::vector<size_t>> starts(2);
    for (int b = 0; b < 2; ++b) {
        std::vector<int32_t> words;
        for (const Case& c : cases) {
            starts[b].push_back(words.size());
            words.insert(words.end(), c.values.begin(), c.values.end());
        }
        std::shared_ptr<int32_t[]> block(new int32_t[words.size()]);
        std::copy(words.begin(), words.end(), block.get());
        blocks.push_back(std::move(block));
    }
    std::vector<std::weak_ptr<const int32_t[]>> watched(blocks.begin(), blocks.end());
    const Layer layers[] = {{1, 0}, {2, 0}};
    PackedStructures packed;
    std::map<Layer, std::vector<std::vector<Vector2i>>> expected;
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            const size_t b = (k + round) % 2;
            const Layer& layer = layers[(k + round) % 2];
            std::vector<Vector2i> ring;
            for (size_t i = 0; i < c.values.size(); i += 2)
                ring.push_back({c.values[i] + c.dx, c.values[i + 1] + c.dy});
            if (c.reverse) std::reverse(ring.begin(), ring.end());
            ASSERT_TRUE(packed.add_borrowed_ring(layer, blocks[b], blocks[b].get() + starts[b][k], c.values.size() / 2,
                                                 c.dx, c.dy, c.reverse))
                << c.name;
            expected[layer].push_back(ring);
            // Rings of the store's own between.
            const std::vector<Vector2i> own{{0, 0}, {3 + round, 0}, {0, 4 + int64_t(k)}};
            packed.add_polygon(layer, own.data(), own.size());
            expected[layer].push_back(own);
        }
    blocks.clear();
    EXPECT_EQ(packed.size(), 2 * 3 * cases.size());
    for (const Layer& layer : layers) {
        PolygonsRead read;
        std::vector<Vector2i> vertices;
        EXPECT_TRUE(packed.read_layer(layer, read, vertices));
        EXPECT_EQ(read.polygons, expected.at(layer));
    }
    for (const auto& block : watched) EXPECT_FALSE(block.expired());
    PackedStructures::StructureMap map;
    packed.unpack(map);
    for (const auto& block : watched) EXPECT_TRUE(block.expired());
    for (const Layer& layer : layers) {
        const StructureList& made = map.at(layer);
        ASSERT_EQ(made.size(), expected.at(layer).size());
        for (size_t k = 0; k < made.size(); ++k) {
            ASSERT_EQ(made[k]->kind(), ObjectKind::Polygon) << k;
            EXPECT_EQ(static_cast<const Polygon&>(*made[k]).vertices, expected.at(layer)[k]) << k;
        }
    }
}

// Circles of equal offsets keep one outline whichever way their files went around them: a ring
// stored backward (clockwise, its outline taken from its last vertex) shares the outline of a ring
// stored forward where one is the other moved, and a ring whose outline starts at another vertex
// keeps its own. Each shape is placed several times, so that its later rings are taken as a shape
// seen before, as are those of a file of many holes.
TEST(PackedStructures, EqualOutlinesAreSharedWhicheverWayTheRingsGo) {
    const CircleSettings settings{100, 500};
    const std::vector<Vector2i> forward = regular_ring(48, 200000, 0, 0);
    std::vector<Vector2i> rotated = forward;
    std::rotate(rotated.begin(), rotated.begin() + 5, rotated.end());
    const Layer layer{3, 0};
    struct Placed {
        const std::vector<Vector2i>* ring;
        bool backward;
        Vector2i at;
    };
    const std::vector<Placed> placed = {
        {&forward, false, {0, 0}},      {&forward, true, {1000000, 7}}, {&forward, false, {-3, 400000}},
        {&forward, true, {55, -12345}}, {&rotated, false, {9, 9}},      {&rotated, true, {-777, 31}},
        {&forward, true, {2, 2}},       {&rotated, true, {4, 4}},       {&forward, false, {8, 8}},
    };
    PackedStructures packed;
    for (const Placed& p : placed) {
        std::vector<Vector2i> ring = *p.ring;
        for (Vector2i& v : ring) v += p.at;
        if (p.backward) std::reverse(ring.begin(), ring.end());
        packed.add_circle_candidate(layer, ring.data(), ring.size(), p.backward, settings);
    }
    PackedStructures::StructureMap map;
    packed.unpack(map);
    const StructureList& made = map.at(layer);
    ASSERT_EQ(made.size(), placed.size());
    for (size_t k = 0; k < made.size(); ++k) {
        ASSERT_EQ(made[k]->structure_type, StructureType::Circle) << k;
        const KeptOutlinePtr& outline = static_cast<const Circle&>(*made[k]).kept_outline();
        ASSERT_TRUE(outline) << k;
        for (size_t j = 0; j < k; ++j) {
            const KeptOutlinePtr& before = static_cast<const Circle&>(*made[j]).kept_outline();
            EXPECT_EQ(before == outline, placed[j].ring == placed[k].ring) << j << " " << k;
            EXPECT_EQ(before->offsets == outline->offsets, placed[j].ring == placed[k].ring) << j << " " << k;
        }
    }
}
