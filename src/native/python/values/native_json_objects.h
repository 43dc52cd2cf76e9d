#pragma once
// JSON forms of native values that hold objects rather than plain data: objects of the module's
// types (inline records, or references to the store's components and technologies),
// simulation-package objects and compiled regular expressions.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"
#include "python/support/python.h"
#include "python/support/python_ref.h"

namespace rindle {
class Store;
}

namespace rindle::py {

enum class ObjectFormResult { kNotAnObject, kWritten, kFailed };

// Writes the form of `value` when it is one of these objects; kFailed leaves an exception
// pending (or a failure recorded in `error`).
ObjectFormResult write_object_form(PyObject* value, nlohmann::json& out, Store& store, ErrorHandler& error);

// The object of a "tessarindle", "tessarindle_ref", "sorvex" or "regex" form; `handled` is
// false for other tags. Null on failure, with an exception pending or a failure recorded.
Ref read_object_form(const std::string& tag, const nlohmann::json& value, Store& store, ErrorHandler& error,
                     bool& handled);

}  // namespace rindle::py
