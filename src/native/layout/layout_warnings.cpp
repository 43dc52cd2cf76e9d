#include "layout/layout_warnings.h"

#include "core/load_path.h"

namespace rindle::layout {

void add_unique_warning(WarningLog& log, std::string text) {
    // A read gives few distinct warnings, if any: they are compared one by one (no table to make
    // on every load) until there are many.
    constexpr size_t kFew = 8;
    if (log.messages.size() < kFew) {
        for (const std::string& kept : log.messages)
            if (kept == text) return;
        log.messages.push_back(std::move(text));
        return;
    }
    if (log.seen.empty()) log.seen.insert(log.messages.begin(), log.messages.end());
    if (log.seen.insert(text).second) log.messages.push_back(std::move(text));
}

RINDLE_LOAD_PATH void report_layout_warnings(const WarningLog& log, ErrorHandler& status) {
    if (log.messages.empty() || status.has_error()) return;
    // Nearly every read that warns gives one defect: its text as it stands, nothing to join.
    if (log.messages.size() == 1) {
        status.report(1, log.messages.front());
        return;
    }
    std::string joined;
    for (size_t i = 0; i < log.messages.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += log.messages[i];
    }
    status.report(1, std::move(joined));
}

}  // namespace rindle::layout
