#pragma once
// GDSII record framing and the format's 8-byte excess-64 base-16 reals as exact fractions.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "layout/exact_rational.h"

namespace rindle::layout {

class InputStream;

namespace gds {
enum RecordType : uint8_t {
    HEADER = 0x00,
    BGNLIB = 0x01,
    LIBNAME = 0x02,
    UNITS = 0x03,
    ENDLIB = 0x04,
    BGNSTR = 0x05,
    STRNAME = 0x06,
    ENDSTR = 0x07,
    BOUNDARY = 0x08,
    PATH = 0x09,
    SREF = 0x0A,
    AREF = 0x0B,
    TEXT = 0x0C,
    LAYER = 0x0D,
    DATATYPE = 0x0E,
    WIDTH = 0x0F,
    XY = 0x10,
    ENDEL = 0x11,
    SNAME = 0x12,
    COLROW = 0x13,
    TEXTNODE = 0x14,
    NODE = 0x15,
    TEXTTYPE = 0x16,
    PRESENTATION = 0x17,
    STRING = 0x19,
    STRANS = 0x1A,
    MAG = 0x1B,
    ANGLE = 0x1C,
    PATHTYPE = 0x21,
    NODETYPE = 0x2A,
    PROPATTR = 0x2B,
    PROPVALUE = 0x2C,
    BOX = 0x2D,
    BOXTYPE = 0x2E,
    BGNEXTN = 0x30,
    ENDEXTN = 0x31,
    LIBDIRSIZE = 0x39,
    SRFNAME = 0x3A,
    LIBSECUR = 0x3B,
};
enum DataType : uint8_t { NoData = 0, BitArray = 1, Int16 = 2, Int32 = 3, Real4 = 4, Real8 = 5, Ascii = 6 };
}  // namespace gds

// The standard name of a record type, or "0x" and the lowercase hexadecimal code.
std::string gds_record_name(uint8_t record_type);

struct GdsRecord {
    uint16_t length = 0;
    uint8_t record_type = 0;
    uint8_t data_type = 0;
    uint64_t offset = 0;  // of the record's first header byte
    std::vector<uint8_t> payload;
};

// The error of a decoded header that failed its checks (out of line: readers decode a header per
// record, and the checks rarely fail). Returns false.
[[gnu::cold]] bool report_gds_record_header_error(const GdsRecord& record, ErrorHandler& status);

// Whether a record of `length` bytes (header included) may carry the data type: an even length
// of at least 4, and a payload (so of an even size) of none, two bytes of bits, or a whole number
// of the type's values (2-byte integers and texts then always fit).
inline bool gds_record_header_valid(uint16_t length, uint8_t data_type) {
    if (length < 4 || length % 2 != 0) return false;
    const uint32_t size = length - 4u;
    switch (data_type) {
        case gds::NoData: return size == 0;
        case gds::BitArray: return size == 2;
        case gds::Int16:
        case gds::Ascii: return true;
        case gds::Int32:
        case gds::Real4: return size % 4 == 0;
        case gds::Real8: return size % 8 == 0;
        default: return false;
    }
}

// The four header bytes of a record at `offset`: length, record type, data type; checks the length
// and the payload size of the data type ("invalid record length", "invalid data type or payload size").
inline bool decode_gds_record_header(const uint8_t* header, uint64_t offset, GdsRecord& record, ErrorHandler& status) {
    record.offset = offset;
    record.length = static_cast<uint16_t>((header[0] << 8) | header[1]);
    record.record_type = header[2];
    record.data_type = header[3];
    return gds_record_header_valid(record.length, record.data_type) || report_gds_record_header_error(record, status);
}
// "GDSII record 0x<type> payload at byte <offset + 4>: truncated input".
void report_gds_payload_truncated(const GdsRecord& record, ErrorHandler& status);
bool read_gds_record_header(InputStream& input, GdsRecord& record, ErrorHandler& status);
bool read_gds_record(InputStream& input, GdsRecord& record, ErrorHandler& status);

// The exact value of the pattern: any zero mantissa reads as 0, whatever the exponent and sign,
// and a mantissa without its leading hexadecimal digit by its value all the same. An error (of
// the fraction's reduction) is reported at `offset`, the position of the real's first byte.
bool decode_gds_real(uint64_t pattern, ExactRational& out, ErrorHandler& status, uint64_t offset = 0);
// A zero mantissa with a nonzero exponent or sign: read as 0, worth a warning.
inline bool gds_real_is_noncanonical_zero(uint64_t pattern) {
    return (pattern & ((uint64_t(1) << 56) - 1)) == 0 && pattern != 0;
}
// A nonzero mantissa whose leading hexadecimal digit is 0: read by its value, worth a warning.
inline bool gds_real_is_unnormalized(uint64_t pattern) {
    const uint64_t mantissa = pattern & ((uint64_t(1) << 56) - 1);
    return mantissa != 0 && (mantissa >> 52) == 0;
}
// The nearest GDSII real (mantissa ties away from zero).
bool encode_gds_real(const ExactRational& value, uint64_t& pattern, ErrorHandler& status);
// numerator / denominator >= 16^k, both positive.
bool gds_real_at_least_power(const BigInt& numerator, const BigInt& denominator, int64_t k);

}  // namespace rindle::layout
