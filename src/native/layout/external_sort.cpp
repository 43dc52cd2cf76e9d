/*
 * Writes single origins as raw struct bytes, the form the header's record readers load.
 */
#include "layout/external_sort.h"

namespace rindle::layout {

bool write_temporary_origin(std::FILE* file, int64_t x, int64_t y, ErrorHandler& errors, const char* label) {
    const OriginRecord record{x, y};
    // Success may mean only buffered: a full disk can surface at a later flush.
    if (std::fwrite(&record, sizeof record, 1, file) == 1) return true;
    errors.set_error(std::string(label) + ": unable to write temporary origin");
    return false;
}

}  // namespace rindle::layout
