// Inversion between nodal admittance and nodal impedance matrices, frequency by frequency.
#include <cmath>

#include <Eigen/Dense>

#include "circuit/terminal_matrix.h"

namespace rindle {

namespace {

using Samples = std::vector<std::complex<double>>;

bool finite(const std::complex<double>& value) { return std::isfinite(value.real()) && std::isfinite(value.imag()); }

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

    Eigen::MatrixXcd matrix(n, n);
    Eigen::MatrixXcd inverse(n, n);
    Eigen::PartialPivLU<Eigen::MatrixXcd> lu(n);
    for (size_t i = 0; i < count; ++i) {
        for (size_t r = 0; r < n; ++r)
            for (size_t c = 0; c < n; ++c) {
                const Samples* samples = inputs[r * n + c];
                matrix(r, c) = samples ? (*samples)[i] : std::complex<double>();
            }
        // A zero pivot (a floating node, a zero row) or a non-finite input shows up as
        // non-finite entries of the inverse; nothing else is tested.
        lu.compute(matrix);
        inverse = lu.inverse();
        for (size_t r = 0; r < n; ++r)
            for (size_t c = 0; c < n; ++c) {
                if (!finite(inverse(r, c))) {
                    error.set_error(std::string(From::noun) + " is singular at frequency index " + std::to_string(i) +
                                    ". Cannot invert. (Check for floating nodes or missing ground reference.)");
                    return nullptr;
                }
                (*outputs[r * n + c])[i] = inverse(r, c);
            }
    }
    return result;
}

template std::shared_ptr<ZMatrix> invert_terminal_matrix<YMatrixTag, ZMatrixTag>(const YMatrix&, ErrorHandler&);
template std::shared_ptr<YMatrix> invert_terminal_matrix<ZMatrixTag, YMatrixTag>(const ZMatrix&, ErrorHandler&);

}  // namespace rindle
