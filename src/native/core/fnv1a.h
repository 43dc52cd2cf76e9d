#pragma once
// FNV-1a 64: for each byte, hash = (hash XOR byte) * 0x100000001b3, modulo 2^64. The values are
// fixed by the files that store them; long buffers take a vector path chosen once for this
// processor (the same values, several times faster than the byte loop, whose multiply chain
// costs about four cycles a byte).
#include <cstdint>

namespace rindle {

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// The definition, one byte at a time.
inline uint64_t fnv1a_bytewise(uint64_t hash, const uint8_t* bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// Below this many bytes the byte loop is as fast as the vector paths (measured: at 128 bytes the
// AVX-512 paths take 0.7 of its time, AVX2 about the same as it).
inline constexpr uint64_t kFnv1aVectorMinimum = 128;

uint64_t fnv1a_long(uint64_t hash, const uint8_t* bytes, uint64_t count);

// The hash of `count` bytes continued from `hash` (kFnvOffsetBasis for a fresh one), so that a
// buffer hashed in pieces gives the value of the whole.
inline uint64_t fnv1a(uint64_t hash, const uint8_t* bytes, uint64_t count) {
    return count < kFnv1aVectorMinimum ? fnv1a_bytewise(hash, bytes, count) : fnv1a_long(hash, bytes, count);
}

// Hashes `count` bytes continued from `hash` in pieces of about 64 KiB, each a whole number of
// `unit`-byte values (unit > 0), and calls `check(offset, length)` on each piece right after it
// was hashed, while its bytes are still in the cache. Stops at the first piece whose check answers
// false (the hash then covers the bytes up to that piece's end); true when every check passed.
inline constexpr uint64_t kFnv1aCheckedPieceBytes = 65536;
template <class Check>
bool fnv1a_checking_pieces(uint64_t& hash, const uint8_t* bytes, uint64_t count, uint64_t unit, Check check) {
    const uint64_t piece = unit < kFnv1aCheckedPieceBytes ? kFnv1aCheckedPieceBytes / unit * unit : unit;
    for (uint64_t at = 0; at < count;) {
        const uint64_t length = count - at < piece ? count - at : piece;
        hash = fnv1a(hash, bytes + at, length);
        if (!check(at, length)) return false;
        at += length;
    }
    return true;
}

// The ways the hash can be computed, each for any length; fnv1a uses the fastest one the
// processor supports. Named so that tests can compare every supported one with the byte loop.
enum class Fnv1aPath { kBytewise, kAvx2, kAvx512, kAvx512Planes };
bool fnv1a_path_supported(Fnv1aPath path);
// Precondition: fnv1a_path_supported(path).
uint64_t fnv1a_on_path(Fnv1aPath path, uint64_t hash, const uint8_t* bytes, uint64_t count);

}  // namespace rindle
