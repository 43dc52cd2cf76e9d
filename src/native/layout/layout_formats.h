#pragma once
// The layout file formats, one row each: the format's name, the recognition of its files from
// their first bytes, the reader that walks a file into a layout event receiver, the writer of
// components, and the file endings that choose it for writing. Loading (load_layout), the viewport
// and the binding's writer choice all go through this table: a new format is one reader, one
// writer and one row.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "component/component_export.h"
#include "core/error_handler.h"
#include "layout/layout_events.h"

namespace rindle {
class Component;
class Properties;
}  // namespace rindle

namespace rindle::layout {

class InputStream;

enum class LayoutFormat : int { None = 0, Gds = 1, Oasis = 2 };

// What the first bytes of a file say about one format.
enum class Signature { other, match, truncated };

// The options of the writers; each format uses those it knows.
struct LayoutWriteOptions {
    bool paths_to_polygons = true;
    unsigned compression_level = 9;                  // OASIS: 0 plain, 1 to 9 CBLOCKs at that level
    int64_t fracture_limit = 0;                      // GDSII
    std::string library_name = "LIBRARY";            // GDSII
    std::shared_ptr<Properties> library_properties;  // OASIS
};

struct LayoutFormatEntry {
    LayoutFormat format;
    const char* name;
    // The signature test over the first bytes (at most kSignatureBytes, fewer at the end of a file),
    // and the message of a file that stops within the signature.
    Signature (*signature)(const uint8_t* bytes, uint64_t size);
    const char* truncated_message;
    // Reads the file from the stream's current position (byte 0, after detection) into the
    // receiver, the library properties into `library_properties`; false after an error was recorded.
    bool (*read)(InputStream& input, const std::string& path, std::shared_ptr<Properties>& library_properties,
                 detail::EventSink& sink, ErrorHandler& status);
    // Whether the reader refuses reference cycles itself (otherwise the import builder looks for them).
    bool reader_checks_cycles;
    // Writes the components, with everything they place, to one file. False without a recorded
    // error means the preparation failed; `preparation_error` is its message.
    bool (*write)(const std::string& path, const std::vector<std::shared_ptr<Component>>& components,
                  const LayoutWriteOptions& options, const ComponentCallback& callback, ErrorHandler& error);
    const char* preparation_error;
    // File endings that choose this format for writing (matched exactly, case included).
    std::span<const char* const> endings;
};

inline constexpr uint64_t kSignatureBytes = 13;

// Every format, in the order their signatures are tested.
std::span<const LayoutFormatEntry> layout_formats();

// The row of a format; null for LayoutFormat::None.
const LayoutFormatEntry* layout_format_entry(LayoutFormat format);

// Looks at up to kSignatureBytes bytes ahead (InputStream::peek, consuming nothing) and recognises
// the format. Errors, positioned at the stream's offset: "layout format at byte <n>: gzip input is not
// supported yet", the format's truncated message, "... unrecognized content signature".
bool detect_layout_format(InputStream& input, LayoutFormat& format, ErrorHandler& status);

// The format a file of this name is written in: the one whose ending it has, GDSII otherwise.
const LayoutFormatEntry& layout_format_for_file_name(const std::string& name);

// Any layout file into a receiver, by the format its content shows (the viewport's road to layout
// files). True when the read succeeded and no error is recorded.
bool read_layout_to_sink(const std::string& path, detail::EventSink& sink,
                         std::shared_ptr<Properties>& library_properties, ErrorHandler& status);

}  // namespace rindle::layout
