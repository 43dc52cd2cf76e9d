#pragma once
// The Python type `TsrStream` and the conversions between Python objects and object records.
#include <cstdint>

#include "core/error_handler.h"
#include "core/tsr_stream.h"
#include "python/support/python.h"

namespace rindle::py {

extern PyTypeObject tsr_stream_type;

// Stores a Python object as an explicit object of a stream in write mode, with its own status
// record, which is reported; true when no Python exception is pending afterwards.
bool write_python_object(TsrStream& stream, PyObject* object);
// Stores the items of a tuple from `first` on, each as write_python_object does; false with a
// Python exception pending at the first that fails.
bool write_python_objects(TsrStream& stream, PyObject* tuple, Py_ssize_t first);

// The Python object of the record at a location (new reference); null when it cannot be read,
// with a Python exception pending or the reason in the status record.
PyObject* read_python_object(uint64_t location, uint8_t kind, TsrStream& stream, ErrorHandler& error);

// A new list of the Python objects of loaded components or technologies.
PyObject* loaded_objects_list(ObjectKind kind, const TsrComponentList& objects);

// A new list of every object stored explicitly in the stream, in file order; null with a Python
// exception pending when one cannot be read. The status is reported after each object.
PyObject* read_explicit_objects(TsrStream& stream);

}  // namespace rindle::py
