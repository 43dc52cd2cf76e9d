#pragma once
// The configuration block of object files, seen from Python.
#include "core/error_handler.h"
#include "python/support/python.h"

namespace rindle {
class AbstractTsrStream;
class TsrStream;
}  // namespace rindle

namespace rindle::py {

// Decodes the stream's configuration block into a new dict with the keys "grid", "tolerance",
// "mesh_refinement", "default_technology", "default_time_steppers" and "default_kwargs";
// with `set_config` the values become the module configuration. Null when the block is
// damaged (the reason recorded, or a Python exception pending).
PyObject* config_from_tsr(TsrStream& stream, bool set_config, ErrorHandler& error);

// The configuration of a stream opened for reading: the block above for current files, only
// "grid" and "tolerance" for older ones that record their units, None otherwise.
PyObject* config_of_stream(AbstractTsrStream& stream, bool set_config, ErrorHandler& error);

}  // namespace rindle::py
