#pragma once
// Opening a "TSVS" sidecar over a read-only mapping: header, section table and file hash, the
// identity of the source it was made for, the small tables copied into memory, the validation
// metadata, and the large tables left in the mapping for lazy block validation.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "viewport/layout_open.h"
#include "viewport/viewport_scene.h"

namespace rindle {

struct ViewportSidecarMapping;

struct SidecarSection {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
};
using SidecarSections = std::array<SidecarSection, 17>;  // sections 1 to 16; entry 0 unused

// Header, contiguous section table ending at the end of the file, and the file hash.
bool parse_sidecar_header(const ViewportSidecarMapping& mapping, SidecarSections& sections);

// Section 1 against the request; the name of the cell the sidecar selected as top cell.
bool check_sidecar_identity(const SidecarSection& section, const SourceIdentity& expected,
                            const std::optional<std::string>& top_cell, uint64_t fingerprint, std::string& selected);

// The copied records and the validation metadata fit together.
bool check_scene_structure(const ViewportScene& scene, const std::string& selected);

// Validation metadata (section 16): table counts, per-cell summaries and grids, layer lists and
// the block tables; attaches the mapped tables and the validation state.
bool build_sidecar_validation(const SidecarSections& sections, ViewportScene& scene);

// The scene over the mapping (which it keeps), or none when any check fails. Silent.
std::shared_ptr<ViewportScene> open_viewport_sidecar(const std::shared_ptr<ViewportSidecarMapping>& mapping,
                                                     const SourceIdentity& expected,
                                                     const std::optional<std::string>& top_cell, uint64_t fingerprint);

// The file hash a mapped sidecar stores at offset 32 (0 for a mapping too short to hold one).
uint64_t sidecar_file_hash(const ViewportSidecarMapping& mapping);

}  // namespace rindle
