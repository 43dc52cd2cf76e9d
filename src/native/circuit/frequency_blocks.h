#pragma once
// Staging of per-element sample vectors for loops that visit every element once per frequency
// (dense solves over frequency): a block of frequencies of every element is copied into one
// buffer at a time, so the loop reads and writes contiguous memory instead of touching each
// element's own storage once per frequency.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace rindle {

class FrequencyBlocks {
public:
    static constexpr size_t kSize = 16;

    FrequencyBlocks(size_t inputs, size_t outputs) : inputs_(inputs * kSize), outputs_(outputs * kSize) {}

    // Copies frequencies [start, start + width) of every source, each holding `count` values
    // (null sources read as zero); returns the width of the block.
    size_t gather(const std::vector<const std::vector<std::complex<double>>*>& sources, size_t start, size_t count) {
        const size_t width = std::min(kSize, count - start);
        for (size_t e = 0; e < sources.size(); ++e)
            if (sources[e]) std::copy_n(sources[e]->begin() + start, width, inputs_.begin() + e * kSize);
        return width;
    }
    void scatter(const std::vector<std::vector<std::complex<double>>*>& targets, size_t start, size_t width) {
        for (size_t e = 0; e < targets.size(); ++e)
            std::copy_n(outputs_.begin() + e * kSize, width, targets[e]->begin() + start);
    }

    std::complex<double> input(size_t element, size_t k) const { return inputs_[element * kSize + k]; }
    // Frequency `k` of the block, element by element, as split real and imaginary parts (the
    // layout of the dense solvers); returns whether every value is finite.
    bool split_input(size_t k, double* real, double* imag) const {
        bool all_finite = true;
        for (size_t e = 0; e < inputs_.size() / kSize; ++e) {
            const std::complex<double> value = input(e, k);
            real[e] = value.real();
            imag[e] = value.imag();
            all_finite = all_finite && std::isfinite(value.real()) && std::isfinite(value.imag());
        }
        return all_finite;
    }
    std::complex<double>& output(size_t element, size_t k) { return outputs_[element * kSize + k]; }

private:
    std::vector<std::complex<double>> inputs_;
    std::vector<std::complex<double>> outputs_;
};

}  // namespace rindle
