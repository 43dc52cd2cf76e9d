// The bridge from status records to Python warnings and exceptions, on an embedded interpreter.
#include "python/support/python.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "python/support/error_report.h"

using rindle::ErrorHandler;
using rindle::py::report_error_handler;

namespace {

// googletest calls SetUp once before the first test and TearDown after the last, so the tests
// share one interpreter. The framework takes ownership of the registered object, which is why
// nothing deletes it.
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
    // catch_warnings takes record as a keyword, so the call needs an empty argument tuple as well
    // as the dictionary.
    PyObject* args = PyTuple_New(0);
    PyObject* kwargs = Py_BuildValue("{s:O}", "record", Py_True);
    PyObject* manager = PyObject_Call(factory, args, kwargs);
    Py_XDECREF(factory);
    PyObject* log = PyObject_CallMethod(manager, "__enter__", nullptr);
    // Set after __enter__ so that __exit__ puts the previous filters back. "always" keeps Python
    // from hiding repeats itself; "error" turns a warning into an exception.
    PyObject_CallMethod(warnings, "simplefilter", "s", filter);
    bool raised = report_error_handler(record);
    std::string error;
    if (raised) {
        PyObject *type, *value, *tb;
        // Fetching hands over the three references and clears the pending exception, so the Python
        // calls below start without one. The traceback may be null, hence Py_XDECREF.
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
            // A log entry is a wrapper whose message attribute holds the warning object, so the
            // text takes two steps: two warnings "first" and "second" give "first|second|".
            PyObject* message = PyObject_GetAttrString(PyList_GET_ITEM(log, i), "message");
            PyObject* text = PyObject_Str(message);
            messages += std::string(PyUnicode_AsUTF8(text)) + "|";
            Py_XDECREF(text);
            Py_XDECREF(message);
        }
    }
    // Three None values tell the manager that its block ended without an exception.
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
    // Three calls to warn leave two entries: the record dropped the repeat, since the "always"
    // filter would have let it through.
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
    // The first warning already becomes the exception, so the bridge has to stop there and leave
    // "two" unissued.
    EXPECT_EQ(text, "RuntimeWarning: one");
}

TEST(ReportErrorHandler, PendingExceptionIsReported) {
    ErrorHandler record;
    PyErr_SetString(PyExc_ValueError, "from a callback");
    // The record is empty, so the true result comes from the exception that was already pending,
    // and the next check needs that exception still in place.
    EXPECT_TRUE(report_error_handler(record));
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    PyErr_Clear();
    EXPECT_FALSE(report_error_handler(record));
}

TEST(ReportErrorHandler, MessageEndsAtNul) {
    ErrorHandler record;
    // The length of 8 counts three letters, the NUL and four more letters; without it the string
    // would be built only up to the NUL and the cut would not be exercised.
    record.set_error(std::string("bad\0tail", 8));
    auto [raised, text] = report_capturing(record, "always");
    EXPECT_EQ(text, "RuntimeError: bad");
}

TEST(ReportErrorHandler, FileErrorsAreOsErrorsAndRuntimeErrors) {
    struct Case {
        int number;
        std::string path;
        const char* os_class;  // the built-in class the raised one derives from
        const char* text;
    };
    const Case cases[] = {
        {ENOENT, "missing.gds", "FileNotFoundError", "[Errno 2] No such file or directory: 'missing.gds'"},
        {EACCES, "locked.gds", "PermissionError", "[Errno 13] Permission denied: 'locked.gds'"},
        {EISDIR, "folder", "IsADirectoryError", "[Errno 21] Is a directory: 'folder'"},
        {ENOSPC, "full.gds", "OSError", "[Errno 28] No space left on device: 'full.gds'"},
        // A name that is not UTF-8 comes back as the str the file system's encoding gives it.
        {ENOENT, "caf\xe9.gds", "FileNotFoundError", "[Errno 2] No such file or directory: 'caf\\udce9.gds'"},
    };
    // Borrowed, as are the classes looked up in it below, so neither is released.
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* first_class = nullptr;
    for (const Case& c : cases) {
        ErrorHandler record;
        record.set_file_error(c.number, c.path);
        ASSERT_TRUE(report_error_handler(record)) << c.text;
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        // Makes value a real exception instance, which the errno attribute read below relies on.
        PyErr_NormalizeException(&type, &value, &tb);
        EXPECT_EQ(PyObject_IsSubclass(type, PyDict_GetItemString(builtins, c.os_class)), 1) << c.text;
        // Deriving from both classes lets handlers for RuntimeError and handlers for OSError catch
        // the same exception.
        EXPECT_EQ(PyObject_IsSubclass(type, PyExc_RuntimeError), 1) << c.text;
        PyObject* text = PyObject_Str(value);
        EXPECT_STREQ(PyUnicode_AsUTF8(text), c.text);
        PyErr_Clear();
        PyObject* number = PyObject_GetAttrString(value, "errno");
        EXPECT_EQ(PyLong_AsLong(number), c.number);
        // One class for each reason, made once.
        if (!first_class) first_class = Py_NewRef(type);
        else if (c.number == ENOENT) EXPECT_EQ(type, first_class);
        Py_XDECREF(number);
        Py_XDECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
    }
    Py_XDECREF(first_class);
}
