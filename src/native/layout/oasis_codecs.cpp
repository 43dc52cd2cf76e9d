/*
 * Converts the values of OASIS files between their byte form and in-memory integers, strings,
 * displacements, exact rationals and vertex lists. The variable-length integer is the base layer:
 * the readers of deltas, reals and point lists build on it, while the scalar writers fill a small
 * local buffer that leaves in one counted write. Input and output positions are the shared state.
 * Bytes must be taken from the lookahead first, then from the buffer, then from the source, with
 * the offset moving along. Readers save the offset before a value so that a range error found
 * later still points at its start.
 */
#include "layout/oasis_codecs.h"

#include <algorithm>
#include <limits>

#include "layout/layout_stream.h"
#include "layout/oasis_record_encoder.h"

namespace rindle::layout {

namespace {

// 2^64 itself does not fit a uint64, so the limit is formed and compared in 128 bits; the cast
// must come before the shift.
constexpr __int128 kMagnitudeLimit = (static_cast<__int128>(1) << 64);  // magnitudes stay below this

// Negation overflows only for the smallest 128-bit value, far outside the magnitudes a delta may
// have here.
__int128 magnitude(__int128 v) { return v < 0 ? -v : v; }

// One write of the bytes, counted; "write failed" at the position before them.
bool put(OutputStream& output, const uint8_t* data, uint64_t n, ErrorHandler& status, const char* context) {
    // The position is saved first because it is what the error names. bytes_written moves here
    // only after a successful write, so callers must not add the bytes again.
    const uint64_t before = output.bytes_written;
    if (output.write(data, n, status)) {
        output.bytes_written += n;
        return true;
    }
    // An error the stream has already recorded is kept, being closer to the cause than this
    // general one.
    if (!status.has_error()) report_stream_error(status, before, context, "write failed");
    return false;
}

bool fail(ErrorHandler& status, uint64_t offset, const char* context, const char* detail) {
    report_stream_error(status, offset, context, detail);
    return false;
}

// Bits of an unsigned 128-bit value below 2^64 as a uint64.
uint64_t low64(__int128 v) { return static_cast<uint64_t>(v); }

}  // namespace

// Tries the three sources in stream order. Taking from the buffer while lookahead bytes remain
// would deliver bytes out of order, since the lookahead holds bytes that were peeked but not yet
// consumed.
bool read_oas_byte_slowly(InputStream& input, uint8_t& byte, ErrorHandler& status, const char* context) {
    if (input.lookahead_pos < input.lookahead.size()) {
        byte = input.lookahead[input.lookahead_pos++];
        ++input.offset;
        // A drained lookahead goes back to empty with position 0, which lets the inline readers
        // return to taking bytes straight from the buffer.
        if (input.lookahead_pos == input.lookahead.size()) {
            input.lookahead.clear();
            input.lookahead_pos = 0;
        }
        return true;
    }
    if (input.next != input.limit) {
        byte = *input.next++;
        ++input.offset;
        return true;
    }
    // A successful raw read of zero bytes means the end of the data, which is reported here; a
    // failed one is passed up as it is. The offset is advanced here, after the byte has arrived.
    uint64_t got = 0;
    if (!input.read_raw(&byte, 1, got, status)) return false;
    if (got == 0) return fail(status, input.offset, context, "truncated input");
    ++input.offset;
    return true;
}

// The first byte holds k flag bits below 7-k value bits, and byte i after it adds 7 bits at
// position 7*i-k; the high bit of a byte says that another follows. With k = 1 the bytes 0x85 0x01
// give flag 1 and the value 2, then 1 << 6 is added: 66.
bool read_oas_varint_slowly(InputStream& input, unsigned k, uint64_t& flags, uint64_t& value, ErrorHandler& status,
                            const char* context) {
    const uint64_t start = input.offset;
    uint8_t byte = 0;
    if (!read_oas_byte(input, byte, status, context)) return false;
    flags = byte & ((1u << k) - 1u);
    value = static_cast<uint64_t>(byte & 0x7F) >> k;
    for (uint64_t i = 1; byte & 0x80; ++i) {
        // At this point i bytes have been consumed and the last one asked for more, so an encoding
        // of exactly kOasMaxIntegerBytes is accepted and a longer one refused. The bound keeps
        // endless zero padding from holding the reader.
        if (i >= kOasMaxIntegerBytes) return fail(status, start, context, "integer encoding exceeds configured bound");
        // The skip reads the buffer directly, so it has to wait until the lookahead is drained. i
        // * 7 - k cannot wrap, as i is at least 1 and k at most 4.
        if (i * 7 - k >= 64 && input.lookahead_pos >= input.lookahead.size()) {
            // Past 64 bits only zero groups may follow (writers pad an END record's string
            // length that way): a run of them in the buffer is passed over at once.
            const uint8_t* p = input.next;
            // Capped by both the buffered bytes and the remaining allowance, so the skip passes
            // neither. It stops at the first byte other than 0x80, which is left for the checked
            // read below.
            const uint8_t* const stop =
                p + std::min<uint64_t>(static_cast<uint64_t>(input.limit - p), kOasMaxIntegerBytes - i);
            while (p != stop && *p == 0x80) ++p;
            // The offset, i and the buffer pointer must advance by the same amount; otherwise
            // error positions and the length bound would drift from the bytes actually consumed.
            input.offset += static_cast<uint64_t>(p - input.next);
            i += static_cast<uint64_t>(p - input.next);
            input.next = p;
            if (i >= kOasMaxIntegerBytes)
                return fail(status, start, context, "integer encoding exceeds configured bound");
        }
        if (!read_oas_byte(input, byte, status, context)) return false;
        const uint64_t payload = byte & 0x7F;
        const uint64_t shift = 7 * i - k;
        if (shift >= 64) {
            if (payload != 0) return fail(status, start, context, "integer overflow");
        } else {
            // Above shift 57 the top of a 7-bit group would fall off the 64-bit value. With k = 0
            // the tenth byte lands at shift 63, so its payload may only be 0 or 1; with k = 1 it
            // lands at 62 and may be up to 3.
            if (shift > 57 && (payload >> (64 - shift)) != 0) return fail(status, start, context, "integer overflow");
            value |= payload << shift;
        }
    }
    return true;
}

// flags must be below 2^k: the encoder ORs them in unmasked, and a larger value would corrupt the
// value bits or the continuation bit. Twelve bytes are enough, as a 64-bit value takes at most
// ten.
bool write_oas_varint(OutputStream& output, uint64_t value, unsigned k, uint64_t flags, ErrorHandler& status,
                      const char* context) {
    uint8_t bytes[12];
    const uint8_t* end = encode_oas_varint(bytes, value, k, flags);
    return put(output, bytes, static_cast<uint64_t>(end - bytes), status, context);
}

bool write_oas_unsigned(OutputStream& output, uint64_t value, ErrorHandler& status, const char* context) {
    return write_oas_varint(output, value, 0, 0, status, context);
}

// read_oas_signed comes here only when the top bit of the magnitude is set, which keeps its common
// path to one test. Smaller magnitudes would also convert correctly.
bool oas_signed_beyond_int64(uint64_t sign, uint64_t m, int64_t& value, ErrorHandler& status, uint64_t start,
                             const char* context) {
    constexpr uint64_t kTop = uint64_t(1) << 63;
    if (sign) {
        if (m > kTop) return fail(status, start, context, "negative value exceeds int64 range");
        // 2^63 has no positive int64 to negate, so the minimum is given directly.
        value = m == kTop ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(m);
    } else {
        if (m >= kTop) return fail(status, start, context, "positive value exceeds int64 range");
        value = static_cast<int64_t>(m);
    }
    return true;
}

// The magnitude is formed by unsigned subtraction because negating the smallest int64 would
// overflow; it yields 2^63 correctly. The sign goes into the low bit, so -5 becomes the single
// byte 5 << 1 | 1 = 0x0B.
bool write_oas_signed(OutputStream& output, int64_t value, ErrorHandler& status, const char* context) {
    const uint64_t m = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return write_oas_varint(output, m, 1, value < 0 ? 1 : 0, status, context);
}

bool read_oas_bytes(InputStream& input, std::string& out, uint64_t maximum, ErrorHandler& status, const char* context) {
    // Most strings lie whole in the bytes the source holds ready: taken from there in one copy.
    OasByteCursor cursor(input);
    uint64_t flags = 0, size = 0;
    // The input moves only at commit. When a test fails, whether for an oversized length or for
    // bytes not yet buffered, the slow path below reads the length again from the start and
    // reports the error if there is one.
    if (cursor.varint(0, flags, size) && size <= maximum && size <= static_cast<uint64_t>(cursor.end - cursor.p)) {
        out.assign(reinterpret_cast<const char*>(cursor.p), static_cast<size_t>(size));
        cursor.p += size;
        cursor.commit(input);
        return true;
    }
    const uint64_t start = input.offset;
    const std::string length_context = std::string(context) + " length";
    uint64_t length = 0;
    if (!read_oas_unsigned(input, length, status, length_context.c_str())) return false;
    if (length > maximum) return fail(status, start, context, "length exceeds configured bound");
    out.clear();
    // A length of 100000 is taken as 65536 and then 34464 bytes, so a false length costs at most
    // one piece beyond the data present. If a piece fails, out keeps its enlarged size and must
    // not be used.
    constexpr uint64_t kPiece = 65536;
    while (out.size() < length) {
        const uint64_t done = out.size();
        const uint64_t take = std::min(kPiece, length - done);
        out.resize(done + take);
        if (!input.read_exact(reinterpret_cast<uint8_t*>(out.data()) + done, take, status, context)) return false;
    }
    return true;
}

bool read_oas_1delta(InputStream& input, int64_t& value, ErrorHandler& status) {
    return read_oas_signed(input, value, status, "OASIS 1-delta");
}

// Two flag bits hold the direction, so only the four axis directions can occur. The byte 0x2A is
// direction 2 with magnitude 10, the displacement (-10, 0).
bool read_oas_2delta(InputStream& input, OasDelta& delta, ErrorHandler& status) {
    const uint64_t start = input.offset;
    uint64_t direction = 0, m = 0;
    return read_oas_varint(input, 2, direction, m, status, "OASIS 2-delta") &&
           oas_delta_from_direction(static_cast<unsigned>(direction), m, delta, status, start, "OASIS 2-delta");
}

// Three flag bits cover exactly the codes 0 to 7, so the direction check in
// oas_delta_from_direction cannot fail here.
bool read_oas_3delta(InputStream& input, OasDelta& delta, ErrorHandler& status) {
    const uint64_t start = input.offset;
    uint64_t direction = 0, m = 0;
    return read_oas_varint(input, 3, direction, m, status, "OASIS 3-delta") &&
           oas_delta_from_direction(static_cast<unsigned>(direction), m, delta, status, start, "OASIS 3-delta");
}

// The lowest bit of the first byte selects the form, and the two forms split that byte
// differently. It is therefore peeked at, not consumed, and the varint reader then takes it again
// with the right number of flag bits.
bool read_oas_gdelta(InputStream& input, OasDelta& delta, ErrorHandler& status) {
    const uint64_t start = input.offset;
    uint8_t first;
    if (input.lookahead_pos < input.lookahead.size()) {
        first = input.lookahead[input.lookahead_pos];
    } else if (input.next != input.limit) {
        first = *input.next;
    } else {
        uint8_t byte = 0;
        uint64_t got = 0;
        if (!input.read_raw(&byte, 1, got, status)) return false;
        if (got == 0) return fail(status, start, "OASIS general delta", "truncated input");
        // With nothing buffered, the peeked byte is parked in the lookahead, where the next read
        // finds it first. The offset stays put because the byte has not been consumed yet.
        input.lookahead.assign(1, byte);
        input.lookahead_pos = 0;
        first = byte;
    }
    uint64_t flags = 0, m = 0;
    // Direction form: bit 0 is clear, bits 1 to 3 are the direction and the rest is the magnitude.
    // 0x52 has flags 2, so direction 1, and magnitude 5: (0, 5).
    if ((first & 1) == 0) {
        if (!read_oas_varint(input, 4, flags, m, status, "OASIS general delta")) return false;
        return oas_delta_from_direction(static_cast<unsigned>(flags >> 1), m, delta, status, start,
                                        "OASIS general delta");
    }
    // In the x/y form, bit 0 is the form mark and bit 1 the sign of x; y follows as its own
    // integer with just a sign bit. The bytes 0x0D 0x05 give (3, -2). If y fails, delta.x has
    // already been changed.
    if (!read_oas_varint(input, 2, flags, m, status, "OASIS general delta x")) return false;
    // Widening comes before the negation because a magnitude may use all 64 bits, which no int64
    // could hold with a sign.
    delta.x = (flags & 2) ? -static_cast<__int128>(m) : static_cast<__int128>(m);
    if (!read_oas_varint(input, 1, flags, m, status, "OASIS general delta y")) return false;
    delta.y = (flags & 1) ? -static_cast<__int128>(m) : static_cast<__int128>(m);
    return true;
}

namespace {

// The direction code of an axis-parallel or diagonal displacement whose magnitude fits, or -1:
// the writer's test, which needs no error text for the common x/y form.
int octangular_direction(const OasDelta& delta, uint64_t& magnitude_out) {
    __int128 m;
    int direction;
    // The order of the tests matters: once both axis cases are ruled out, neither component is
    // zero and the sign of x alone tells the two directions of a diagonal apart. A zero
    // displacement counts as direction 0 with magnitude 0.
    if (delta.y == 0) {
        direction = delta.x < 0 ? 2 : 0;
        m = magnitude(delta.x);
    } else if (delta.x == 0) {
        direction = delta.y < 0 ? 3 : 1;
        m = magnitude(delta.y);
    } else if (delta.x == delta.y) {
        direction = delta.x > 0 ? 4 : 6;
        m = magnitude(delta.x);
    } else if (delta.x == -delta.y) {
        direction = delta.x < 0 ? 5 : 7;
        m = magnitude(delta.x);
    } else {
        return -1;
    }
    // -1 thus covers both a slope without a code and a magnitude too large;
    // oas_direction_from_delta separates the two for its message. magnitude_out is left untouched
    // in both cases.
    if (m >= kMagnitudeLimit) return -1;
    magnitude_out = low64(m);
    return direction;
}

}  // namespace

// Has no way to report an error: a component of 2^64 or more would silently lose its high bits in
// low64, so callers check the range first, as write_oas_gdelta does.
uint8_t* encode_oas_gdelta(uint8_t* out, const OasDelta& delta) {
    uint64_t m = 0;
    const int direction = octangular_direction(delta, m);
    // The shift leaves bit 0 clear, which marks the direction form; the x flags below are odd (1,
    // or 3 when negative) to mark the other. read_oas_gdelta depends on this bit.
    if (direction >= 0) return encode_oas_varint(out, m, 4, static_cast<uint64_t>(direction) << 1);
    out = encode_oas_varint(out, low64(magnitude(delta.x)), 2, delta.x < 0 ? 3 : 1);
    return encode_oas_varint(out, low64(magnitude(delta.y)), 1, delta.y < 0 ? 1 : 0);
}

bool write_oas_gdelta(OutputStream& output, const OasDelta& delta, ErrorHandler& status) {
    if (magnitude(delta.x) >= kMagnitudeLimit || magnitude(delta.y) >= kMagnitudeLimit)
        return fail(status, output.bytes_written, "OASIS general delta", "delta magnitude exceeds supported range");
    // Room for the longest case, two integers of ten bytes each.
    uint8_t bytes[20];
    const uint8_t* end = encode_oas_gdelta(bytes, delta);
    return put(output, bytes, static_cast<uint64_t>(end - bytes), status, "OASIS general delta");
}

// The direction is checked before it indexes the step table. The magnitude is widened so that its
// product with a negative step stays exact: direction 5 with magnitude 7 gives (-7, 7).
bool oas_delta_from_direction(unsigned direction, uint64_t magnitude_value, OasDelta& delta, ErrorHandler& status,
                              uint64_t offset, const char* context) {
    if (direction > 7) return fail(status, offset, context, "invalid direction");
    const __int128 m = magnitude_value;
    delta.x = kOasDirectionSteps[direction][0] * m;
    delta.y = kOasDirectionSteps[direction][1] * m;
    return true;
}

bool oas_direction_from_delta(const OasDelta& delta, bool diagonals, unsigned& direction, uint64_t& magnitude_out,
                              ErrorHandler& status, uint64_t offset, const char* context) {
    const bool slanted = delta.x != 0 && delta.y != 0;
    if (slanted && !diagonals) return fail(status, offset, context, "delta is not Manhattan");
    const int code = octangular_direction(delta, magnitude_out);
    if (code >= 0) {
        direction = static_cast<unsigned>(code);
        return true;
    }
    // No code was found, so the cause is worked out again: unequal nonzero components mean a slope
    // without a code, and what remains is an axis or diagonal delta that is too long.
    if (slanted && delta.x != delta.y && delta.x != -delta.y)
        return fail(status, offset, context, "delta is not octangular");
    return fail(status, offset, context, "delta magnitude exceeds supported range");
}

// Splits the bits into sign, exponent and fraction and rebuilds the number as an integer times a
// power of two, without floating-point arithmetic. For the float 0x3FC00000 the exponent field is
// 127 and the fraction 2^22, so the result is (2^23 + 2^22) / 2^23, or 3/2.
bool ieee_bits_to_rational(uint64_t bits, int exponent_width, int fraction_width, ExactRational& value,
                           ErrorHandler& status, uint64_t offset) {
    const int bias = (1 << (exponent_width - 1)) - 1;
    const uint64_t exponent_field = (bits >> fraction_width) & ((uint64_t(1) << exponent_width) - 1);
    const uint64_t fraction = bits & ((uint64_t(1) << fraction_width) - 1);
    const bool negative = (bits >> (exponent_width + fraction_width)) & 1;
    // An exponent field of all ones encodes infinities and NaNs, which have no rational value.
    if (exponent_field == (uint64_t(1) << exponent_width) - 1)
        return fail(status, offset, "OASIS real", "nonfinite IEEE value");
    // Negative zero also ends here, so its sign is not kept.
    if (exponent_field == 0 && fraction == 0) {
        value = ExactRational();
        return true;
    }
    BigInt significand = fraction;
    // Normal numbers have an implied leading one above the fraction. Subnormal ones (exponent
    // field 0) do not, and use the exponent 1 - bias, which the line after accounts for.
    if (exponent_field != 0) significand += BigInt(1) << fraction_width;
    const int exponent = (exponent_field == 0 ? 1 - bias : static_cast<int>(exponent_field) - bias) - fraction_width;
    BigInt numerator = significand, denominator = 1;
    if (exponent >= 0) numerator <<= exponent;
    else denominator <<= -exponent;
    if (negative) numerator = -numerator;
    return make_rational(numerator, denominator, value, status, "OASIS real");
}

// Expects the value in lowest terms: 3/6 would be refused for its denominator although 1/2 is
// representable. Zero is written as positive zero, and bits is set only on success.
bool rational_to_ieee_bits(const ExactRational& value, int exponent_width, int fraction_width, uint64_t& bits,
                           ErrorHandler& status, uint64_t offset) {
    if (value.denominator <= 0) return fail(status, offset, "OASIS real", "invalid rational denominator");
    if (value.numerator == 0) {
        bits = 0;
        return true;
    }
    const BigInt& d = value.denominator;
    // A binary fraction needs a power of two below the line, and d & (d - 1) is zero only for
    // those. 1/3 is refused here.
    if ((d & (d - 1)) != 0) return fail(status, offset, "OASIS real", "value is not exactly representable as IEEE");
    const int64_t j = static_cast<int64_t>(boost::multiprecision::msb(d));
    const BigInt n = abs(value.numerator);
    const int64_t k = static_cast<int64_t>(boost::multiprecision::msb(n));
    const int64_t bias = (int64_t(1) << (exponent_width - 1)) - 1;
    // n has its top bit at k and d is 2^j, so the value lies in [2^x, 2^(x+1)). For 3/2, k = 1 and
    // j = 1, giving x = 0.
    const int64_t x = k - j;
    if (x > bias) return fail(status, offset, "OASIS real", "IEEE overflow");
    uint64_t exponent_field = 0, fraction = 0;
    const auto shifted_exactly = [&](int64_t shift, BigInt& out) {
        if (shift >= 0) {
            out = n << static_cast<unsigned>(shift);
            return true;
        }
        const unsigned right = static_cast<unsigned>(-shift);
        // A right shift is exact only if the bits it drops are zero. As a float, 2^24 + 1 would
        // need a shift by one and has its lowest bit set, so it is refused; 2^24 + 2 passes.
        if (boost::multiprecision::lsb(n) < right) return false;
        out = n >> right;
        return true;
    };
    BigInt field;
    // Below the normal range the exponent field stays 0 and the fraction counts units of the
    // smallest subnormal. For a float that is 2^-149: the value 1/2^149 shifts by 126 + 23 - 149 =
    // 0 and gives the fraction 1.
    if (x < 1 - bias) {
        if (!shifted_exactly(bias - 1 + fraction_width - j, field))
            return fail(status, offset, "OASIS real", "value is not exactly representable as IEEE");
        fraction = static_cast<uint64_t>(field);
    } else {
        // Moves the top bit of n to position fraction_width, where the implied one sits; that bit
        // is then subtracted. For 3/2 as a float, 3 << 22 less 2^23 leaves the fraction 2^22 with
        // exponent field 127.
        if (!shifted_exactly(fraction_width - k, field))
            return fail(status, offset, "OASIS real", "value is not exactly representable as IEEE");
        exponent_field = static_cast<uint64_t>(x + bias);
        fraction = static_cast<uint64_t>(field - (BigInt(1) << fraction_width));
    }
    // The sign comes from value.numerator because n holds only the magnitude.
    bits = (uint64_t(value.numerator < 0) << (exponent_width + fraction_width)) | (exponent_field << fraction_width) |
           fraction;
    return true;
}

// Shifting the bytes out, lowest first, makes the order independent of the host: 0x3FC00000 is
// written as 00 00 C0 3F.
bool write_oas_float_bits(OutputStream& output, uint32_t bits, ErrorHandler& status, const char* context) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return put(output, bytes, 4, status, context);
}

bool write_oas_double_bits(OutputStream& output, uint64_t bits, ErrorHandler& status, const char* context) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return put(output, bytes, 8, status, context);
}

// Types 0 to 5 leave the switch with a magnitude and get their sign at the end, while the IEEE
// types return directly because their bits include it. The bytes 05 03 04 read as -3/4.
bool read_oas_real(InputStream& input, ExactRational& value, ErrorHandler& status) {
    const uint64_t start = input.offset;
    uint64_t type = 0;
    if (!read_oas_unsigned(input, type, status, "OASIS real type")) return false;
    uint64_t n = 0, d = 1;
    BigInt numerator, denominator = 1;
    switch (type) {
        case 0:
        case 1:
            if (!read_oas_unsigned(input, n, status, "OASIS integer real")) return false;
            numerator = n;
            break;
        case 2:
        case 3:
            if (!read_oas_unsigned(input, d, status, "OASIS reciprocal real")) return false;
            // Refused here so that make_rational is not handed a zero denominator; the ratio case
            // does the same.
            if (d == 0) return fail(status, start, "OASIS real", "zero reciprocal denominator");
            numerator = 1;
            denominator = d;
            break;
        case 4:
        case 5:
            if (!read_oas_unsigned(input, n, status, "OASIS ratio numerator") ||
                !read_oas_unsigned(input, d, status, "OASIS ratio denominator"))
                return false;
            if (d == 0) return fail(status, start, "OASIS real", "zero ratio denominator");
            numerator = n;
            denominator = d;
            break;
        case 6:
        case 7: {
            const int width = type == 6 ? 4 : 8;
            uint8_t bytes[8];
            if (!input.read_exact(bytes, width, status, type == 6 ? "OASIS float real" : "OASIS double real"))
                return false;
            uint64_t bits = 0;
            // The lowest byte comes first in the file, so the bits are assembled from the last
            // byte down.
            for (int i = width - 1; i >= 0; --i) bits = (bits << 8) | bytes[i];
            return type == 6 ? ieee_bits_to_rational(bits, 8, 23, value, status, start)
                             : ieee_bits_to_rational(bits, 11, 52, value, status, start);
        }
        default: return fail(status, start, "OASIS real", "invalid real type");
    }
    // Odd types are the negative twins of the even ones before them.
    if (type % 2 == 1) numerator = -numerator;
    return make_rational(numerator, denominator, value, status, "OASIS real");
}

bool write_oas_real(OutputStream& output, const ExactRational& value, unsigned type, ErrorHandler& status) {
    // Errors from the checks in this function name the position before the type byte, even though
    // that byte may already be out. After a failure the output cannot simply be continued with
    // another type.
    const uint64_t offset = output.bytes_written;
    if (type >= 8) return fail(status, offset, "OASIS real", "invalid real type");
    if (value.denominator <= 0) return fail(status, offset, "OASIS real", "invalid rational denominator");
    // Values below 8 need no continuation bit, so the plain byte is already a valid integer
    // encoding.
    const uint8_t type_byte = static_cast<uint8_t>(type);
    if (!put(output, &type_byte, 1, status, "OASIS real type")) return false;
    static const BigInt kLimit = BigInt(1) << 64;
    const BigInt& n = value.numerator;
    const BigInt& d = value.denominator;
    const BigInt m = abs(n);
    switch (type) {
        case 0:
        case 1:
            // Zero matches either sign type. The denominator has to be exactly 1, and the
            // magnitude must fit the 64 bits of the encoding.
            if (d != 1 || (type == 0 ? n < 0 : n > 0) || m >= kLimit)
                return fail(status, offset, "OASIS real", "value does not match integer real type");
            return write_oas_unsigned(output, static_cast<uint64_t>(m), status, "OASIS integer real");
        case 2:
        case 3:
            // Only the denominator is stored, so the numerator must be exactly 1 or -1: -1/8 is
            // written with type 3 and the integer 8.
            if (n != (type == 2 ? 1 : -1) || d >= kLimit)
                return fail(status, offset, "OASIS real", "value does not match reciprocal real type");
            return write_oas_unsigned(output, static_cast<uint64_t>(d), status, "OASIS reciprocal real");
        case 4:
        case 5:
            if ((type == 4 ? n < 0 : n > 0) || m >= kLimit || d >= kLimit)
                return fail(status, offset, "OASIS real", "value does not match ratio real type");
            return write_oas_unsigned(output, static_cast<uint64_t>(m), status, "OASIS ratio numerator") &&
                   write_oas_unsigned(output, static_cast<uint64_t>(d), status, "OASIS ratio denominator");
        case 6: {
            uint64_t bits = 0;
            return rational_to_ieee_bits(value, 8, 23, bits, status, offset) &&
                   write_oas_float_bits(output, static_cast<uint32_t>(bits), status, "OASIS float real");
        }
        // Only type 7 can arrive here, as larger types were refused at the top.
        default: {
            uint64_t bits = 0;
            return rational_to_ieee_bits(value, 11, 52, bits, status, offset) &&
                   write_oas_double_bits(output, bits, status, "OASIS double real");
        }
    }
}

// Both sums are formed in 128 bits and checked before out is assigned, so a failure leaves out
// unchanged and out may be the same object as point.
bool add_oas_delta(const Vector2i& point, const OasDelta& delta, Vector2i& out, ErrorHandler& status, uint64_t offset) {
    const __int128 x = static_cast<__int128>(point[0]) + delta.x;
    const __int128 y = static_cast<__int128>(point[1]) + delta.y;
    constexpr __int128 lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    if (x < lo || x > hi || y < lo || y > hi) return fail(status, offset, "OASIS point list", "coordinate overflow");
    out = Vector2i{static_cast<long long>(x), static_cast<long long>(y)};
    return true;
}

bool read_oas_point_list(InputStream& input, int64_t origin_x, int64_t origin_y, bool polygon,
                         std::vector<Vector2i>& points, ErrorHandler& status, uint64_t maximum) {
    const uint64_t start = input.offset;
    constexpr const char* kContext = "OASIS point list";
    uint64_t type = 0, count = 0;
    if (!read_oas_unsigned(input, type, status, "OASIS point-list type")) return false;
    if (type >= 6) return fail(status, start, kContext, "invalid point-list type");
    if (!read_oas_unsigned(input, count, status, "OASIS point-list count")) return false;
    // A polygon of type 0 or 1 leaves out its last vertex, which follows from the alternation of
    // horizontal and vertical edges. That works only after an even number of deltas, and the
    // vertex takes a second extra place in the bound.
    const bool implicit = polygon && type <= 1;
    if (implicit && count % 2 != 0)
        return fail(status, start, kContext, "implicit Manhattan polygon count must be even");
    // Compared without forming count + 2, which could wrap.
    const uint64_t extra = implicit ? 2 : 1;
    // The first test protects the subtraction from wrapping when maximum is 0 or 1.
    if (maximum < extra || count > maximum - extra)
        return fail(status, start, kContext, "point count exceeds configured bound");
    // Earlier failures leave points as it was; from here on a failure leaves the vertices read so
    // far.
    points.clear();
    // Every delta takes at least one byte: room grows with what is actually read.
    points.reserve(static_cast<size_t>(std::min<uint64_t>(count + extra, 4096)));
    points.push_back(Vector2i{origin_x, origin_y});
    if (type <= 1) {
        // Manhattan 1-deltas move one coordinate in turn, checked in 64 bits.
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t at = input.offset;
            int64_t d = 0;
            if (!read_oas_signed(input, d, status, "OASIS 1-delta")) return false;
            Vector2i next = points.back();
            // Type 0 moves x on even steps and y on odd ones; type 1 starts with y.
            const int axis = (i % 2 == 0) == (type == 0) ? 0 : 1;
            if (__builtin_add_overflow(next[axis], d, &next[axis]))
                return fail(status, at, kContext, "coordinate overflow");
            points.push_back(next);
        }
    }
    // For type 5 each stored delta changes the previous displacement instead of being one itself.
    // From (0, 0) the deltas (10, 0) and (0, 5) give the displacements (10, 0) and (10, 5), hence
    // the points (10, 0) and (20, 5).
    OasDelta sum;
    for (uint64_t i = 0; type > 1 && i < count; ++i) {
        const uint64_t at = input.offset;
        OasDelta delta;
        if (type == 2) {
            if (!read_oas_2delta(input, delta, status)) return false;
        } else if (type == 3) {
            if (!read_oas_3delta(input, delta, status)) return false;
        } else {
            if (!read_oas_gdelta(input, delta, status)) return false;
            if (type == 5) {
                sum.x += delta.x;
                sum.y += delta.y;
                delta = sum;
            }
        }
        Vector2i next;
        if (!add_oas_delta(points.back(), delta, next, status, at)) return false;
        points.push_back(next);
    }
    if (!polygon) return true;
    const Vector2i& origin = points.front();
    const Vector2i last = points.back();
    // The implied vertex continues the alternation from the last point and lines up with the
    // origin. Type 0 from (0, 0) with deltas 10 and 5 ends at (10, 5), so (0, 5) is added. It is
    // dropped when it coincides with either neighbour, as with a count of 0.
    if (type <= 1) {
        const bool next_horizontal = (count % 2 == 0) == (type == 0);
        const Vector2i closing = next_horizontal ? Vector2i{origin[0], last[1]} : Vector2i{last[0], origin[1]};
        if (closing != last && closing != origin) points.push_back(closing);
    } else if (type == 2) {
        if (origin[0] != last[0] && origin[1] != last[1])
            return fail(status, start, kContext, "polygon closing delta is not Manhattan");
    } else if (type == 3) {
        // The difference of two int64 coordinates can need 65 bits, hence the widening before the
        // subtraction.
        const __int128 dx = magnitude(static_cast<__int128>(origin[0]) - last[0]);
        const __int128 dy = magnitude(static_cast<__int128>(origin[1]) - last[1]);
        if (dx != 0 && dy != 0 && dx != dy)
            return fail(status, start, kContext, "polygon closing delta is not octangular");
    }
    return true;
}

bool write_oas_point_list(OutputStream& output, const std::vector<Vector2i>& points, bool polygon, ErrorHandler& status,
                          uint64_t maximum) {
    OasRecordEncoder out(output, status);
    // The explicit flush passes on what the encoder gathered and makes a failed write count in the
    // result; it is skipped when encoding fails.
    return encode_oas_point_list(out, points, polygon, status, maximum) && out.flush("OASIS point list");
}

}  // namespace rindle::layout
