// Layout caches: the value check on every path this processor supports, one value of each kind at
// every place of runs long enough to fill the vector loops and leave every length of tail, so that
// each lane, each accumulator and the tail loop each meet every kind; and the values a writer puts
// out in runs, each in its place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "viewport/direct_field.h"
#include "viewport/layout_cache.h"
#include "viewport/sidecar_format.h"

using namespace rindle;

namespace {

struct NamedPath {
    FieldCheckPath path;
    const char* name;
};

const NamedPath kPaths[] = {
    {FieldCheckPath::kScalar, "scalar"}, {FieldCheckPath::kAvx2, "avx2"}, {FieldCheckPath::kAvx512, "avx512"}};

class FieldCheckPaths : public ::testing::TestWithParam<NamedPath> {
protected:
    void SetUp() override {
        if (!field_check_path_supported(GetParam().path)) GTEST_SKIP() << GetParam().name << " is not supported here";
    }
    bool valid(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t values) const {
        return layout_cache_values_valid(GetParam().path, bytes.data() + from, 4 * values);
    }
};

void store_u32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t bits) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(bits >> (8 * k));
}

struct Bits {
    uint32_t bits;
    bool valid;
};

// Zeros of both signs and positive finite values pass; negative values, infinities and NaNs of
// either sign fail, down to the nearest neighbours of the limits.
const Bits kKinds[] = {{0x00000000u, true},  {0x80000000u, true},  {0x00000001u, true},  {0x3F800000u, true},
                       {0x7F7FFFFFu, true},  {0x7F800000u, false}, {0x7F800001u, false}, {0x7FC00000u, false},
                       {0x7FFFFFFFu, false}, {0x80000001u, false}, {0xBF800000u, false}, {0xFF7FFFFFu, false},
                       {0xFF800000u, false}, {0xFFFFFFFFu, false}};

TEST_P(FieldCheckPaths, EveryKindAtEveryPlace) {
    // Runs of 0 to 300 values (past four 64-byte vectors, through every tail length) from two
    // start alignments, over a background of valid values that differ lane by lane.
    for (uint64_t from : {0, 4})
        for (uint64_t values = 0; values <= 300; ++values) {
            std::vector<uint8_t> bytes(from + 4 * values);
            for (uint64_t i = 0; i < values; ++i)
                store_u32(bytes, from + 4 * i, uint32_t(i * 2654435761u) % 0x7F7FFFFFu);
            ASSERT_TRUE(valid(bytes, from, values)) << values << " values";
            for (const Bits& kind : kKinds)
                for (uint64_t at = 0; at < values; ++at) {
                    std::vector<uint8_t> changed = bytes;
                    store_u32(changed, from + 4 * at, kind.bits);
                    ASSERT_EQ(valid(changed, from, values), kind.valid)
                        << std::hex << kind.bits << std::dec << " at " << at << " of " << values;
                }
        }
}

INSTANTIATE_TEST_SUITE_P(Paths, FieldCheckPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<NamedPath>& info) { return std::string(info.param.name); });

// A field of more values than one run holds and not a whole number of runs: every value's bits at
// its place after the plane table, and the file hash over bytes 40 on.
TEST(LayoutCacheWriter, ValuesInTheirPlaces) {
    ViewportDirectField field;
    field.top_cell = 3;
    field.min_x = -5;
    field.min_y = 7;
    field.max_x = 1000;
    field.max_y = 2000;
    field.width = 301;
    field.height = 97;
    field.planes = {0, 2};
    field.values.resize(field.value_count());
    for (uint64_t i = 0; i < field.values.size(); ++i) field.values[i] = float(i) * 0.25f + (i % 7 == 0 ? -0.0f : 1.0f);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("layout_cache_writer_" + std::to_string(::getpid()) + ".tsvl"))
            .string();
    ASSERT_TRUE(write_layout_cache(path, 0x1234, field));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    const uint64_t values_offset = kLayoutCacheHeaderBytes + 16 * field.planes.size();
    ASSERT_EQ(bytes.size(), values_offset + 4 * field.values.size());
    EXPECT_EQ(load_u64(bytes.data() + 104), values_offset);
    for (uint64_t i = 0; i < field.values.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &field.values[i], 4);
        ASSERT_EQ(load_u32(bytes.data() + values_offset + 4 * i), bits) << "value " << i;
    }
    EXPECT_EQ(load_u64(bytes.data() + 32), fnv1a_bytewise(kFnvOffsetBasis, bytes.data() + 40, bytes.size() - 40));
}

}  // namespace
