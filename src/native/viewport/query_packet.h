#pragma once
// The query packet: what to draw of one world rectangle at one zoom. Its sections are written
// from the outputs of the query state (resident instances, proxy boxes, inline geometry, atlas
// records, density images) and of the overlay query (section 5), each sized exactly first.
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "viewport/overlay_query.h"
#include "viewport/query_state.h"

namespace rindle {

inline constexpr uint32_t kQueryInstanceSectionId = 2;
inline constexpr uint32_t kQueryInlineSectionId = 3;
inline constexpr uint32_t kQueryOverlaySectionId = 5;
inline constexpr uint32_t kQueryAtlasSectionId = 7;
inline constexpr uint32_t kQueryDensitySectionId = 8;
inline constexpr uint32_t kQueryCoarseDensitySectionId = 9;
// The whole packet stays within this many bytes when a coarse density image is added.
inline constexpr uint64_t kQueryPacketByteBudget = 4194304;

// Section 2: the slots with instances in slot order, their instances as packed transforms of the
// slot anchors, then the proxy boxes; positions relative to `origin`. False with the error
// recorded when the counts do not fit the packet's 32-bit fields.
bool write_instance_section(const ViewportQueryState& state, const Vector2d& origin, std::vector<uint8_t>& out,
                            ErrorHandler& error);

// Section 3: the inline triangle and edge vertices, their colours run by run, and the runs.
// Its size for this many vertices (triangle and edge vertices together) in this many runs.
uint64_t inline_section_size(uint64_t vertices, uint64_t runs);
bool write_inline_section(const ViewportQueryState& state, std::vector<uint8_t>& out, ErrorHandler& error);

// Section 5: the overlay transforms of each cell, cells in increasing index.
bool write_overlay_instance_section(const OverlayQueryState& overlay, const Vector2d& origin, std::vector<uint8_t>& out,
                                    ErrorHandler& error);

// Section 7: atlas proxies and atlas blocks; every value must stay finite as a float32.
bool write_atlas_record_section(const ViewportQueryState& state, std::vector<uint8_t>& out, ErrorHandler& error);

// Section 8: the traversal's density image over the query box (call only when one was drawn).
bool write_density_image_section(const ViewportQueryState& state, std::vector<uint8_t>& out, ErrorHandler& error);

}  // namespace rindle
