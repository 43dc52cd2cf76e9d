#include "layout/gds_record_writer.h"

#include <immintrin.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <variant>

#include "core/properties.h"
#include "core/rounding.h"
#include "geometry/grid_multiples.h"
#include "geometry/offset.h"
#include "geometry/polygon.h"
#include "geometry/triangulation.h"
#include "layout/exact_rational.h"
#include "layout/gds_records.h"
#include "layout/layout_stream.h"

namespace rindle::layout {

namespace {

constexpr const char* kRecordLengthError = "GDSII record payload exceeds the 16-bit record length";
constexpr const char* kGridError = "GDSII export requires a positive grid";
constexpr const char* kCoordinateError = "GDSII coordinate exceeds the 32-bit coordinate range";

inline void store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void store32(uint8_t* p, uint32_t v) {
    // (Byte-swapped and stored whole: the bytes one by one are four stores, or shifts into a word.)
    const uint32_t big = __builtin_bswap32(v);
    std::memcpy(p, &big, 4);
}

bool fits_int32(__int128 v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// value / grid rounded half away from zero with 64-bit division (far cheaper than the 128-bit
// one); false, with nothing recorded, when |value| >= 2^62 (which keeps the remainder test free
// of overflow), the grid is not positive or the result leaves the 32-bit range.
inline bool round_to_grid(int64_t value, int64_t grid, int32_t& out) {
    if (grid <= 0 || value <= -(int64_t(1) << 62) || value >= (int64_t(1) << 62)) return false;
    const int64_t magnitude = value < 0 ? -value : value;
    int64_t q = magnitude / grid;
    if (2 * (magnitude - q * grid) >= grid) ++q;
    if (value < 0) q = -q;
    if (q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(q);
    return true;
}

inline uint8_t* put_header(uint8_t* p, uint8_t record_type, uint8_t data_type, uint16_t payload_length) {
    store16(p, static_cast<uint16_t>(payload_length + 4));
    p[2] = record_type;
    p[3] = data_type;
    return p + 4;
}

// A LAYER, DATATYPE or TEXTTYPE record as write_int_record makes it.
inline uint8_t* put_int_record(uint8_t* p, uint8_t record_type, uint32_t value) {
    if (value < 65536) {
        store16(put_header(p, record_type, gds::Int16, 2), static_cast<uint16_t>(value));
        return p + 6;
    }
    store32(put_header(p, record_type, gds::Int32, 4), value);
    return p + 8;
}

// A BOUNDARY element of a ring of `n` points: BOUNDARY, LAYER, DATATYPE, one XY with the closing
// point, ENDEL. Its size in bytes:
inline uint64_t boundary_size(const Layer& layer, uint64_t n) {
    return 4 + (layer.layer < 65536 ? 6 : 8) + (layer.datatype < 65536 ? 6 : 8) + 4 + 8 * (n + 1) + 4;
}

// Its records before the points; gives where the points go.
inline uint8_t* put_boundary_head(uint8_t* p, const Layer& layer, uint64_t n) {
    p = put_header(p, gds::BOUNDARY, gds::NoData, 0);
    p = put_int_record(p, gds::LAYER, layer.layer);
    p = put_int_record(p, gds::DATATYPE, layer.datatype);
    return put_header(p, gds::XY, gds::Int32, static_cast<uint16_t>(8 * (n + 1)));
}

// Its closing point (the first of the `n` points before `p` again) and ENDEL; gives its end.
inline uint8_t* put_boundary_tail(uint8_t* p, uint64_t n) {
    std::memcpy(p, p - 8 * n, 8);
    return put_header(p + 8, gds::ENDEL, gds::NoData, 0);
}

// True when write_properties writes nothing for the set.
inline bool without_gds_properties(const std::shared_ptr<Properties>& properties) {
    return !properties || properties->entries.empty() || !properties->entries.count(kGdsPropertyName);
}

// Twice the signed area of a ring of grid points, summed as the points come (32-bit coordinates:
// each product fits 64 bits).
class RingArea {
public:
    void add(int32_t x, int32_t y) {
        if (points_++ == 0) {
            first_x_ = x;
            first_y_ = y;
        } else {
            twice_ += int64_t(last_x_) * y - int64_t(last_y_) * x;
        }
        last_x_ = x;
        last_y_ = y;
    }
    bool zero() const { return twice_ + (int64_t(last_x_) * first_y_ - int64_t(last_y_) * first_x_) == 0; }

private:
    __int128 twice_ = 0;
    uint64_t points_ = 0;
    int32_t first_x_ = 0, first_y_ = 0, last_x_ = 0, last_y_ = 0;
};

// The points a ring's quotients take in GdsWriter::lanes_ beyond its own: the first again after
// the last, thrice more to fill the last four.
constexpr uint64_t kLanePadding = 4;

// Four coordinates over the grid at a time (ring_in_lanes).
struct FourQuotients {
    __m256i inverse, grid;
    __m128i shift;
    __m256i low_halves;
    __m128i big_endian;

    // Whether each value converts, kept in `exact`.
    [[gnu::target("avx2"), gnu::always_inline]] __m256i convert(__m256i value, __m256i exact, int32_t* xy,
                                                                uint8_t* out) const {
        const __m256i quotient = _mm256_mul_epu32(_mm256_srl_epi64(value, shift), inverse);
        const __m128i four = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(quotient, low_halves));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xy), four);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(four, big_endian));
        return _mm256_and_si256(exact, _mm256_cmpeq_epi64(_mm256_mul_epi32(quotient, grid), value));
    }
};

// Four points' terms of twice the area into `sums`, and whether each equals its successor (where
// `within`) into `equal` (ring_in_lanes).
[[gnu::target("avx2"), gnu::always_inline]] inline void neighbour_terms(const int32_t* xy, __m256i& sums,
                                                                        __m256i& equal, __m256i within) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xy));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xy + 2));
    const __m256i turned = _mm256_shuffle_epi32(next, 0xB1);
    const __m256i across = _mm256_mul_epi32(here, turned);
    const __m256i back = _mm256_mul_epi32(_mm256_srli_epi64(here, 32), _mm256_srli_epi64(turned, 32));
    sums = _mm256_add_epi64(sums, _mm256_sub_epi64(across, back));
    equal = _mm256_or_si256(equal, _mm256_and_si256(within, _mm256_cmpeq_epi64(here, next)));
}

// A ring over a grid below 2^31 converted four coordinates at a time: each value shifted by the
// grid's power of two times the inverse of its odd part gives the low 32 bits of the quotient
// where there is one, and that quotient taken as a 32-bit number times the grid equals the value
// exactly when the value is a multiple of the grid whose quotient lies in the 32-bit range (the
// test int32_misfit makes). The quotients go to `out` big-endian (8 bytes past the points may be
// written too) and to `xy` as they are (x, y in turn, then the first point kLanePadding times),
// from which a second pass takes, four points at a time, twice the ring's area wrapping in 64
// bits (`twice`: each point's x times its successor's y less its y times the successor's x) and
// whether two neighbours (the last and the first included) are equal. False, the rest of no
// use, when a value does not convert.
[[gnu::target("avx2")]] bool ring_in_lanes(const Vector2i* ring, uint64_t n, int64_t grid,
                                           const GridMultiples& multiples, uint8_t* out, int32_t* xy, uint64_t& twice,
                                           bool& repeated) {
    static_assert(sizeof(Vector2i) == 16);
    const long long* values = &ring[0][0];
    const uint64_t count = 2 * n;
    const unsigned shift = unsigned(__builtin_ctzll(uint64_t(grid)));
    // (The quotient of the grid's power of two is the inverse itself.)
    const __m256i inverse = _mm256_set1_epi64x(multiples.int32_quotient(int64_t(1) << shift));
    const __m256i grid_lanes = _mm256_set1_epi64x(grid);
    const __m128i shift_count = _mm_cvtsi32_si128(int(shift));
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m128i big_endian = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const FourQuotients quotients{inverse, grid_lanes, shift_count, low_halves, big_endian};
    __m256i exact = _mm256_set1_epi64x(-1);
    uint64_t i = 0;
    for (; i + 4 <= count; i += 4)
        exact = quotients.convert(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i)), exact, xy + i,
                                  out + 4 * i);
    // An odd count of points leaves one, taken with two zeros (which convert).
    if (i < count)
        exact = quotients.convert(_mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i))),
                                  exact, xy + i, out + 4 * i);
    if (_mm256_movemask_epi8(exact) != -1) return false;
    int64_t first;
    std::memcpy(&first, xy, 8);
    const __m256i padding = _mm256_set1_epi64x(first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(xy + count), padding);

    // The padding adds nothing to the area (the first point against itself); the lanes it fills
    // are left out of the comparison of neighbours.
    __m256i sums = _mm256_setzero_si256(), equal = _mm256_setzero_si256();
    uint64_t k = 0;
    for (; k + 4 <= n; k += 4) neighbour_terms(xy + 2 * k, sums, equal, _mm256_set1_epi64x(-1));
    if (k < n)
        neighbour_terms(xy + 2 * k, sums, equal,
                        _mm256_cmpgt_epi64(_mm256_set1_epi64x(int64_t(n - k)), _mm256_setr_epi64x(0, 1, 2, 3)));
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    twice = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    repeated = !_mm256_testz_si256(equal, equal);
    return true;
}

}  // namespace

bool& gds_ring_lanes_switch() {
    static bool on = __builtin_cpu_supports("avx2");
    return on;
}

bool gds_real_of_double(double value, uint64_t& pattern) {
    if (value == 0) {
        pattern = 0;
        return true;
    }
    if (!std::isfinite(value)) return false;
    // |value| = f * 2^(b - 53) with f in [2^52, 2^53) and 16^(e - 1) <= |value| < 16^e for
    // e = ceil(b / 4), so the mantissa f * 2^(b + 3 - 4e) takes 53 to 56 bits: exact, no rounding.
    int b = 0;
    const double fraction = std::frexp(std::fabs(value), &b);
    const int e = (b + 3) >> 2;
    if (e < -64 || e > 63) return false;
    const uint64_t f = static_cast<uint64_t>(std::ldexp(fraction, 53));
    pattern = (static_cast<uint64_t>(e + 64) << 56) | (f << (b + 3 - 4 * e));
    if (value < 0) pattern |= uint64_t(1) << 63;
    return true;
}

GdsTime current_gds_time() {
    GdsTime out;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local)) return out;
    out.year = local.tm_year;
    out.month = local.tm_mon;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    return out;
}

GdsWriter::GdsWriter(OutputStream& output_, ErrorHandler& error_, int64_t fracture_limit_, int64_t grid_,
                     const GdsTime& time_)
    : output(output_),
      error(error_),
      fracture_limit(fracture_limit_),
      grid(grid_),
      time(time_),
      buffer(new uint8_t[kGdsBufferSize]) {}

bool GdsWriter::flush(const char* label) {
    if (fill == 0) return true;
    const uint64_t before = output.bytes_written;
    if (!output.write(buffer.get(), fill, error)) {
        if (!error.has_error()) report_stream_error(error, before, label, "write failed");
        return false;
    }
    output.bytes_written += fill;
    fill = 0;
    return true;
}

bool GdsWriter::begin_record(uint8_t record_type, uint8_t data_type, uint64_t payload_length) {
    if (payload_length > kGdsMaxPayload || payload_length % 2 != 0) {
        error.set_error(kRecordLengthError);
        return false;
    }
    if (!reserve(4, "GDSII record header")) return false;
    uint8_t* p = buffer.get() + fill;
    store16(p, static_cast<uint16_t>(payload_length + 4));
    p[2] = record_type;
    p[3] = data_type;
    fill += 4;
    return true;
}

bool GdsWriter::put_int16(uint16_t value, const char* label) {
    if (!reserve(2, label)) return false;
    store16(buffer.get() + fill, value);
    fill += 2;
    return true;
}

bool GdsWriter::put_int32(uint32_t value, const char* label) {
    if (!reserve(4, label)) return false;
    store32(buffer.get() + fill, value);
    fill += 4;
    return true;
}

bool GdsWriter::put_bytes(const void* bytes, uint64_t length, const char* label) {
    if (length == 0) return true;
    if (fill + length > kGdsBufferSize && !flush(label)) return false;
    if (length > kGdsBufferSize) {
        // Straight to the stream: the buffer is empty after the flush above.
        return output.write_counted(static_cast<const uint8_t*>(bytes), length, error, label);
    }
    std::memcpy(buffer.get() + fill, bytes, length);
    fill += length;
    return true;
}

bool GdsWriter::write_empty_record(uint8_t record_type) { return begin_record(record_type, gds::NoData, 0); }

bool GdsWriter::write_int_record(uint8_t record_type, uint32_t value) {
    if (value < 65536) return write_int16_record(record_type, static_cast<uint16_t>(value));
    return begin_record(record_type, gds::Int32, 4) && put_int32(value, "GDSII 32-bit record");
}

bool GdsWriter::write_int16_record(uint8_t record_type, uint16_t value) {
    return begin_record(record_type, gds::Int16, 2) && put_int16(value, "GDSII 16-bit record");
}

bool GdsWriter::write_int32_record(uint8_t record_type, int32_t value) {
    return begin_record(record_type, gds::Int32, 4) && put_int32(static_cast<uint32_t>(value), "GDSII 32-bit record");
}

bool GdsWriter::write_bit_array_record(uint8_t record_type, uint8_t first, uint8_t second) {
    return begin_record(record_type, gds::BitArray, 2) &&
           put_int16(static_cast<uint16_t>((first << 8) | second), "GDSII 16-bit record");
}

bool GdsWriter::write_string_record(uint8_t record_type, const std::string& text) {
    const uint64_t length = text.size() + (text.size() % 2);
    if (!begin_record(record_type, gds::Ascii, length)) return false;
    if (!put_bytes(text.data(), text.size(), "GDSII string")) return false;
    if (text.size() % 2 != 0) {
        if (!reserve(1, "GDSII string padding")) return false;
        buffer[fill++] = 0;
    }
    return true;
}

bool GdsWriter::write_timestamp_record(uint8_t record_type) {
    if (!begin_record(record_type, gds::Int16, 24)) return false;
    const int fields[6] = {time.year, time.month + 1, time.day, time.hour, time.minute, time.second};
    for (int copy = 0; copy < 2; ++copy)
        for (int field : fields)
            if (!put_int16(static_cast<uint16_t>(field), "GDSII timestamp")) return false;
    return true;
}

bool GdsWriter::write_real_record(uint8_t record_type, const char* label, double value) {
    if (!std::isfinite(value)) {
        error.set_error(std::string(label) + " is not finite");
        return false;
    }
    uint64_t pattern = 0;
    if (!gds_real_of_double(value, pattern) && !encode_gds_real(exact_rational_of(value), pattern, error)) return false;
    if (!begin_record(record_type, gds::Real8, 8)) return false;
    if (!reserve(8, "GDSII real value")) return false;
    store32(buffer.get() + fill, static_cast<uint32_t>(pattern >> 32));
    store32(buffer.get() + fill + 4, static_cast<uint32_t>(pattern));
    fill += 8;
    return true;
}

bool GdsWriter::check_grid() {
    if (grid > 0) return true;
    error.set_error(kGridError);
    return false;
}

bool GdsWriter::coordinate_to_grid(int64_t value, int32_t& out) {
    return round_to_grid(value, grid, out) || exact_to_grid(value, out);
}

bool GdsWriter::exact_to_grid(__int128 value, int32_t& out) {
    if (value >= std::numeric_limits<int64_t>::min() && value <= std::numeric_limits<int64_t>::max() &&
        round_to_grid(static_cast<int64_t>(value), grid, out))
        return true;
    if (!check_grid()) return false;
    const __int128 q = divide_round_half_away(value, grid);
    if (!fits_int32(q)) {
        error.set_error(kCoordinateError);
        return false;
    }
    out = static_cast<int32_t>(q);
    return true;
}

bool GdsWriter::length_to_grid(int32_t& out, const char* label, double value) {
    if (!check_grid()) return false;
    const long double quotient = static_cast<long double>(value) / static_cast<long double>(grid);
    if (std::isfinite(quotient)) {
        const long double rounded = std::round(quotient);  // halves away from zero
        if (rounded >= -2147483648.0L && rounded <= 2147483647.0L) {
            out = static_cast<int32_t>(rounded);
            return true;
        }
    }
    error.set_error(std::string(label) + " exceeds the 32-bit coordinate range");
    return false;
}

bool GdsWriter::write_xy(const std::vector<Vector2i>& points, bool close) {
    if (points.empty()) return true;
    if (!check_grid()) return false;
    const uint64_t total = points.size() + (close ? 1 : 0);
    uint64_t k = 0;
    while (k < total) {
        const uint64_t count = std::min<uint64_t>(kGdsMaxXyPoints, total - k);
        if (!begin_record(gds::XY, gds::Int32, 8 * count)) return false;
        for (uint64_t end = k + count; k < end; ++k) {
            const Vector2i& p = k < points.size() ? points[k] : points[0];
            int32_t x, y;
            if (!coordinate_to_grid(p[0], x) || !put_int32(static_cast<uint32_t>(x), "GDSII x coordinate"))
                return false;
            if (!coordinate_to_grid(p[1], y) || !put_int32(static_cast<uint32_t>(y), "GDSII y coordinate"))
                return false;
        }
    }
    return true;
}

bool GdsWriter::write_properties(const std::shared_ptr<Properties>& properties) {
    if (!properties) return true;
    const auto entry = properties->entries.find(kGdsPropertyName);
    if (entry == properties->entries.end()) return true;
    // Usable pairs in list order; an attribute given twice is written once, at its first place
    // with its last value, as a reader keeps it.
    std::vector<std::pair<int64_t, const std::string*>> pairs;
    std::unordered_map<int64_t, size_t> places;
    for (const PropertyValue& value : entry->second) {
        const auto* items = std::get_if<PropertyArray>(&value);
        if (!items || items->size() < 2) continue;
        const auto* attribute = std::get_if<int64_t>(&(*items)[0]);
        const auto* text = std::get_if<std::string>(&(*items)[1]);
        if (!attribute || !text) continue;
        if (*attribute < 0 || *attribute > 65535) {
            error.set_error("GDSII property attribute exceeds the 16-bit unsigned range");
            return false;
        }
        const auto [place, added] = places.try_emplace(*attribute, pairs.size());
        if (added) pairs.emplace_back(*attribute, text);
        else pairs[place->second].second = text;
    }
    for (const auto& [attribute, text] : pairs) {
        uint64_t length = text->size();
        bool pad = false;
        if (length % 2 != 0) {
            if (text->back() == '\0') --length;
            else pad = true;
        }
        if (!write_int16_record(gds::PROPATTR, static_cast<uint16_t>(attribute))) return false;
        if (!begin_record(gds::PROPVALUE, gds::Ascii, length + (pad ? 1 : 0))) return false;
        if (!put_bytes(text->data(), length, "GDSII property value")) return false;
        if (pad) {
            if (!reserve(1, "GDSII string padding")) return false;
            buffer[fill++] = 0;
        }
    }
    return true;
}

bool GdsWriter::write_transform(bool x_reflection, double rotation, double magnification) {
    if (rotation == 0 && magnification == 1 && !x_reflection) return true;
    if (magnification <= 0) {
        error.set_error("GDSII magnification must be positive");
        return false;
    }
    if (!write_bit_array_record(gds::STRANS, x_reflection ? 0x80 : 0, 0)) return false;
    if (magnification != 1 && !write_real_record(gds::MAG, "GDSII magnification", magnification)) return false;
    if (!(rotation == 0) && !write_real_record(gds::ANGLE, "GDSII rotation", rotation)) return false;
    return true;
}

template <bool kNormalOnly>
GdsWriter::Put GdsWriter::put_ring(const std::vector<Vector2i>& ring, const Layer& layer) {
    const uint64_t n = ring.size();
    const uint64_t size = boundary_size(layer, n);
    if (n == 0 || n + 1 > kGdsMaxXyPoints || size > kGdsBufferSize || grid <= 0) return Put::Unfit;
    // A ring the buffer holds when empty is not left to the record-by-record path because the
    // buffer is full: it goes out first (the bytes are the same).
    if (fill + size > kGdsBufferSize && !flush("GDSII boundary")) return Put::Failed;
    uint8_t* const start = buffer.get() + fill;
    uint8_t* const points = put_boundary_head(start, layer, n);
    const GridMultiples multiples = grid_multiples();
    // Most rings lie on the grid within 32 bits: one pass without branches divides, checks and
    // stores every point, and sums twice the area wrapping in 64 bits. A sum other than 0 there
    // is one other than 0 exactly; 0 is told exactly below, and any other ring point by point
    // (as every ring of a grid of 2^31 or more). Such points lie within 2^62, where round_to_grid
    // takes them too.
    constexpr int64_t kReach = int64_t(1) << 62;
    bool fits = grid < (int64_t(1) << 31), repeated = false;
    uint64_t wrapped = 0;
    if (fits && gds_ring_lanes_switch()) {
        if (lanes_.size() < 2 * (n + kLanePadding)) lanes_.resize(2 * (n + kLanePadding));
        fits = ring_in_lanes(ring.data(), n, grid, multiples, points, lanes_.data(), wrapped, repeated);
    } else if (fits) {
        const Vector2i* const data = ring.data();
        const int64_t first_x = multiples.int32_quotient(data[0][0]), first_y = multiples.int32_quotient(data[0][1]);
        uint64_t misfit = multiples.int32_misfit(data[0][0], first_x) | multiples.int32_misfit(data[0][1], first_y);
        uint64_t repeats = 0;
        int64_t last_x = first_x, last_y = first_y;
        store32(points, static_cast<uint32_t>(first_x));
        store32(points + 4, static_cast<uint32_t>(first_y));
        for (uint64_t k = 1; k < n; ++k) {
            const int64_t x = multiples.int32_quotient(data[k][0]), y = multiples.int32_quotient(data[k][1]);
            misfit |= multiples.int32_misfit(data[k][0], x) | multiples.int32_misfit(data[k][1], y);
            store32(points + 8 * k, static_cast<uint32_t>(x));
            store32(points + 8 * k + 4, static_cast<uint32_t>(y));
            wrapped += uint64_t(last_x) * uint64_t(y) - uint64_t(last_y) * uint64_t(x);
            // (On the grid, equal quotients are equal points.)
            if (kNormalOnly) repeats |= (last_x == x) & (last_y == y);
            last_x = x;
            last_y = y;
        }
        wrapped += uint64_t(last_x) * uint64_t(first_y) - uint64_t(last_y) * uint64_t(first_x);
        if (kNormalOnly) repeats |= (last_x == first_x) & (last_y == first_y);
        fits = misfit == 0;
        repeated = repeats != 0;
    }
    if (kNormalOnly && (!fits || repeated)) return Put::Unfit;
    if (fits) {
        if (wrapped == 0) {
            RingArea area;
            for (uint64_t k = 0; k < n; ++k) area.add(int32_t(ring[k][0] / grid), int32_t(ring[k][1] / grid));
            if (area.zero()) return Put::Flat;
        }
        fill += static_cast<uint64_t>(put_boundary_tail(points + 8 * n, n) - start);
        return Put::Written;
    }
    uint8_t* p = points;
    RingArea area;
    const auto coordinate = [&](int64_t value, int32_t& out) {
        int64_t q;
        if (value > -kReach && value < kReach && multiples.divide(value, q) && q >= INT32_MIN && q <= INT32_MAX) {
            out = static_cast<int32_t>(q);
            return true;
        }
        return round_to_grid(value, grid, out);
    };
    for (const Vector2i& point : ring) {
        int32_t x, y;
        if (!coordinate(point[0], x) || !coordinate(point[1], y)) return Put::Unfit;
        area.add(x, y);
        store32(p, static_cast<uint32_t>(x));
        store32(p + 4, static_cast<uint32_t>(y));
        p += 8;
    }
    if (area.zero()) return Put::Flat;
    fill += static_cast<uint64_t>(put_boundary_tail(p, n) - start);
    return Put::Written;
}

GdsWriter::Put GdsWriter::put_boundary(const std::vector<Vector2i>& ring, const Layer& layer) {
    return put_ring<false>(ring, layer);
}

bool GdsWriter::put_normal_ring(const std::vector<Vector2i>& ring, const Layer& layer, bool& done) {
    done = false;
    // (A ring write_ring fractures, or write_boundary leaves out for its count, takes their way.)
    if (ring.size() < 3 || fractures(ring.size())) return true;
    const Put put = put_ring<true>(ring, layer);
    if (put == Put::Failed) return false;
    if (put == Put::Flat) drop_shape();
    done = put != Put::Unfit;
    return true;
}

const GdsWriter::KeptSteps& GdsWriter::kept_steps(const KeptOutlinePtr& outline) {
    constexpr size_t kSlots = 64;
    if (kept_steps_.empty()) kept_steps_.resize(kSlots);
    KeptSteps& steps = kept_steps_[(reinterpret_cast<uintptr_t>(outline.get()) >> 4) & (kSlots - 1)];
    if (steps.outline == outline && steps.grid == grid) return steps;
    steps.outline = outline;
    steps.grid = grid;
    steps.usable = false;
    const KeptOffsets& offsets = outline->offsets;
    const size_t n = offsets.size();
    // Offsets within 2^61 keep the sums with a centre within 2^61 exact and below 2^62, where
    // put_boundary divides exactly.
    constexpr int64_t kReach = int64_t(1) << 61;
    if (grid <= 0 || grid >= kReach || n < 3 || n + 1 > kGdsMaxXyPoints) return steps;
    const GridMultiples multiples = grid_multiples();
    // The centre (a fitted one) need not lie on the grid where the vertices do: every offset then
    // leaves the same remainder, and the steps are those of the offsets less it.
    const auto remainder = [&](int64_t v) { return v <= -kReach || v >= kReach ? 0 : (v % grid + grid) % grid; };
    steps.rest_x = remainder(offsets[0][0]);
    steps.rest_y = remainder(offsets[0][1]);
    // The box bounds every offset (and, divided, every step: the division is exact and keeps the
    // order).
    const Box2i& box = outline->box;
    if (box.min.x() <= -kReach || box.max.x() >= kReach || box.min.y() <= -kReach || box.max.y() >= kReach)
        return steps;
    int64_t min_x, max_x, min_y, max_y;
    if (!multiples.divide(box.min.x() - steps.rest_x, min_x) || !multiples.divide(box.max.x() - steps.rest_x, max_x) ||
        !multiples.divide(box.min.y() - steps.rest_y, min_y) || !multiples.divide(box.max.y() - steps.rest_y, max_y) ||
        min_x < INT32_MIN || max_x > INT32_MAX || min_y < INT32_MIN || max_y > INT32_MAX)
        return steps;
    steps.xy.resize(2 * n);
    int32_t* out = steps.xy.data();
    // Twice the area, wrapping in 64 bits: a ring whose sum is not zero there has area; one whose
    // sum is has it summed again exactly.
    uint64_t twice = 0;
    uint32_t last_x = 0, last_y = 0;
    bool fits = true, repeated = false;
    // Each offset less the box's low corner is a whole number of steps from the low corner's
    // (both leave the same remainder), divided without a sign.
    const int64_t low_x = box.min.x(), low_y = box.min.y();
    const uint64_t span_x = uint64_t(box.max.x() - low_x), span_y = uint64_t(box.max.y() - low_y);
    offsets.visit([&](const auto* points) {
        const auto* before = &points[n - 1];
        for (size_t i = 0; i < n; ++i) {
            const auto& p = points[i];
            uint64_t ux, uy;
            const uint64_t dx = uint64_t(int64_t(p[0]) - low_x), dy = uint64_t(int64_t(p[1]) - low_y);
            fits &= (dx <= span_x) & (dy <= span_y) & multiples.divide_magnitude(dx, ux) &
                    multiples.divide_magnitude(dy, uy);
            // A repeated point (the last and the first included) makes the ring not normal.
            repeated |= (p[0] == (*before)[0]) & (p[1] == (*before)[1]);
            before = &p;
            const uint32_t x = static_cast<uint32_t>(min_x + int64_t(ux)),
                           y = static_cast<uint32_t>(min_y + int64_t(uy));
            out[2 * i] = static_cast<int32_t>(x);
            out[2 * i + 1] = static_cast<int32_t>(y);
            twice += uint64_t(int64_t(int32_t(last_x)) * int32_t(y)) - uint64_t(int64_t(int32_t(last_y)) * int32_t(x));
            last_x = x;
            last_y = y;
        }
    });
    if (!fits || repeated) return steps;
    steps.min_x = static_cast<int32_t>(min_x);
    steps.max_x = static_cast<int32_t>(max_x);
    steps.min_y = static_cast<int32_t>(min_y);
    steps.max_y = static_cast<int32_t>(max_y);
    // The closing edge's term (the first point's was taken against the origin: nothing). A
    // translation by whole steps leaves the area as it is.
    twice += uint64_t(int64_t(int32_t(last_x)) * out[1]) - uint64_t(int64_t(int32_t(last_y)) * out[0]);
    steps.flat = false;
    if (twice == 0) {
        RingArea area;
        for (size_t i = 0; i < n; ++i) area.add(out[2 * i], out[2 * i + 1]);
        steps.flat = area.zero();
    }
    steps.usable = true;
    return steps;
}

bool GdsWriter::put_kept_outline(const KeptOutlinePtr& outline, const Vector2i& center, const Layer& layer,
                                 const std::shared_ptr<Properties>& properties, int64_t normal_grid) {
    if (!outline || normal_grid != grid || grid <= 0 || !without_gds_properties(properties)) return false;
    const size_t n = outline->offsets.size();
    if (fractures(n)) return false;
    constexpr int64_t kReach = int64_t(1) << 61;
    if (center[0] <= -kReach || center[0] >= kReach || center[1] <= -kReach || center[1] >= kReach) return false;
    const KeptSteps& steps = kept_steps(outline);
    if (!steps.usable) return false;
    const GridMultiples multiples = grid_multiples();
    int64_t cx, cy;
    if (!multiples.divide(center[0] + steps.rest_x, cx) || !multiples.divide(center[1] + steps.rest_y, cy))
        return false;
    if (cx + steps.min_x < INT32_MIN || cx + steps.max_x > INT32_MAX || cy + steps.min_y < INT32_MIN ||
        cy + steps.max_y > INT32_MAX)
        return false;
    if (steps.flat) {
        drop_shape();
        return true;
    }
    if (fill + boundary_size(layer, n) > kGdsBufferSize) return false;
    uint8_t* const start = buffer.get() + fill;
    uint8_t* p = put_boundary_head(start, layer, n);
    // (Wrapping 32-bit sums: the box above keeps every one in range.)
    const uint32_t ux = static_cast<uint32_t>(cx), uy = static_cast<uint32_t>(cy);
    const int32_t* q = steps.xy.data();
    for (size_t i = 0; i < n; ++i, q += 2, p += 8) {
        store32(p, ux + static_cast<uint32_t>(q[0]));
        store32(p + 4, uy + static_cast<uint32_t>(q[1]));
    }
    fill += static_cast<uint64_t>(put_boundary_tail(p, n) - start);
    return true;
}

bool GdsWriter::flat_on_grid(const std::vector<Vector2i>& ring) {
    RingArea area;
    for (const Vector2i& point : ring) {
        int32_t x, y;
        if (!round_to_grid(point[0], grid, x) || !round_to_grid(point[1], grid, y)) return false;
        area.add(x, y);
    }
    return area.zero();
}

bool GdsWriter::write_boundary(const std::vector<Vector2i>& ring, const Layer& layer,
                               const std::shared_ptr<Properties>& properties) {
    if (ring.size() < 3) {
        drop_shape();
        return true;
    }
    // Most elements go straight into the buffer; the rest (and any that fails) go record by
    // record, which writes the same bytes and records the error where there is one.
    if (without_gds_properties(properties)) {
        const Put put = put_boundary(ring, layer);
        if (put == Put::Failed) return false;
        if (put != Put::Unfit) {
            if (put == Put::Flat) drop_shape();
            return true;
        }
    }
    if (flat_on_grid(ring)) {
        drop_shape();
        return true;
    }
    return write_empty_record(gds::BOUNDARY) && write_int_record(gds::LAYER, layer.layer) &&
           write_int_record(gds::DATATYPE, layer.datatype) && write_xy(ring, true) && write_properties(properties) &&
           write_empty_record(gds::ENDEL);
}

bool GdsWriter::write_polygon(const Polygon& polygon, const Layer& layer) {
    if (polygon.holes.empty()) {
        if (fractures(polygon.vertices.size())) return write_fractured(polygon, layer, polygon.properties);
        return write_boundary(polygon.vertices, layer, polygon.properties);
    }
    std::vector<Polygon> pieces = union_polygons({polygon}, error);
    if (error.has_error()) return false;
    if (pieces.empty()) {
        error.set_error("Unable to remove polygon holes for GDSII export");
        return false;
    }
    for (const Polygon& piece : pieces) {
        const bool ok = (!piece.holes.empty() || fractures(piece.vertices.size()))
                            ? write_fractured(piece, layer, polygon.properties)
                            : write_boundary(piece.vertices, layer, polygon.properties);
        if (!ok) return false;
    }
    return true;
}

bool GdsWriter::write_ring(const std::vector<Vector2i>& ring, const Layer& layer) {
    if (fractures(ring.size())) {
        Polygon polygon;
        polygon.vertices = ring;
        return write_polygon(polygon, layer);
    }
    return write_boundary(ring, layer, nullptr);
}

bool GdsWriter::write_fractured(const Polygon& polygon, const Layer& layer,
                                const std::shared_ptr<Properties>& properties) {
    const Triangulation triangulation = export_triangulation(polygon);
    if (triangulation.triangles.empty()) {
        error.set_error("Unable to fracture polygon for GDSII export");
        return false;
    }
    std::vector<Vector2i> triangle(3);
    for (const auto& corners : triangulation.triangles) {
        for (int i = 0; i < 3; ++i) triangle[i] = triangulation.vertices[corners[i]];
        if (!write_boundary(triangle, layer, properties)) return false;
    }
    return true;
}

bool GdsWriter::write_sref(const std::string& target, bool x_reflection, double rotation, double magnification,
                           const std::shared_ptr<Properties>& properties, __int128 x, __int128 y) {
    int32_t gx, gy;
    return write_empty_record(gds::SREF) && write_string_record(gds::SNAME, target) &&
           write_transform(x_reflection, rotation, magnification) && exact_to_grid(x, gx) && exact_to_grid(y, gy) &&
           begin_record(gds::XY, gds::Int32, 8) && put_int32(static_cast<uint32_t>(gx), "GDSII x coordinate") &&
           put_int32(static_cast<uint32_t>(gy), "GDSII y coordinate") && write_properties(properties) &&
           write_empty_record(gds::ENDEL);
}

bool GdsWriter::write_aref_xy(const std::array<__int128, 6>& corners) {
    int32_t values[6];
    for (int i = 0; i < 6; ++i)
        if (!exact_to_grid(corners[i], values[i])) return false;
    if (!begin_record(gds::XY, gds::Int32, 24)) return false;
    for (int i = 0; i < 6; ++i)
        if (!put_int32(static_cast<uint32_t>(values[i]), i % 2 == 0 ? "GDSII x coordinate" : "GDSII y coordinate"))
            return false;
    return true;
}

bool GdsWriter::finish() { return flush("GDSII library"); }

}  // namespace rindle::layout
