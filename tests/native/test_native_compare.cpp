// Equality and content keys of values by their canonical bytes, on an embedded interpreter.
#include "python/support/python.h"

#include <gtest/gtest.h>

#include <string>

#include "embedded_python.h"
#include "python/support/module_state.h"
#include "python/values/native_compare.h"
#include "python/values/py_native.h"
#include "python/support/python_helpers.h"
#include "python/support/python_ref.h"

using namespace rindle;
using namespace rindle::py;

namespace {

PyObject* globals() {
    static PyObject* names = [] {
        // Marks the package helpers as loaded: they serve only simulation objects, which
        // these tests do not use.
        python_helpers.sorvex_to_bytes = Py_None;
        return embedded_namespace();
    }();
    return names;
}

Ref evaluate(const char* expression) {
    PyObject* result = PyRun_String(expression, Py_eval_input, globals(), globals());
    if (!result) PyErr_Print();
    return Ref::steal(result);
}

// Runs statements, then evaluates `expression` in the same namespace.
Ref evaluate_after(const char* statements, const char* expression) {
    Ref done = Ref::steal(PyRun_String(statements, Py_file_input, globals(), globals()));
    if (!done) PyErr_Print();
    return evaluate(expression);
}

TEST(NativeCompare, ValuesWithBytesCompareByBytes) {
    Ref a = evaluate("{'a': [1, 2.5, (b'x',)]}");
    Ref b = evaluate("{'a': [1, 2.5, (b'x',)]}");
    Ref reordered = evaluate("{'b': 1, 'a': 2}");
    Ref ordered = evaluate("{'a': 2, 'b': 1}");
    EXPECT_TRUE(python_values_equal(a.get(), b.get()));
    // Equal dictionaries built in another order store other bytes.
    EXPECT_FALSE(python_values_equal(reordered.get(), ordered.get()));
    // 1 and 1.0 are equal in Python but not in storage.
    EXPECT_FALSE(python_values_equal(evaluate("1").get(), evaluate("1.0").get()));
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(NativeCompare, ValuesWithoutBytesAreEqualOnlyToThemselves) {
    Ref first = evaluate_after("f = lambda: 0\ng = lambda: 0\n", "{'f': f}");
    Ref same = evaluate("{'f': f}");
    Ref other = evaluate("{'f': g}");
    EXPECT_TRUE(python_values_equal(first.get(), same.get()));
    EXPECT_FALSE(python_values_equal(first.get(), other.get()));
    EXPECT_FALSE(python_values_equal(first.get(), evaluate("{'f': 0}").get()));
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(NativeCompare, PendingExceptionIsKept) {
    Ref lambda = evaluate("lambda: 0");
    Ref other = evaluate("lambda: 0");
    PyErr_SetString(PyExc_KeyError, "kept");
    EXPECT_FALSE(python_values_equal(lambda.get(), other.get()));
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
    PyErr_Clear();
}

TEST(NativeCompare, ObjectsWithoutBytesAreEqualOnlyToThemselves) {
    auto f = make_py_native(evaluate("lambda: 0").get());
    auto g = make_py_native(evaluate("lambda: 0").get());
    auto one = make_py_native(evaluate("[1]").get());
    auto also_one = make_py_native(evaluate("[1]").get());
    EXPECT_TRUE(objects_equal_by_bytes(f, f));
    EXPECT_FALSE(objects_equal_by_bytes(f, g));
    EXPECT_TRUE(objects_equal_by_bytes(one, also_one));
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(NativeCompare, ContentKeys) {
    auto key_of = [](const std::shared_ptr<BaseType>& object) {
        std::string key;
        append_bytes_content_key(key, object);
        return key;
    };
    std::string one = key_of(make_py_native(evaluate("[1]").get()));
    EXPECT_EQ(one, key_of(make_py_native(evaluate("[1]").get())));
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(one[i]);
    EXPECT_EQ(length, one.size() - 8);

    // Without bytes: all ones, then the object's identifier; two lambdas get two keys.
    auto f = make_py_native(evaluate("lambda: 0").get());
    std::string key_f = key_of(f);
    ASSERT_EQ(key_f.size(), 24u);
    EXPECT_EQ(key_f.substr(0, 8), std::string(8, '\xff'));
    EXPECT_EQ(key_f, key_of(f));
    EXPECT_NE(key_f, key_of(make_py_native(evaluate("lambda: 0").get())));
    EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
