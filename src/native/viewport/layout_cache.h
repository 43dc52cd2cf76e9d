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

// Whether every 4-byte little-endian value of `bytes` bytes (a multiple of 4) is one a field may
// hold: +0.0, -0.0 or a positive finite float. The ways it can be checked (the fastest the
// processor supports is the one loading uses), named so that tests can compare them.
enum class FieldCheckPath { kScalar, kAvx2, kAvx512 };
bool field_check_path_supported(FieldCheckPath path);
// Precondition: field_check_path_supported(path).
bool layout_cache_values_valid(FieldCheckPath path, const uint8_t* at, uint64_t bytes);

// The sidecar path with its extension replaced by ".tsvl".
std::string layout_cache_path(const std::string& sidecar_path);

}  // namespace rindle
