#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/chacha20.h"

using namespace rindle;

namespace {

std::string hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Published keystream blocks: the block function's example (key 00 01 ... 1f, nonce
// 00000009 0000004a 00000000, counter 1) and the all-zero key and nonce at counters 0 and 8
// (a block of a later group of those computed together). Block counts around the group sizes
// check that every block is written, and no byte past the last; the processor's path and the
// baseline one give the same bytes.
TEST(ChaCha20, KeystreamMatchesPublishedBlocks) {
    struct Case {
        uint32_t key[8];
        uint32_t nonce[3];
        uint32_t counter;
        size_t blocks, block;
        const char* expected;
    };
    const Case cases[] = {
        {{0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c},
         {0x09000000, 0x4a000000, 0},
         1,
         1,
         0,
         "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b5129cd1de1"
         "64eb9cbd083e8a2503c4e"},
        {{},
         {},
         0,
         3,
         0,
         "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84a376a43b8f4151"
         "8a11cc387b669b2ee6586"},
        {{},
         {},
         0,
         9,
         8,
         "1c8822d53cd1ee7db532364828bdf404b040a8dcc522f3d3d99aec4b8057edb8500931a2c42d2f0c570847100b5754dafc5fbdb894b"
         "bef1a2de1a07f8ba0c4b9"},
        {{},
         {},
         8,
         1,
         0,
         "1c8822d53cd1ee7db532364828bdf404b040a8dcc522f3d3d99aec4b8057edb8500931a2c42d2f0c570847100b5754dafc5fbdb894b"
         "bef1a2de1a07f8ba0c4b9"},
    };
    for (const auto blocks : {chacha20_blocks, chacha20_blocks_baseline}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.blocks);
            std::vector<uint8_t> out((c.blocks + 1) * kChaCha20BlockSize, 0xAB);
            blocks(c.key, c.nonce, c.counter, out.data(), c.blocks);
            EXPECT_EQ(hex(out.data() + c.block * kChaCha20BlockSize, kChaCha20BlockSize), c.expected);
            for (size_t i = c.blocks * kChaCha20BlockSize; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
        }
        std::vector<uint8_t> ours(40 * kChaCha20BlockSize), baseline(ours.size());
        const uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF}, nonce[3] = {9, 8, 7};
        blocks(key, nonce, 0xFFFFFFF0, ours.data(), 40);  // the counter wraps
        chacha20_blocks_baseline(key, nonce, 0xFFFFFFF0, baseline.data(), 40);
        EXPECT_EQ(ours, baseline);
    }
}

}  // namespace
