#pragma once
// The random numbers of the native tests: a 64-bit linear congruential generator whose sequence
// is fixed by its seed on every platform and standard library, so that a test draws the same
// cases everywhere (the standard distributions are not the same from one library to the next).
#include <cstdint>

namespace rindle::testing_support {

struct SeededRandom {
    uint64_t state;

    // The next state (Knuth's MMIX multiplier and increment).
    uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state;
    }
    // A number in [0, range), range > 0: the next state's top 31 bits modulo the range (so below
    // 2^31 whatever the range).
    long long operator()(long long range) {
        return static_cast<long long>((next() >> 33) % static_cast<uint64_t>(range));
    }
    // The next state's top 53 bits, for ranges beyond 2^31.
    uint64_t wide() { return next() >> 11; }
    long long wide(long long range) { return static_cast<long long>(wide() % static_cast<uint64_t>(range)); }
    // All 64 bits of the next state, its high bits folded into the low ones.
    uint64_t mixed() {
        const uint64_t s = next();
        return s ^ (s >> 29);
    }
};

}  // namespace rindle::testing_support
