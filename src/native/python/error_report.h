#pragma once
// Turns a status record into Python warnings or a RuntimeError.
#include "core/error_handler.h"

namespace rindle::py {

// True when a Python exception is pending afterwards (whoever set it).
bool report_error_handler(const ErrorHandler& record);

}  // namespace rindle::py
