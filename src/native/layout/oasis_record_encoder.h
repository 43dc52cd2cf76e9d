#pragma once
// OASIS records encoded in place: fields gather in a buffer and reach the stream a few kilobytes
// at a time, instead of one virtual call and one append per field. Only the stream can fail; what
// a record checks (ranges, counts) it checks before its fields are encoded.
#include <cstdint>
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

// A g-delta of components below 2^63 in magnitude, as encode_oas_gdelta writes it, with up to 20
// bytes stored at `out` whatever its length (the caller has room for them): the varints of
// common magnitudes are put together in a register instead of byte by byte.
uint8_t* encode_oas_near_gdelta(uint8_t* out, int64_t x, int64_t y);

// A point list (type 4, g-deltas) as write_oas_point_list writes it, with the same checks.
bool encode_oas_point_list(OasRecordEncoder& out, const Vector2i* points, uint64_t count, bool polygon,
                           ErrorHandler& status, uint64_t maximum);
inline bool encode_oas_point_list(OasRecordEncoder& out, const std::vector<Vector2i>& points, bool polygon,
                                  ErrorHandler& status, uint64_t maximum) {
    return encode_oas_point_list(out, points.data(), points.size(), polygon, status, maximum);
}

}  // namespace rindle::layout
