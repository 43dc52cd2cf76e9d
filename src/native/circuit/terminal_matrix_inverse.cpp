// Inversion between nodal admittance and nodal impedance matrices, frequency by frequency.
#include <cmath>

#include "circuit/frequency_blocks.h"
#include "circuit/split_inverse.h"
#include "circuit/terminal_matrix.h"

namespace rindle {

namespace {

using Samples = std::vector<std::complex<double>>;

}  // namespace

template <class From, class To>
std::shared_ptr<TerminalMatrix<To>> invert_terminal_matrix(const TerminalMatrix<From>& source, ErrorHandler& error) {
    const std::vector<std::string> names = source.terminal_names();
    const size_t n = names.size();
    if (n == 0) {
        error.set_error(std::string(From::noun) + " has no terminals.");
        return nullptr;
    }
    auto result = std::make_shared<TerminalMatrix<To>>();
    result->frequencies = source.frequencies;
    result->terminals = source.terminals;
    const size_t count = source.frequencies.size();
    if (count == 0) return result;

    // Every map look-up happens once, here: the frequency loop reads and writes through these.
    std::vector<const Samples*> inputs(n * n, nullptr);
    std::vector<Samples*> outputs(n * n, nullptr);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            const TerminalPair key(names[r], names[c]);
            auto found = source.elements.find(key);
            // Only pairs that hold a value for every frequency are read; the constructors and
            // record readers guarantee that, so no other pair exists.
            if (found != source.elements.end() && found->second.size() == count) inputs[r * n + c] = &found->second;
            outputs[r * n + c] = &result->elements.emplace_hint(result->elements.end(), key, Samples(count))->second;
        }
    }

    SplitInverse inverse(n);
    double* real = inverse.real();
    double* imag = inverse.imag();
    auto singular = [&](size_t i) {
        error.set_error(std::string(From::noun) + " is singular at frequency index " + std::to_string(i) +
                        ". Cannot invert. (Check for floating nodes or missing ground reference.)");
        return nullptr;
    };
    // Frequencies are taken in blocks: each element's values of a block are copied in one run,
    // instead of touching every element's storage once per frequency.
    FrequencyBlocks blocks(n * n, n * n);
    for (size_t start = 0; start < count; start += FrequencyBlocks::kSize) {
        const size_t width = blocks.gather(inputs, start, count);
        for (size_t k = 0; k < width; ++k) {
            // A non-finite input has no inverse, even where the factorisation would round it
            // away (1 / inf gives 0).
            if (!blocks.split_input(k, real, imag)) return singular(start + k);
            // An exactly zero pivot (a floating node, a zero row) has no inverse; a pivot that
            // only rounds to a tiny value gives large entries, and overflow non-finite ones.
            if (!inverse.invert()) return singular(start + k);
            for (size_t e = 0; e < n * n; ++e) {
                if (!std::isfinite(real[e]) || !std::isfinite(imag[e])) return singular(start + k);
                blocks.output(e, k) = std::complex<double>(real[e], imag[e]);
            }
        }
        blocks.scatter(outputs, start, width);
    }
    return result;
}

template std::shared_ptr<ZMatrix> invert_terminal_matrix<YMatrixTag, ZMatrixTag>(const YMatrix&, ErrorHandler&);
template std::shared_ptr<YMatrix> invert_terminal_matrix<ZMatrixTag, YMatrixTag>(const ZMatrix&, ErrorHandler&);

}  // namespace rindle
