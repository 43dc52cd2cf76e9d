/*
 * Turns a status record into Python state: level 1 issues its warnings one by one, level 2 and up
 * raises a single exception, and lower levels do nothing. Message text is cut at its first NUL,
 * and bytes that do not decode are replaced. report_unless_pending checks first, so an earlier
 * exception is kept.
 */
#include "python/support/error_report.h"

#include <cstring>

#include "core/load_path.h"
#include "python/support/caller_warning.h"
#include "python/support/file_error.h"
#include "python/support/python.h"

namespace rindle::py {

static std::string up_to_nul(const std::string& text) { return std::string(text.c_str(), std::strlen(text.c_str())); }

// Whether the text up to its first NUL is plain ASCII (which the warning decodes as it stands).
static bool plain_ascii(const std::string& text) {
    for (const char c : text) {
        if (c == 0) return true;
        // char may be signed, so without the cast a byte such as 0xC3 would compare as negative
        // and pass for ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

RINDLE_LOAD_PATH bool report_error_handler(const ErrorHandler& record) {
    if (record.level == 1) {
        for (const auto& text : record.warnings) {
            // The same message either way; the round trip through a str only mends other bytes.
            if (plain_ascii(text)) {
                // A negative result ends the loop, leaving the remaining warnings unissued.
                if (warn_from_caller(PyExc_RuntimeWarning, text.c_str()) < 0) break;
                continue;
            }
            std::string clean = up_to_nul(text);
            PyObject* message = PyUnicode_DecodeUTF8(clean.data(), (Py_ssize_t)clean.size(), "replace");
            if (!message) break;
            int result = warn_from_caller(PyExc_RuntimeWarning, PyUnicode_AsUTF8(message));
            Py_DECREF(message);
            if (result < 0) break;
        }
    } else if (record.level >= 2 && record.system_error != 0) {
        raise_file_error(record.system_error, record.file_path);
    } else if (record.level >= 2) {
        std::string clean = up_to_nul(record.message);
        PyObject* message = PyUnicode_DecodeUTF8(clean.data(), (Py_ssize_t)clean.size(), "replace");
        if (message) {
            PyErr_SetObject(PyExc_RuntimeError, message);
            Py_DECREF(message);
        }
    }
    // Tests the interpreter, not the level: a warning that was turned into an exception gives
    // true, while issued warnings alone give false.
    return PyErr_Occurred() != nullptr;
}

bool report_unless_pending(const ErrorHandler& record) {
    if (PyErr_Occurred()) return true;
    return report_error_handler(record);
}

}  // namespace rindle::py
