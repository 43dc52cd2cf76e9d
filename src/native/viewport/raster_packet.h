#pragma once
// The raster packet: one request rendered into an RGBA image of the block with its one-pixel
// margin, in the common packet frame as section 11. Limits met while drawing show in the status
// word of a header-only section instead of failing the call.
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "viewport/raster_state.h"
#include "viewport/raster_transform.h"
#include "viewport/viewport_scene.h"
#include "viewport/visibility_filter.h"

namespace rindle {

inline constexpr uint32_t kRasterSectionId = 11;
inline constexpr uint64_t kRasterHeaderSize = 80;
inline constexpr uint64_t kRasterFrameSize = 56;
inline constexpr uint64_t kRasterMaxDepth = uint64_t(1) << 31;
inline constexpr uint64_t kRasterMaxContent = 512;
inline constexpr uint64_t kRasterMaxViewport = 16384;
inline constexpr uint64_t kRasterHiddenLayerLimit = 1024;

struct ViewportRasterOptions {
    ViewportRasterRequest request;
    uint64_t generation = 0;
    int32_t display_mode = 0;
    uint64_t max_depth = 0;
    std::vector<Layer> hidden_layers;
    ViewportVisibilityInput visibility;
};

// Whether the block lies in the viewport and both have supported sizes.
bool raster_dimensions_ok(const ViewportRasterRequest& request);

// The packet, or an empty vector with the error recorded. Reads the scene only.
std::vector<uint8_t> build_raster_packet(const ViewportScene& scene, const ViewportRasterOptions& options,
                                         ErrorHandler& error);

// Grows `bytes` to exactly `wanted` capacity; the part beyond `allowance` is charged to the
// state's budget. False (status 16) when the budget or the memory cannot take it.
bool reserve_budgeted(ViewportRasterState& state, std::vector<uint8_t>& bytes, uint64_t wanted, uint64_t allowance);

void write_raster_section_header(std::vector<uint8_t>& bytes, const ViewportRasterTransform& transform,
                                 int32_t display_mode, uint32_t status, uint64_t work_count);

// The section (header, then the pixels when complete) wrapped in the packet frame.
std::vector<uint8_t> compose_raster_section(ViewportRasterState& state, uint64_t generation, ErrorHandler& error);

bool assemble_raster_packet(ViewportRasterState& state, const std::vector<uint8_t>& section, uint64_t generation,
                            std::vector<uint8_t>& out);

}  // namespace rindle
