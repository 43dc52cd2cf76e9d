#include "layout/oasis_record_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rindle::layout {

void OasRecordEncoder::spill() {
    const uint64_t n = static_cast<uint64_t>(end_ - bytes_);
    end_ = bytes_;
    if (!failed_ && !stream_->write_counted(bytes_, n, error_, "OASIS record")) failed_ = true;
}

bool OasRecordEncoder::flush(const char* context) {
    const uint64_t n = static_cast<uint64_t>(end_ - bytes_);
    end_ = bytes_;
    if (!failed_ && n > 0 && !stream_->write_counted(bytes_, n, error_, context)) failed_ = true;
    return !failed_;
}

namespace {

constexpr uint64_t kNear = uint64_t(1) << 62;

// The varint (7 bits a byte, low first, the top bit set on all but the last) of `value` below
// 2^56, stored as 8 bytes at once; the end of its bytes.
[[gnu::always_inline]] inline uint8_t* put_short_varint(uint8_t* out, uint64_t value) {
    static_assert(std::endian::native == std::endian::little, "the bytes are stored as a little-endian word");
    const unsigned bytes = (70 - static_cast<unsigned>(__builtin_clzll(value | 1))) / 7;  // 1 to 8
    // The 7-bit groups spread to one per byte: 28-bit halves, 14-bit quarters, 7-bit eighths.
    uint64_t spread = ((value & 0x00FFFFFFF0000000ull) << 4) | (value & 0x000000000FFFFFFFull);
    spread = ((spread & 0x0FFFC0000FFFC000ull) << 2) | (spread & 0x00003FFF00003FFFull);
    spread = ((spread & 0x3F803F803F803F80ull) << 1) | (spread & 0x007F007F007F007Full);
    spread |= 0x8080808080808080ull & ((uint64_t(1) << (8 * (bytes - 1))) - 1);
    std::memcpy(out, &spread, 8);
    return out + bytes;
}

}  // namespace

uint8_t* encode_oas_near_gdelta(uint8_t* out, int64_t x, int64_t y) {
    // A varint with k flag bits below its value is the plain varint of (value << k) | flags.
    constexpr uint64_t kShort = uint64_t(1) << 52;
    const uint64_t mx = x < 0 ? uint64_t(0) - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const uint64_t my = y < 0 ? uint64_t(0) - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    if ((mx | my) >= kShort) return encode_oas_gdelta(out, x, y);
    uint64_t direction;
    uint64_t m = mx;
    if (y == 0) {
        direction = x < 0 ? 2 : 0;
    } else if (x == 0) {
        direction = y < 0 ? 3 : 1;
        m = my;
    } else if (x == y) {
        direction = x > 0 ? 4 : 6;
    } else if (x == -y) {
        direction = x < 0 ? 5 : 7;
    } else {
        out = put_short_varint(out, (mx << 2) | (x < 0 ? 3 : 1));
        return put_short_varint(out, (my << 1) | (y < 0 ? 1 : 0));
    }
    return put_short_varint(out, (m << 4) | (direction << 1));
}

bool encode_oas_point_list(OasRecordEncoder& out, const Vector2i* points, uint64_t count, bool polygon,
                           ErrorHandler& status, uint64_t maximum) {
    constexpr const char* kContext = "OASIS point list";
    const auto fail = [&](const char* detail) {
        report_stream_error(status, out.position(), kContext, detail);
        return false;
    };
    if (count == 0) return fail("missing origin point");
    uint64_t n = count;
    if (polygon && n > 1 && points[n - 1] == points[0]) --n;
    if (polygon && n <= 2) return fail("polygon has fewer than three vertices");
    if (n > maximum) return fail("point count exceeds configured bound");
    out.byte(4);
    out.unsigned_value(n - 1);
    // Coordinates below 2^62 in magnitude have differences below 2^63; each coordinate plus 2^62
    // is then below 2^63, and so is their union.
    uint64_t shifted = 0;
    for (uint64_t i = 0; i < n; ++i)
        shifted |= (static_cast<uint64_t>(points[i][0]) + kNear) | (static_cast<uint64_t>(points[i][1]) + kNear);
    if (shifted < 2 * kNear) {
        // The deltas go in runs that fit the encoder's room, one check of room per run.
        constexpr uint64_t kDeltaBytes = 20, kRun = OasRecordEncoder::kRoom / kDeltaBytes;
        for (uint64_t i = 1; i < n;) {
            const uint64_t stop = std::min(n, i + kRun);
            uint8_t* at = out.room_for(kDeltaBytes * (stop - i));
            for (; i < stop; ++i)
                at = encode_oas_near_gdelta(at, static_cast<int64_t>(points[i][0] - points[i - 1][0]),
                                            static_cast<int64_t>(points[i][1] - points[i - 1][1]));
            out.commit(at);
        }
        return true;
    }
    for (uint64_t i = 1; i < n; ++i)
        out.gdelta(OasDelta{static_cast<__int128>(points[i][0]) - points[i - 1][0],
                            static_cast<__int128>(points[i][1]) - points[i - 1][1]});
    return true;
}

}  // namespace rindle::layout
