/*
 * Moves gathered record bytes to the output stream and encodes point lists through that buffer. A
 * failed write sets a flag that makes later writes drop their bytes, and the encoding calls don't
 * return it: a point list can succeed here and the next flush still be false. Point lists are
 * checked before their first byte is encoded, then take a 64-bit or a 128-bit delta path, chosen
 * once per list.
 */
#include "layout/oasis_record_encoder.h"

#include <algorithm>
#include <cstring>

namespace rindle::layout {

void OasRecordEncoder::spill() {
    const uint64_t n = static_cast<uint64_t>(end_ - bytes_);
    // Emptied even when the write fails or is skipped, so that callers can store without
    // overrunning the buffer.
    end_ = bytes_;
    if (!failed_ && !stream_->write_counted(bytes_, n, error_, "OASIS record")) failed_ = true;
}

bool OasRecordEncoder::flush(const char* context) {
    const uint64_t n = static_cast<uint64_t>(end_ - bytes_);
    end_ = bytes_;
    if (!failed_ && n > 0 && !stream_->write_counted(bytes_, n, error_, context)) failed_ = true;
    return !failed_;
}

// 5000 bytes into an empty buffer copy 4096, spill, then leave 904 waiting.
void OasRecordEncoder::bytes(const uint8_t* data, uint64_t n) {
    while (n > 0) {
        if (end_ == bytes_ + kSize) spill();
        const uint64_t take = std::min<uint64_t>(n, static_cast<uint64_t>(bytes_ + kSize - end_));
        std::memcpy(end_, data, take);
        end_ += take;
        data += take;
        n -= take;
    }
}

namespace {

constexpr uint64_t kNear = uint64_t(1) << 62;

// Every coordinate below 2^62 in magnitude (each plus 2^62 below 2^63, and so their union): the
// differences then fit 64 bits.
bool near_points(const Vector2i* points, uint64_t n) {
    uint64_t shifted = 0;
    for (uint64_t i = 0; i < n; ++i)
        shifted |= (static_cast<uint64_t>(points[i][0]) + kNear) | (static_cast<uint64_t>(points[i][1]) + kNear);
    // Values from -2^62 to 2^62 - 1 land on 0 to 2^63 - 1; others, the lower ones by wrapping, set
    // bit 63, which the OR keeps.
    return shifted < 2 * kNear;
}

// The deltas of points [first, stop), each from the one before.
uint8_t* encode_deltas(uint8_t* at, const Vector2i* points, uint64_t first, uint64_t stop, bool near) {
    if (near) {
        for (uint64_t i = first; i < stop; ++i)
            at = encode_oas_near_gdelta(at, static_cast<int64_t>(points[i][0] - points[i - 1][0]),
                                        static_cast<int64_t>(points[i][1] - points[i - 1][1]));
        return at;
    }
    // Widened before subtracting: two 64-bit coordinates can lie up to 2^64 - 1 apart.
    for (uint64_t i = first; i < stop; ++i)
        at = encode_oas_gdelta(at, OasDelta{static_cast<__int128>(points[i][0]) - points[i - 1][0],
                                            static_cast<__int128>(points[i][1]) - points[i - 1][1]});
    return at;
}

}  // namespace

const char* oas_point_list_problem(const Vector2i* points, uint64_t count, bool polygon, uint64_t maximum,
                                   uint64_t& n) {
    n = count;
    if (count == 0) return "missing origin point";
    // Dropped before the vertex count is checked, so A, B, A counts as two points and is refused.
    if (polygon && n > 1 && points[n - 1] == points[0]) --n;
    if (polygon && n <= 2) return "polygon has fewer than three vertices";
    if (n > maximum) return "point count exceeds configured bound";
    return nullptr;
}

bool report_oas_point_list_problem(OasRecordEncoder& out, ErrorHandler& status, const char* problem) {
    report_stream_error(status, out.position(), "OASIS point list", problem);
    return false;
}

uint8_t* encode_oas_point_list_bytes(uint8_t* out, const Vector2i* points, uint64_t n) {
    *out++ = 4;
    // The count is of deltas, without the origin; n = 0 would wrap.
    out = encode_oas_unsigned(out, n - 1);
    return encode_deltas(out, points, 1, n, near_points(points, n));
}

bool encode_oas_point_list(OasRecordEncoder& out, const Vector2i* points, uint64_t count, bool polygon,
                           ErrorHandler& status, uint64_t maximum) {
    uint64_t n = 0;
    if (const char* problem = oas_point_list_problem(points, count, polygon, maximum, n))
        return report_oas_point_list_problem(out, status, problem);
    out.byte(4);
    out.unsigned_value(n - 1);
    // The deltas go in runs that fit the encoder's room, one check of room per run.
    const bool near = near_points(points, n);
    // 2048 / 20 gives 102 deltas a run: 250 points go as 102, 102 and 45.
    constexpr uint64_t kRun = OasRecordEncoder::kRoom / kOasDeltaBytes;
    for (uint64_t i = 1; i < n;) {
        const uint64_t stop = std::min(n, i + kRun);
        out.commit(encode_deltas(out.room_for(kOasDeltaBytes * (stop - i)), points, i, stop, near));
        i = stop;
    }
    return true;
}

}  // namespace rindle::layout
