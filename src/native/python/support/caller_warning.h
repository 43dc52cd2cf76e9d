#pragma once
// Warnings attributed to the Python code that called into the module.
#include "python/support/python.h"

namespace rindle::py {

// Warns with `category` and the text (UTF-8, up to its NUL) from the calling Python frame, as
// PyErr_WarnEx(category, text, 1) does: the same filters, registry, showwarning and errors.
// A warning that the filters ignore is known without running the warnings machinery again while
// the filters, the default action and the calling module stay what they were when it was last
// ignored (the action of the first matching filter depends on nothing else); the calling module's
// registry is then left as it stands (a stale one is renewed by the next warning that consults
// it, as the interpreter renews it). -1 with the exception set when the warning became one.
int warn_from_caller(PyObject* category, const char* text);

}  // namespace rindle::py
