/*
 * Ties each layout format to its reader and writer through one table, kFormats, whose rows hold
 * plain function pointers. On loading, read_layout_to_sink opens the file, has
 * detect_layout_format peek at its first bytes, limits the receiver's budget and then calls the
 * reader of the recognised row. Detection consumes nothing, so that reader starts at byte 0 of the
 * same stream. On writing, the file name alone picks the row, and a small adapter hands the
 * format's writer its share of LayoutWriteOptions.
 */
#include "layout/layout_formats.h"

#include <algorithm>
#include <cstring>

#include "core/load_path.h"
#include "core/properties.h"
#include "layout/component_layout_files.h"
#include "layout/gds_layout_writer.h"
#include "layout/gds_reader.h"
#include "layout/layout_stream.h"
#include "layout/oasis_reader.h"
#include "layout/oasis_writer.h"

namespace rindle::layout {

namespace {

// A GDSII stream starts with a HEADER record of one 2-byte integer: length 6, type 0, data type 2.
RINDLE_LOAD_PATH Signature gds_signature(const uint8_t* bytes, uint64_t size) {
    // A file shorter than the four bytes tested is `other`, never `truncated`, so it ends up
    // reported as unrecognized.
    if (size < 4) return Signature::other;
    return bytes[0] == 0x00 && bytes[1] == 0x06 && bytes[2] == 0x00 && bytes[3] == 0x02 ? Signature::match
                                                                                        : Signature::other;
}

Signature oasis_signature(const uint8_t* bytes, uint64_t size) {
    static const char kMagic[] = "%SEMI-OASIS\r\n";
    // Leaves out the literal's terminating zero: 14 - 1 = 13, equal to kSignatureBytes. Were fewer
    // bytes peeked, a complete file would look truncated.
    constexpr uint64_t kMagicSize = sizeof(kMagic) - 1;
    // Comparing only the bytes present tells a cut-off file from a foreign one: the five bytes
    // "%SEMI" give `truncated`, all 13 give `match`, one differing byte gives `other`. Zero bytes
    // would compare equal, hence the separate test for an empty file.
    if (size == 0 || std::memcmp(bytes, kMagic, std::min(size, kMagicSize)) != 0) return Signature::other;
    return size >= kMagicSize ? Signature::match : Signature::truncated;
}

bool write_gds(const std::string& path, const std::vector<std::shared_ptr<Component>>& components,
               const LayoutWriteOptions& options, const ComponentCallback& callback, ErrorHandler& error) {
    return write_gds_layout(path, components, options.paths_to_polygons, options.fracture_limit, options.library_name,
                            callback, error);
}

bool write_oasis(const std::string& path, const std::vector<std::shared_ptr<Component>>& components,
                 const LayoutWriteOptions& options, const ComponentCallback& callback, ErrorHandler& error) {
    return write_oas_layout(path, components, options.paths_to_polygons, options.compression_level,
                            options.library_properties, callback, error);
}

constexpr const char* kOasisEndings[] = {".oas", ".OAS", ".oasis", ".OASIS"};

// Row order matters: signatures are tested from the top, and kDefaultWriteFormat refers to row 0.
// The GDSII row lists no endings, so a file name reaches it only as that default.
const LayoutFormatEntry kFormats[] = {
    {LayoutFormat::Gds, "GDSII", gds_signature, "", read_gds_events, false, write_gds, kGdsPreparationError, {}},
    {LayoutFormat::Oasis, "OASIS", oasis_signature, "truncated OASIS magic", read_oas_events, true, write_oasis,
     kOasPreparationError, kOasisEndings},
};

// Files whose name has no format's ending are written as GDSII.
const LayoutFormatEntry& kDefaultWriteFormat = kFormats[0];

bool ends_with(const std::string& name, const char* ending) {
    const size_t n = std::strlen(ending);
    // For "chip.oas" and ".oas" this compares the 4 characters from position 8 - 4 = 4. The size
    // test comes first because the subtraction would wrap around for a name shorter than the
    // ending.
    return name.size() >= n && name.compare(name.size() - n, n, ending) == 0;
}

}  // namespace

std::span<const LayoutFormatEntry> layout_formats() { return kFormats; }

RINDLE_LOAD_PATH const LayoutFormatEntry* layout_format_entry(LayoutFormat format) {
    for (const LayoutFormatEntry& entry : kFormats)
        if (entry.format == format) return &entry;
    return nullptr;
}

RINDLE_LOAD_PATH bool detect_layout_format(InputStream& input, LayoutFormat& format, ErrorHandler& status) {
    format = LayoutFormat::None;
    const uint8_t* bytes = nullptr;
    uint64_t available = 0;
    if (!input.peek(kSignatureBytes, bytes, available, status)) return false;
    // A compressed file of any format: named as such rather than left unrecognised.
    if (available >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        report_stream_error(status, input.offset, "layout format", "gzip input is not supported yet");
        return false;
    }
    // A partial match is only remembered, so a full match in a later row still wins; it serves to
    // choose the error message once no row has matched.
    const LayoutFormatEntry* truncated = nullptr;
    for (const LayoutFormatEntry& entry : kFormats) {
        const Signature signature = entry.signature(bytes, std::min(available, kSignatureBytes));
        if (signature == Signature::match) {
            format = entry.format;
            return true;
        }
        if (signature == Signature::truncated && !truncated) truncated = &entry;
    }
    report_stream_error(status, input.offset, "layout format",
                        truncated ? truncated->truncated_message : "unrecognized content signature");
    return false;
}

const LayoutFormatEntry& layout_format_for_file_name(const std::string& name) {
    for (const LayoutFormatEntry& entry : kFormats)
        for (const char* ending : entry.endings)
            if (ends_with(name, ending)) return entry;
    return kDefaultWriteFormat;
}

bool read_layout_to_sink(const std::string& path, detail::EventSink& sink,
                         std::shared_ptr<Properties>& library_properties, ErrorHandler& status) {
    FileInputStream stream(path, status);
    if (!stream.is_open()) return false;
    LayoutFormat format = LayoutFormat::None;
    if (!detect_layout_format(stream, format, status)) return false;
    // Must come before the read, since the reader charges this budget as it goes.
    sink.budget.limit_file(path, stream);
    // Detection succeeded, so `format` was taken from a row and the lookup cannot give null. The
    // last test also fails a load whose reader returned true although an error is recorded.
    return layout_format_entry(format)->read(stream, path, library_properties, sink, status) && !status.has_error();
}

}  // namespace rindle::layout
