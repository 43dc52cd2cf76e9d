#pragma once
// Writing components, with everything they place, to one GDSII stream file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/component_export.h"
#include "core/error_handler.h"

namespace rindle {
class Component;
}

namespace rindle::layout {

class GdsWriter;

// Prepares the export (nothing is written when that fails), then writes HEADER, BGNLIB, LIBNAME,
// UNITS, one structure per exported component and ENDLIB through a 64 KiB buffer. A failure
// keeps what was written before it.
bool write_gds_layout(const std::string& file_name, const std::vector<std::shared_ptr<Component>>& components,
                      bool paths_to_polygons, int64_t fracture_limit, const std::string& library_name,
                      const ComponentCallback& callback, ErrorHandler& error);

// The library records of an export list.
bool write_gds_library(GdsWriter& writer, const ExportList& list, const ExportMap& map, bool paths_to_polygons,
                       const std::string& library_name);

}  // namespace rindle::layout
