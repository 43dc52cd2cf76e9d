#include "layout/layout_warnings.h"

namespace rindle::layout {

void add_unique_warning(WarningLog& log, std::string text) {
    if (log.seen.insert(text).second) log.messages.push_back(std::move(text));
}

void report_layout_warnings(const WarningLog& log, ErrorHandler& status) {
    if (log.messages.empty() || status.has_error()) return;
    std::string joined;
    for (size_t i = 0; i < log.messages.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += log.messages[i];
    }
    status.report(1, std::move(joined));
}

}  // namespace rindle::layout
