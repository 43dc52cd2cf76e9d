#pragma once
// Keys of the netlist caches: a byte string that changes whenever anything a cached analysis
// reads changes: the component's identity, the grid and tolerance, the root technology's layer
// flags and connected pairs, and a fingerprint of the whole hierarchy below the component (with
// or without the structures of every layer).
#include <string>

namespace rindle {

class Component;

// Appends the key; false when none can be made (a cyclic hierarchy, one nested too deeply, or a
// member that cannot be encoded), in which case the caller computes without caching. A failed
// encoding of a Python-held value may leave a Python exception pending.
bool component_cache_key(const Component& component, std::string& key, bool include_geometry);

}  // namespace rindle
