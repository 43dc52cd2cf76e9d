#include "python/support/error_report.h"

#include <cstring>

#include "python/support/python.h"

namespace rindle::py {

static std::string up_to_nul(const std::string& text) { return std::string(text.c_str(), std::strlen(text.c_str())); }

bool report_error_handler(const ErrorHandler& record) {
    if (record.level == 1) {
        for (const auto& text : record.warnings) {
            std::string clean = up_to_nul(text);
            PyObject* message = PyUnicode_DecodeUTF8(clean.data(), (Py_ssize_t)clean.size(), "replace");
            if (!message) break;
            int result = PyErr_WarnEx(PyExc_RuntimeWarning, PyUnicode_AsUTF8(message), 1);
            Py_DECREF(message);
            if (result < 0) break;
        }
    } else if (record.level >= 2) {
        std::string clean = up_to_nul(record.message);
        PyObject* message = PyUnicode_DecodeUTF8(clean.data(), (Py_ssize_t)clean.size(), "replace");
        if (message) {
            PyErr_SetObject(PyExc_RuntimeError, message);
            Py_DECREF(message);
        }
    }
    return PyErr_Occurred() != nullptr;
}

bool report_unless_pending(const ErrorHandler& record) {
    if (PyErr_Occurred()) return true;
    return report_error_handler(record);
}

}  // namespace rindle::py
