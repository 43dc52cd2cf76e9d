#pragma once
// The progress line of a batch routing run on the C-level standard output: at most one update
// per half second, the first after one second, so short runs print nothing.
#include "routing/batch_router.h"

namespace rindle::py {

// A callback for the batch router that writes "\rRouting: round R, P/T nets (N remaining) "
// and a spinner (or " \n" once finished), with the interpreter lock released while it writes.
BatchProgressCallback route_progress_callback();

}  // namespace rindle::py
