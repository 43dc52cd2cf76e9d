#pragma once
// The two process-wide caches of netlist work: connectivity extractions (keyed by the component
// with its geometry and the extraction options) and port connectivity summaries (keyed by the
// component without geometry). Keys change with every edit of what the analysis reads, so stale
// entries are never found again and only age out.
#include <cstdint>
#include <utility>

#include "netlist/lru_cache.h"

namespace rindle {

struct ExtractionResult;
struct PortConnectivitySummary;

extern LruCache<ExtractionResult> extraction_cache;
extern LruCache<PortConnectivitySummary> port_summary_cache;

// Each acts on the extraction cache first, then on the summary cache (never both locked at once).
void clear_netlist_caches();
void set_netlist_cache_capacity(int64_t capacity);
// (extraction entries, summary entries).
std::pair<uint64_t, uint64_t> netlist_cache_sizes();

}  // namespace rindle
