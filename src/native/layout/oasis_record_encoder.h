#pragma once
// OASIS records encoded in place: fields gather in a buffer and reach the stream a few kilobytes
// at a time, instead of one virtual call and one append per field. Only the stream can fail; what
// a record checks (ranges, counts) it checks before its fields are encoded.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "layout/layout_stream.h"
#include "layout/oasis_codecs.h"

namespace rindle::layout {

class OasRecordEncoder {
public:
    OasRecordEncoder(OutputStream& stream, ErrorHandler& error) : stream_(&stream), error_(error) {}
    // Attached to a stream later.
    explicit OasRecordEncoder(ErrorHandler& error) : error_(error) {}
    OasRecordEncoder(const OasRecordEncoder&) = delete;
    OasRecordEncoder& operator=(const OasRecordEncoder&) = delete;

    // The stream offset of the next byte: what the stream counted and what waits here.
    uint64_t position() const { return stream_->bytes_written + static_cast<uint64_t>(end_ - bytes_); }
    const OutputStream* stream() const { return stream_; }
    // Flushes what waits for the present stream, then gathers for `stream`.
    bool attach(OutputStream& stream) {
        const bool flushed = !stream_ || flush("OASIS record");
        stream_ = &stream;
        failed_ = false;
        return flushed;
    }

    void byte(uint8_t value) {
        room(1);
        *end_++ = value;
    }
    void unsigned_value(uint64_t value) {
        room(10);
        end_ = encode_oas_unsigned(end_, value);
    }
    void signed_value(int64_t value) {
        room(10);
        end_ = encode_oas_signed(end_, value);
    }
    // Components below 2^64 in magnitude (a difference of two 64-bit coordinates is).
    void gdelta(const OasDelta& delta) {
        room(20);
        end_ = encode_oas_gdelta(end_, delta);
    }
    // The same for components that fit 64 bits (and are not -2^63).
    void gdelta(int64_t x, int64_t y) {
        room(20);
        end_ = encode_oas_gdelta(end_, x, y);
    }

    // Room for `n` bytes (at most kRoom) at the returned address; `commit` then takes what was
    // written up to its argument.
    static constexpr uint64_t kRoom = 2048;
    uint8_t* room_for(uint64_t n) {
        room(n);
        return end_;
    }
    void commit(uint8_t* end) { end_ = end; }
    void bytes(const uint8_t* data, uint64_t n);

    // Hands what waits to the stream; false (the stream's error or "<context> at byte N: write
    // failed" recorded) when a write failed, now or while the record was encoded.
    bool flush(const char* context);
    // Forgets what waits.
    void drop() { end_ = bytes_; }

private:
    static constexpr uint64_t kSize = 4096;
    void room(uint64_t n) {
        if (static_cast<uint64_t>(bytes_ + kSize - end_) < n) spill();
    }
    // Writes what waits to make room (a long point list); after a failure bytes are dropped.
    void spill();

    OutputStream* stream_ = nullptr;
    ErrorHandler& error_;
    uint8_t bytes_[kSize];
    uint8_t* end_ = bytes_;
    bool failed_ = false;
};

static_assert(OasRecordEncoder::kRoom <= 4096, "a run of deltas fits the encoder's buffer");

// The byte count and the continuation bits of a varint below 2^56, by the leading zero bits of
// its value (or of 1 for 0).
struct OasShortVarintShape {
    uint8_t bytes[64];
    uint64_t continuation[64];
};
inline constexpr OasShortVarintShape kOasShortVarintShape = [] {
    OasShortVarintShape shape{};
    for (unsigned zeros = 0; zeros < 64; ++zeros) {
        const unsigned bytes = (70 - zeros) / 7;  // 1 to 10
        shape.bytes[zeros] = static_cast<uint8_t>(bytes);
        shape.continuation[zeros] =
            bytes >= 8 ? 0x0080808080808080ull : 0x8080808080808080ull & ((uint64_t(1) << (8 * (bytes - 1))) - 1);
    }
    return shape;
}();

// The varint (7 bits a byte, low first, the top bit set on all but the last) of `value` below
// 2^56, stored as 8 bytes at once whatever its length (the caller has room for them); the end
// of its bytes.
[[gnu::always_inline]] inline uint8_t* put_short_oas_varint(uint8_t* out, uint64_t value) {
    static_assert(std::endian::native == std::endian::little, "the bytes are stored as a little-endian word");
    const unsigned zeros = static_cast<unsigned>(__builtin_clzll(value | 1));
    // The 7-bit groups spread to one per byte: 28-bit halves, 14-bit quarters, 7-bit eighths.
    uint64_t spread = ((value & 0x00FFFFFFF0000000ull) << 4) | (value & 0x000000000FFFFFFFull);
    spread = ((spread & 0x0FFFC0000FFFC000ull) << 2) | (spread & 0x00003FFF00003FFFull);
    spread = ((spread & 0x3F803F803F803F80ull) << 1) | (spread & 0x007F007F007F007Full);
    spread |= kOasShortVarintShape.continuation[zeros];
    std::memcpy(out, &spread, 8);
    return out + kOasShortVarintShape.bytes[zeros];
}

// The most bytes a g-delta takes, and so the room a point list's delta needs.
inline constexpr uint64_t kOasDeltaBytes = 20;

// A g-delta of components below 2^63 in magnitude, as encode_oas_gdelta writes it, with up to
// kOasDeltaBytes stored at `out` whatever its length (the caller has room for them): the varints
// of common magnitudes are put together in a register instead of byte by byte.
[[gnu::always_inline]] inline uint8_t* encode_oas_near_gdelta(uint8_t* out, int64_t x, int64_t y) {
    // A varint with k flag bits below its value is the plain varint of (value << k) | flags.
    constexpr uint64_t kShort = uint64_t(1) << 52;
    const uint64_t mx = x < 0 ? uint64_t(0) - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const uint64_t my = y < 0 ? uint64_t(0) - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    if ((mx | my) >= kShort) [[unlikely]]
        return encode_oas_gdelta(out, x, y);
    uint64_t m = 0;
    const int direction = oas_direction_of(x, y, mx, my, m);
    if (direction >= 0) return put_short_oas_varint(out, (m << 4) | (static_cast<uint64_t>(direction) << 1));
    out = put_short_oas_varint(out, (mx << 2) | (x < 0 ? 3 : 1));
    return put_short_oas_varint(out, (my << 1) | (y < 0 ? 1 : 0));
}

// Why a point list of `count` points cannot be written (the detail of its error), or null; `n`
// is then the count written (a polygon's repeated closing point is not).
const char* oas_point_list_problem(const Vector2i* points, uint64_t count, bool polygon, uint64_t maximum, uint64_t& n);
// Records the problem at the encoder's position, as encode_oas_point_list does; false.
bool report_oas_point_list_problem(OasRecordEncoder& out, ErrorHandler& status, const char* problem);
// The bytes a point list of n points may take.
inline constexpr uint64_t oas_point_list_room(uint64_t n) { return 11 + kOasDeltaBytes * (n > 0 ? n - 1 : 0); }
// The point list of the first n points (n >= 1, free of problems) in memory with that room.
uint8_t* encode_oas_point_list_bytes(uint8_t* out, const Vector2i* points, uint64_t n);

// A point list (type 4, g-deltas) as write_oas_point_list writes it, with the same checks.
bool encode_oas_point_list(OasRecordEncoder& out, const Vector2i* points, uint64_t count, bool polygon,
                           ErrorHandler& status, uint64_t maximum);
inline bool encode_oas_point_list(OasRecordEncoder& out, const std::vector<Vector2i>& points, bool polygon,
                                  ErrorHandler& status, uint64_t maximum) {
    return encode_oas_point_list(out, points.data(), points.size(), polygon, status, maximum);
}

}  // namespace rindle::layout
