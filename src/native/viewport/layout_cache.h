#pragma once
// The "TSVL" layout cache next to a sidecar: the direct field of a sidecar scene, written once
// and mapped by later opens instead of being computed again.
#include <cstdint>
#include <memory>
#include <string>

namespace rindle {

class ViewportScene;
struct ViewportDirectField;
struct ViewportSidecarMapping;

// Published through a temporary file and a rename; false with nothing at the path changed.
bool write_layout_cache(const std::string& cache_path, uint64_t sidecar_hash, const ViewportDirectField& field);

// The field served from the mapping, or none when the file does not belong to this sidecar
// (hash) or scene, or fails a check.
std::shared_ptr<ViewportDirectField> load_direct_field(const std::shared_ptr<ViewportSidecarMapping>& mapping,
                                                       uint64_t sidecar_hash, const ViewportScene& scene);

// Gives a sidecar scene its direct field: reuses the cache file next to the sidecar, or computes
// the field and rewrites the file. Never fails the open.
void attach_direct_field(ViewportScene& scene, const std::string& sidecar_path, uint64_t sidecar_hash);

// The sidecar path with its extension replaced by ".tsvl".
std::string layout_cache_path(const std::string& sidecar_path);

}  // namespace rindle
