#pragma once
// Turns a status record into Python warnings or a RuntimeError.
#include "core/error_handler.h"

namespace rindle::py {

// True when a Python exception is pending afterwards (whoever set it).
bool report_error_handler(const ErrorHandler& record);

// Reports a status record unless a Python exception is already pending (raised while a value
// was converted, it is what the caller sees, not the record's summary); true when an
// exception is pending afterwards.
bool report_unless_pending(const ErrorHandler& record);

}  // namespace rindle::py
