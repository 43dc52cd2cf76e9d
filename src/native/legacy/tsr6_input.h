#pragma once
// Reading primitives of object files of versions 1 to 6: little-endian fixed fields and LEB128
// varints over the whole file held in memory.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/vector.h"

namespace rindle {

// Malformed stored data met while reading a legacy record; its text is recorded as the error.
class Tsr6FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Tsr6Input {
public:
    Tsr6Input() = default;
    explicit Tsr6Input(std::string bytes) : bytes_(std::move(bytes)), end_(bytes_.size()) {}

    uint64_t size() const { return bytes_.size(); }
    uint64_t position() const { return position_; }
    // Reads stop at the end: the whole input, or the end of the record being read.
    uint64_t end() const { return end_; }
    void set_end(uint64_t end) { end_ = end < bytes_.size() ? end : bytes_.size(); }
    uint64_t bytes_left() const { return position_ < end_ ? end_ - position_ : 0; }
    // Reading past the end leaves the input failed, like a stream, and throws.
    bool failed() const { return failed_; }
    void seek(uint64_t position);

    uint8_t read_byte();
    bool read_flag() { return read_byte() != 0; }
    uint64_t read_raw_varint();
    // Writers stored a non-negative n as 2n.
    uint64_t read_uint() { return read_raw_varint() >> 1; }
    uint32_t read_uint32() { return static_cast<uint32_t>(read_uint()); }
    // Sign and magnitude: bit 0 is the sign.
    int64_t read_int();
    uint64_t read_fixed64();
    uint16_t read_fixed16();
    double read_double();
    std::string read_string();
    Vector2i read_vector();
    Vector3i read_point3();
    // Delta-coded points: each is the running sum of the stored differences.
    std::vector<Vector2i> read_points();
    // A count of items that take at least `min_item_bytes` each, refused when the bytes left
    // cannot hold that many, so nothing is allocated for a damaged count.
    uint64_t read_count(uint64_t min_item_bytes);

private:
    [[noreturn]] void fail();
    std::string bytes_;
    uint64_t end_ = 0;
    uint64_t position_ = 0;
    bool failed_ = false;
};

}  // namespace rindle
