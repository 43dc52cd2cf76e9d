/*
 * Decodes the basic fields of a legacy record from bytes held in memory, moving one shared
 * position forward up to a movable end. Integers come from varints, and strings, vectors and point
 * lists are built on them. A read past the end marks the input failed and throws, so callers need
 * not test each value. An impossible item count throws the same exception type without setting
 * that mark.
 */
#include "legacy/tsr6_input.h"

#include <cstring>

namespace rindle {

namespace {
const char* const kInputError = "File input error.";
const char* const kBadCount = "Invalid item count: invalid or corrupted file.";

int64_t wrapping_sum(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
}  // namespace

void Tsr6Input::fail() {
    failed_ = true;
    throw Tsr6FormatError(kInputError);
}

void Tsr6Input::seek(uint64_t position) {
    if (position > end_) fail();
    position_ = position;
}

uint8_t Tsr6Input::read_byte() {
    if (position_ >= end_) fail();
    return static_cast<uint8_t>(bytes_[position_++]);
}

uint64_t Tsr6Input::read_raw_varint() {
    uint64_t value = 0;
    unsigned shift = 0;
    while (true) {
        const uint8_t byte = read_byte();  // stops at the end of the input
        // Seven bits per byte, lowest first: 0xAC 0x02 gives 44 + 2 * 128 = 300. The mask keeps
        // the shift below 64, as C++ requires, however long the varint is.
        value |= uint64_t(byte & 0x7F) << (shift & 63);
        if (!(byte & 0x80)) return value;
        shift += 7;
    }
}

int64_t Tsr6Input::read_int() {
    const uint64_t raw = read_raw_varint();
    const int64_t magnitude = static_cast<int64_t>(raw >> 1);
    // Raw 7 is -3 and raw 6 is 3. The magnitude has at most 63 bits, so the negation cannot
    // overflow.
    return (raw & 1) ? -magnitude : magnitude;
}

uint64_t Tsr6Input::read_fixed64() {
    if (bytes_left() < 8) fail();
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t(static_cast<uint8_t>(bytes_[position_ + i])) << (8 * i);
    position_ += 8;
    return value;
}

uint16_t Tsr6Input::read_fixed16() {
    const uint8_t low = read_byte();
    return static_cast<uint16_t>(low | (read_byte() << 8));
}

double Tsr6Input::read_double() {
    const uint64_t bits = read_fixed64();
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

std::string Tsr6Input::read_string() {
    // The length is cut to 32 bits before it is checked against the bytes left.
    const uint64_t length = static_cast<uint32_t>(read_uint());
    if (length > bytes_left()) fail();
    std::string text = bytes_.substr(position_, length);
    position_ += length;
    return text;
}

Vector2i Tsr6Input::read_vector() {
    const int64_t x = read_int();
    return Vector2i{x, read_int()};
}

Vector3i Tsr6Input::read_point3() {
    const int64_t x = read_int();
    const int64_t y = read_int();
    return Vector3i{x, y, read_int()};
}

std::vector<Vector2i> Tsr6Input::read_points() {
    const uint64_t count = read_count(2);
    std::vector<Vector2i> points;
    points.reserve(count);
    Vector2i point{0, 0};
    for (uint64_t i = 0; i < count; ++i) {
        const Vector2i delta = read_vector();
        point = Vector2i{wrapping_sum(point[0], delta[0]), wrapping_sum(point[1], delta[1])};
        points.push_back(point);
    }
    return points;
}

uint64_t Tsr6Input::read_count(uint64_t min_item_bytes) {
    const uint64_t count = read_uint();
    // Dividing avoids the overflow that count * min_item_bytes could have. With 7 bytes left and 2
    // per item, 3 passes and 4 throws.
    if (min_item_bytes > 0 && count > bytes_left() / min_item_bytes) throw Tsr6FormatError(kBadCount);
    return count;
}

}  // namespace rindle
