#pragma once
// The Python type TimeSeries.
#include <memory>

#include "python/support/python.h"
#include "timedomain/time_series.h"

namespace rindle::py {

extern PyTypeObject time_series_type;

// The live wrapper of the series, or a new one.
PyObject* get_time_series_object(const std::shared_ptr<TimeSeries>& series);
// The core series of an initialized TimeSeries instance, held; null with RuntimeError otherwise.
std::shared_ptr<TimeSeries> time_series_core(PyObject* object);

}  // namespace rindle::py
