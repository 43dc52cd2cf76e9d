#include "layout/oasis_record_encoder.h"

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

}  // namespace

bool encode_oas_point_list(OasRecordEncoder& out, const std::vector<Vector2i>& points, bool polygon,
                           ErrorHandler& status, uint64_t maximum) {
    constexpr const char* kContext = "OASIS point list";
    const auto fail = [&](const char* detail) {
        report_stream_error(status, out.position(), kContext, detail);
        return false;
    };
    if (points.empty()) return fail("missing origin point");
    uint64_t n = points.size();
    if (polygon && n > 1 && points.back() == points.front()) --n;
    if (polygon && n <= 2) return fail("polygon has fewer than three vertices");
    if (n > maximum) return fail("point count exceeds configured bound");
    out.byte(4);
    out.unsigned_value(n - 1);
    // Coordinates below 2^62 in magnitude have differences that fit 64 bits.
    bool near = true;
    for (uint64_t i = 0; i < n; ++i)
        near = near && static_cast<uint64_t>(points[i][0]) + kNear < 2 * kNear &&
               static_cast<uint64_t>(points[i][1]) + kNear < 2 * kNear;
    if (near) {
        for (uint64_t i = 1; i < n; ++i)
            out.gdelta(static_cast<int64_t>(points[i][0] - points[i - 1][0]),
                       static_cast<int64_t>(points[i][1] - points[i - 1][1]));
        return true;
    }
    for (uint64_t i = 1; i < n; ++i)
        out.gdelta(OasDelta{static_cast<__int128>(points[i][0]) - points[i - 1][0],
                            static_cast<__int128>(points[i][1]) - points[i - 1][1]});
    return true;
}

}  // namespace rindle::layout
