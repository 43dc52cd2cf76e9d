// The bridge from status records to Python warnings and exceptions, on an embedded interpreter.
#include "python/support/python.h"

#include <gtest/gtest.h>

#include "python/support/error_report.h"

using rindle::ErrorHandler;
using rindle::py::report_error_handler;

namespace {

class Interpreter : public ::testing::Environment {
public:
    void SetUp() override { Py_Initialize(); }
    void TearDown() override { Py_Finalize(); }
};
::testing::Environment* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Runs `record` through the bridge while Python records warnings; returns (raised, warnings list repr).
std::pair<bool, std::string> report_capturing(const ErrorHandler& record, const char* filter) {
    PyObject* warnings = PyImport_ImportModule("warnings");
    PyObject* factory = PyObject_GetAttrString(warnings, "catch_warnings");
    PyObject* args = PyTuple_New(0);
    PyObject* kwargs = Py_BuildValue("{s:O}", "record", Py_True);
    PyObject* manager = PyObject_Call(factory, args, kwargs);
    Py_XDECREF(factory);
    PyObject* log = PyObject_CallMethod(manager, "__enter__", nullptr);
    PyObject_CallMethod(warnings, "simplefilter", "s", filter);
    bool raised = report_error_handler(record);
    std::string error;
    if (raised) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyObject* text = PyObject_Str(value);
        error = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " + PyUnicode_AsUTF8(text);
        Py_XDECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
    }
    std::string messages;
    if (log && PyList_Check(log)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(log); ++i) {
            PyObject* message = PyObject_GetAttrString(PyList_GET_ITEM(log, i), "message");
            PyObject* text = PyObject_Str(message);
            messages += std::string(PyUnicode_AsUTF8(text)) + "|";
            Py_XDECREF(text);
            Py_XDECREF(message);
        }
    }
    PyObject_CallMethod(manager, "__exit__", "OOO", Py_None, Py_None, Py_None);
    Py_XDECREF(log);
    Py_XDECREF(kwargs);
    Py_XDECREF(args);
    Py_XDECREF(manager);
    Py_XDECREF(warnings);
    return {raised, raised ? error : messages};
}

}  // namespace

TEST(ReportErrorHandler, WarningsIssuedOnceEachInOrder) {
    ErrorHandler record;
    record.warn("first");
    record.warn("second");
    record.warn("first");
    auto [raised, text] = report_capturing(record, "always");
    EXPECT_FALSE(raised);
    EXPECT_EQ(text, "first|second|");
}

TEST(ReportErrorHandler, ErrorRaisesWithoutWarnings) {
    ErrorHandler record;
    record.warn("ignored");
    record.set_error("first error");
    record.set_error("second error");
    auto [raised, text] = report_capturing(record, "always");
    EXPECT_TRUE(raised);
    EXPECT_EQ(text, "RuntimeError: first error");
}

TEST(ReportErrorHandler, WarningFilterErrorStopsAtFirst) {
    ErrorHandler record;
    record.warn("one");
    record.warn("two");
    auto [raised, text] = report_capturing(record, "error");
    EXPECT_TRUE(raised);
    EXPECT_EQ(text, "RuntimeWarning: one");
}

TEST(ReportErrorHandler, PendingExceptionIsReported) {
    ErrorHandler record;
    PyErr_SetString(PyExc_ValueError, "from a callback");
    EXPECT_TRUE(report_error_handler(record));
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    PyErr_Clear();
    EXPECT_FALSE(report_error_handler(record));
}

TEST(ReportErrorHandler, MessageEndsAtNul) {
    ErrorHandler record;
    record.set_error(std::string("bad\0tail", 8));
    auto [raised, text] = report_capturing(record, "always");
    EXPECT_EQ(text, "RuntimeError: bad");
}
