#pragma once
// The value encodings of OASIS files, in both directions: variable-length integers with flag
// bits, length-prefixed byte strings, 1-, 2-, 3- and g-deltas, the eight real forms and point
// lists. Nothing is rounded: a value that a form cannot carry is an error. Errors are positioned
// ("context at byte offset: detail") at the offset where the value began (reads) or the output
// position before it (writes); every operation returns false after recording one.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "layout/exact_rational.h"
#include "layout/layout_stream.h"
#include "layout/oasis_byte_cursor.h"

namespace rindle::layout {

inline constexpr uint64_t kOasMaxIntegerBytes = 1024;
inline constexpr uint64_t kOasMaxStringBytes = 67108864;
inline constexpr uint64_t kOasMaxPoints = 16777216;

// A displacement. 128 bits hold every sum the point lists and repetitions form before their
// range checks (magnitudes below 2^64 plus 64-bit coordinates) exactly.
struct OasDelta {
    __int128 x = 0;
    __int128 y = 0;
};

// The encodings into memory (at most 10 bytes each); the end of what was written.
inline uint8_t* encode_oas_varint(uint8_t* out, uint64_t value, unsigned k, uint64_t flags) {
    const unsigned first_bits = 7 - k;
    uint8_t byte = static_cast<uint8_t>(flags | ((value & ((1u << first_bits) - 1u)) << k));
    value >>= first_bits;
    while (value != 0) {
        *out++ = byte | 0x80;
        byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    }
    *out++ = byte;
    return out;
}
inline uint8_t* encode_oas_unsigned(uint8_t* out, uint64_t value) { return encode_oas_varint(out, value, 0, 0); }
inline uint8_t* encode_oas_signed(uint8_t* out, int64_t value) {
    const uint64_t m = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return encode_oas_varint(out, m, 1, value < 0 ? 1 : 0);
}

// The direction form of an axis-parallel or diagonal displacement, else the x/y form (at most
// 20 bytes); components below 2^64 in magnitude.
uint8_t* encode_oas_gdelta(uint8_t* out, const OasDelta& delta);
// The direction code (see below) of a displacement of 64-bit components along an axis or a
// diagonal, with its magnitude in `m`, or -1 (the x/y form); mx and my are the magnitudes.
inline int oas_direction_of(int64_t x, int64_t y, uint64_t mx, uint64_t my, uint64_t& m) {
    m = mx;
    if (y == 0) return x < 0 ? 2 : 0;
    if (x == 0) {
        m = my;
        return y < 0 ? 3 : 1;
    }
    if (x == y) return x > 0 ? 4 : 6;
    if (x == -y) return x < 0 ? 5 : 7;
    return -1;
}
// The same for components that fit 64 bits, neither of them -2^63 (differences of coordinates
// below 2^62 in magnitude): the same bytes without 128-bit arithmetic.
inline uint8_t* encode_oas_gdelta(uint8_t* out, int64_t x, int64_t y) {
    const uint64_t mx = x < 0 ? uint64_t(0) - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const uint64_t my = y < 0 ? uint64_t(0) - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    uint64_t m = 0;
    const int direction = oas_direction_of(x, y, mx, my, m);
    if (direction >= 0) return encode_oas_varint(out, m, 4, static_cast<uint64_t>(direction) << 1);
    out = encode_oas_varint(out, mx, 2, x < 0 ? 3 : 1);
    return encode_oas_varint(out, my, 1, y < 0 ? 1 : 0);
}

// One byte from the stream (lookahead first), "truncated input" at its offset when none is left.
// The inline forms below take the bytes in place when the source buffers them; the `_slowly`
// forms serve everything else (lookahead, refills, the end of the data, errors).
bool read_oas_byte_slowly(InputStream& input, uint8_t& byte, ErrorHandler& status, const char* context);
inline bool read_oas_byte(InputStream& input, uint8_t& byte, ErrorHandler& status, const char* context) {
    if (input.lookahead_pos >= input.lookahead.size() && input.next != input.limit) {
        byte = *input.next++;
        ++input.offset;
        return true;
    }
    return read_oas_byte_slowly(input, byte, status, context);
}

// The k (0 to 4) low bits of the first byte are returned apart as flags.
bool read_oas_varint_slowly(InputStream& input, unsigned k, uint64_t& flags, uint64_t& value, ErrorHandler& status,
                            const char* context);
inline bool read_oas_varint(InputStream& input, unsigned k, uint64_t& flags, uint64_t& value, ErrorHandler& status,
                            const char* context) {
    // Up to nine bytes straight from the buffer: their 63 bits can neither overflow nor reach
    // the bound on the encoding's length, so only longer encodings take the checked path.
    OasByteCursor cursor(input);
    if (cursor.varint(k, flags, value)) {
        cursor.commit(input);
        return true;
    }
    return read_oas_varint_slowly(input, k, flags, value, status, context);
}
bool write_oas_varint(OutputStream& output, uint64_t value, unsigned k, uint64_t flags, ErrorHandler& status,
                      const char* context);
inline bool read_oas_unsigned(InputStream& input, uint64_t& value, ErrorHandler& status, const char* context) {
    uint64_t flags;
    return read_oas_varint(input, 0, flags, value, status, context);
}
bool write_oas_unsigned(OutputStream& output, uint64_t value, ErrorHandler& status, const char* context);
// The signed value of a magnitude of 2^63 or more read at `start` (only -2^63 fits).
bool oas_signed_beyond_int64(uint64_t negative, uint64_t magnitude, int64_t& value, ErrorHandler& status,
                             uint64_t start, const char* context);
inline bool read_oas_signed(InputStream& input, int64_t& value, ErrorHandler& status, const char* context) {
    const uint64_t start = input.offset;
    uint64_t negative = 0, magnitude = 0;
    if (!read_oas_varint(input, 1, negative, magnitude, status, context)) return false;
    if (magnitude >> 63) return oas_signed_beyond_int64(negative, magnitude, value, status, start, context);
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}
bool write_oas_signed(OutputStream& output, int64_t value, ErrorHandler& status, const char* context);

// A length (context + " length") and that many bytes; longer than `maximum` is refused before
// anything is allocated, and the bytes are taken in pieces so a short file allocates little.
bool read_oas_bytes(InputStream& input, std::string& out, uint64_t maximum, ErrorHandler& status, const char* context);

bool read_oas_1delta(InputStream& input, int64_t& value, ErrorHandler& status);
bool read_oas_2delta(InputStream& input, OasDelta& delta, ErrorHandler& status);
bool read_oas_3delta(InputStream& input, OasDelta& delta, ErrorHandler& status);
bool read_oas_gdelta(InputStream& input, OasDelta& delta, ErrorHandler& status);
// The direction form for axis-parallel and diagonal displacements, else the x/y form.
bool write_oas_gdelta(OutputStream& output, const OasDelta& delta, ErrorHandler& status);

// Direction codes: 0 east, 1 north, 2 west, 3 south, 4 northeast, 5 northwest, 6 southwest,
// 7 southeast.
bool oas_delta_from_direction(unsigned direction, uint64_t magnitude, OasDelta& delta, ErrorHandler& status,
                              uint64_t offset, const char* context);
bool oas_direction_from_delta(const OasDelta& delta, bool diagonals, unsigned& direction, uint64_t& magnitude,
                              ErrorHandler& status, uint64_t offset, const char* context);

bool read_oas_real(InputStream& input, ExactRational& value, ErrorHandler& status);
// The caller chooses the type (0 to 7); checks that fail come after the type byte.
bool write_oas_real(OutputStream& output, const ExactRational& value, unsigned type, ErrorHandler& status);
bool ieee_bits_to_rational(uint64_t bits, int exponent_width, int fraction_width, ExactRational& value,
                           ErrorHandler& status, uint64_t offset);
bool rational_to_ieee_bits(const ExactRational& value, int exponent_width, int fraction_width, uint64_t& bits,
                           ErrorHandler& status, uint64_t offset);
bool write_oas_float_bits(OutputStream& output, uint32_t bits, ErrorHandler& status, const char* context);
bool write_oas_double_bits(OutputStream& output, uint64_t bits, ErrorHandler& status, const char* context);

// The vertices of a polygon or path, the origin first.
bool read_oas_point_list(InputStream& input, int64_t origin_x, int64_t origin_y, bool polygon,
                         std::vector<Vector2i>& points, ErrorHandler& status, uint64_t maximum);
bool add_oas_delta(const Vector2i& point, const OasDelta& delta, Vector2i& out, ErrorHandler& status, uint64_t offset);
// A g-delta list (type 4) of the points after the first; a polygon's repeated closing point is
// not written.
bool write_oas_point_list(OutputStream& output, const std::vector<Vector2i>& points, bool polygon, ErrorHandler& status,
                          uint64_t maximum);

}  // namespace rindle::layout
