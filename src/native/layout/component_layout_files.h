#pragma once
// Writing one component, with everything it places, to a layout file.
#include <cstdint>
#include <memory>
#include <string>

#include "component/component_export.h"
#include "core/error_handler.h"

namespace rindle {
class Component;
}

namespace rindle::layout {

inline constexpr const char* kGdsPreparationError = "Unable to prepare components for GDSII export.";

// The printable bytes of the name except '/', ':' and '\' ("component" when none is left), then
// the extension (".gds" or ".oas").
std::string default_layout_file_name(const std::string& name, const char* extension = ".gds");

// Writes the component as a GDSII library named after it. An empty file name becomes the default
// name, given back through `file_name`. False without a recorded error means the preparation
// failed (a copy could not be made, or the callback stopped the export); the binding tells the two
// apart and never lets such a failure pass as a write.
bool write_component_gds(const std::shared_ptr<Component>& component, std::string& file_name, bool paths_to_polygons,
                         int64_t fracture_limit, const ComponentCallback& callback, ErrorHandler& error);

}  // namespace rindle::layout
