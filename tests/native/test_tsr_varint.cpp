// The variable-length integers of object files: the bytes the encoders give are the stored form
// (a lead byte with one leading one bit per further byte, the value less the first value of its
// length, low bits in the lead byte), and they read back through a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/tsr_stream.h"

using namespace rindle;

namespace {

// The stored form, worked out length by length.
std::string stored_uint(uint64_t value) {
    std::string bytes;
    if (value >= kTsrVarintOffset[8]) {
        bytes.push_back(static_cast<char>(0xFF));
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
        return bytes;
    }
    int n = 0;
    while (n < 8 && value >= kTsrVarintOffset[n + 1]) ++n;
    const uint64_t w = value - kTsrVarintOffset[n];
    const int low_bits = 7 - n;
    bytes.push_back(static_cast<char>((0xFF00u >> n) & 0xFFu | (w & ((1u << low_bits) - 1))));
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((w >> low_bits) >> (8 * i)));
    return bytes;
}

std::string stored_int(int64_t value) {
    const uint64_t magnitude = value == std::numeric_limits<int64_t>::min()
                                   ? uint64_t(std::numeric_limits<int64_t>::max())
                                   : uint64_t(value < 0 ? -value : value);
    return stored_uint(2 * magnitude + (value < 0 ? 1 : 0));
}

std::vector<uint64_t> unsigned_cases() {
    std::vector<uint64_t> values;
    for (uint64_t start : kTsrVarintOffset)
        for (int64_t step = -3; step <= 3; ++step) values.push_back(start + uint64_t(step));
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t power = uint64_t(1) << bit;
        values.insert(values.end(), {power - 1, power, power + 1});
    }
    values.push_back(std::numeric_limits<uint64_t>::max());
    std::mt19937_64 random(29);
    for (int i = 0; i < 20000; ++i) values.push_back(random() >> (random() % 64));
    return values;
}

TEST(TsrVarint, EncodersGiveTheStoredForm) {
    char bytes[kTsrVarintMax + 8];
    for (uint64_t value : unsigned_cases()) {
        const std::string expected = stored_uint(value);
        const size_t size = encode_tsr_uint(bytes, value);
        ASSERT_EQ(std::string(bytes, size), expected) << value;
    }
    for (uint64_t magnitude : unsigned_cases()) {
        for (const int64_t value :
             {int64_t(magnitude), -int64_t(magnitude), int64_t(magnitude >> 1), -int64_t(magnitude >> 1)}) {
            const size_t size = encode_tsr_int(bytes, value);
            ASSERT_EQ(std::string(bytes, size), stored_int(value)) << value;
        }
    }
    // The least integer is stored as the greatest negative magnitude there is.
    const size_t size = encode_tsr_int(bytes, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(std::string(bytes, size), stored_int(-std::numeric_limits<int64_t>::max()));
}

TEST(TsrVarint, ValuesReadBack) {
    const std::vector<uint64_t> values = unsigned_cases();
    std::ostringstream encoded;
    for (uint64_t value : values) write_tsr_uint(encoded, value);
    for (uint64_t value : values) write_tsr_int(encoded, static_cast<int64_t>(value));
    // An empty file's stream reads them, its input swapped to their bytes.
    ErrorHandler error;
    auto file = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    {
        TsrStream writer(file, AbstractTsrStream::kWrite, error);
        writer.close(error);
    }
    TsrStream reader(file, AbstractTsrStream::kRead, error);
    ASSERT_FALSE(error.has_error()) << error.message;
    const std::string data = encoded.str();
    TsrStream::InputSwap swap(reader, data);
    for (uint64_t value : values) ASSERT_EQ(reader.read_uint(), value);
    for (uint64_t value : values) {
        const int64_t signed_value = static_cast<int64_t>(value);
        const int64_t expected =
            signed_value == std::numeric_limits<int64_t>::min() ? -std::numeric_limits<int64_t>::max() : signed_value;
        ASSERT_EQ(reader.read_int(), expected);
    }
    EXPECT_EQ(reader.bytes_left(), 0u);
}

}  // namespace
