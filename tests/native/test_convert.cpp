// Argument converters and result builders on an embedded interpreter with NumPy.
#include "python/support/python.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "embedded_python.h"
#include "python/support/convert.h"
#include "python/support/module_state.h"
#include "technology/technology.h"

using namespace rindle;
using namespace rindle::py;

namespace {

// Starts the interpreter (once) and imports NumPy's C API; the namespace for test expressions.
PyObject* globals() {
    // The lambda runs on the first call alone, and its result is kept even when it is null, so
    // after a failed NumPy import every later call returns null without trying again.
    static PyObject* names = [] {
        PyObject* dict = embedded_namespace();
        // NumPy's C API has to be loaded before the PyArray calls further down, which go through a
        // table that this import fills. Printing the error also clears it, so it cannot be
        // mistaken later for a converter's error.
        if (import_numpy() < 0) {
            PyErr_Print();
            return (PyObject*)nullptr;
        }
        PyObject* numpy = PyImport_ImportModule("numpy");
        // The dictionary takes a reference of its own to the module, which is why the one from the
        // import is released just after.
        PyDict_SetItemString(dict, "np", numpy);
        Py_XDECREF(numpy);
        return dict;
    }();
    return names;
}

// The value of a Python expression (new reference); "<null>" stands for an argument not given.
PyObject* evaluate(const std::string& expression) {
    // This null comes without a Python error, and it reaches the converter as it is; a null from a
    // broken expression is caught by check_table before the converter runs.
    if (expression == "<null>") return nullptr;
    // Py_eval_input accepts a single expression and no statements, so the rows that need an object
    // with a method build its class inline with type().
    PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, globals(), globals());
    if (!result) PyErr_Print();
    return result;
}

// Needs an operator<< for T. Doubles go through the stream's default format of six significant
// digits, so 2.0 reads "2" and 1.5 reads "1.5" in the tables.
template <class T>
std::string text_of(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
// Overload resolution prefers this more specialised form for vectors; each element then goes
// through text_of again. An empty vector gives "[]".
template <class T>
std::string text_of(const std::vector<T>& values) {
    std::ostringstream out;
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << text_of(values[i]);
    out << ']';
    return out.str();
}

// One row of a table. Both outcomes share the field for the expected text, so a row does not say
// separately whether it should succeed.
struct Case {
    std::string expression;
    std::string expected;  // the result's text, or "Type: message"
};

// Runs a converter over a table of inputs: the result text or the error must match.
template <class Convert>
void check_table(Convert convert, const std::vector<Case>& cases) {
    // A fatal assertion returns from this function alone; the calling test carries on with its
    // next statement.
    ASSERT_NE(globals(), nullptr);
    for (const auto& c : cases) {
        PyObject* object = evaluate(c.expression);
        if (c.expression != "<null>") ASSERT_NE(object, nullptr) << c.expression;
        // The converter is called for a null object too. What it returns after a failure is not
        // compared, because the error text takes its place below.
        auto result = convert(object);
        // The error is collected straight after the conversion, before another expression is
        // evaluated, so that it belongs to this row.
        std::string error = take_error();
        // An error wins over a result: a converter that returns a value but leaves an exception
        // pending is compared by the exception.
        EXPECT_EQ(error.empty() ? text_of(result) : error, c.expected) << "input: " << c.expression;
        // The X form is needed because object is null in the "<null>" rows.
        Py_XDECREF(object);
    }
}

// A technology with the one layer name "WG", which lookup_for_tests resolves.
const Technology* fake_technology() {
    // Built on first use and kept until the process ends, so the pointer stays good for every
    // test. The name and the layer key turn up in the expected text of the unknown-name error; the
    // layer's value is null, and lookup_for_tests does not look at it.
    static Technology* technology = [] {
        auto* made = new Technology();
        made->name = "Fake";
        made->layers.emplace("WG", nullptr);
        return made;
    }();
    return technology;
}

// Ignores the technology and compares the name alone. An unknown name returns before out is
// written, so the caller's layer keeps its old value.
bool lookup_for_tests(const Technology&, const std::string& name, Layer& out) {
    if (name != "WG") return false;
    out = {1, 7};
    return true;
}

}  // namespace

// Two kinds of failure are told apart: an argument of the wrong kind or length gives a TypeError
// naming the whole argument, while a bad element in a sequence of the right length gives a
// RuntimeError naming its index.
TEST(Convert, Vector2d) {
    auto required = [](PyObject* o) { return parse_vector2d(o, "origin", true); };
    // A complex number supplies x and y from its real and imaginary parts. 'ab' and the 2 by 2
    // array both have length two, so they pass the length check and fail at item 0; the dictionary
    // also has two entries but does not count as a sequence.
    check_table(required, {
                              {"(1, 2)", "(1, 2)"},
                              {"[1.5, -2.5]", "(1.5, -2.5)"},
                              {"3+4j", "(3, 4)"},
                              {"np.complex128(1-2j)", "(1, -2)"},
                              {"np.array([1, 2], dtype=np.int8)", "(1, 2)"},
                              {"np.array([0.5, 2], dtype=np.float32)", "(0.5, 2)"},
                              {"(np.float64(1), np.int32(2))", "(1, 2)"},
                              {"(True, 2)", "(1, 2)"},
                              {"(np.array(1.5), 2)", "(1.5, 2)"},
                              {"[1, 2, 3]", "TypeError: 'origin' must be a sequence of 2 numbers."},
                              {"[1]", "TypeError: 'origin' must be a sequence of 2 numbers."},
                              {"1.5", "TypeError: 'origin' must be a sequence of 2 numbers."},
                              {"{1: 2, 3: 4}", "TypeError: 'origin' must be a sequence of 2 numbers."},
                              {"np.zeros((2, 2))", "RuntimeError: Error parsing item 'origin[0]'."},
                              {"np.array(2.0)", "TypeError: 'origin' must be a sequence of 2 numbers."},
                              {"'ab'", "RuntimeError: Error parsing item 'origin[0]'."},
                              {"(1, 'x')", "RuntimeError: Error parsing item 'origin[1]'."},
                              {"(1, None)", "RuntimeError: Error parsing item 'origin[1]'."},
                              {"(1, 1j)", "RuntimeError: Error parsing item 'origin[1]'."},
                              {"None", "TypeError: 'origin' cannot be 'None'."},
                              {"<null>", "TypeError: 'origin' cannot be 'None'."},
                          });
    // With the last argument false, None and a missing argument both give the zero vector without
    // an error, and a given value is parsed as before.
    auto optional = [](PyObject* o) { return parse_vector2d(o, "origin", false); };
    check_table(optional, {{"None", "(0, 0)"}, {"<null>", "(0, 0)"}, {"(3, 4)", "(3, 4)"}});
}

// A real scalar fills both components. Complex numbers, which parse_vector2d reads as a point, are
// refused here, and a zero-dimensional array, which parse_vector2d refuses, counts as a scalar.
TEST(Convert, Vector2dOrScalar) {
    auto convert = [](PyObject* o) { return parse_vector2d_or_scalar(o, "size", true); };
    check_table(convert, {
                             {"2.5", "(2.5, 2.5)"},
                             {"3", "(3, 3)"},
                             {"np.float32(0.5)", "(0.5, 0.5)"},
                             {"np.uint16(7)", "(7, 7)"},
                             {"np.array(4.0)", "(4, 4)"},
                             {"np.array([1, 2])", "(1, 2)"},
                             {"(1, 2)", "(1, 2)"},
                             {"1+2j", "RuntimeError: Unable to get value from 'size'."},
                             {"np.complex64(1)", "RuntimeError: Unable to get value from 'size'."},
                             {"'a'", "TypeError: 'size' must be a sequence of 2 numbers."},
                             {"None", "TypeError: 'size' cannot be 'None'."},
                         });
}

// Three components leave no reading for a complex number, so it is refused as not being a sequence
// of three.
TEST(Convert, Vector3d) {
    auto convert = [](PyObject* o) { return parse_vector3d(o, "center", true); };
    check_table(convert, {
                             {"(1, 2, 3)", "(1, 2, 3)"},
                             {"np.arange(3, dtype=np.int64)", "(0, 1, 2)"},
                             {"(1, 2)", "TypeError: 'center' must be a sequence of 3 numbers."},
                             {"(1, 2, 'z')", "RuntimeError: Error parsing item 'center[2]'."},
                             {"1+2j", "TypeError: 'center' must be a sequence of 3 numbers."},
                             {"None", "TypeError: 'center' cannot be 'None'."},
                         });
    // An optional argument given as None becomes the zero vector.
    check_table([](PyObject* o) { return parse_vector3d(o, "center", false); }, {{"None", "(0, 0, 0)"}});
}

// Elements take the forms that a single point takes, including complex numbers, so a
// one-dimensional complex array is a list of points. Errors carry the outer index only: ('a', 0)
// in second place is reported as 'vertices[1]'.
TEST(Convert, PointSequence) {
    auto convert = [](PyObject* o) { return parse_point_sequence(o, "vertices", true); };
    // The [:, ::-1] row is a view with a negative stride over [[1, 2], [3, 4]]; reading its memory
    // in plain order would give (1, 2) where (2, 1) is expected. An array of shape (0, 2) is a
    // valid empty list, and a wrong column count is reported at the first row.
    check_table(convert, {
                             {"[(0, 0), (1, 2)]", "[(0, 0), (1, 2)]"},
                             {"[1+2j, (3, 4)]", "[(1, 2), (3, 4)]"},
                             {"[]", "[]"},
                             {"()", "[]"},
                             {"np.array([[1, 2], [3, 4]], dtype=np.int16)", "[(1, 2), (3, 4)]"},
                             {"np.array([[1, 2], [3, 4]], dtype=np.float32)[:, ::-1]", "[(2, 1), (4, 3)]"},
                             {"np.array([[True, False]])", "[(1, 0)]"},
                             {"np.array([1+2j, 3j])", "[(1, 2), (0, 3)]"},
                             {"np.zeros((0, 2))", "[]"},
                             {"np.zeros((2, 3))", "RuntimeError: Error parsing item 'vertices[0]'."},
                             {"np.zeros(3)", "RuntimeError: Error parsing item 'vertices[0]'."},
                             {"[(0, 0), (1, 2, 3)]", "RuntimeError: Error parsing item 'vertices[1]'."},
                             {"[(0, 0), None]", "RuntimeError: Error parsing item 'vertices[1]'."},
                             {"[(0, 0), ('a', 0)]", "RuntimeError: Error parsing item 'vertices[1]'."},
                             {"5", "TypeError: 'vertices' must be a sequence."},
                             {"{(0, 0): 1}", "TypeError: 'vertices' must be a sequence."},
                             {"np.array(1.0)", "TypeError: 'vertices' must be a sequence."},
                             {"None", "TypeError: 'vertices' cannot be 'None'."},
                         });
}

// Follows the rules for point sequences with triples, from tuples, lists or the rows of an array.
// A pair among triples is reported by its place in the outer sequence.
TEST(Convert, Vector3dSequence) {
    auto convert = [](PyObject* o) { return parse_vector3d_sequence(o, "points", true); };
    check_table(convert, {
                             {"[(0, 0, 0), [1, 2, 3]]", "[(0, 0, 0), (1, 2, 3)]"},
                             {"np.ones((1, 3))", "[(1, 1, 1)]"},
                             {"[(0, 0, 0), (1, 2)]", "RuntimeError: Error parsing item 'points[1]'."},
                             {"1", "TypeError: 'points' must be a sequence."},
                         });
}

// Elements must be real numbers or zero-dimensional arrays. A complex type is refused even when
// its imaginary part is zero, as np.complex64(1) shows, and an array of one element is not
// unwrapped.
TEST(Convert, RealSequence) {
    auto convert = [](PyObject* o) { return parse_real_sequence(o, "values", true); };
    // The slice np.arange(6.0)[::2] steps over every other double, so the stride has to be
    // followed to get 0, 2, 4. The string '1' is not parsed as a number.
    check_table(convert, {
                             {"[1, 2.5, True]", "[1, 2.5, 1]"},
                             {"(np.float32(0.5), np.int64(-3), np.array(2.0))", "[0.5, -3, 2]"},
                             {"[1, np.float64(2.0)]", "[1, 2]"},
                             {"np.array([1, 2, 3], dtype=np.uint8)", "[1, 2, 3]"},
                             {"np.arange(6.0)[::2]", "[0, 2, 4]"},
                             {"np.array([], dtype=np.float64)", "[]"},
                             {"[]", "[]"},
                             {"[1, [2]]", "RuntimeError: Error parsing item 'values[1]'."},
                             {"[1, np.array([2.0])]", "RuntimeError: Cannot convert array 'values[1]' to number."},
                             {"[1, 2j]", "RuntimeError: Expected real values. 'values[1]' is complex."},
                             {"[np.complex64(1)]", "RuntimeError: Expected real values. 'values[0]' is complex."},
                             {"[np.array(1j)]", "RuntimeError: Expected real values. 'values[0]' is complex."},
                             {"np.array([1j, 2])", "RuntimeError: Expected real values. 'values[0]' is complex."},
                             {"['1']", "RuntimeError: Error parsing item 'values[0]'."},
                             {"np.zeros((2, 2))", "RuntimeError: Cannot convert array 'values[0]' to number."},
                             {"1.0", "TypeError: 'values' must be a sequence of numbers."},
                             {"np.array(1.0)", "TypeError: 'values' must be a sequence of numbers."},
                             {"None", "TypeError: 'values' cannot be 'None'."},
                         });
    // An optional None gives an empty vector, the same result as an empty list.
    check_table([](PyObject* o) { return parse_real_sequence(o, "values", false); }, {{"None", "[]"}});
}

// Unlike parse_real_sequence, this accepts a lone number, or a zero-dimensional array, and returns
// a vector of one element.
TEST(Convert, DoubleVector) {
    auto convert = [](PyObject* o) { return parse_double_vector(o, "frequencies", true); };
    // The string 'a' is itself a sequence of length one, so it fails at item 0 and not as a whole;
    // the empty dictionary is refused outright.
    check_table(convert, {
                             {"2.5", "[2.5]"},
                             {"7", "[7]"},
                             {"np.float32(0.25)", "[0.25]"},
                             {"np.array(3.0)", "[3]"},
                             {"[1, 2]", "[1, 2]"},
                             {"np.array([1, 2])", "[1, 2]"},
                             {"1j", "RuntimeError: Unable to get value from 'frequencies'."},
                             {"'a'", "RuntimeError: Error parsing item 'frequencies[0]'."},
                             {"{}", "TypeError: 'frequencies' must be a sequence of numbers."},
                             {"None", "TypeError: 'frequencies' cannot be 'None'."},
                         });
}

// Values must be integers that fit in 64 signed bits: 2**63 - 1 is the largest taken, 2**63 is an
// error and does not wrap round, and 1.5 is refused and not truncated. A lone integer is not
// widened to a list.
TEST(Convert, Int64Vector) {
    auto convert = [](PyObject* o) { return parse_int64_vector(o, "indices", true); };
    check_table(convert, {
                             {"[1, -2, 2**63 - 1]", "[1, -2, 9223372036854775807]"},
                             {"(np.int8(-5), np.uint32(7), True)", "[-5, 7, 1]"},
                             {"np.array([3, 4])", "[3, 4]"},
                             {"[1.5]", "RuntimeError: Error parsing item 'indices[0]'."},
                             {"[2**63]", "RuntimeError: Error parsing item 'indices[0]'."},
                             {"[1, 1j]", "RuntimeError: Expected real values. 'indices[1]' is complex."},
                             {"[np.array([1])]", "RuntimeError: Cannot convert array 'indices[0]' to number."},
                             {"3", "TypeError: 'indices' must be a sequence of numbers."},
                         });
}

// Real elements get a zero imaginary part. The expected text has no space after the comma because
// that is how the standard library streams std::complex, unlike the vectors in the other tables.
TEST(Convert, ComplexVector) {
    auto convert = [](PyObject* o) { return parse_complex_vector(o, "values", true); };
    check_table(convert, {
                             {"[1, 2.5, 1-2j]", "[(1,0), (2.5,0), (1,-2)]"},
                             {"np.array([1j, 2], dtype=np.complex64)", "[(0,1), (2,0)]"},
                             {"[np.array(3j)]", "[(0,3)]"},
                             {"[np.array([1j])]", "RuntimeError: Cannot convert array 'values[0]' to complex number."},
                             {"['x']", "RuntimeError: Error parsing item 'values[0]'."},
                             {"1j", "TypeError: 'values' must be a sequence of numbers."},
                             {"None", "TypeError: 'values' cannot be 'None'."},
                         });
}

// The name lookup is a global hook, so it is swapped for the whole test and put back on the last
// line. A fatal assertion inside check_table returns from that function only, so the restoring
// line is still reached.
TEST(Convert, Layers) {
    LayerNameLookup saved = layer_name_lookup;
    layer_name_lookup = lookup_for_tests;
    auto convert = [](PyObject* o) { return parse_layer(o, fake_technology(), "layer", true); };
    // Numbers must be integers, so 1.0 is refused although its value is whole. 2**32 + 5 is
    // 4294967301, whose low 32 bits are 5.
    check_table(convert,
                {
                    {"(1, 0)", "(1, 0)"},
                    {"[np.uint8(3), np.int64(4)]", "(3, 4)"},
                    {"(2**32 + 5, 6)", "(5, 6)"},  // kept in 32 bits
                    {"'WG'", "(1, 7)"},
                    {"'missing'",
                     "ValueError: Layer name 'missing' is not in technology 'Fake', whose layer names are ['WG']."},
                    {"(1, -1)", "RuntimeError: Error converting 'layer[1]' to positive integer."},
                    {"(1.0, 0)", "RuntimeError: Error converting 'layer[0]' to positive integer."},
                    {"(1, 2, 3)", "TypeError: 'layer' must be a sequence of 2 non-negative integers or layer name."},
                    {"5", "TypeError: 'layer' must be a sequence of 2 non-negative integers or layer name."},
                    {"None", "TypeError: 'layer' cannot be 'None'."},
                });
    // An optional None becomes layer (0, 0), so the result alone does not tell it from that layer
    // given explicitly.
    check_table([](PyObject* o) { return parse_layer(o, fake_technology(), "layer", false); }, {{"None", "(0, 0)"}});
    // lookup_for_tests would resolve 'WG' for any technology, so the error shows that a null
    // technology is refused before the lookup is asked.
    check_table([](PyObject* o) { return parse_layer(o, nullptr, "layer", true); },
                {{"'WG'", "ValueError: Layer name 'WG' cannot be looked up: there is no technology."}});

    auto attempt = [](PyObject* o) {
        // The starting value (9, 9) differs from every parsed one here, so the text shows whether
        // a failed attempt wrote to the layer.
        Layer layer{9, 9};
        bool found = try_parse_layer(o, fake_technology(), layer);
        return std::string(found ? "true " : "false ") + text_of(layer);
    };
    // Input that is no layer gives false without a pending error, which lets a caller go on to try
    // another reading. A negative number is different: an OverflowError stays pending, and that
    // row compares the error alone.
    check_table(attempt, {
                             {"(1, 2)", "true (1, 2)"},
                             {"'WG'", "true (1, 7)"},
                             {"'missing'", "false (9, 9)"},
                             {"3", "false (9, 9)"},
                             {"(1, 2, 3)", "false (9, 9)"},
                             {"(1, -2)", "OverflowError: can't convert negative int to unsigned"},
                         });

    // The set is copied to a vector because text_of prints vectors. The "failed " prefix would
    // show a false return that came without a Python error.
    auto list = [](PyObject* o) {
        std::set<Layer> layers;
        bool ok = parse_layer_list(o, fake_technology(), "layers", layers);
        return std::string(ok ? "" : "failed ") + text_of(std::vector<Layer>(layers.begin(), layers.end()));
    };
    // The set sorts the layers and drops repeats: (2, 0), 'WG' as (1, 7), (1, 9) and (2, 0) again
    // come out as three. An iterator is accepted too, so the argument needs neither a length nor
    // indexing.
    check_table(list, {
                          {"[(2, 0), 'WG', (1, 9), (2, 0)]", "[(1, 7), (1, 9), (2, 0)]"},
                          {"iter([(3, 1)])", "[(3, 1)]"},
                          {"[]", "[]"},
                          {"5", "TypeError: Argument 'layers' must be an iterable of layers."},
                          {"[(1, 0), None]", "TypeError: 'layers' cannot be 'None'."},
                      });
    // The hook outlives this test, so leaving the replacement in place would change name lookups
    // for whatever runs after it in the process.
    layer_name_lookup = saved;
}

// The result holds one value per frequency. A missing medium counts as 1, a number or a sequence
// of one is repeated for all three, and any other sequence must have exactly three values.
TEST(Convert, MediumPermittivity) {
    auto at_three = [](PyObject* o) { return parse_medium_permittivity(o, {1e14, 2e14, 3e14}); };
    // In the first eps_comp row, 2e14 / 1e14 + 0 + 0 gives 2 and the imaginary 5 is dropped; a
    // nonzero i or j would shift the numbers. An exception raised inside eps_comp reaches the
    // caller unchanged. A string or a complex number is neither a float nor a float sequence, so
    // it is treated as a medium and fails for want of that method.
    check_table(
        at_three,
        {
            {"<null>", "[1, 1, 1]"},
            {"None", "[1, 1, 1]"},
            {"2.0", "[2, 2, 2]"},
            {"[2.0]", "[2, 2, 2]"},
            {"np.array([1, 2, 3])", "[1, 2, 3]"},
            {"[2.0, 3.0]", "RuntimeError: Arguments 'frequency' and 'medium' must have the same size."},
            {"[]", "RuntimeError: Arguments 'frequency' and 'medium' must have the same size."},
            // A medium: eps_comp(0, 0, f) for each frequency, real part taken.
            {"type('M', (), {'eps_comp': lambda self, i, j, f: complex(f / 1e14 + i + j, 5)})()", "[1, 2, 3]"},
            {"type('M', (), {'eps_comp': lambda self, i, j, f: 4})()", "[4, 4, 4]"},
            {"type('M', (), {'eps_comp': lambda self, i, j, f: None})()",
             "AttributeError: Unable to get 'real' part of epsilon component."},
            {"type('M', (), {'eps_comp': lambda self, i, j, f: type('E', (), {'real': 'x'})()})()",
             "RuntimeError: Unable to convert real part of epsilon component to float."},
            {"type('M', (), {'eps_comp': lambda self, i, j, f: 1 / 0})()", "ZeroDivisionError: division by zero"},
            {"'medium'",
             "TypeError: Unable to get 'eps_comp' from medium object. Argument 'medium' must be a float, "
             "float sequence, or a Sorvex medium."},
            {"1j",
             "TypeError: Unable to get 'eps_comp' from medium object. Argument 'medium' must be a float, "
             "float sequence, or a Sorvex medium."},
        });
    // With no frequencies the result is empty: a scalar is repeated zero times, and an empty
    // sequence now matches the count.
    check_table([](PyObject* o) { return parse_medium_permittivity(o, {}); }, {{"2.0", "[]"}, {"[]", "[]"}});
}

TEST(Convert, ScalePoints) {
    std::vector<Vector2d> points{{5e-6, -5e-6}, {1.234564, -0.000014999}};
    // At 100000 units per micron, 1.234564 becomes 123456.4 and rounds to 123456, while
    // -0.000014999 becomes -1.4999 and rounds to -1.
    EXPECT_EQ(scale_points_to_integers(points, kUnitsPerMicron), (std::vector<Vector2i>{{1, -1}, {123456, -1}}));
    EXPECT_EQ(to_internal(5e-6), 1);  // halves away from zero
    EXPECT_EQ(to_internal(-5e-6), -1);
    // 2.5 units round to 3; rounding halves to even would give 2.
    EXPECT_EQ(to_internal(2.5e-5), 3);
    EXPECT_EQ(from_internal(123), 0.00123);
    std::vector<Vector2d> back = scale_points_to_doubles({{3, -100000}}, kMicronsPerUnit);
    // The comparison is exact, so the expected values are formed by the same multiplication by
    // 1e-5 and not written as decimal literals.
    EXPECT_EQ(back[0], (Vector2d{3 * 1e-5, -100000 * 1e-5}));
}

TEST(Convert, ResultBuilders) {
    ASSERT_NE(globals(), nullptr);
    // Takes over the caller's reference and releases it at the end, so a builder's new array can
    // be passed directly and must not be used afterwards.
    auto check_array = [](PyObject* array, const std::string& expected_repr) {
        ASSERT_NE(array, nullptr);
        ASSERT_TRUE(PyArray_Check(array));
        auto* a = (PyArrayObject*)array;
        EXPECT_EQ(PyArray_TYPE(a), NPY_DOUBLE);
        EXPECT_TRUE(PyArray_IS_C_CONTIGUOUS(a));
        // The array has to own its buffer: one that merely pointed into the builder's input vector
        // would dangle once that temporary is gone.
        EXPECT_TRUE(PyArray_CHKFLAGS(a, NPY_ARRAY_OWNDATA));
        // tolist gives Python floats, whose repr is the shortest text that reads back to the same
        // double, so comparing the text compares the values exactly.
        PyObject* list = PyObject_CallMethod(array, "tolist", nullptr);
        PyObject* text = PyObject_Repr(list);
        EXPECT_EQ(std::string(PyUnicode_AsUTF8(text)), expected_repr);
        Py_XDECREF(text);
        Py_XDECREF(list);
        Py_DECREF(array);
    };
    check_array(doubles_to_array({1.5, -2}), "[1.5, -2.0]");
    check_array(doubles_to_array({}), "[]");
    check_array(vector2d_to_array({3, 4}), "[3.0, 4.0]");
    check_array(vectors2d_to_array({{1, 2}, {3, 4}}), "[[1.0, 2.0], [3.0, 4.0]]");
    PyObject* empty = vectors2d_to_array({});
    // Arrays of shape (0,) and (0, 2) both print as "[]", so the second dimension is checked
    // separately, and before check_array releases the array.
    EXPECT_EQ(PyArray_DIM((PyArrayObject*)empty, 1), 2);
    check_array(empty, "[]");
    check_array(points_to_array({{100000, -3}}), "[[1.0, -3.0000000000000004e-05]]");  // n * 1e-5, not n / 1e5

    PyObject* pair = point_pair_to_tuple(1, 2, 3, 4);
    ASSERT_TRUE(pair && PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2);
    // PyTuple_GET_ITEM lends its reference, while check_array releases the one it is given. The
    // added reference keeps the tuple's own intact until the pair is released below.
    check_array(Py_NewRef(PyTuple_GET_ITEM(pair, 0)), "[1.0, 2.0]");
    check_array(Py_NewRef(PyTuple_GET_ITEM(pair, 1)), "[3.0, 4.0]");
    Py_DECREF(pair);

    // The second value is 2**64 - 1, the largest unsigned one; going through a signed 64-bit
    // integer would turn it into -1.
    PyObject* list = uint64_vector_to_list({0, 18446744073709551615ULL});
    PyObject* text = PyObject_Repr(list);
    EXPECT_EQ(std::string(PyUnicode_AsUTF8(text)), "[0, 18446744073709551615]");
    Py_DECREF(text);
    Py_DECREF(list);

    // 4294967295 is 2**32 - 1, which would come out negative if the layer number passed through a
    // signed 32-bit integer.
    PyObject* tuple = layer_to_tuple({4294967295u, 2});
    text = PyObject_Repr(tuple);
    EXPECT_EQ(std::string(PyUnicode_AsUTF8(text)), "(4294967295, 2)");
    Py_DECREF(text);
    Py_DECREF(tuple);
    // Coordinates go in as integer units and come out in microns: 150000 * 1e-5 is 1.5. The layer
    // is nested as a tuple of its own.
    tuple = point_and_layer_to_tuple(150000, -1, {1, 0});
    text = PyObject_Repr(tuple);
    EXPECT_EQ(std::string(PyUnicode_AsUTF8(text)), "(1.5, -1e-05, (1, 0))");
    Py_DECREF(text);
    Py_DECREF(tuple);

    PyObject* dict = PyDict_New();
    // The new integer's reference passes to the helper, so it is not released here.
    EXPECT_TRUE(dict_set_item_steal(dict, "a", PyLong_FromLong(1)));
    // A null value, as a failed builder would return, is reported as false and adds no key, so the
    // size below stays 1. Callers can therefore pass a builder's result without testing it first.
    EXPECT_FALSE(dict_set_item_steal(dict, "b", nullptr));
    EXPECT_EQ(PyDict_Size(dict), 1);
    Py_DECREF(dict);

    // An array too large to allocate: MemoryError with the fixed message.
    npy_intp huge[2] = {(npy_intp)1 << 60, 2};
    // The shape asks for 2**60 * 2 doubles of 8 bytes, 2**64 bytes in all, which is more than a
    // 64-bit size can express, so the failure does not depend on how much memory the machine has.
    EXPECT_EQ(new_double_array(2, huge), nullptr);
    EXPECT_EQ(take_error(), "MemoryError: Unable to create return array.");
}
