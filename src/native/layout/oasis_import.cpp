// The OASIS import driver of load_layout (the reader into a fresh builder, then the builder's
// components and the read's warnings), and the reading of any layout file into a receiver.
#include "core/properties.h"
#include "layout/gds_reader.h"
#include "layout/layout_stream.h"
#include "layout/load_layout.h"
#include "layout/oasis_reader.h"

namespace rindle::layout {

void import_oas_layout(LayoutComponentMap& result, InputStream& stream, const std::string& path,
                       std::shared_ptr<Properties>& library_properties, std::shared_ptr<Technology> technology,
                       const std::unordered_set<Layer>* layer_filter, const std::vector<std::string>* cell_names,
                       bool compact, const std::string& temp_dir, ErrorHandler& errors) {
    CompactRindleBuilder builder(std::move(technology), layer_filter, cell_names, compact, &errors, temp_dir);
    limit_file_expansion(builder, path);
    // The reader refuses cycles itself, once every name is resolved.
    builder.check_cycles = false;
    if (!read_oas_events(stream, path, library_properties, builder, errors)) return;
    LayoutComponentMap components = builder.take_components();
    report_layout_warnings(builder.warnings, errors);
    if (!errors.has_error()) result = std::move(components);
}

bool read_layout_to_sink(const std::string& path, detail::EventSink& sink,
                         std::shared_ptr<Properties>& library_properties, ErrorHandler& status) {
    FileInputStream stream(path, status);
    if (!stream.file) return false;
    LayoutFormat format = LayoutFormat::None;
    if (!detect_layout_format(stream, format, status)) return false;
    const bool read = format == LayoutFormat::Gds ? read_gds_events(stream, path, library_properties, sink, status)
                                                  : read_oas_events(stream, path, library_properties, sink, status);
    return read && !status.has_error();
}

}  // namespace rindle::layout
