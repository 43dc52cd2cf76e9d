// Layout byte streams, format detection, exact rational scaling and GDSII real codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "layout/exact_rational.h"
#include "layout/gds_reader_support.h"
#include "layout/gds_records.h"
#include "layout/layout_formats.h"
#include "layout/layout_stream.h"
#include "file_bytes.h"

using namespace rindle;
using namespace rindle::layout;

namespace {

// A source over fixed bytes that counts its reads.
class BytesInput : public InputStream {
public:
    explicit BytesInput(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    // Hands out what is left, up to n bytes. Reaching the end is no failure: the call returns true
    // with got at 0, and the caller turns a short count into an error, as read_exact does with its
    // truncated input message. The subtraction can't wrap, since position grows by got alone.
    bool read_raw(uint8_t* destination, uint64_t n, uint64_t& got, ErrorHandler&) override {
        ++raw_reads;
        got = std::min<uint64_t>(n, data.size() - position);
        std::copy(data.begin() + position, data.begin() + position + got, destination);
        position += got;
        return true;
    }
    std::vector<uint8_t> data;
    uint64_t position = 0;
    int raw_reads = 0;
};

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string detection_error(std::vector<uint8_t> bytes) {
    BytesInput input(std::move(bytes));
    ErrorHandler status;
    LayoutFormat format;
    EXPECT_FALSE(detect_layout_format(input, format, status));
    return status.message;
}

// Packs bytes most significant first, so {0x41, 0x10, 0, 0, 0, 0, 0, 0} becomes
// 0x4110000000000000. Give all eight: a shorter list lands in the low bits and misplaces the sign
// and exponent byte.
uint64_t pattern_of(std::initializer_list<uint8_t> bytes) {
    uint64_t v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

ExactRational rational(long long n, long long d) {
    ExactRational r;
    ErrorHandler status;
    EXPECT_TRUE(make_rational(n, d, r, status, "test"));
    return r;
}

}  // namespace

TEST(LayoutStreams, DetectsFormatsAndRefusesOthers) {
    EXPECT_EQ(detection_error({}), "layout format at byte 0: unrecognized content signature");
    // A prefix of the OASIS signature counts as a cut-off OASIS file, not as unknown content,
    // whether 1 byte is there or 12 of the 13.
    EXPECT_EQ(detection_error(bytes_of("%")), "layout format at byte 0: truncated OASIS magic");
    EXPECT_EQ(detection_error(bytes_of("%SEMI-OASIS\r")), "layout format at byte 0: truncated OASIS magic");
    EXPECT_EQ(detection_error({0x1F, 0x8B}), "layout format at byte 0: gzip input is not supported yet");
    EXPECT_EQ(detection_error({0x00, 0x06, 0x00, 0x03, 0x02, 0x58}),
              "layout format at byte 0: unrecognized content signature");

    BytesInput oasis(bytes_of("%SEMI-OASIS\r\n"));
    ErrorHandler status;
    LayoutFormat format;
    ASSERT_TRUE(detect_layout_format(oasis, format, status));
    EXPECT_EQ(format, LayoutFormat::Oasis);

    // The reader sees the file from byte 0 after detection.
    BytesInput gds({0x00, 0x06, 0x00, 0x02, 0x02, 0x58, 0x00, 0x04, 0x04, 0x00});
    ASSERT_TRUE(detect_layout_format(gds, format, status));
    EXPECT_EQ(format, LayoutFormat::Gds);
    // Detection must not consume what it looks at, or the record read next would start in the
    // middle of the header.
    EXPECT_EQ(gds.offset, 0u);
    GdsRecord record;
    ASSERT_TRUE(read_gds_record(gds, record, status));
    EXPECT_EQ(record.record_type, gds::HEADER);
    EXPECT_EQ(record.payload, (std::vector<uint8_t>{0x02, 0x58}));
    ASSERT_TRUE(read_gds_record(gds, record, status));
    EXPECT_EQ(record.offset, 6u);
    EXPECT_EQ(gds_record_name(record.record_type), "ENDLIB");
}

TEST(LayoutStreams, ExactReadsReportWhereTheyBegan) {
    BytesInput input({1, 2, 3, 4, 5, 6, 7});
    ErrorHandler status;
    uint8_t buffer[8];
    ASSERT_TRUE(input.read_exact(buffer, 2, status, "first"));
    // Five bytes remain for a request of eight. The message names byte 2, where the request began,
    // and not byte 7, where the data ran out.
    EXPECT_FALSE(input.read_exact(buffer, 8, status, "second"));
    EXPECT_EQ(status.message, "second at byte 2: truncated input");

    // A lookahead holding the whole request never touches the source.
    BytesInput ahead({});
    // Filled by hand over an empty source, so raw_reads would show it if the source were asked.
    // offset counts the bytes taken although they came from the lookahead.
    ahead.lookahead = {9, 8, 7};
    uint64_t got = 0;
    ASSERT_TRUE(ahead.read_some(buffer, 2, got, status));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(ahead.raw_reads, 0);
    EXPECT_EQ(ahead.offset, 2u);
}

TEST(LayoutStreams, GdsRecordHeadersAreValidated) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The first two bytes are the record length, which includes the 4 header bytes, so 3 is too
    // small and 5 is odd. The next four have a payload that doesn't fit the type in the fourth
    // byte: 2 bytes for 4-byte integers, 4 for 8-byte reals, 4 for a 2-byte bit array, and a type
    // 7 that doesn't exist. The last two promise 12 - 4 = 8 payload bytes, but 2 follow; the error
    // is placed at byte 4, where the payload starts.
    const std::vector<Case> cases = {
        {{0x00, 0x03, 0x00, 0x00}, "GDSII record header at byte 0: invalid record length"},
        {{0x00, 0x05, 0x00, 0x00}, "GDSII record header at byte 0: invalid record length"},
        {{0x00, 0x06, 0x03, 0x03, 0, 0}, "GDSII record header at byte 0: invalid data type or payload size"},
        {{0x00, 0x08, 0x03, 0x05, 0, 0, 0, 0}, "GDSII record header at byte 0: invalid data type or payload size"},
        {{0x00, 0x08, 0x03, 0x01, 0, 0, 0, 0}, "GDSII record header at byte 0: invalid data type or payload size"},
        {{0x00, 0x04, 0x03, 0x07}, "GDSII record header at byte 0: invalid data type or payload size"},
        {{0x00, 0x0C, 0x10, 0x03, 0, 0}, "GDSII record 0x10 payload at byte 4: truncated input"},
        {{0x00, 0x0C, 0x05, 0x02, 0, 0}, "GDSII record 0x5 payload at byte 4: truncated input"},
    };
    for (const Case& c : cases) {
        BytesInput input(c.bytes);
        ErrorHandler status;
        GdsRecord record;
        EXPECT_FALSE(read_gds_record(input, record, status));
        EXPECT_EQ(status.message, c.message);
    }
    // Length 4 means a header alone, which is accepted for type 0, without data, and also for type
    // 2 with zero integers.
    BytesInput empty({0x00, 0x04, 0x11, 0x00, 0x00, 0x04, 0x0D, 0x02});
    ErrorHandler status;
    GdsRecord record;
    EXPECT_TRUE(read_gds_record(empty, record, status));
    EXPECT_TRUE(read_gds_record(empty, record, status));
    EXPECT_TRUE(record.payload.empty());
}

TEST(LayoutStreams, FileStreamsReportSystemErrors) {
    ErrorHandler status;
    FileOutputStream output("/nonexistent-directory/x.gds", status);
    EXPECT_FALSE(output.is_open());
    // The system's refusal of the file is a file error, which has no position.
    EXPECT_EQ(status.message, "No such file or directory: '/nonexistent-directory/x.gds'");
    EXPECT_EQ(status.system_error, ENOENT);
    EXPECT_EQ(status.file_path, "/nonexistent-directory/x.gds");
    // A separate handler makes sure that the message comes from write itself and isn't left over
    // from the failed open.
    ErrorHandler second;
    const uint8_t byte = 1;
    EXPECT_FALSE(output.write(&byte, 1, second));
    EXPECT_EQ(second.message, "layout file /nonexistent-directory/x.gds at byte 0: file is not open");
    EXPECT_EQ(output.bytes_written, 0u);

    ErrorHandler third;
    FileInputStream input("/nonexistent-directory/x.gds", third);
    EXPECT_EQ(third.message, "No such file or directory: '/nonexistent-directory/x.gds'");
    EXPECT_EQ(third.system_error, ENOENT);
}

TEST(LayoutStreams, FileInputGivesTheFileInAnyPiecesUpToItsSizeWhenOpened) {
    // Small requests come from one larger read, large ones straight from the file; the pieces
    // join into the file, and reads end at the size it had when opened.
    const auto path = std::filesystem::temp_directory_path() / "layout_streams_pieces.bin";
    std::vector<uint8_t> bytes(10007);
    // A plain i * 7 repeats after 256 bytes, so data from a wrong 4096-byte block would look
    // right. With the i / 251 term, bytes 4096 apart differ by 16 or 17 and a misplaced block
    // shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    rindle::testing::write_file_bytes(path, bytes.data(), bytes.size());
    // Each list asks for more than the file holds, with sizes on both sides of 4096. In the first,
    // 9100 bytes are gone when 100000 are requested, so the last piece is 907 bytes.
    for (const std::vector<uint64_t>& requests : std::vector<std::vector<uint64_t>>{
             {3, 5000, 1, 4096, 100000}, {4096, 4096, 4096}, {1, 1, 4095, 4097, 2, 20000}, {20000}}) {
        ErrorHandler status;
        FileInputStream input(path.string(), status);
        ASSERT_TRUE(input.is_open());
        std::vector<uint8_t> joined;
        for (size_t k = 0; k < requests.size(); ++k) {
            const uint64_t n = requests[k];
            std::vector<uint8_t> piece(n);
            uint64_t got = 0;
            ASSERT_TRUE(input.read_raw(piece.data(), n, got, status));
            EXPECT_EQ(got, std::min<uint64_t>(n, bytes.size() - joined.size()));
            joined.insert(joined.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
            if (k == 0) {
                // Growing the file after the first read changes nothing of what is read.
                rindle::testing::write_file_bytes(path, "\x01", 1, true);
            }
        }
        EXPECT_EQ(joined, bytes);
        uint8_t extra = 0;
        // Starts at 1 so that a call which left it untouched would be caught. For the list {20000}
        // this is the sole read after the file has grown.
        uint64_t got = 1;
        EXPECT_TRUE(input.read_raw(&extra, 1, got, status));
        EXPECT_EQ(got, 0u);
        // Cuts off the byte added in the loop; otherwise the next list would open a file of 10008
        // bytes and fail its comparison.
        std::filesystem::resize_file(path, bytes.size());
    }
    std::filesystem::remove(path);

    ErrorHandler status;
    // Linux lets a directory be opened for reading and refuses at the first read, so the stream
    // has to find this out itself while opening.
    FileInputStream directory(std::filesystem::temp_directory_path().string(), status);
    uint8_t byte = 0;
    uint64_t got = 0;
    // A directory is refused as it is opened, as the file error of its reason.
    EXPECT_FALSE(directory.is_open());
    EXPECT_EQ(status.system_error, EISDIR);
    EXPECT_EQ(status.message, "Is a directory: '" + std::filesystem::temp_directory_path().string() + "'");
    EXPECT_FALSE(directory.read_raw(&byte, 1, got, status));
}

TEST(LayoutStreams, FilePeekTakesNothingOfWhatIsReadAfter) {
    // Bytes looked at ahead at the start of a file (in the file's buffer) are all read after, once,
    // in order, and a look ahead gives at most the file's size as it was when opened.
    const auto path = std::filesystem::temp_directory_path() / "layout_streams_peek.bin";
    struct Case {
        size_t size;
        uint64_t ahead;
    };
    for (const Case& c : std::vector<Case>{
             {0, 13}, {5, 13}, {13, 13}, {14, 13}, {4095, 13}, {4096, 13}, {4097, 13}, {10007, 13}, {10007, 5000}}) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> bytes(c.size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 241 + 1);
        rindle::testing::write_file_bytes(path, bytes.data(), bytes.size());
        ErrorHandler status;
        FileInputStream input(path.string(), status);
        ASSERT_TRUE(input.is_open());
        // Grown after opening: nothing of the growth is looked at or read.
        rindle::testing::write_file_bytes(path, "grown", 5, true);
        // The second look must show the same bytes at the same offset, which a peek that consumed
        // anything would fail.
        for (int twice = 0; twice < 2; ++twice) {
            const uint8_t* ahead = nullptr;
            uint64_t available = 0;
            ASSERT_TRUE(input.peek(c.ahead, ahead, available, status));
            EXPECT_EQ(available, std::min<uint64_t>(c.ahead, c.size));
            EXPECT_TRUE(std::equal(ahead, ahead + available, bytes.begin()));
            EXPECT_EQ(input.offset, 0u);
        }
        // Eight bytes more than the file had leaves room for the five added ones, so a stream that
        // read into the growth would be noticed.
        std::vector<uint8_t> read(c.size + 8);
        uint64_t got = 0;
        // read_some may give fewer bytes than asked, so the loop goes on until the whole size has
        // come. The first call stands outside it so that an empty file gets a read too.
        ASSERT_TRUE(input.read_some(read.data(), read.size(), got, status));
        while (got < c.size) {
            uint64_t more_bytes = 0;
            ASSERT_TRUE(input.read_some(read.data() + got, read.size() - got, more_bytes, status));
            ASSERT_GT(more_bytes, 0u);
            got += more_bytes;
        }
        read.resize(got);
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(input.offset, c.size);
    }
    std::filesystem::remove(path);
}

TEST(LayoutStreams, FileOutputJoinsWritesOfAnySizeIntoTheFile) {
    // Small writes gather before they reach the file, large ones go straight to it: written in
    // any pieces, around the gathered amount and across it, the file holds the bytes in order.
    const auto path = std::filesystem::temp_directory_path() / "layout_streams_output.bin";
    std::vector<uint8_t> bytes(30011);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 241);
    // The lists share one path and their order matters: 634 bytes follow 20010, and the empty list
    // follows 634. Opening must therefore cut the file to nothing, even when no write comes after
    // it.
    for (const std::vector<uint64_t>& pieces : std::vector<std::vector<uint64_t>>{{3, 5000, 0, 1, 4096, 4095, 1, 2},
                                                                                  {4096, 4096, 4096},
                                                                                  {4095, 2, 4094, 3, 10000},
                                                                                  {1, 1, 1, 20000, 7},
                                                                                  {634},
                                                                                  {}}) {
        ErrorHandler status;
        FileOutputStream output(path.string(), status);
        ASSERT_TRUE(output.is_open());
        uint64_t sent = 0;
        for (const uint64_t n : pieces) {
            ASSERT_TRUE(output.write_counted(bytes.data() + sent, n, status, "piece"));
            sent += n;
        }
        ASSERT_TRUE(output.close(status)) << status.message;
        EXPECT_EQ(output.bytes_written, sent);
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // One byte more than was sent, so fread would count a surplus byte if the file were too
        // long.
        std::vector<uint8_t> found(sent + 1);
        EXPECT_EQ(std::fread(found.data(), 1, found.size(), file), sent);
        std::fclose(file);
        found.resize(sent);
        EXPECT_TRUE(std::equal(found.begin(), found.end(), bytes.begin()));
    }
    std::filesystem::remove(path);

    // A device that takes nothing: a large write fails at once, a small one when it is flushed,
    // each at the count of bytes before it. A close after a failed write fails too (the file lacks
    // bytes) and keeps the first reason.
    if (!std::filesystem::exists("/dev/full")) return;
    // 5000 bytes go to the device at once and fail at byte 0. Ten bytes are merely gathered:
    // write_counted returns true, and the failure comes from close, at byte 10. A caller that
    // ignores the result of close would miss it.
    for (const uint64_t n : {uint64_t(5000), uint64_t(10)}) {
        ErrorHandler status;
        FileOutputStream full("/dev/full", status);
        ASSERT_TRUE(full.is_open()) << status.message;
        const bool written = full.write_counted(bytes.data(), n, status, "piece");
        EXPECT_EQ(written, n < 4096);
        EXPECT_FALSE(full.close(status));
        const std::string at = n < 4096 ? "10" : "0";
        EXPECT_EQ(status.message, "layout file /dev/full at byte " + at + ": No space left on device");
    }
}

TEST(ExactRational, CanonicalFormAndScaling) {
    EXPECT_EQ(rational(6, -4), (ExactRational{-3, 2}));
    EXPECT_EQ(rational(0, -7), (ExactRational{0, 1}));
    ExactRational r;
    ErrorHandler status;
    EXPECT_FALSE(make_rational(5, 0, r, status, "label"));
    EXPECT_EQ(status.message, "label at byte 0: zero denominator");

    struct Case {
        int64_t value;
        ExactRational factor;
        int64_t expected;
    };
    // Halves round away from zero on both sides, 2.5 to 3 and -2.5 to -3; 7/3 and 8/3 go to the
    // nearest integer.
    const std::vector<Case> cases = {
        {5, {1, 2}, 3}, {-5, {1, 2}, -3}, {5, {-1, 2}, -3}, {7, {1, 3}, 2}, {8, {1, 3}, 3}};
    for (const Case& c : cases) {
        int64_t out = 0;
        ErrorHandler s;
        ASSERT_TRUE(scale_to_range_exact(c.value, c.factor, INT64_MIN, INT64_MAX, out, s, "x")) << c.value;
        EXPECT_EQ(out, c.expected);
    }
    int64_t out = 0;
    ErrorHandler s;
    EXPECT_FALSE(scale_to_range_exact(1, {100, 1}, 0, 99, out, s, "label"));
    EXPECT_EQ(s.message, "label at byte 0: scaled value is outside the output range");
    // The upper bound belongs to the range: 100 was refused for 0 to 99 and passes here. The
    // assignment s = {} empties the handler and passes that same object on, so no earlier error
    // remains in it.
    EXPECT_TRUE(scale_to_range_exact(1, {100, 1}, 0, 100, out, s = {}, "label"));
    EXPECT_EQ(out, 100);
    // The factor has a zero denominator as well; the message shows that the range is checked
    // first.
    EXPECT_FALSE(scale_to_range_exact(1, {1, 0}, 5, 4, out, s = {}, "label"));
    EXPECT_EQ(s.message, "label at byte 0: invalid output range");
    // The magnitude 2^63 doesn't fit int64_t, so code that negates the value first would overflow.
    // Below, 2^62 times 2 is also 2^63, one above INT64_MAX, and must be refused instead of
    // wrapping.
    EXPECT_TRUE(scale_to_range_exact(INT64_MIN, {1, 1}, INT64_MIN, INT64_MAX, out, s = {}, "label"));
    EXPECT_EQ(out, INT64_MIN);
    EXPECT_FALSE(scale_to_range_exact(int64_t(1) << 62, {2, 1}, INT64_MIN, INT64_MAX, out, s = {}, "label"));

    // Wide factors take the unbounded path and agree with the narrow one.
    const BigInt big = BigInt(1) << 200;
    for (int64_t value : {int64_t(7), int64_t(-8), int64_t(1000001), INT64_MAX / 4}) {
        int64_t narrow = 0, wide = 0;
        ASSERT_TRUE(scale_to_range_exact(value, {3, 7}, INT64_MIN, INT64_MAX, narrow, s = {}, "x"));
        // The same ratio 3/7, built without make_rational so that the common factor 2^200 stays
        // and the parts are too wide for machine integers. For -8 both paths round -24/7 to -3.
        ASSERT_TRUE(scale_to_range_exact(value, {3 * big, 7 * big}, INT64_MIN, INT64_MAX, wide, s = {}, "x"));
        EXPECT_EQ(narrow, wide) << value;
    }
}

TEST(GdsReals, DecodeAndEncode) {
    ErrorHandler status;
    ExactRational value;
    // The first byte holds the sign in its top bit and, below it, the power of 16 plus 64; the
    // other seven are a fraction of 2^56. So 0x41 0x10 is 16^1 times 1/16, or 1, then 0x40 0x80 is
    // 16^0 times one half, and 0xC1 is 0x41 with the sign set.
    ASSERT_TRUE(decode_gds_real(pattern_of({0x41, 0x10, 0, 0, 0, 0, 0, 0}), value, status));
    EXPECT_EQ(value, rational(1, 1));
    ASSERT_TRUE(decode_gds_real(pattern_of({0x40, 0x80, 0, 0, 0, 0, 0, 0}), value, status));
    EXPECT_EQ(value, rational(1, 2));
    ASSERT_TRUE(decode_gds_real(pattern_of({0xC1, 0x10, 0, 0, 0, 0, 0, 0}), value, status));
    EXPECT_EQ(value, rational(-1, 1));
    ASSERT_TRUE(decode_gds_real(pattern_of({0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xEF}), value, status));
    // A positive number passes this test if it is a power of two. Decoding thus gives the exact
    // binary value of the pattern, not the nearby decimal 1/1000.
    EXPECT_EQ(value.denominator & (value.denominator - 1), 0);
    // A zero mantissa is 0 whatever the sign and exponent.
    for (uint8_t head : {0x00, 0x80, 0x40, 0xC1, 0x7F}) {
        value = rational(5, 1);
        ASSERT_TRUE(decode_gds_real(pattern_of({head, 0, 0, 0, 0, 0, 0, 0}), value, status)) << int(head);
        EXPECT_EQ(value, rational(0, 1));
        EXPECT_EQ(gds_real_is_noncanonical_zero(pattern_of({head, 0, 0, 0, 0, 0, 0, 0})), head != 0);
    }
    EXPECT_FALSE(status.has_error());
    // A mantissa without its leading hexadecimal digit has its value all the same.
    struct Unnormalized {
        std::vector<uint8_t> bytes;
        ExactRational value;
    };
    // By the layout, 0x41 0x01 is 16 times 1/256, or 1/16, and 0x42 0x02 is 256 times 2/256, or 2.
    // The last has the lowest exponent, 2^-256, and the lowest mantissa bit, 2^-56, which makes
    // 2^-312.
    const std::vector<Unnormalized> unnormalized = {
        {{0x41, 0x01, 0, 0, 0, 0, 0, 0}, rational(1, 16)},
        {{0x42, 0x02, 0, 0, 0, 0, 0, 0}, rational(2, 1)},
        {{0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}, {BigInt(-3), BigInt(1) << 56}},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, {BigInt(1), BigInt(1) << 312}},
    };
    for (const Unnormalized& c : unnormalized) {
        uint64_t pattern = 0;
        for (uint8_t byte : c.bytes) pattern = pattern << 8 | byte;
        ASSERT_TRUE(decode_gds_real(pattern, value, status = {}, 1234));
        EXPECT_EQ(value, c.value) << std::hex << pattern;
        EXPECT_TRUE(gds_real_is_unnormalized(pattern));
        EXPECT_EQ(decode_gds_real_double(pattern), rational_to_double(c.value)) << std::hex << pattern;
    }
    for (uint8_t head : {0x00, 0x80, 0x41})
        EXPECT_FALSE(gds_real_is_unnormalized(pattern_of({head, 0, 0, 0, 0, 0, 0, 0})));
    // Normalized goes by hexadecimal digit and not by bit: 0x10 has three leading zero bits, but
    // its first digit is 1.
    EXPECT_FALSE(gds_real_is_unnormalized(pattern_of({0x41, 0x10, 0, 0, 0, 0, 0, 0})));
    EXPECT_FALSE(gds_real_is_unnormalized(pattern_of({0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xEF})));

    struct Case {
        ExactRational value;
        uint64_t pattern;
    };
    // The pattern for 0.001 ends in F0, one unit above the EF pattern decoded earlier. The value
    // just below 16 is 16 - 2^-56, while a mantissa unit at that exponent is 2^-52, so rounding
    // carries it to 16.
    const std::vector<Case> cases = {
        {rational(1, 1), pattern_of({0x41, 0x10, 0, 0, 0, 0, 0, 0})},
        {rational(1, 2), pattern_of({0x40, 0x80, 0, 0, 0, 0, 0, 0})},
        {rational(0, 1), 0},
        // 0.001 and 1e-9: the nearest reals, mantissa halves away from zero.
        {rational(1, 1000), pattern_of({0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xF0})},
        {rational(1, 1000000000), pattern_of({0x39, 0x44, 0xB8, 0x2F, 0xA0, 0x9B, 0x5A, 0x53})},
        // Just below 16: rounds up to the next exponent with mantissa 2^52.
        {{(BigInt(1) << 60) - 1, BigInt(1) << 56}, pattern_of({0x42, 0x10, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        // Starts at 1 because the right answer for zero is 0, which an untouched variable could
        // imitate.
        uint64_t pattern = 1;
        ASSERT_TRUE(encode_gds_real(c.value, pattern, status = {}));
        EXPECT_EQ(pattern, c.pattern) << c.value.numerator << "/" << c.value.denominator;
    }
    uint64_t pattern;
    // The largest power is 16^63 and the mantissa stays below 1, so 2^252, which equals 16^63, is
    // just out of reach. At the lower end 2^-264 is refused although an unnormalized pattern could
    // hold it: with a nonzero leading digit the smallest value is 16^-65, or 2^-260.
    EXPECT_FALSE(encode_gds_real({BigInt(1) << 252, 1}, pattern, status = {}));
    EXPECT_EQ(status.message, "GDSII real at byte 0: overflow");
    EXPECT_FALSE(encode_gds_real({1, BigInt(1) << 264}, pattern, status = {}));
    EXPECT_EQ(status.message, "GDSII real at byte 0: underflow");

    // Round trips: exact values survive, others come back within half a mantissa unit.
    for (const ExactRational& x : {rational(3, 4), rational(-5, 1), rational(1, 3), rational(-1, 1000)}) {
        ASSERT_TRUE(encode_gds_real(x, pattern, status = {}));
        ExactRational back;
        ASSERT_TRUE(decode_gds_real(pattern, back, status));
        const boost::multiprecision::cpp_rational a(x.numerator, x.denominator), b(back.numerator, back.denominator);
        // The rounding error is at most half a unit and a normalized mantissa is at least 2^52
        // units, so the relative error is at most 2^-53. Rational arithmetic keeps the check
        // itself free of rounding.
        const boost::multiprecision::cpp_rational unit(BigInt(1), BigInt(1) << 53);  // half a unit: m >= 2^52
        EXPECT_LE(abs(a - b), abs(a) * unit);
    }
}
