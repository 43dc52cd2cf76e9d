#pragma once
// Loading a layout file into components: the entry below the Python binding and the import
// driver that runs a format's reader into the import builder.
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "layout/import_builder.h"

namespace rindle {
class Properties;
class Technology;
}  // namespace rindle

namespace rindle::layout {

class InputStream;
struct LayoutFormatEntry;

// Files of this size or more are compacted when load_layout_file decides.
inline constexpr uint64_t kAutoCompactSize = 268435456;

// Opens the file, recognises its format from its content and runs the import driver with that
// format's reader. Empty on failure, with the reason in `status`. Touches no Python object.
// Without `compact` the file is compacted when it is a regular file of kAutoCompactSize bytes or
// more.
LayoutComponentMap load_layout_file(const std::string& path, std::shared_ptr<Properties>& library_properties,
                                    std::shared_ptr<Technology> technology,
                                    const std::unordered_set<Layer>* layer_filter,
                                    const std::vector<std::string>* cell_names, std::optional<bool> compact,
                                    const std::string& temp_dir, ErrorHandler& status);

// The driver: the format's reader into a fresh builder, the finishing step, the warning report.
// `result` stays empty on failure. The stream's format is already detected.
void import_layout(const LayoutFormatEntry& format, LayoutComponentMap& result, InputStream& stream,
                   const std::string& path, std::shared_ptr<Properties>& library_properties,
                   std::shared_ptr<Technology> technology, const std::unordered_set<Layer>* layer_filter,
                   const std::vector<std::string>* cell_names, bool compact, const std::string& temp_dir,
                   ErrorHandler& errors);

}  // namespace rindle::layout
