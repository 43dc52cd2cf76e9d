/*
 * Produces keystream with one template that computes several blocks side by side, instantiated for
 * 4, 8 or 16 lanes. The first call through chacha20_blocks picks the widest version the processor
 * can run and later calls reuse that choice, while chacha20_blocks_baseline bypasses it. The width
 * changes only the speed, not the bytes. Nothing but the chosen function is kept between calls, so
 * a caller that wants fresh output must change the counter, nonce or key itself.
 */
#include "core/chacha20.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rindle {

namespace {

// Several blocks at a time, word i of every block in lane j of one vector: the rounds run on all
// of them together, with vectors as wide as the processor's registers (4 lanes on the baseline,
// 8 with AVX2, 16 with AVX-512, which also rotates in one instruction).
template <class Lanes>
[[gnu::always_inline]] inline void rotate_left(Lanes& value, int bits) {
    // `bits` must be 1 to 31: at 0 the right shift would be by 32, which is undefined for 32-bit
    // lanes.
    value = (value << bits) | (value >> (32 - bits));
}

template <class Lanes>
[[gnu::always_inline]] inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    a += b;
    d ^= a;
    rotate_left(d, 16);
    c += d;
    b ^= c;
    rotate_left(b, 12);
    a += b;
    d ^= a;
    rotate_left(d, 8);
    c += d;
    b ^= c;
    rotate_left(b, 7);
}

// `kLanes` must equal the number of lanes in `Lanes`, and `out` must have room for 64 * `blocks`
// bytes; zero blocks write nothing.
template <class Lanes, size_t kLanes>
[[gnu::always_inline]] inline void blocks_in_lanes(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter,
                                                   uint8_t* out, size_t blocks) {
    static constexpr uint32_t kConstants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    Lanes input[16];
    // Adding a scalar to a zero vector copies it into every lane, as all blocks share these words.
    for (int i = 0; i < 4; ++i) input[i] = Lanes{} + kConstants[i];
    for (int i = 0; i < 8; ++i) input[4 + i] = Lanes{} + key[i];
    for (int i = 0; i < 3; ++i) input[13 + i] = Lanes{} + nonce[i];
    Lanes lane_numbers;
    for (size_t lane = 0; lane < kLanes; ++lane) lane_numbers[lane] = static_cast<uint32_t>(lane);
    for (size_t done = 0; done < blocks; done += kLanes) {
        // Only word 12 differs between lanes: with counter 5, 8 lanes and `done` 8, they hold 13
        // to 20. The sum wraps modulo 2^32 without carrying into the nonce.
        input[12] = lane_numbers + (counter + static_cast<uint32_t>(done));
        Lanes x[16];
        for (int i = 0; i < 16; ++i) x[i] = input[i];
        for (int round = 0; round < 10; ++round) {
            // Four column rounds, then four diagonal ones; ten passes make the 20 rounds.
            quarter_round(x[0], x[4], x[8], x[12]);
            quarter_round(x[1], x[5], x[9], x[13]);
            quarter_round(x[2], x[6], x[10], x[14]);
            quarter_round(x[3], x[7], x[11], x[15]);
            quarter_round(x[0], x[5], x[10], x[15]);
            quarter_round(x[1], x[6], x[11], x[12]);
            quarter_round(x[2], x[7], x[8], x[13]);
            quarter_round(x[3], x[4], x[9], x[14]);
        }
        // Without adding the input back, the rounds could be run in reverse to recover the key.
        for (int i = 0; i < 16; ++i) x[i] += input[i];
        // The last pass may be partial: 10 blocks in 8 lanes store 8, then 2, and the surplus
        // lanes are dropped rather than written past `out`.
        const size_t count = std::min(kLanes, blocks - done);
        for (size_t lane = 0; lane < count; ++lane) {
            uint8_t* block = out + (done + lane) * kChaCha20BlockSize;
            for (int i = 0; i < 16; ++i) {
                const uint32_t word = x[i][lane];
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(block + 4 * i, &word, 4);
                } else {
                    block[4 * i] = static_cast<uint8_t>(word);
                    block[4 * i + 1] = static_cast<uint8_t>(word >> 8);
                    block[4 * i + 2] = static_cast<uint8_t>(word >> 16);
                    block[4 * i + 3] = static_cast<uint8_t>(word >> 24);
                }
            }
        }
    }
}

using Lanes4 = uint32_t __attribute__((vector_size(16)));

void blocks_baseline(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter, uint8_t* out, size_t blocks) {
    blocks_in_lanes<Lanes4, 4>(key, nonce, counter, out, blocks);
}

#if defined(__x86_64__) && defined(__GNUC__)
using Lanes8 = uint32_t __attribute__((vector_size(32)));
using Lanes16 = uint32_t __attribute__((vector_size(64)));

// The forced inlining lets the template body be compiled with this function's instruction set, so
// it may run only after the processor check.
__attribute__((target("avx2"))) void blocks_avx2(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter,
                                                 uint8_t* out, size_t blocks) {
    blocks_in_lanes<Lanes8, 8>(key, nonce, counter, out, blocks);
}

__attribute__((target("avx512f"))) void blocks_avx512(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter,
                                                      uint8_t* out, size_t blocks) {
    blocks_in_lanes<Lanes16, 16>(key, nonce, counter, out, blocks);
}
#endif

using BlocksFunction = void (*)(const uint32_t*, const uint32_t*, uint32_t, uint8_t*, size_t);

BlocksFunction chosen_blocks() {
#if defined(__x86_64__) && defined(__GNUC__)
    // Widest first, since processors with AVX-512 also report AVX2.
    if (__builtin_cpu_supports("avx512f")) return blocks_avx512;
    if (__builtin_cpu_supports("avx2")) return blocks_avx2;
#endif
    return blocks_baseline;
}

}  // namespace

void chacha20_blocks(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter, uint8_t* out, size_t blocks) {
    static const BlocksFunction blocks_function = chosen_blocks();
    blocks_function(key, nonce, counter, out, blocks);
}

void chacha20_blocks_baseline(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter, uint8_t* out,
                              size_t blocks) {
    blocks_baseline(key, nonce, counter, out, blocks);
}

}  // namespace rindle
