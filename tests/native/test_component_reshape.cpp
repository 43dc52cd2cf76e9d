// Reshaping components where Python cannot reach yet: virtual connections and nets kept in step by
// flatten and set_bounds, and the argument converters of the Component methods on their own.
#include "python/support/python.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "component/component.h"
#include "component/component_flatten.h"
#include "component/reference.h"
#include "embedded_python.h"
#include "geometry/rectangle.h"
#include "python/support/convert.h"
#include "python/types/component_arguments.h"

using namespace rindle;
using namespace rindle::py;

namespace {

const Layer kLayer{1, 0};

// The square covers (0, 0) to (10, 10). The boxes and cut edges expected in the tests below are
// worked out from this size.
std::shared_ptr<Component> cell_with_square(const std::string& name) {
    auto cell = std::make_shared<Component>(name, nullptr);
    cell->structures[kLayer].push_back(std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{10, 10}, 0.0));
    return cell;
}

// Adds one row of instances, 100 units apart in x, and returns the reference so that a test can
// name it in connections and nets. With the default of one column it is a single placement.
std::shared_ptr<Reference> place(Component& parent, const std::shared_ptr<Component>& child, Vector2i origin,
                                 uint32_t columns = 1) {
    auto reference =
        std::make_shared<Reference>(child, origin, 0.0, 1.0, false, Repetition{columns, 1, Vector2i{100, 0}});
    parent.references.push_back(reference);
    return reference;
}

// The null reference marks a terminal that belongs to the component itself, so the member does not
// depend on any placed reference.
VirtualNetMember own(const std::string& terminal) { return VirtualNetMember{nullptr, terminal, 0, ""}; }

}  // namespace

TEST(ComponentReshape, FlattenKeepsNetsOfOwnTerminals) {
    Component top("top", nullptr);
    auto cell = cell_with_square("cell");
    auto a = place(top, cell, {0, 0}, 2);
    auto b = place(top, cell, {0, 500});
    // Both ends lie on references that flattening takes away, the first on the second instance of
    // the array, so the connection has nothing left to join.
    top.virtual_connections.push_back({{a, "P0", 1}, {b, "P1", 0}});
    // Losing the member on the reference leaves two of three members here, enough for a net. The
    // next net falls from two members to one and is dropped.
    top.virtual_nets.push_back({own("T0"), own("T1"), VirtualNetMember{a, "T", 0, ""}});
    top.virtual_nets.push_back({own("T2"), VirtualNetMember{b, "T", 0, ""}});
    ErrorHandler error;
    flatten_component(top, error);
    EXPECT_FALSE(error.has_error());
    EXPECT_TRUE(top.references.empty());
    EXPECT_TRUE(top.virtual_connections.empty());
    // The net of own terminals keeps them; the one left with a single member goes.
    ASSERT_EQ(top.virtual_nets.size(), 1u);
    ASSERT_EQ(top.virtual_nets[0].size(), 2u);
    // The remaining members keep their order.
    EXPECT_EQ(top.virtual_nets[0][0].terminal_name, "T0");
    EXPECT_EQ(top.virtual_nets[0][1].terminal_name, "T1");
    // The two instances of the first reference and the one of the second give 2 + 1 = 3 squares.
    // The top had no structure of its own.
    EXPECT_EQ(top.structures[kLayer].size(), 3u);
}

TEST(ComponentReshape, SetBoundsDropsLinksOfReplacedReferences) {
    Component top("top", nullptr);
    auto cell = cell_with_square("cell");
    auto inside = place(top, cell, {0, 0});
    auto array = place(top, cell, {0, 100}, 3);  // instances at x = 0, 100, 200
    auto outside = place(top, cell, {5000, 5000});
    // This connection touches the array, which is about to be replaced, so it must go. The next
    // one has both ends on a reference that stays, so it must stay too.
    top.virtual_connections.push_back({{inside, "P0", 0}, {array, "P0", 0}});
    top.virtual_connections.push_back({{inside, "P0", 0}, {inside, "P1", 0}});
    // The reference at (5000, 5000) lies outside the new bounds. Without it this net has one
    // member left and is dropped, while the net of own terminals below is unaffected.
    top.virtual_nets.push_back({VirtualNetMember{inside, "T", 0, ""}, VirtualNetMember{outside, "T", 0, ""}});
    top.virtual_nets.push_back({own("A"), own("B")});
    ErrorHandler error;
    // The right edge at x = 106 decides the case: the array squares span 0 to 10, 100 to 110 and
    // 200 to 210, so the first fits, the second is cut and the third falls outside.
    set_component_bounds(top, Box2i(Vector2i{0, 0}, Vector2i{106, 1000}), error);
    // The array straddles: its first instance is kept as a single placement, its second is cut.
    ASSERT_EQ(top.references.size(), 2u);
    // The pointers are compared, not the contents: a reference that fits entirely stays the same
    // object, and links that name it therefore remain valid.
    EXPECT_EQ(top.references[0], inside);
    const Vector2i corner{0, 100};
    EXPECT_EQ(top.references[1]->origin, corner);
    EXPECT_EQ(top.references[1]->repetition.count(), 1u);
    ASSERT_EQ(top.virtual_connections.size(), 1u);
    // The dropped connection had P0 at both ends, so P1 here tells which of the two survived.
    EXPECT_EQ(top.virtual_connections[0].second.port_name, "P1");
    ASSERT_EQ(top.virtual_nets.size(), 1u);
    EXPECT_EQ(top.virtual_nets[0][0].terminal_name, "A");
    ASSERT_EQ(top.structures[kLayer].size(), 1u);
    // In x the square from 100 to 110 is cut at 106. In y it keeps its full height, 100 to 110,
    // because the bounds reach up to 1000.
    const Box2i expected(Vector2i{100, 100}, Vector2i{106, 110});
    EXPECT_EQ(top.structures[kLayer][0]->bounds(error), expected);
}

TEST(ComponentReshape, SetBoundsOfACyclicHierarchyFailsUnchanged) {
    auto top = cell_with_square("top");
    place(*top, top, {0, 0});
    ErrorHandler error;
    // The box lies inside the square, so a run that went through would have had to cut it. The
    // cycle must be reported before the component is touched.
    EXPECT_THROW(set_component_bounds(*top, Box2i(Vector2i{5, 5}, Vector2i{6, 6}), error), std::runtime_error);
    EXPECT_THROW(flatten_component(*top, error), std::runtime_error);
    // After both failed calls the reference and the square are still there, so neither operation
    // stopped halfway through removing them.
    EXPECT_EQ(top->references.size(), 1u);
    EXPECT_EQ(top->structures[kLayer].size(), 1u);
    top->references.clear();  // break the cycle so the component is released
}

namespace {

// Returns a new reference that the caller must release, or null if the expression fails. Printing
// the error also clears it, so it cannot be mistaken later for an error of the parser under test.
PyObject* evaluate(const std::string& expression) {
    PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, embedded_namespace(), embedded_namespace());
    if (!result) PyErr_Print();
    return result;
}

// Writes the pairs in the order of the set, each followed by a space, so an empty set gives an
// empty text. The expected strings in the table include that trailing space.
std::string pairs_text(const LayerPairSet& pairs) {
    std::string text;
    for (const auto& [a, b] : pairs)
        text += "(" + std::to_string(a.layer) + "," + std::to_string(a.datatype) + ")-(" + std::to_string(b.layer) +
                "," + std::to_string(b.datatype) + ") ";
    return text;
}

}  // namespace

TEST(ComponentArguments, LayerPairs) {
    embedded_namespace();
    struct Case {
        const char* expression;
        // Holds the text of the pairs if parsing succeeds and the error message if it fails.
        const char* expected;
    };
    // The first row gives one pair in both orders and gets it back once, lower layer first. The
    // second shows that a list can stand for a pair and that the pairs come out sorted, whatever
    // order they were given in.
    const Case cases[] = {
        {"[((1, 0), (2, 0)), ((2, 0), (1, 0))]", "(1,0)-(2,0) "},
        {"[((3, 1), (3, 0)), [(1, 5), (0, 9)]]", "(0,9)-(1,5) (3,0)-(3,1) "},
        {"[]", ""},
        {"[((1, 0), (1, 0))]",
         "ValueError: A layer cannot be connected to itself. Set 'LayerSpec.conductive' instead."},
        {"[(1, 0, 0)]", "TypeError: All items in 'connections' must contain exactly 2 layers."},
        {"[5]", "TypeError: All items in 'connections' must contain exactly 2 layers."},
        {"[(1, 0)]", "TypeError: 'connections' must be a sequence of 2 non-negative integers or layer name."},
        {"5", "TypeError: Argument 'connections' must be an iterable of layer pairs."},
        {"[('core', (1, 0))]", "RuntimeError: Component has no technology to resolve layer names."},
    };
    for (const Case& c : cases) {
        PyObject* object = evaluate(c.expression);
        ASSERT_NE(object, nullptr);
        LayerPairSet pairs;
        // The null technology is what makes the layer name in the last row fail. Numeric layers
        // need no lookup.
        const bool ok = parse_layer_pairs(object, nullptr, "connections", pairs);
        const std::string error = take_error();
        // Checked in both directions: success must leave no Python error pending, and failure must
        // have set one.
        EXPECT_EQ(ok, error.empty()) << c.expression;
        EXPECT_EQ(ok ? pairs_text(pairs) : error, c.expected) << c.expression;
        Py_DECREF(object);
    }
}

TEST(ComponentArguments, ComponentSetByName) {
    embedded_namespace();
    Component top("top", nullptr);
    // Two different components share this name on purpose, so that one name has to select both.
    auto first = cell_with_square("twin");
    auto second = cell_with_square("twin");
    auto other = cell_with_square("other");
    place(top, first, {0, 0});
    place(top, second, {0, 0});
    place(top, other, {0, 0});
    struct Case {
        const char* expression;
        size_t count;
        const char* error;
    };
    // In the second row 'twin' stands for two components and 'other' for one, which makes 3.
    // Naming 'twin' again adds nothing to the set.
    const Case cases[] = {
        {"['twin']", 2, ""},
        {"('twin', 'other', 'twin')", 3, ""},
        {"[]", 0, ""},
        // The component itself is not among its dependencies.
        {"['top']", 0, "ValueError: Argument 'black_boxes' names no component 'top'."},
        {"['twin', 'none']", 0, "ValueError: Argument 'black_boxes' names no component 'none'."},
        {"[5]", 0, "TypeError: All items in 'black_boxes' must be Component instances or names."},
        {"5", 0, "TypeError: Argument 'black_boxes' must be an iterable of Component instances or names."},
    };
    for (const Case& c : cases) {
        PyObject* object = evaluate(c.expression);
        ASSERT_NE(object, nullptr);
        // A new set for each row keeps earlier matches out of the count.
        ComponentSet set;
        const bool ok = parse_component_set(object, top, "black_boxes", set);
        EXPECT_EQ(take_error(), c.error) << c.expression;
        // The count is checked only after success. What a failed call leaves in the set is not
        // tested.
        if (ok) EXPECT_EQ(set.size(), c.count) << c.expression;
        Py_DECREF(object);
    }
}

TEST(ComponentArguments, LayerNamesNeedATechnology) {
    embedded_namespace();
    Component component("c", nullptr);
    PyObject* names = evaluate("['core']");
    std::unordered_set<Layer> layers;
    EXPECT_FALSE(parse_layer_set(names, component, "not iterable", layers));
    EXPECT_EQ(take_error(), "RuntimeError: Component has no technology to resolve layer names.");
    PyObject* tuples = evaluate("[(1, 0), (2, 3)]");
    EXPECT_TRUE(parse_layer_set(tuples, component, "not iterable", layers));
    // The set is the one already passed to the failed call, so a size of 2 also shows that the
    // call left no extra layer behind.
    EXPECT_EQ(layers.size(), 2u);
    Py_DECREF(names);
    Py_DECREF(tuples);
}
