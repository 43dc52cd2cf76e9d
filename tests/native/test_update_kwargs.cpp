// The update dictionaries' JSON record and equality on an embedded interpreter (Python reaches them
// only through references, whose records are not built yet).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "embedded_python.h"
#include "python/support/python_ref.h"
#include "python/values/py_update_kwargs.h"

namespace {

using rindle::ErrorHandler;
using rindle::Store;
using rindle::py::kUpdateMemberCount;
using rindle::py::PyUpdateKwargs;
using rindle::py::Ref;

// PyRun_String returns a new reference, or null if the expression raises, so Ref::steal takes it
// over without another increment. The caller must hold the GIL.
Ref evaluate(const char* expression) {
    PyObject* names = embedded_namespace();
    return Ref::steal(PyRun_String(expression, Py_eval_input, names, names));
}

// The array starts out null, so the members not set here stay absent, as does one passed as an
// empty Ref. Both Refs end with this call, so the object must own references to its dictionaries.
std::shared_ptr<PyUpdateKwargs> make(Ref technology, Ref model) {
    std::array<PyObject*, kUpdateMemberCount> members{};
    members[rindle::py::kTechnologyUpdates] = technology.get();
    members[rindle::py::kModelUpdates] = model.get();
    return std::make_shared<PyUpdateKwargs>(members);
}

TEST(UpdateKwargsJson, RoundTripKeepsEmptyDictionariesAndAbsentMembers) {
    // PyGILState_Ensure needs a running interpreter, so embedded_namespace() is called first; the
    // comma operator fixes that order.
    PyGILState_STATE state = (embedded_namespace(), PyGILState_Ensure());
    {
        // The inner block destroys the Python references before PyGILState_Release, because
        // dropping a reference needs the GIL.
        auto source = make(evaluate("{'a': 1, 'b': [2.5, 'x']}"), evaluate("{}"));
        ErrorHandler error;
        Store store(error);
        nlohmann::json record;
        ASSERT_TRUE(source->to_json(record, store, error));
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record.size(), 5u);
        for (const char* key : {"technology", "component", "model", "s_matrix", "time_stepper"})
            EXPECT_TRUE(record.contains(key)) << key;
        EXPECT_TRUE(record["component"].is_null());

        auto back = std::dynamic_pointer_cast<PyUpdateKwargs>(PyUpdateKwargs().from_json(record, store, error));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->equals(source));
        ASSERT_TRUE(back->members[rindle::py::kModelUpdates]);
        EXPECT_EQ(PyDict_Size(back->members[rindle::py::kModelUpdates]), 0);
        EXPECT_EQ(back->members[rindle::py::kComponentUpdates], nullptr);

        // An empty dictionary is not the same as an absent member.
        EXPECT_FALSE(make(evaluate("{'a': 1, 'b': [2.5, 'x']}"), Ref())->equals(source));

        // Records without "time_stepper" read with the member absent; without "s_matrix" they fail.
        record.erase("time_stepper");
        EXPECT_TRUE(PyUpdateKwargs().from_json(record, store, error));
        record.erase("s_matrix");
        // Both keys are gone by now, but the call above passed without time_stepper, so it is the
        // erased s_matrix that makes this one throw.
        EXPECT_THROW(PyUpdateKwargs().from_json(record, store, error), nlohmann::json::exception);
    }
    PyGILState_Release(state);
}

TEST(UpdateKwargsEquality, ComparisonsThatRaiseCountAsUnequal) {
    PyGILState_STATE state = (embedded_namespace(), PyGILState_Ensure());
    {
        PyObject* names = embedded_namespace();
        Ref defined = Ref::steal(PyRun_String(
            "class Odd:\n    def __eq__(self, other):\n        raise ValueError('no')\n", Py_file_input, names, names));
        ASSERT_TRUE(defined);
        auto a = make(evaluate("Odd()"), Ref());
        // A second instance, so that equals has to go through Odd.__eq__, which raises.
        auto b = make(evaluate("Odd()"), Ref());
        EXPECT_FALSE(a->equals(b));
        // A pending exception would surface in some later, unrelated Python call, so equals has to
        // clear it.
        EXPECT_FALSE(PyErr_Occurred());
        // As __eq__ can only raise, a true result here must come from identity.
        EXPECT_TRUE(a->equals(a));
        EXPECT_FALSE(a->equals(nullptr));
    }
    PyGILState_Release(state);
}

}  // namespace
