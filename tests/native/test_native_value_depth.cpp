// The deepest native values that the JSON store accepts travel both ways on a thread whose stack
// holds 512 KiB, as an embedding application may give its threads; one level more is refused.
// Run under the sanitizers too, whose frames are several times larger.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/json_values.h"
#include "embedded_python.h"
#include "python/support/nesting_guard.h"
#include "python/support/python_ref.h"
#include "python/values/py_native.h"

namespace {

using rindle::ErrorHandler;
using rindle::Store;
using rindle::py::NestingGuard;
using rindle::py::Ref;

constexpr size_t kSmallStack = 512 * 1024;

// Runs `work` on a new thread with a small stack; the thread takes the interpreter lock.
void on_small_stack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
    auto run = [](void* argument) -> void* {
        PyGILState_STATE state = PyGILState_Ensure();
        (*static_cast<const std::function<void()>*>(argument))();
        PyGILState_Release(state);
        return nullptr;
    };
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    Py_BEGIN_ALLOW_THREADS;
    pthread_join(thread, nullptr);
    Py_END_ALLOW_THREADS;
    pthread_attr_destroy(&attributes);
}

// A value nesting `levels` containers of the given kind ("[v]", "(v,)" or "{0: v}").
Ref nested(int levels, const char* wrap) {
    PyObject* names = embedded_namespace();
    const std::string code = "v = None\nfor _ in range(" + std::to_string(levels) + "): v = " + wrap + "\n";
    Ref done = Ref::steal(PyRun_String(code.c_str(), Py_file_input, names, names));
    EXPECT_TRUE(done);
    return Ref::borrow(PyDict_GetItemString(names, "v"));
}

TEST(NativeValueDepth, DeepestValuesTravelThroughJsonOnASmallStack) {
    for (const char* wrap : {"[v]", "(v,)", "{0: v}"}) {
        // The value itself is one level: None inside 256 containers is the deepest allowed.
        Ref deepest = nested(NestingGuard::kDeepestLevel, wrap);
        Ref too_deep = nested(NestingGuard::kDeepestLevel + 1, wrap);
        bool written = false, refused = false, equal = false;
        std::string refusal;
        on_small_stack([&] {
            ErrorHandler error;
            Store store(error);
            nlohmann::json form;
            written = rindle::py::make_py_native(deepest.get())->to_json(form, store, error);
            // The store writes its records with this text form (the library's own writer recurses).
            const nlohmann::json parsed = nlohmann::json::parse(rindle::compact_json_text(form));
            std::shared_ptr<rindle::Native> back = rindle::py::make_py_native(Py_None)->from_json(parsed, store, error);
            if (auto* native = dynamic_cast<rindle::py::PyNative*>(back.get())) {
                Ref value = Ref::steal(native->get_py_object(true));
                equal = PyObject_RichCompareBool(value.get(), deepest.get(), Py_EQ) == 1;
            }
            nlohmann::json ignored;
            refused = !rindle::py::make_py_native(too_deep.get())->to_json(ignored, store, error);
            if (PyErr_ExceptionMatches(PyExc_RecursionError)) refusal = rindle::py::kValueTooDeep;
            PyErr_Clear();
        });
        EXPECT_TRUE(written) << wrap;
        EXPECT_TRUE(equal) << wrap;
        EXPECT_TRUE(refused) << wrap;
        EXPECT_EQ(refusal, rindle::py::kValueTooDeep) << wrap;
    }
}

}  // namespace
