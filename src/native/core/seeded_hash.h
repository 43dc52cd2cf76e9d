#pragma once
// A hash of byte strings keyed once per process: SipHash-1-3 under a random 128-bit key. Tables
// whose keys come from files (cell names, name-table values) hash with it, so that keys chosen to
// fall together under a fixed, public hash (as std::hash is) spread out here: a table of n such
// keys stays at O(n) work. The values differ from process to process; nothing may depend on the
// order such a table iterates in.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/load_path.h"

namespace rindle {

struct SeededHashKey {
    uint64_t k0, k1;
};

// A key drawn from the system's random source.
SeededHashKey draw_seeded_hash_key();

// The key of this process, drawn at first use.
RINDLE_LOAD_PATH_INLINE(seeded_hash_key) inline const SeededHashKey& seeded_hash_key() {
    static const SeededHashKey key = draw_seeded_hash_key();
    return key;
}

// SipHash-1-3 of `count` bytes under `key`.
RINDLE_LOAD_PATH_INLINE(siphash13)
inline uint64_t siphash13(const SeededHashKey& key, const unsigned char* bytes, size_t count) {
    uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
    uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
    uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
    // Inlined at each of its five uses: called, it keeps the state in memory, not in registers.
    const auto round = [&]() __attribute__((always_inline)) {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    };
    const size_t whole = count & ~size_t(7);
    for (size_t at = 0; at < whole; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        v3 ^= word;
        round();
        v0 ^= word;
    }
    uint64_t last = uint64_t(count) << 56;
    for (size_t at = whole; at < count; ++at) last |= uint64_t(bytes[at]) << (8 * (at - whole));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

inline uint64_t seeded_hash(std::string_view text) {
    return siphash13(seeded_hash_key(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

inline uint64_t seeded_hash(uint64_t value) {
    unsigned char bytes[8];
    std::memcpy(bytes, &value, 8);
    return siphash13(seeded_hash_key(), bytes, 8);
}

// The hasher of unordered containers keyed by strings from files (transparent: std::string keys
// are looked up by std::string_view without a copy, with std::equal_to<>).
struct SeededStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return seeded_hash(text); }
};

// The hasher of unordered containers keyed by integers a file chooses (reference numbers).
struct SeededIntegerHash {
    size_t operator()(uint64_t value) const noexcept { return seeded_hash(value); }
};

}  // namespace rindle
