#pragma once
// The bound of one load on what a layout file expands into. A file holds far less than it can
// become: a compressed block inflates up to a thousandfold, a record of two bytes can reuse a point
// list or a text of any length that an earlier record gave, and a repetition or array turns one
// record into millions of copies. Each of these is charged here, in estimated heap bytes, before
// its memory is taken: the readers charge what they inflate and what a record takes from the
// modal state, the receivers charge every object, reference and display record they make of an
// event (a plain record is one copy, a repetition many). The bound grows with the file: the
// configured bytes per byte of the file (`config.layout_expansion_ratio`), a file under
// kExpansionFloorSize bytes counting as that size, so that ordinary files, compressed ones
// included, stay far inside it while a file of a few kilobytes cannot take gigabytes.
#include <cstdint>
#include <string>

#include "core/error_handler.h"

namespace rindle::layout {

class InputStream;

inline constexpr uint64_t kExpansionFloorSize = 65536;

// The bound of a file of `file_size` bytes under `ratio` bytes per byte (saturating).
uint64_t expansion_bound(uint64_t file_size, uint64_t ratio);

class LoadBudget {
public:
    // The bound of a small file under the configured ratio, until `limit` or `limit_file`.
    LoadBudget();

    // Sets the bound for a file of `file_size` bytes under `ratio`, with nothing taken yet.
    void limit(uint64_t file_size, uint64_t ratio);
    // The same for the file at `path` under the configured ratio (a file whose size cannot be
    // read counts as small).
    void limit_file(const std::string& path);
    // The same for the file opened as `stream` (its size when the stream knows it).
    void limit_file(const std::string& path, const InputStream& stream);

    // Takes `copies` × `bytes_each`; false after recording "layout expansion exceeds the bound of
    // <bound> bytes for a file of <size> bytes" in `errors` when that is more than what is left.
    bool take(uint64_t copies, uint64_t bytes_each, ErrorHandler& errors) {
        uint64_t amount;
        if (__builtin_mul_overflow(copies, bytes_each, &amount) || amount > left) return refuse(errors);
        left -= amount;
        return true;
    }
    // Whether `take` would succeed.
    bool fits(uint64_t copies, uint64_t bytes_each) const {
        uint64_t amount;
        return !__builtin_mul_overflow(copies, bytes_each, &amount) && amount <= left;
    }
    // The message `take` records.
    std::string message() const;

    // What may still be taken, of `bound` for a file of `file_size` bytes.
    uint64_t left = 0;
    uint64_t bound = 0;
    uint64_t file_size = 0;

private:
    bool refuse(ErrorHandler& errors) const;
};

}  // namespace rindle::layout
