// The medium adapter's stored forms (JSON value, base64 text, JSON text and CBOR of early object
// files), on an embedded interpreter with the bundled simulation package.
#include "python/support/python.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/text_encoding.h"
#include "embedded_python.h"
#include "python/support/python_helpers.h"
#include "python/support/python_ref.h"
#include "python/adapters/sorvex_base_model.h"

using namespace rindle;
using namespace rindle::py;

namespace {

// The package's serialisation functions stand in for the helpers of the Python package (which
// would import the extension module itself).
PyObject* package_namespace() {
    PyObject* names = embedded_namespace();
    static bool ready = false;
    // The setup runs once per process, and the flag is set even when the script fails, so a failed
    // import is printed here and later expressions that use `sorvex` fail too.
    if (!ready) {
        // The package makes its stand-in importable as `sorvex`; its finder is loaded on its own here.
        // The source tree comes from the build (TESSARINDLE_SOURCE_DIR): __FILE__ is relative to the
        // build tree when the compiler cache rewrites paths.
        const std::string source = std::string(TESSARINDLE_SOURCE_DIR) + "/src/tessarindle/_stand_in.py";
        std::string code = "import importlib.util\n";
        code += "spec = importlib.util.spec_from_file_location('stand_in', '" + source + "')\n";
        code += "stand_in = importlib.util.module_from_spec(spec)\n";
        code += "spec.loader.exec_module(stand_in)\n";
        code += "stand_in.provide_simulation_package()\n";
        code += "import sorvex\nfrom sorvex import serialization\n";
        // `names` serves as both globals and locals, so the modules imported by the script stay
        // bound there for the helper lookups below and for later expressions.
        Ref done = Ref::steal(PyRun_String(code.c_str(), Py_file_input, names, names));
        if (!done) PyErr_Print();
        ready = true;
    }
    // Py_eval_input makes each string an expression, so this yields the function object itself
    // without calling it.
    auto helper = [&](const char* name) { return PyRun_String(name, Py_eval_input, names, names); };
    python_helpers.sorvex_to_bytes = helper("serialization.to_bytes");
    python_helpers.sorvex_from_bytes = helper("serialization.from_bytes");
    python_helpers.sorvex_to_str = helper("serialization.to_str");
    return names;
}

// A failed expression gives an empty Ref. PyErr_Print also clears the error indicator, so the
// tests' own exception checks do not see it.
Ref evaluate(const char* expression) {
    PyObject* names = package_namespace();
    PyObject* result = PyRun_String(expression, Py_eval_input, names, names);
    if (!result) PyErr_Print();
    return Ref::steal(result);
}

std::vector<uint8_t> to_vector(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Compares with Python's ==, not by identity. The comparison returns -1 on error, so only an exact
// 1 counts as a match.
bool same_object(const std::shared_ptr<Medium>& medium, const char* expression) {
    // Asking for the object of a null medium raises RuntimeError, so returning early leaves no
    // exception pending.
    if (!medium) return false;
    Ref expected = evaluate(expression);
    PyObject* held = get_sorvex_base_model_object(medium, false);
    return held && PyObject_RichCompareBool(held, expected.get(), Py_EQ) == 1;
}

// The medium must not be null, so callers assert that first. The reference lasts only as long as
// the medium, and another adapter type throws std::bad_cast.
const SorvexBaseModel& model(const std::shared_ptr<Medium>& medium) {
    return dynamic_cast<const SorvexBaseModel&>(*medium);
}

}  // namespace

TEST(SorvexBaseModel, JsonValueRoundTripAndCachedBytes) {
    Ref object = evaluate("sorvex.Medium(permittivity=2.5)");
    SorvexBaseModel medium(object.get());
    nlohmann::json value;
    ASSERT_TRUE(medium.to_json(value));
    EXPECT_EQ(value["type"], "Medium");
    EXPECT_EQ(value["permittivity"], 2.5);

    SorvexBaseModel prototype;
    auto rebuilt = prototype.from_json(value);
    ASSERT_TRUE(same_object(rebuilt, "sorvex.Medium(permittivity=2.5)"));
    // Built from a JSON value, the byte form is recomputed from the object when needed.
    EXPECT_TRUE(model(rebuilt).byte_form().empty());
    // The rebuilt medium started with no cached bytes, yet it must still equal and hash like one
    // made from the original object.
    EXPECT_TRUE(rebuilt->equals(std::make_shared<SorvexBaseModel>(object.get())));
    EXPECT_EQ(rebuilt->hash(), medium.hash());
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(SorvexBaseModel, Base64TextKeepsTheDecodedBytes) {
    std::vector<uint8_t> bytes;
    SorvexBaseModel source(evaluate("sorvex.PEC").get());
    ASSERT_TRUE(source.to_bytes(bytes));
    std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    SorvexBaseModel prototype;
    // Parentheses make a JSON string; braces would wrap the text in a one-element array. A string
    // takes the base64 path, an object the one tested above.
    auto rebuilt = prototype.from_json(nlohmann::json(text));
    ASSERT_TRUE(same_object(rebuilt, "sorvex.PEC"));
    EXPECT_EQ(model(rebuilt).byte_form(), bytes);
}

TEST(SorvexBaseModel, ByteFormsWithoutTheJsonPrefixAreWrittenAsBase64) {
    // The bits 00000001 00000000 11111111 regroup into 0, 16, 3 and 63, which is "AQD/" in the
    // standard alphabet. The supplied bytes are written even though the wrapped object is a valid
    // medium.
    const std::vector<uint8_t> opaque{0x01, 0x00, 0xff};
    SorvexBaseModel medium(evaluate("sorvex.Medium()").get(), opaque);
    nlohmann::json value;
    ASSERT_TRUE(medium.to_json(value));
    EXPECT_EQ(value, nlohmann::json("AQD/"));
    SorvexBaseModel single(evaluate("sorvex.Medium()").get(), std::vector<uint8_t>{0x00});
    ASSERT_TRUE(single.to_json(value));
    EXPECT_EQ(value, nlohmann::json("AA=="));
}

TEST(SorvexBaseModel, EarlyFilesStoreJsonTextOrCbor) {
    SorvexBaseModel prototype;
    // The leading spaces matter: detection of JSON text cannot rely on the first byte being a
    // brace.
    const std::string text = R"(  {"type": "Medium", "permittivity": 3.0})";
    EXPECT_TRUE(same_object(prototype.from_cbor(to_vector(text)), "sorvex.Medium(permittivity=3.0)"));

    nlohmann::json value = nlohmann::json::parse(text);
    std::vector<uint8_t> cbor = nlohmann::json::to_cbor(value);
    EXPECT_TRUE(same_object(prototype.from_cbor(cbor), "sorvex.Medium(permittivity=3.0)"));

    // Tagged items are refused, as is text that is neither.
    std::vector<uint8_t> tagged{0xc1, 0x00};
    // 0xc1 is tag 1 and 0x00 the integer 0, so the item is well formed and is refused for its tag
    // alone.
    EXPECT_EQ(prototype.from_cbor(tagged), nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    // Cleared so that the pending exception does not disturb the next Python call or check.
    PyErr_Clear();
    // Read as CBOR, "{" (0x7b) announces a text string with an eight-byte length; "not json" fills
    // those eight bytes and no content follows, so this reading fails too.
    EXPECT_EQ(prototype.from_cbor(to_vector("{not json")), nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    PyErr_Clear();
}

TEST(SorvexBaseModel, CopiesEqualTheirSourceAndKeepItsBytes) {
    // The temporary Ref is gone after this statement, so the adapter must hold its own reference
    // for the later uses of medium.object().
    SorvexBaseModel medium(evaluate("sorvex.Medium(permittivity=4.0, name='x')").get());
    for (bool deep : {false, true}) {
        auto copy = medium.copy(deep);
        ASSERT_NE(copy, nullptr);
        // Even a shallow copy must wrap a new Python object.
        EXPECT_NE(get_sorvex_base_model_object(copy, false), medium.object());
        EXPECT_EQ(model(copy).byte_form(), medium.byte_form());
        EXPECT_TRUE(copy->equals(std::make_shared<SorvexBaseModel>(medium.object())));
    }
    // Copying an adapter without an object returns null and raises nothing, unlike to_bytes, which
    // sets a RuntimeError.
    EXPECT_EQ(SorvexBaseModel().copy(true), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(SorvexBaseModel, MissingObjects) {
    SorvexBaseModel empty;
    EXPECT_EQ(empty.to_string(true), "<null>");
    std::vector<uint8_t> bytes;
    // Failure is reported twice, by the false result and by a pending Python exception that the
    // caller has to handle.
    EXPECT_FALSE(empty.to_bytes(bytes));
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    PyErr_Clear();
    EXPECT_EQ(get_sorvex_base_model_object(nullptr, false), nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    PyErr_Clear();
}
