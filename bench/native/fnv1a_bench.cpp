// FNV-1a 64 throughput on every path this processor supports against the byte loop, on buffers
// of the sizes the viewport's files hash at once (a 4 MiB sidecar block, a 26 MB layout cache).
// Each path's value is checked equal to the byte loop's first; then rounds interleave the paths
// and the minimum of each is printed, in GB/s and as the byte loop's time over the path's.
//
// Run: build/<dir>/bench/native/fnv1a_bench [--rounds 7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/fnv1a.h"

namespace {

using namespace rindle;

struct NamedPath {
    Fnv1aPath path;
    const char* name;
};

const NamedPath kPaths[] = {{Fnv1aPath::kBytewise, "byte loop"},
                            {Fnv1aPath::kAvx2, "avx2"},
                            {Fnv1aPath::kAvx512, "avx512"},
                            {Fnv1aPath::kAvx512Planes, "avx512 planes"}};

double seconds_of(Fnv1aPath path, const std::vector<uint8_t>& bytes, uint64_t& value) {
    const auto start = std::chrono::steady_clock::now();
    value = fnv1a_on_path(path, kFnvOffsetBasis, bytes.data(), bytes.size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    std::mt19937_64 random(71);
    for (uint64_t size : {uint64_t(4) << 20, uint64_t(26000000)}) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes) b = uint8_t(random());
        std::vector<NamedPath> paths;
        for (const NamedPath& p : kPaths)
            if (fnv1a_path_supported(p.path)) paths.push_back(p);
        const uint64_t expected = fnv1a_bytewise(kFnvOffsetBasis, bytes.data(), bytes.size());
        for (const NamedPath& p : paths)
            if (fnv1a_on_path(p.path, kFnvOffsetBasis, bytes.data(), bytes.size()) != expected) {
                std::fprintf(stderr, "%s differs from the byte loop\n", p.name);
                return 1;
            }
        std::vector<double> best(paths.size(), 1e30);
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < paths.size(); ++i) {
                uint64_t value = 0;
                best[i] = std::min(best[i], seconds_of(paths[i].path, bytes, value));
                if (value != expected) return 1;
            }
        std::printf("%llu bytes\n", static_cast<unsigned long long>(size));
        for (size_t i = 0; i < paths.size(); ++i)
            std::printf("  %-14s %7.2f GB/s  %5.2fx the byte loop\n", paths[i].name, size / best[i] / 1e9,
                        best[0] / best[i]);
    }
    std::printf("check: every path gives the byte loop's value\n");
    return 0;
}
