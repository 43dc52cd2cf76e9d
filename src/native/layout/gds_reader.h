#pragma once
// Reading a GDSII stream into a layout event receiver.
#include <memory>
#include <string>

#include "core/error_handler.h"
#include "layout/layout_events.h"

namespace rindle {
class Properties;
}

namespace rindle::layout {

class InputStream;

// Reads the library from the stream's current position (byte 0, after format detection) to its
// ENDLIB and checks the data after it. Strict defects stop the read with a positioned error
// ("<path>: <RECORD> record at byte <n> in <context>: <detail>"); tolerant ones are tallied and
// reach the receiver's warning log at the end. False after an error has been recorded. A GDSII
// library carries no properties: `library_properties` is left as it is.
bool read_gds_events(InputStream& input, const std::string& path, std::shared_ptr<Properties>& library_properties,
                     detail::EventSink& sink, ErrorHandler& status);

}  // namespace rindle::layout
