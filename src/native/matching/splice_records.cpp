/*
 * Labels notes with their net and undoes the work on routes, one entry at a time or all together
 * when the caller interrupts the run.
 */
#include "matching/splice_records.h"

#include "matching/splicing.h"

namespace rindle {

void add_route_note(SpliceState& state, uint64_t net_index, const std::string& text) {
    state.notes.push_back("r" + std::to_string(net_index) + text);
}

void revert_entry(SpliceEntry& entry, const SpliceContext& context, bool parametric_rule) {
    // Splicing takes precedence, so a spliced entry is not also restored through the caller and
    // keeps its reshaped flag.
    if (entry.spliced_component) {
        unsplice_entry(entry);
    } else if (parametric_rule ? entry.parametric : entry.reshaped) {
        context.restore_route(entry.net_index);
        entry.reshaped = false;
    }
}

void revert_entries(std::vector<SpliceEntry>& entries, const SpliceContext& context) {
    for (SpliceEntry& entry : entries) revert_entry(entry, context);
}

bool check_interruption(const SpliceContext& context, std::vector<SpliceEntry>& entries, ErrorHandler& error) {
    if (!context.interrupted || !context.interrupted()) return false;
    error.set_error(kMatchInterrupted);
    revert_entries(entries, context);
    return true;
}

}  // namespace rindle
