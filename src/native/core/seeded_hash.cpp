#include "core/seeded_hash.h"

#include <random>

#include "core/load_path.h"

namespace rindle {

RINDLE_LOAD_PATH SeededHashKey draw_seeded_hash_key() {
    std::random_device source;  // the system's random source (getrandom on Linux)
    const auto word = [&] { return (uint64_t(source()) << 32) | uint64_t(source()); };
    const uint64_t k0 = word();
    return SeededHashKey{k0, word()};
}

}  // namespace rindle
