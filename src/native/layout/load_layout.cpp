/*
 * Takes a layout file from its path to a map of components. The file is opened and its format
 * detected, and the reader of that format then feeds a builder made for this one load. The builder
 * gets its budget and its cycle setting before the reader starts and gives up its components
 * afterwards. The caller's map is filled in the last step, so a failure on the way leaves it as it
 * was.
 */
#include "layout/load_layout.h"

#include "core/config.h"
#include "core/load_path.h"
#include "core/properties.h"
#include "layout/layout_formats.h"
#include "layout/layout_stream.h"
#include "layout/layout_warnings.h"

namespace rindle::layout {

RINDLE_LOAD_PATH LayoutComponentMap load_layout_file(
    const std::string& path, std::shared_ptr<Properties>& library_properties, std::shared_ptr<Technology> technology,
    const std::unordered_set<Layer>* layer_filter, const std::vector<std::string>* cell_names,
    std::optional<bool> compact, const std::string& temp_dir, ErrorHandler& status) {
    LayoutComponentMap result;
    FileInputStream stream(path, status);
    if (!stream.is_open()) return result;
    uint64_t size = 0;
    // A value given by the caller stands, false included. An absent one is decided here, and a
    // stream of unknown size is not compacted.
    if (!compact) compact = stream.known_size(size) && size >= kAutoCompactSize;
    LayoutFormat format = LayoutFormat::None;
    if (!detect_layout_format(stream, format, status)) return result;
    import_layout(*layout_format_entry(format), result, stream, path, library_properties, std::move(technology),
                  layer_filter, cell_names, *compact, temp_dir, status);
    return result;
}

RINDLE_LOAD_PATH void import_layout(const LayoutFormatEntry& format, LayoutComponentMap& result, InputStream& stream,
                                    const std::string& path, std::shared_ptr<Properties>& library_properties,
                                    std::shared_ptr<Technology> technology,
                                    const std::unordered_set<Layer>* layer_filter,
                                    const std::vector<std::string>* cell_names, bool compact,
                                    const std::string& temp_dir, ErrorHandler& errors) {
    CompactRindleBuilder builder(std::move(technology), layer_filter, cell_names, compact, &errors, temp_dir);
    builder.budget.limit_file(path, stream);
    builder.check_cycles = !format.reader_checks_cycles;
    if (!format.read(stream, path, library_properties, builder, errors)) return;
    LayoutComponentMap components = builder.take_components();
    report_layout_warnings(builder.warnings, errors);
    // Asked again because the steps since the read may have recorded an error.
    if (!errors.has_error()) result = std::move(components);
}

}  // namespace rindle::layout
