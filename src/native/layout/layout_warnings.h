#pragma once
// The distinct recoverable defects of one layout read, kept once each in first-seen order, and
// their report as one warning at the end of the read.
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error_handler.h"
#include "core/seeded_hash.h"

namespace rindle::layout {

struct WarningLog {
    WarningLog() { seen.max_load_factor(1.0f); }

    std::vector<std::string> messages;                                        // in order of first addition
    std::unordered_set<std::string, SeededStringHash, std::equal_to<>> seen;  // the messages, once there are many
};

// An OASIS circle whose radius reads as 0, which load_layout and the viewport leave out.
inline constexpr const char* kZeroRadiusCircleWarning = "layout circle of radius 0 was skipped";

// Keeps the text unless the log holds it already (compared whole, byte for byte).
void add_unique_warning(WarningLog& log, std::string text);

// Joins the texts with "; " and reports them as one warning, unless the log is empty or the
// status already holds an error.
void report_layout_warnings(const WarningLog& log, ErrorHandler& status);

}  // namespace rindle::layout
