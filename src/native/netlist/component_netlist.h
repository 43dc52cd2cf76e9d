#pragma once
// The netlist of a component (see netlist_record.h), built from the cached port connectivity
// summary, the cached connectivity extraction and the component's declared connections and nets.
#include "core/error_handler.h"
#include "netlist/extraction_records.h"
#include "netlist/netlist_record.h"

namespace rindle {

class Component;

// `warn` false silences the suppressible port warnings, the extraction's warnings and the
// warnings about unconnected ports and dangling terminals (declared-connection warnings stay).
// `key_failed`, when given, tells whether a cache key could not be made (the result is complete,
// only not cached). On error the netlist holds what was built up to then (at least the instances).
Netlist get_netlist(const Component& component, ErrorHandler& error, bool warn, bool include_virtual_connections,
                    const ExtractionOptions& options, bool* key_failed);

}  // namespace rindle
