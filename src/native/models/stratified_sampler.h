#pragma once
// Sample points of a Monte-Carlo sweep: vectors of cumulative-distribution values in [0, 1], one
// per sampled variable. Corner points (all, or a stratified subset), every combination of
// discrete variables, and stratified (Latin-hypercube) random points, from one seeded MT19937.
#include <cstdint>
#include <random>
#include <vector>

namespace rindle {

class StratifiedSampler {
public:
    explicit StratifiedSampler(uint32_t seed) : engine_(seed) {}

    // Starts a series of `samples` points in `dimensions` dimensions; the engine goes on.
    void reset(size_t dimensions, uint64_t samples);
    // The next point of the series (overwritten by the next call); unchanged once the series is
    // used up. Over one series every dimension visits each stratum [c/N, (c+1)/N) once.
    const std::vector<double>& next();

private:
    // Uniform in [0, a]: the low bits of one output, drawn again while above a.
    uint64_t uniform_integer(uint64_t a);

    template <class Index>
    void draw(std::vector<std::vector<Index>>& strata, uint64_t a, double inv);

    // MT19937 on 32-bit words (std::mt19937 keeps its state in 64-bit words here): the same outputs.
    std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11, 0xffffffffu, 7, 0x9d2c5680u, 15,
                                 0xefc60000u, 18, 1812433253u>
        engine_;
    // Stratum numbers per dimension: 32 bits while they fit (half the memory the random
    // accesses touch), else 64.
    std::vector<std::vector<uint32_t>> strata32_;
    std::vector<std::vector<uint64_t>> strata64_;
    size_t series_length_ = 0;
    std::vector<double> point_;
    uint64_t remaining_ = 0;
};

struct SampledVariable {
    bool normal = false;
    bool discrete = false;
    uint64_t count = 0;  // number of options of a discrete variable
};

enum class SamplePointStatus { Ok, TooManyVariables, TooManyCombinations };

struct SamplePoints {
    std::vector<std::vector<double>> points;
    SamplePointStatus status = SamplePointStatus::Ok;
    // A negative random_samples was ignored because some variable is not discrete.
    bool ignored_negative_random_samples = false;
};

// More than this many sampled variables are refused.
inline constexpr size_t kMaxSampledVariables = 62;

SamplePoints build_sample_points(const std::vector<SampledVariable>& variables, int64_t corner_samples,
                                 double corner_coverage, int64_t random_samples, StratifiedSampler& sampler);

}  // namespace rindle
