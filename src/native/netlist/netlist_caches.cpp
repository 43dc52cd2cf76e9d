/*
 * Holds the two caches and passes each operation on to both in turn; each call locks only its own
 * cache, so another thread may see one cleared before the other.
 */
#include "netlist/netlist_caches.h"

#include "netlist/extraction_records.h"

namespace rindle {

LruCache<ExtractionResult> extraction_cache;
LruCache<PortConnectivitySummary> port_summary_cache;

void clear_netlist_caches() {
    extraction_cache.clear();
    port_summary_cache.clear();
}

void set_netlist_cache_capacity(int64_t capacity) {
    extraction_cache.set_capacity(capacity);
    port_summary_cache.set_capacity(capacity);
}

std::pair<uint64_t, uint64_t> netlist_cache_sizes() {
    const uint64_t extractions = extraction_cache.size();
    return {extractions, port_summary_cache.size()};
}

}  // namespace rindle
