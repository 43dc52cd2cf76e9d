/*
 * Turns the size of a layout file into the number of bytes its load may expand to. Both forms of
 * limit_file end in limit, which stores the size and sets left back to the whole bound, so the
 * bound has to be set before the first take. The error text gives the bound and the size kept
 * there.
 */
#include "layout/load_budget.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "core/config.h"
#include "core/load_path.h"
#include "layout/layout_stream.h"

namespace rindle::layout {

uint64_t expansion_bound(uint64_t file_size, uint64_t ratio) {
    uint64_t bound;
    // A product beyond 64 bits counts as the largest value. With ratio 100, a file of 10 bytes
    // gets 65536 × 100 = 6553600.
    if (__builtin_mul_overflow(std::max(file_size, kExpansionFloorSize), ratio, &bound))
        return std::numeric_limits<uint64_t>::max();
    return bound;
}

RINDLE_LOAD_PATH LoadBudget::LoadBudget() { limit(0, config.layout_expansion_ratio); }

void LoadBudget::limit(uint64_t size, uint64_t ratio) {
    file_size = size;
    bound = left = expansion_bound(size, ratio);
}

RINDLE_LOAD_PATH void LoadBudget::limit_file(const std::string& path) {
    std::error_code failure;
    const uintmax_t size = std::filesystem::file_size(path, failure);
    limit(failure ? 0 : static_cast<uint64_t>(size), config.layout_expansion_ratio);
}

RINDLE_LOAD_PATH void LoadBudget::limit_file(const std::string& path, const InputStream& stream) {
    uint64_t size = 0;
    if (stream.known_size(size)) limit(size, config.layout_expansion_ratio);
    else limit_file(path);
}

std::string LoadBudget::message() const {
    return "layout expansion exceeds the bound of " + std::to_string(bound) + " bytes for a file of " +
           std::to_string(file_size) + " bytes";
}

bool LoadBudget::refuse(ErrorHandler& errors) const {
    errors.set_error(message());
    return false;
}

}  // namespace rindle::layout
