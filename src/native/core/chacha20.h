#pragma once
// The ChaCha20 block function (as in RFC 8439): the keystream that identifiers' random bytes are
// drawn from, under keys taken from the operating system's random source.
#include <cstddef>
#include <cstdint>

namespace rindle {

constexpr size_t kChaCha20BlockSize = 64;

// `blocks` keystream blocks of the 256-bit key (eight little-endian words) and the 96-bit nonce
// (three words), for block counters `counter`, `counter + 1`, ..., written to `out` in order.
// The widest vectors the processor has are used.
void chacha20_blocks(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter, uint8_t* out, size_t blocks);
// The same on the baseline processor's vectors (for comparing the paths).
void chacha20_blocks_baseline(const uint32_t key[8], const uint32_t nonce[3], uint32_t counter, uint8_t* out,
                              size_t blocks);

}  // namespace rindle
