/*
 * Reads GDSII records in two steps, a checked four-byte header and then the payload it announces,
 * and converts between 8-byte reals and exact fractions in big-integer arithmetic. The payload
 * size comes from the header's length, so a header that fails its checks stops the read before
 * anything is allocated. Encoding finds the base-16 exponent by comparing with powers of 16, then
 * rounds a 56-bit mantissa; decoding undoes this without rounding. Failures go into the caller's
 * status and come back as false.
 */
#include "layout/gds_records.h"

#include <cstdio>

#include "core/load_path.h"
#include "layout/layout_stream.h"

namespace rindle::layout {

namespace {

// Indexed by the record type itself, so the order is fixed and types without an enumerator, such
// as 0x18, still need their entry.
constexpr const char* kRecordNames[] = {
    "HEADER",   "BGNLIB",     "LIBNAME",     "UNITS",     "ENDLIB",    "BGNSTR",   "STRNAME",  "ENDSTR",
    "BOUNDARY", "PATH",       "SREF",        "AREF",      "TEXT",      "LAYER",    "DATATYPE", "WIDTH",
    "XY",       "ENDEL",      "SNAME",       "COLROW",    "TEXTNODE",  "NODE",     "TEXTTYPE", "PRESENTATION",
    "SPACING",  "STRING",     "STRANS",      "MAG",       "ANGLE",     "UINTEGER", "USTRING",  "REFLIBS",
    "FONTS",    "PATHTYPE",   "GENERATIONS", "ATTRTABLE", "STYPTABLE", "STRTYPE",  "ELFLAGS",  "ELKEY",
    "LINKTYPE", "LINKKEYS",   "NODETYPE",    "PROPATTR",  "PROPVALUE", "BOX",      "BOXTYPE",  "PLEX",
    "BGNEXTN",  "ENDEXTN",    "TAPENUM",     "TAPECODE",  "STRCLASS",  "RESERVED", "FORMAT",   "MASK",
    "ENDMASKS", "LIBDIRSIZE", "SRFNAME",     "LIBSECUR",
};

// No zero padding: 5 gives "5". Callers pass a single byte, so two digits at most.
std::string lowercase_hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

constexpr const char* kRealContext = "GDSII real";

}  // namespace

std::string gds_record_name(uint8_t record_type) {
    if (record_type < sizeof(kRecordNames) / sizeof(kRecordNames[0])) return kRecordNames[record_type];
    return "0x" + lowercase_hex(record_type);
}

// Tests the length again only to pick the message: 5 is a bad length, while 6 with Int32 is a good
// length whose 2-byte payload does not fit the type.
bool report_gds_record_header_error(const GdsRecord& record, ErrorHandler& status) {
    const bool length_valid = record.length >= 4 && record.length % 2 == 0;
    report_stream_error(status, record.offset, "GDSII record header",
                        length_valid ? "invalid data type or payload size" : "invalid record length");
    return false;
}

void report_gds_payload_truncated(const GdsRecord& record, ErrorHandler& status) {
    report_stream_error(status, record.offset + 4, "GDSII record 0x" + lowercase_hex(record.record_type) + " payload",
                        "truncated input");
}

bool read_gds_record_header(InputStream& input, GdsRecord& record, ErrorHandler& status) {
    // Taken before the read, so errors point at the first header byte.
    const uint64_t offset = input.offset;
    uint8_t header[4];
    if (!input.read_exact(header, 4, status, "GDSII record header")) return false;
    return decode_gds_record_header(header, offset, record, status);
}

bool read_gds_record(InputStream& input, GdsRecord& record, ErrorHandler& status) {
    if (!read_gds_record_header(input, record, status)) return false;
    // The header check guarantees a length of at least 4, so the subtraction cannot wrap.
    record.payload.assign(record.length - 4u, 0);
    if (input.read_exact(record.payload.data(), record.payload.size(), status, "GDSII record payload")) return true;
    if (status.message.find("truncated input") != std::string::npos) {
        // The general truncation error is cleared and replaced by one that names the record type;
        // other read errors stay as they are.
        status = ErrorHandler();
        report_gds_payload_truncated(record, status);
    }
    return false;
}

// 16^k is a shift by 4|k| bits, put on whichever side keeps both numbers whole: for k = -1, 1/16
// compares 16 >= 1.
bool gds_real_at_least_power(const BigInt& numerator, const BigInt& denominator, int64_t k) {
    const unsigned shift = static_cast<unsigned>(4 * (k < 0 ? -k : k));
    if (k >= 0) return numerator >= (denominator << shift);
    return (numerator << shift) >= denominator;
}

RINDLE_LOAD_PATH bool decode_gds_real(uint64_t pattern, ExactRational& out, ErrorHandler& status, uint64_t offset) {
    const uint64_t mantissa = pattern & ((uint64_t(1) << 56) - 1);
    if (mantissa == 0) {
        // Writers leave an exponent or a sign on zero now and then; the value is 0 all the same.
        out = ExactRational();
        return true;
    }
    // The value is mantissa / 2^56 * 16^e. For 0x4110000000000000, e is 1 and the mantissa 2^52,
    // giving 2^56 / 2^56 = 1.
    const int e = static_cast<int>((pattern >> 56) & 0x7F) - 64;
    BigInt numerator = mantissa;
    BigInt denominator = BigInt(1) << 56;
    if (e > 0) numerator <<= 4 * e;
    if (e < 0) denominator <<= 4 * -e;
    if (pattern >> 63) numerator = -numerator;
    return make_rational(numerator, denominator, out, status, kRealContext);
}

bool encode_gds_real(const ExactRational& value, uint64_t& pattern, ErrorHandler& status) {
    if (value.denominator <= 0) {
        report_stream_error(status, 0, kRealContext, "invalid rational denominator");
        return false;
    }
    // Zero must leave here: it lies below every power of 16, so the search would end in underflow.
    if (value.numerator == 0) {
        pattern = 0;
        return true;
    }
    const BigInt numerator = abs(value.numerator);
    const BigInt& denominator = value.denominator;
    // The search ends with 16^(e-1) <= |x| < 16^e, which makes the leading hexadecimal digit
    // nonzero: 1 gets e = 1, and 1/16 gets e = 0.
    int64_t e;
    if (gds_real_at_least_power(numerator, denominator, 0)) {
        e = 1;
        while (gds_real_at_least_power(numerator, denominator, e)) {
            if (++e > 63) {
                report_stream_error(status, 0, kRealContext, "overflow");
                return false;
            }
        }
    } else {
        e = 0;
        while (!gds_real_at_least_power(numerator, denominator, e - 1)) {
            if (--e < -64) {
                report_stream_error(status, 0, kRealContext, "underflow");
                return false;
            }
        }
    }
    // m = |x| * 2^56 / 16^e, halves away from zero.
    BigInt top = numerator << 56;
    BigInt bottom = denominator;
    if (e > 0) bottom <<= static_cast<unsigned>(4 * e);
    else if (e < 0) top <<= static_cast<unsigned>(-4 * e);
    BigInt m = top / bottom;
    // Twice the remainder against the divisor finds a half exactly; the sign is set aside, so ties
    // move away from zero.
    if (2 * (top % bottom) >= bottom) ++m;
    // Rounding up can carry out of the 56 bits; 2^52 with the next exponent is the same value.
    if (m == (BigInt(1) << 56)) {
        m = BigInt(1) << 52;
        ++e;
    }
    // The carry may have raised e from 63 to 64, which the seven exponent bits cannot hold.
    if (e >= 64 || m < (BigInt(1) << 52) || m >= (BigInt(1) << 56)) {
        report_stream_error(status, 0, kRealContext, "value is outside the representable range");
        return false;
    }
    pattern = (static_cast<uint64_t>(e + 64) << 56) | static_cast<uint64_t>(m);
    if (value.numerator < 0) pattern |= uint64_t(1) << 63;
    return true;
}

}  // namespace rindle::layout
