// OASIS value codecs: integers, deltas, reals and point lists against hand-made byte sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "layout/exact_rational.h"
#include "layout/layout_stream.h"
#include "layout/oasis_codecs.h"

using namespace rindle;
using namespace rindle::layout;

namespace {

// Runs the OASIS codecs on short byte sequences and compares values, error texts and stop
// positions with tables worked out by hand. Two in-memory inputs feed the readers: one hands bytes
// over on request, the other exposes them as a ready buffer, so that both ways into the integer
// reader must agree. Written bytes are collected in a memory stream through one helper, which also
// checks that a failing call leaves an error behind. The tests climb from plain integers through
// flagged integers, strings and deltas to reals and point lists, where the later encodings are
// built from the earlier ones.
class BytesInput : public InputStream {
public:
    explicit BytesInput(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    // The end of the data is told by a short count and not by a false result: with 2 bytes left
    // and 5 asked for, got becomes 2 and the call succeeds. The codecs must turn that into their
    // own "truncated input" error.
    bool read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler&) override {
        got = std::min<uint64_t>(n, data.size() - position);
        std::copy(data.begin() + position, data.begin() + position + got, destination);
        position += got;
        return true;
    }
    // Handing bytes to the base class is not yet using them. Bytes it read ahead wait in
    // lookahead, so a test for complete consumption must look at both positions.
    bool at_end() const { return position == data.size() && lookahead_pos == lookahead.size(); }
    std::vector<uint8_t> data;
    uint64_t position = 0;
};

// The same bytes held ready in a buffer, as the file and CBLOCK inputs hold them.
class BufferedBytesInput : public InputStream {
public:
    // The two pointers refer to this object's own vector. Resizing data afterwards, or copying the
    // object, would leave them pointing at the wrong storage.
    explicit BufferedBytesInput(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        next = data.data();
        limit = data.data() + data.size();
    }
    // Nothing is left to fetch, because the whole input already lies between next and limit. A
    // call that gets zero bytes therefore means the end of the input.
    bool read_raw(uint8_t*, uint64_t, uint64_t& got, ErrorHandler&) override {
        got = 0;
        return true;
    }
    bool at_end() const { return next == limit && lookahead_pos == lookahead.size(); }
    std::vector<uint8_t> data;
};

// Failure is reported through the test framework and not to the caller, who still gets a value
// back. Pass a nonzero d.
ExactRational rational(long long n, long long d) {
    ExactRational r;
    ErrorHandler status;
    EXPECT_TRUE(make_rational(n, d, r, status, "test"));
    return r;
}

// Returns what reached the stream even when the write failed, so a caller may look at partial
// output. With a null error pointer the message is dropped, and a failure then shows only as a
// difference in the bytes. A non-null string is overwritten on success too, with the empty
// message.
std::vector<uint8_t> written(const std::function<bool(OutputStream&, ErrorHandler&)>& write, std::string* error) {
    MemoryOutputStream out;
    ErrorHandler status;
    const bool ok = write(out, status);
    if (error) *error = status.message;
    EXPECT_EQ(ok, !status.has_error());
    if (ok) EXPECT_EQ(out.bytes_written, out.data.size());
    return out.data;
}

}  // namespace

// A byte carries seven bits, lowest group first, and its high bit announces another byte: 0x80
// 0x01 is 0 + (1 << 7) = 128. Padding with zero groups is legal when reading, which is why several
// byte sequences may stand for 0.
TEST(OasisCodecs, UnsignedIntegers) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t value;
        std::string error;
    };
    // Nine groups of ones fill bits 0 to 62 and the tenth byte sets bit 63, which gives the
    // largest 64-bit value. With 0x02 in its place the bit would land on position 64.
    std::vector<uint8_t> ten_ones(9, 0xFF);
    ten_ones.push_back(0x01);
    std::vector<uint8_t> ten_twos(9, 0xFF);
    ten_twos.push_back(0x02);
    // The longest accepted encoding: 1023 bytes that continue and one that ends make 1024. In the
    // cases below, 1024 continuing bytes hit the length bound instead.
    std::vector<uint8_t> long_zero(1023, 0x80);
    long_zero.push_back(0x00);
    // Zero groups past 64 bits, then a group that does not fit, or the end of the bytes.
    std::vector<uint8_t> zeros_then_one(20, 0x80);
    zeros_then_one.push_back(0x01);
    // 0x7F + (1 << 7) = 255, then 600 zero groups far beyond bit 63. They change nothing, so the
    // reader must accept them and not shift by their position.
    std::vector<uint8_t> value_then_zeros{0xFF, 0x81};
    value_then_zeros.insert(value_then_zeros.end(), 600, 0x80);
    value_then_zeros.push_back(0x00);
    // Overflow and the length bound are reported at byte 0, where the integer starts, but
    // truncation is reported where the bytes ran out: byte 30 after thirty continuing bytes.
    const std::vector<Case> cases = {
        {{0x00}, 0, ""},
        {{0x7F}, 127, ""},
        {{0x80, 0x01}, 128, ""},
        {{0x80, 0x80, 0x00}, 0, ""},
        {ten_ones, std::numeric_limits<uint64_t>::max(), ""},
        {ten_twos, 0, "v at byte 0: integer overflow"},
        {long_zero, 0, ""},
        {std::vector<uint8_t>(1024, 0x80), 0, "v at byte 0: integer encoding exceeds configured bound"},
        {std::vector<uint8_t>(2000, 0x80), 0, "v at byte 0: integer encoding exceeds configured bound"},
        {zeros_then_one, 0, "v at byte 0: integer overflow"},
        {value_then_zeros, 255, ""},
        {std::vector<uint8_t>(30, 0x80), 0, "v at byte 30: truncated input"},
        {{0x80}, 0, "v at byte 1: truncated input"},
        {{}, 0, "v at byte 0: truncated input"},
    };
    // Taking the input as auto& lets one body serve both input classes, and kind tells in a
    // failure which of them differed.
    const auto check = [](auto& input, const Case& c, const char* kind) {
        ErrorHandler status;
        // Starts at a value that no case expects, so a reader that reports success without storing
        // a result is noticed.
        uint64_t value = 99;
        const bool ok = read_oas_unsigned(input, value, status, "v");
        EXPECT_EQ(ok, c.error.empty()) << kind << ": " << c.error;
        EXPECT_EQ(status.message, c.error) << kind;
        if (ok) {
            EXPECT_EQ(value, c.value) << kind;
            // A correct value is not enough: a byte left over would shift whatever is read next
            // from the same stream.
            EXPECT_TRUE(input.at_end()) << kind;
        }
    };
    for (const Case& c : cases) {
        BytesInput input(c.bytes);
        check(input, c, "streamed");
        BufferedBytesInput buffered(c.bytes);
        check(buffered, c, "buffered");
    }
    // The writer gives the shortest form, so the padded cases above do not come back byte for
    // byte. 16384 is 1 << 14, which puts its single bit in the third group.
    for (const auto& [value, bytes] : std::vector<std::pair<uint64_t, std::vector<uint8_t>>>{
             {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {16384, {0x80, 0x80, 0x01}}, {~uint64_t(0), ten_ones}}) {
        EXPECT_EQ(
            written([&](OutputStream& o, ErrorHandler& s) { return write_oas_unsigned(o, value, s, "v"); }, nullptr),
            bytes);
    }
}

TEST(OasisCodecs, FlagBitsAndSignedIntegers) {
    // The low three bits are split off before the value is assembled.
    BytesInput flagged({0x5B});  // k = 3: flags 3, value 0x5B >> 3 = 11
    ErrorHandler status;
    uint64_t flags = 0, value = 0;
    ASSERT_TRUE(read_oas_varint(flagged, 3, flags, value, status, "v"));
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(value, 11u);
    // The same byte the other way round: 11 << 3 | 3 = 0x5B.
    EXPECT_EQ(written([](OutputStream& o, ErrorHandler& s) { return write_oas_varint(o, 11, 3, 3, s, "v"); }, nullptr),
              std::vector<uint8_t>{0x5B});

    struct Case {
        std::vector<uint8_t> bytes;
        int64_t value;
        std::string error;
    };
    // The lowest bit is the sign and the magnitude lies above it, so 0x03 is -1 and 0x01 is a
    // negative zero. A tenth byte of 0x02 is legal here, unlike in the unsigned test: with the
    // sign bit taken off, it means a magnitude of 2^63. That fits as a negative number, but
    // neither as a positive one nor with one more added, as in the row starting with 0x83.
    const std::vector<Case> cases = {
        {{0x01}, 0, ""},
        {{0x02}, 1, ""},
        {{0x03}, -1, ""},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, std::numeric_limits<int64_t>::min(), ""},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
         0,
         "s at byte 0: positive value exceeds int64 range"},
        {{0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
         0,
         "s at byte 0: negative value exceeds int64 range"},
    };
    for (const Case& c : cases) {
        BytesInput input(c.bytes);
        ErrorHandler s;
        int64_t v = 7;
        EXPECT_EQ(read_oas_signed(input, v, s, "s"), c.error.empty());
        EXPECT_EQ(s.message, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(v, c.value);
            // Writing gives back the bytes that were read, except for the negative zero: an
            // int64_t cannot hold that sign, so 0x01 reads as 0 and is written as 0x00.
            EXPECT_EQ(written([&](OutputStream& o, ErrorHandler& e) { return write_oas_signed(o, c.value, e, "s"); },
                              nullptr),
                      c.value == 0 ? std::vector<uint8_t>{0x00} : c.bytes);
        }
    }
}

TEST(OasisCodecs, ByteStrings) {
    // Two strings in a row, the second claiming five bytes but having one. Its length byte is at
    // offset 4, after 1 + 3 bytes of the first string.
    BytesInput input({0x03, 'a', 'b', 'c', 0x05, 'x'});
    ErrorHandler status;
    std::string text;
    ASSERT_TRUE(read_oas_bytes(input, text, 10, status, "name"));
    EXPECT_EQ(text, "abc");
    // The bound of 4 is tested before the content is fetched. Otherwise this input would fail as
    // truncated, since the five bytes are not there.
    EXPECT_FALSE(read_oas_bytes(input, text, 4, status, "name"));
    EXPECT_EQ(status.message, "name at byte 4: length exceeds configured bound");
    BytesInput truncated({0x05, 'x'});
    ErrorHandler s2;
    EXPECT_FALSE(read_oas_bytes(truncated, text, 10, s2, "name"));
    // The error names the start of the content, byte 1, and not byte 2, where the data ended.
    EXPECT_EQ(s2.message, "name at byte 1: truncated input");
    BytesInput bad_length({0x80});
    ErrorHandler s3;
    EXPECT_FALSE(read_oas_bytes(bad_length, text, 10, s3, "name"));
    // When the length itself breaks off, the message says "name length", which tells this case
    // from missing content.
    EXPECT_EQ(s3.message, "name length at byte 1: truncated input");
}

TEST(OasisCodecs, Deltas) {
    struct Case {
        int form;  // 2, 3 or 0 for g-delta
        std::vector<uint8_t> bytes;
        long long x, y;
        std::string error;
    };
    // A 2-delta keeps its direction in the low two bits: 0x51 is direction 1 with 0x51 >> 2 = 20.
    // A 3-delta uses three bits: 0x2D is direction 5 with magnitude 5. In a general delta a clear
    // low bit means the first form, with the direction in the next three bits: 0x58 gives
    // direction 4 and 0x58 >> 4 = 5. A set low bit means two numbers: 0x15 holds x = 0x15 >> 2 = 5
    // with sign bit 1 clear, and 0x07 holds y = -3.
    const std::vector<Case> cases = {
        {2, {0x50}, 20, 0, ""},        // east 20
        {2, {0x51}, 0, 20, ""},        // north
        {2, {0x52}, -20, 0, ""},       // west
        {2, {0x53}, 0, -20, ""},       // south
        {3, {0x2C}, 5, 5, ""},         // northeast 5
        {3, {0x2D}, -5, 5, ""},        // northwest
        {3, {0x2E}, -5, -5, ""},       // southwest
        {3, {0x2F}, 5, -5, ""},        // southeast
        {0, {0x58}, 5, 5, ""},         // first form, direction 4
        {0, {0x50}, 5, 0, ""},         // first form, east
        {0, {0x15, 0x07}, 5, -3, ""},  // second form
        {0, {0x17, 0x06}, -5, 3, ""},  // second form, negative x
        {0, {0x03, 0x01}, 0, 0, ""},   // negative zeros
        {0, {0x5E}, 5, -5, ""},        // first form, direction 7
        {0, {}, 0, 0, "OASIS general delta at byte 0: truncated input"},
        {0, {0x15}, 0, 0, "OASIS general delta y at byte 1: truncated input"},
    };
    for (const Case& c : cases) {
        BytesInput input(c.bytes);
        ErrorHandler status;
        OasDelta delta;
        const bool ok = c.form == 2   ? read_oas_2delta(input, delta, status)
                        : c.form == 3 ? read_oas_3delta(input, delta, status)
                                      : read_oas_gdelta(input, delta, status);
        EXPECT_EQ(ok, c.error.empty()) << status.message;
        EXPECT_EQ(status.message, c.error);
        if (ok) {
            // The components are 128 bits wide. The expected values are small, so narrowing them
            // for the comparison loses nothing.
            EXPECT_EQ((long long)delta.x, c.x);
            EXPECT_EQ((long long)delta.y, c.y);
            EXPECT_TRUE(input.at_end());
        }
    }
    // Writing picks the first form for axis-parallel and diagonal displacements.
    const std::vector<std::pair<OasDelta, std::vector<uint8_t>>> writes = {
        {{5, 5}, {0x58}}, {{5, -3}, {0x15, 0x07}}, {{0, 0}, {0x00}}, {{-7, 0}, {0x74}}, {{3, -3}, {0x3E}}};
    // -7 on the x axis is direction 2: 7 << 4 | 2 << 1 = 0x74. Zero counts as east with magnitude
    // 0, hence the single byte 0x00. Reading the bytes back guards against a writer and a table
    // that agree on a wrong layout.
    for (const auto& [delta, bytes] : writes) {
        EXPECT_EQ(written([&](OutputStream& o, ErrorHandler& s) { return write_oas_gdelta(o, delta, s); }, nullptr),
                  bytes);
        BytesInput back(bytes);
        ErrorHandler status;
        OasDelta read;
        ASSERT_TRUE(read_oas_gdelta(back, read, status));
        EXPECT_TRUE(read.x == delta.x && read.y == delta.y);
    }
    std::string error;
    written(
        [](OutputStream& o, ErrorHandler& s) {
            // 2^64 needs 65 bits, one more than a magnitude may have. The 128-bit components make
            // it possible to ask for such a delta at all.
            return write_oas_gdelta(o, OasDelta{(__int128)1 << 64, 1}, s);
        },
        &error);
    EXPECT_EQ(error, "OASIS general delta at byte 0: delta magnitude exceeds supported range");

    ErrorHandler status;
    unsigned direction = 0;
    uint64_t m = 0;
    // The flag says whether diagonals are allowed: (1, 1) fails without them, while (1, 2) fails
    // even with them because its parts differ in size. The offset passed in, here 3, appears
    // unchanged in the message.
    EXPECT_FALSE(oas_direction_from_delta(OasDelta{1, 1}, false, direction, m, status, 3, "d"));
    EXPECT_EQ(status.message, "d at byte 3: delta is not Manhattan");
    ErrorHandler s2;
    EXPECT_FALSE(oas_direction_from_delta(OasDelta{1, 2}, true, direction, m, s2, 0, "d"));
    EXPECT_EQ(s2.message, "d at byte 0: delta is not octangular");
    ErrorHandler s3;
    OasDelta out;
    // Directions run from 0 to 7, so 8 is the first invalid one.
    EXPECT_FALSE(oas_delta_from_direction(8, 1, out, s3, 0, "d"));
    EXPECT_EQ(s3.message, "d at byte 0: invalid direction");
}

TEST(OasisCodecs, Reals) {
    struct Case {
        std::vector<uint8_t> bytes;
        // Rows that fail ignore both numbers. A row that succeeds with d = 0 marks the value whose
        // denominator is too large for this table.
        long long n, d;
        std::string error;
    };
    // The first byte picks the form: integer, reciprocal or ratio, where the odd type of a pair is
    // negative, then a 4-byte or 8-byte IEEE number with its low byte first. So 0x04 0x06 0x04 is
    // 6/4, which must come out reduced as 3/2, and 00 00 00 3F is the float 0x3F000000, or 1/2.
    const std::vector<Case> cases = {
        {{0x00, 0x05}, 5, 1, ""},
        {{0x01, 0x05}, -5, 1, ""},
        {{0x02, 0x04}, 1, 4, ""},
        {{0x03, 0x04}, -1, 4, ""},
        {{0x04, 0x06, 0x04}, 3, 2, ""},
        {{0x05, 0x06, 0x04}, -3, 2, ""},
        {{0x06, 0x00, 0x00, 0x00, 0x3F}, 1, 2, ""},
        {{0x07, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, -1, 1, ""},
        {{0x06, 0x01, 0x00, 0x00, 0x00}, 1, 0, ""},  // smallest subnormal float: checked below
        {{0x02, 0x00}, 0, 1, "OASIS real at byte 0: zero reciprocal denominator"},
        {{0x04, 0x01, 0x00}, 0, 1, "OASIS real at byte 0: zero ratio denominator"},
        {{0x06, 0x00, 0x00, 0x80, 0x7F}, 0, 1, "OASIS real at byte 0: nonfinite IEEE value"},
        {{0x07, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, 0, 1, "OASIS real at byte 0: nonfinite IEEE value"},
        {{0x08}, 0, 1, "OASIS real at byte 0: invalid real type"},
        {{0x07, 0x00}, 0, 1, "OASIS double real at byte 1: truncated input"},
    };
    for (const Case& c : cases) {
        BytesInput input(c.bytes);
        ErrorHandler status;
        ExactRational value;
        const bool ok = read_oas_real(input, value, status);
        EXPECT_EQ(ok, c.error.empty()) << status.message;
        EXPECT_EQ(status.message, c.error);
        if (!ok) continue;
        if (c.d == 0) {
            EXPECT_EQ(value.numerator, 1);
            // A float with just its lowest bit set is 2^-149, and that power does not fit in a
            // long long.
            EXPECT_EQ(value.denominator, BigInt(1) << 149);
        } else {
            EXPECT_EQ(value, rational(c.n, c.d));
        }
    }

    struct Write {
        ExactRational value;
        unsigned type;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    ExactRational tenth = rational(1, 10);
    // The caller chooses the type, and the writer refuses a value that does not suit it instead of
    // taking another. 1000 splits into 104 and 7, hence 0xE8 0x07. In the refused rows of a valid
    // type the type byte is already in the output; type 8 is refused before a byte is written.
    const std::vector<Write> writes = {
        {rational(1000, 1), 0, {0x00, 0xE8, 0x07}, ""},
        {rational(-3, 1), 1, {0x01, 0x03}, ""},
        {rational(3, 1), 1, {0x01}, "OASIS real at byte 0: value does not match integer real type"},
        {rational(1, 3), 2, {0x02, 0x03}, ""},
        {rational(2, 3), 2, {0x02}, "OASIS real at byte 0: value does not match reciprocal real type"},
        {rational(1000, 3), 4, {0x04, 0xE8, 0x07, 0x03}, ""},
        {rational(-1000, 3), 4, {0x04}, "OASIS real at byte 0: value does not match ratio real type"},
        {rational(1, 2), 6, {0x06, 0x00, 0x00, 0x00, 0x3F}, ""},
        {rational(-1, 1), 7, {0x07, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, ""},
        {tenth, 7, {0x07}, "OASIS real at byte 0: value is not exactly representable as IEEE"},
        {rational(1, 3), 8, {}, "OASIS real at byte 0: invalid real type"},
    };
    for (const Write& w : writes) {
        MemoryOutputStream out;
        ErrorHandler status;
        EXPECT_EQ(write_oas_real(out, w.value, w.type, status), w.error.empty());
        EXPECT_EQ(status.message, w.error);
        EXPECT_EQ(out.data, w.bytes);
    }
}

TEST(OasisCodecs, IeeeConversionsAreExact) {
    // The difficult doubles: the smallest subnormal, the smallest normal and the largest one,
    // together with 0.1, whose exact value is a long binary fraction and not 1/10.
    const std::vector<double> values = {0.5,    -2.75,
                                        1e300,  -1e-300,
                                        5e-324, std::numeric_limits<double>::max(),
                                        0.1,    3.0,
                                        -0.0,   2.2250738585072014e-308};
    for (double v : values) {
        const ExactRational r = exact_rational_of(v);
        uint64_t bits = 0;
        ErrorHandler status;
        // The numbers 11 and 52 are the exponent and fraction widths of a double; 8 and 23 below
        // are those of a float.
        ASSERT_TRUE(rational_to_ieee_bits(r, 11, 52, bits, status, 0)) << v << status.message;
        double back;
        std::memcpy(&back, &bits, 8);
        // A rational has no negative zero, so the sign of -0.0 is not expected to survive. The
        // comparison is exact, without a tolerance.
        EXPECT_EQ(back, v == 0.0 ? 0.0 : v);
        ExactRational again;
        ASSERT_TRUE(ieee_bits_to_rational(bits, 11, 52, again, status, 0));
        EXPECT_EQ(again, r);
    }
    ErrorHandler status;
    uint64_t bits = 0;
    EXPECT_TRUE(rational_to_ieee_bits(rational(1, 1), 8, 23, bits, status, 0));
    EXPECT_EQ(bits, 0x3F800000u);
    ExactRational huge;
    // The largest finite float lies just below 2^128, so 2^200 must be refused and not turned into
    // infinity.
    huge.numerator = BigInt(1) << 200;
    EXPECT_FALSE(rational_to_ieee_bits(huge, 8, 23, bits, status, 0));
    EXPECT_EQ(status.message, "OASIS real at byte 0: IEEE overflow");
    ErrorHandler s2;
    // The double nearest to 0.1 uses more fraction bits than a float has. The conversion refuses
    // it rather than rounding.
    EXPECT_FALSE(rational_to_ieee_bits(exact_rational_of(0.1), 8, 23, bits, s2, 0));
    EXPECT_EQ(s2.message, "OASIS real at byte 0: value is not exactly representable as IEEE");
}

TEST(OasisCodecs, PointLists) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool polygon;
        std::vector<Vector2i> points;
        std::string error;
    };
    // A list is a type, a count without the origin, and the deltas. Types 0 and 1 alternate
    // between the axes, so a polygon's last corner follows from the others; this needs an even
    // count. In type 2 the deltas reach (4, 4), and the way back, (-4, -4), is diagonal: refused
    // for a polygon, irrelevant for a path. Type 3 allows that diagonal but not (-8, -4). Type 5
    // adds each delta to the previous step: (5, 0), then (5, 0) + (0, 5) = (5, 5), which leads to
    // (10, 5).
    const std::vector<Case> cases = {
        // type 0, count 2: deltas 10 (x) and 5 (y), closing adds (0, 5)
        {{0x00, 0x02, 0x14, 0x0A}, true, {{0, 0}, {10, 0}, {10, 5}, {0, 5}}, ""},
        // type 1 starts vertically
        {{0x01, 0x02, 0x14, 0x0A}, true, {{0, 0}, {0, 10}, {5, 10}, {5, 0}}, ""},
        {{0x00, 0x03, 0x14, 0x0A, 0x02},
         true,
         {},
         "OASIS point list at byte 0: implicit Manhattan polygon count must be even"},
        // the same bytes as a path: no closing
        {{0x00, 0x02, 0x14, 0x0A}, false, {{0, 0}, {10, 0}, {10, 5}}, ""},
        // type 2: east 4, north 4, closing west is Manhattan
        {{0x02, 0x02, 0x10, 0x11},
         true,
         {{0, 0}, {4, 0}, {4, 4}},
         "OASIS point list at byte 0: polygon closing delta is not Manhattan"},
        {{0x02, 0x02, 0x10, 0x11}, false, {{0, 0}, {4, 0}, {4, 4}}, ""},
        // type 3: east 4, northeast... closing (-8, -4) not octangular
        {{0x03, 0x02, 0x20, 0x24}, true, {}, "OASIS point list at byte 0: polygon closing delta is not octangular"},
        {{0x03, 0x02, 0x20, 0x21}, true, {{0, 0}, {4, 0}, {4, 4}}, ""},
        // type 4 g-deltas; type 5 summed g-deltas
        {{0x04, 0x02, 0x50, 0x52}, true, {{0, 0}, {5, 0}, {5, 5}}, ""},
        {{0x05, 0x02, 0x50, 0x52}, false, {{0, 0}, {5, 0}, {10, 5}}, ""},
        {{0x06, 0x00}, false, {}, "OASIS point list at byte 0: invalid point-list type"},
        {{0x04, 0x05, 0x50}, false, {}, "OASIS point list at byte 0: point count exceeds configured bound"},
        {{0x04, 0x02, 0x50}, false, {}, "OASIS general delta at byte 3: truncated input"},
    };
    for (const Case& c : cases) {
        BytesInput input(c.bytes);
        ErrorHandler status;
        std::vector<Vector2i> points;
        // The last argument bounds the points. A count of 5 is refused here, as five deltas and
        // the origin would make six.
        const bool ok = read_oas_point_list(input, 0, 0, c.polygon, points, status, 5);
        EXPECT_EQ(ok, c.error.empty()) << status.message;
        EXPECT_EQ(status.message, c.error);
        if (ok) EXPECT_EQ(points, c.points);
    }
    BytesInput zero({0x04, 0x00});
    ErrorHandler s0;
    std::vector<Vector2i> points;
    // With a bound of 0 even a list without deltas is refused.
    EXPECT_FALSE(read_oas_point_list(zero, 0, 0, false, points, s0, 0));

    BytesInput overflow({0x04, 0x01, 0x50});
    ErrorHandler s1;
    // The origin is one below the largest coordinate and the delta adds 5. The error names byte 2,
    // where that delta starts, and not the start of the list.
    EXPECT_FALSE(read_oas_point_list(overflow, std::numeric_limits<int64_t>::max() - 1, 0, false, points, s1, 5));
    EXPECT_EQ(s1.message, "OASIS point list at byte 2: coordinate overflow");

    // Writing: a closed ring of four points is written with count 2.
    const std::vector<Vector2i> ring = {{0, 0}, {5, 0}, {5, 5}, {0, 0}};
    // The first point is implied and the last repeats it, so four points leave two deltas: 0x50
    // for (5, 0) and 0x52 for (0, 5).
    EXPECT_EQ(
        written([&](OutputStream& o, ErrorHandler& s) { return write_oas_point_list(o, ring, true, s, 100); }, nullptr),
        (std::vector<uint8_t>{0x04, 0x02, 0x50, 0x52}));
    std::string error;
    written(
        [&](OutputStream& o, ErrorHandler& s) {
            // Without the repeated first point two vertices remain, too few for a polygon.
            return write_oas_point_list(o, {{0, 0}, {1, 1}, {0, 0}}, true, s, 100);
        },
        &error);
    EXPECT_EQ(error, "OASIS point list at byte 0: polygon has fewer than three vertices");
    written([&](OutputStream& o, ErrorHandler& s) { return write_oas_point_list(o, {}, false, s, 100); }, &error);
    EXPECT_EQ(error, "OASIS point list at byte 0: missing origin point");
    written(
        [&](OutputStream& o, ErrorHandler& s) {
            // The bound of 2 counts the origin as well: three points are refused although they
            // need just two deltas.
            return write_oas_point_list(o, {{0, 0}, {1, 0}, {2, 0}}, false, s, 2);
        },
        &error);
    EXPECT_EQ(error, "OASIS point list at byte 0: point count exceeds configured bound");
}

// The 64-bit general delta writes the bytes of the 128-bit one: every direction, both forms,
// and magnitudes at the ends of the varint lengths and of the 64-bit range.
TEST(OasisCodecs, SixtyFourBitDeltasMatch) {
    // In the second form y has six bits in its first byte and thirteen in two, so 63 and 64, and
    // 8191 and 8192, lie on either side of a length change.
    const int64_t big = std::numeric_limits<int64_t>::max();
    const std::vector<int64_t> values = {0, 1, -1, 7, -8, 63, 64, -64, 8191, -8192, 1LL << 40, -(1LL << 40), big, -big};
    for (int64_t x : values)
        for (int64_t y : values) {
            // The longest result is 20 bytes: x with its two flag bits and y with its sign take up
            // to ten bytes apiece.
            uint8_t wide[24] = {}, narrow[24] = {};
            const uint8_t* wide_end = encode_oas_gdelta(wide, OasDelta{x, y});
            const uint8_t* narrow_end = encode_oas_gdelta(narrow, x, y);
            // Lengths come first, because the byte comparison covers just the length of the wide
            // form.
            ASSERT_EQ(narrow_end - narrow, wide_end - wide) << x << " " << y;
            EXPECT_EQ(std::memcmp(wide, narrow, static_cast<size_t>(wide_end - wide)), 0) << x << " " << y;
        }
}
