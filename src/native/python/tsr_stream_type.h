#pragma once
// The Python type `TsrStream` and the conversions between Python objects and object records.
#include <cstdint>

#include "core/error_handler.h"
#include "python/python.h"

namespace rindle {
class TsrStream;
}

namespace rindle::py {

extern PyTypeObject tsr_stream_type;

// Stores a Python object as an explicit object of a stream in write mode, with its own status
// record, which is reported; true when no Python exception is pending afterwards.
bool write_python_object(TsrStream& stream, PyObject* object);

// The Python object of the record at a location (new reference); null when it cannot be read,
// with a Python exception pending or the reason in the status record.
PyObject* read_python_object(uint64_t location, uint8_t kind, TsrStream& stream, ErrorHandler& error);

// Reports a status record unless a Python exception is already pending (which then stands);
// true when an exception is pending afterwards.
bool report_unless_pending(const ErrorHandler& error);

}  // namespace rindle::py
