#pragma once
// Section 10 of the assets packet: the outline edges of the smaller cells that have no resident
// slot, as line segments relative to each cell's centre, grouped into layer runs. The section is
// bounded (8 MiB, 65536 segments per cell, 1048576 geometry records scanned) for any scene size;
// a cell that does not fit is left out, never cut.
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "viewport/viewport_scene.h"

namespace rindle {

inline constexpr uint32_t kNonresidentEdgeSectionId = 10;
inline constexpr uint64_t kNonresidentMaxCellSegments = 65536;
inline constexpr uint64_t kNonresidentSectionLimit = 8388608;
inline constexpr uint64_t kNonresidentRecordBudget = 1048576;

// Empty with the error recorded on failure.
std::vector<uint8_t> write_nonresident_edge_section(const ViewportScene& scene, ErrorHandler& error);

}  // namespace rindle
