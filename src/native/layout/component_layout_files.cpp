/*
 * Derives a usable file name from a component's name and passes a single component to the GDSII
 * writer.
 */
#include "layout/component_layout_files.h"

#include <vector>

#include "component/component.h"
#include "layout/gds_layout_writer.h"

namespace rindle::layout {

std::string default_layout_file_name(const std::string& name, const char* extension) {
    std::string out;
    // Bytes are read as unsigned, so those above 0x7E, as in UTF-8 letters, are dropped. "a/b:c"
    // becomes "abc.gds".
    for (unsigned char c : name)
        if (c >= 0x20 && c <= 0x7E && c != '/' && c != ':' && c != '\\') out.push_back(static_cast<char>(c));
    if (out.empty()) out = "component";
    return out + extension;
}

bool write_component_gds(const std::shared_ptr<Component>& component, std::string& file_name, bool paths_to_polygons,
                         int64_t fracture_limit, const ComponentCallback& callback, ErrorHandler& error) {
    // The caller's string is changed before writing, so it holds the default name even when the
    // write fails.
    if (file_name.empty()) file_name = default_layout_file_name(component->name);
    return write_gds_layout(file_name, std::vector<std::shared_ptr<Component>>{component}, paths_to_polygons,
                            fracture_limit, component->name, callback, error);
}

}  // namespace rindle::layout
