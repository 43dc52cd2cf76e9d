#pragma once
// The common loop that runs a stepping object (a time stepper or a time-domain model) over a
// whole input series, one time index after another, and collects its outputs into a new series.
#include <complex>
#include <functional>
#include <memory>

#include "python/support/python.h"
#include "timedomain/time_series.h"

namespace rindle::py {

// A stepping object whose step_single is known to do exactly this native step on arrays of its
// own keys: the loop then calls it directly instead of through Python, with the same results.
// The step returns false with a Python exception set.
using NativeStep = std::function<bool(const std::complex<double>* inputs, std::complex<double>* outputs)>;

// Reads `keys` and `step_single` of the stepping object and calls it once per time index with
// the inputs of its keys (zero for keys the series lacks), the time index, update_state True
// and shutdown True on the last index. Keys of the series that the object does not have are
// ignored with a warning. With show_progress, progress lines go to the standard output.
// A new reference to the output series' wrapper, or null with the Python error set.
PyObject* time_stepper_run(PyObject* stepper, const TimeSeries& inputs, bool show_progress,
                           const NativeStep* native = nullptr);

// The arguments of a `step` method, "|OLdp:step" (inputs=None, steps=0, time_step=0,
// show_progress=True): the core series of a TimeSeries `inputs` (`steps` and `time_step` ignored),
// or for None a new series of `steps` zero samples without keys; either is kept in `held` for the
// run, whose Python code (a step_single) may call the inputs' __init__ again. Null with
// ValueError for a negative count or a time step that is not positive, or with TypeError
// `type_error` for other inputs.
const TimeSeries* parse_step_arguments(PyObject* args, PyObject* kwargs, const char* type_error,
                                       std::shared_ptr<TimeSeries>& held, bool& show_progress);

}  // namespace rindle::py
