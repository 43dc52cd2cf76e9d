#pragma once
// The computing core of connectivity extraction: device markers cut conductors, conductors that
// touch (within a layer, or across a connected pair) form islands, and every terminal probe
// joins the island it lies on. The nets are the islands' terminals, then the terminals that touch
// no conductor, each alone.
#include <vector>

#include "core/error_handler.h"
#include "netlist/extraction_records.h"

namespace rindle {

class Component;

// Empty when no layer conducts or on error (then in the record). Warnings go to the record too.
std::vector<ExtractionNet> run_connectivity_extraction(const Component& component, const ExtractionOptions& options,
                                                       ErrorHandler& error);

}  // namespace rindle
