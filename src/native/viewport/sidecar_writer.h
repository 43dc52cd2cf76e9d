#pragma once
// Writing the scene of a layout file as a "TSVS" sidecar: the small tables from the assembled
// scene, the large ones streamed from the builder's staging files, cut into hashed blocks, and
// the "TSVM" validation metadata; published by rename once complete.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewport/layout_open.h"
#include "viewport/viewport_scene.h"

namespace rindle {

class ViewportSceneBuilder;

// True when a complete sidecar now exists at `sidecar_path`; false with nothing there changed.
// `scene` is the assembled scene without geometry records (Part of the builder's build).
bool write_viewport_sidecar(ViewportSceneBuilder& builder, const std::string& sidecar_path, const ViewportScene& scene,
                            const SourceIdentity& identity, const std::optional<std::string>& top_cell,
                            uint64_t fingerprint);

// Levels of the cells: longest placement path from a root (roots 0). False on a placement whose
// child is not a cell, or on a cycle.
bool viewport_cell_levels(const ViewportScene& scene, std::vector<uint64_t>& levels);

}  // namespace rindle
