#pragma once
// The parts of legacy records that only Python can rebuild (encoded Python values, Python
// models); the bindings plug the readers in at module start-up. A reader that fails records an
// error (behind which a Python exception may be pending) and returns false or null.
#include <memory>

#include "core/error_handler.h"

namespace rindle {

class BaseType;
class ParametricData;
class UpdateKwargs;
class Tsr6Stream;

struct Tsr6PythonReaders {
    // Three values: function name, keyword arguments, random variables.
    bool (*parametric_data)(Tsr6Stream& stream, std::shared_ptr<ParametricData>& out, ErrorHandler& error) = nullptr;
    // Four values: technology, component, model and S-matrix updates.
    bool (*update_kwargs)(Tsr6Stream& stream, std::shared_ptr<UpdateKwargs>& out, ErrorHandler& error) = nullptr;
    // The model's class name and byte form, rebuilt by the registered class.
    std::shared_ptr<BaseType> (*model)(Tsr6Stream& stream, ErrorHandler& error) = nullptr;
    // Loading goes on after a failed object, whose Python exception may be pending: `set_aside`
    // keeps the first such exception in `held` (dropping later ones), so that the next objects
    // are read with none pending; `put_back` sets it again once loading is done.
    void (*set_aside)(std::shared_ptr<void>& held) = nullptr;
    void (*put_back)(std::shared_ptr<void>& held) = nullptr;
};
extern Tsr6PythonReaders tsr6_python_readers;

// Through the plugged-in reader; without one, an error.
bool read_tsr6_parametric_data(Tsr6Stream& stream, std::shared_ptr<ParametricData>& out, ErrorHandler& error);

}  // namespace rindle
