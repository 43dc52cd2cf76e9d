// FNV-1a 64 on every path this processor supports against the byte loop: every short length at
// every start alignment, long random and patterned buffers, and buffers hashed in pieces; and the
// hashing writer of the viewport files, whose accumulators switch on and off between writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/fnv1a.h"
#include "viewport/sidecar_format.h"

using namespace rindle;

namespace {

struct NamedPath {
    Fnv1aPath path;
    const char* name;
};

// Every path but the byte loop itself, the reference.
const NamedPath kPaths[] = {
    {Fnv1aPath::kAvx2, "avx2"}, {Fnv1aPath::kAvx512, "avx512"}, {Fnv1aPath::kAvx512Planes, "avx512_planes"}};

std::vector<uint8_t> random_bytes(uint64_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

class Fnv1aPaths : public ::testing::TestWithParam<NamedPath> {
protected:
    void SetUp() override {
        if (!fnv1a_path_supported(GetParam().path)) GTEST_SKIP() << GetParam().name << " is not supported here";
    }
    uint64_t hash(uint64_t start, const uint8_t* bytes, uint64_t count) const {
        return fnv1a_on_path(GetParam().path, start, bytes, count);
    }
};

// Lengths across several words and power blocks, from every place within a vector's width up
// to a little beyond one block and from one place per length beyond; the starting hashes are
// random, so every low byte (each plane's starting bit) is met.
TEST_P(Fnv1aPaths, EveryShortLengthAtEveryAlignment) {
    const std::vector<uint8_t> bytes = random_bytes(4300 + 64, 1);
    std::mt19937_64 random(2);
    for (uint64_t length = 0; length <= 4300; ++length)
        for (uint64_t alignment = length <= 2200 ? 0 : length % 64; alignment < 64;
             alignment += length <= 2200 ? 1 : 64) {
            const uint64_t start = random();
            const uint8_t* at = bytes.data() + alignment;
            ASSERT_EQ(hash(start, at, length), fnv1a_bytewise(start, at, length))
                << "length " << length << ", alignment " << alignment << ", start " << start;
        }
}

TEST_P(Fnv1aPaths, LongBuffers) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> buffers;
    buffers.emplace_back("random", random_bytes((4 << 20) + 37, 3));
    buffers.emplace_back("zeros", std::vector<uint8_t>((1 << 20) + 5, 0x00));
    buffers.emplace_back("ones", std::vector<uint8_t>((1 << 20) + 61, 0xFF));
    std::vector<uint8_t> ramp((1 << 20) + 13), alternating((1 << 20) + 1), period_three((1 << 20) + 2);
    for (uint64_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
    for (uint64_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0xAA : 0x55;
    for (uint64_t i = 0; i < period_three.size(); ++i) period_three[i] = uint8_t(0x80 >> (i % 3));
    buffers.emplace_back("ramp", ramp);
    buffers.emplace_back("alternating", alternating);
    buffers.emplace_back("period three", period_three);
    for (const auto& [name, bytes] : buffers)
        for (uint64_t start : {kFnvOffsetBasis, uint64_t(0), ~uint64_t(0), uint64_t(0x100), uint64_t(0xFF)})
            EXPECT_EQ(hash(start, bytes.data(), bytes.size()), fnv1a_bytewise(start, bytes.data(), bytes.size()))
                << name << ", start " << start;
}

// A buffer hashed in random pieces, each piece continuing from the last, gives the whole's hash,
// on this path and through the dispatching entry point.
TEST_P(Fnv1aPaths, PiecesGiveTheWhole) {
    const std::vector<uint8_t> bytes = random_bytes(3 << 20, 4);
    const uint64_t whole = fnv1a_bytewise(kFnvOffsetBasis, bytes.data(), bytes.size());
    std::mt19937_64 random(5);
    for (uint64_t largest : {uint64_t(100), uint64_t(5000), uint64_t(1 << 20)})
        for (bool dispatched : {false, true}) {
            uint64_t h = kFnvOffsetBasis;
            for (uint64_t at = 0; at < bytes.size();) {
                const uint64_t piece = std::min<uint64_t>(random() % (largest + 1), bytes.size() - at);
                h = dispatched ? fnv1a(h, bytes.data() + at, piece) : hash(h, bytes.data() + at, piece);
                at += piece;
            }
            EXPECT_EQ(h, whole) << "pieces up to " << largest << (dispatched ? ", dispatched" : "");
        }
}

INSTANTIATE_TEST_SUITE_P(Fnv1a, Fnv1aPaths, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<NamedPath>& info) { return std::string(info.param.name); });

TEST(Fnv1a, KnownValues) {
    EXPECT_EQ(fnv1a(kFnvOffsetBasis, nullptr, 0), kFnvOffsetBasis);
    const std::string a = "a", text = "foobar";
    EXPECT_EQ(fnv1a(kFnvOffsetBasis, reinterpret_cast<const uint8_t*>(a.data()), a.size()), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a(kFnvOffsetBasis, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
              0x85944171f73967e8ull);
}

// Pieces hashed and checked in turn: they cover the bytes in order, each a whole number of values
// and all but the last of one full size (64 KiB rounded down to whole values, or one value when it
// is longer), and give the whole's hash; a check answering false stops the hashing after its piece.
TEST(Fnv1a, CheckedPiecesCoverTheBytesInOrder) {
    const std::vector<uint8_t> bytes = random_bytes(300000, 6);
    const struct {
        uint64_t unit, count, piece;
    } cases[] = {{1, 0, 65536},
                 {1, 1, 65536},
                 {4, 65536, 65536},
                 {4, 300000, 65536},
                 {152, 152 * 1000, 65512},
                 {152, 152 * 431, 65512},
                 {70000, 280000, 70000},
                 {65536, 262144, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.unit) + ", count " + std::to_string(c.count));
        for (uint64_t stop_after : {uint64_t(0), uint64_t(1)}) {  // 0: no check fails
            std::vector<std::pair<uint64_t, uint64_t>> pieces;
            uint64_t hash = kFnvOffsetBasis;
            const bool passed =
                fnv1a_checking_pieces(hash, bytes.data(), c.count, c.unit, [&](uint64_t at, uint64_t n) {
                    pieces.emplace_back(at, n);
                    return pieces.size() != stop_after;
                });
            uint64_t end = 0;
            for (uint64_t k = 0; k < pieces.size(); ++k) {
                EXPECT_EQ(pieces[k].first, end);
                EXPECT_EQ(pieces[k].second % c.unit, 0u);
                if (k + 1 < pieces.size()) EXPECT_EQ(pieces[k].second, c.piece);
                else EXPECT_LE(pieces[k].second, c.piece);
                end += pieces[k].second;
            }
            EXPECT_EQ(passed, stop_after == 0 || c.count == 0);
            EXPECT_EQ(end, stop_after == 0 ? c.count : std::min(c.count, c.piece));
            EXPECT_EQ(hash, fnv1a_bytewise(kFnvOffsetBasis, bytes.data(), end));
        }
    }
}

// The writer's two accumulators switched on and off between writes of every size, from single
// bytes to whole blocks: each accumulator equals the byte loop over exactly the bytes written
// while it was on, and the file holds every byte written.
TEST(Fnv1a, HashingWriterSwitchesBetweenWrites) {
    const std::vector<uint8_t> source = random_bytes(3 << 20, 6);
    std::mt19937_64 random(7);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    HashingWriter out(file);
    std::vector<uint8_t> written, file_bytes, block_bytes;
    std::vector<uint64_t> block_hashes, expected_blocks;
    bool file_on = false, block_on = false;
    uint64_t at = 0;
    while (at < source.size()) {
        switch (random() % 4) {
            case 0:
                file_on = !file_on;
                out.hash_file(file_on);
                break;
            case 1:
                if (block_on) {
                    block_hashes.push_back(out.end_block());
                    expected_blocks.push_back(fnv1a_bytewise(kFnvOffsetBasis, block_bytes.data(), block_bytes.size()));
                } else {
                    out.begin_block();
                    block_bytes.clear();
                }
                block_on = !block_on;
                break;
            default: break;
        }
        // Mostly fields and records, now and then a piece above the writer's gathering size.
        const uint64_t sizes[] = {1, 4, 8, 152, 4096};
        const uint64_t pick = random() % 60;
        const uint64_t size = pick == 0 ? (1 << 20) : pick < 4 ? 70000 : sizes[pick % 5];
        const uint64_t count = std::min<uint64_t>(size + random() % 3, source.size() - at);
        ASSERT_TRUE(out.write_bytes(source.data() + at, count));
        const auto first = source.begin() + at, last = first + count;
        written.insert(written.end(), first, last);
        if (file_on) file_bytes.insert(file_bytes.end(), first, last);
        if (block_on) block_bytes.insert(block_bytes.end(), first, last);
        at += count;
    }
    if (block_on) {
        block_hashes.push_back(out.end_block());
        expected_blocks.push_back(fnv1a_bytewise(kFnvOffsetBasis, block_bytes.data(), block_bytes.size()));
    }
    EXPECT_GT(block_hashes.size(), 10u);
    EXPECT_EQ(block_hashes, expected_blocks);
    EXPECT_EQ(out.file_hash(), fnv1a_bytewise(kFnvOffsetBasis, file_bytes.data(), file_bytes.size()));
    EXPECT_EQ(out.position(), written.size());
    ASSERT_EQ(std::fflush(file), 0);
    std::rewind(file);
    std::vector<uint8_t> stored(written.size() + 1);
    EXPECT_EQ(std::fread(stored.data(), 1, stored.size(), file), written.size());
    stored.pop_back();
    EXPECT_EQ(stored, written);
    std::fclose(file);
}

}  // namespace
