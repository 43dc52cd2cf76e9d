/*
 * Fits one shared set of poles to all elements of an S matrix, with separate residues for each
 * element. The pole count is checked first, then each element is copied into a row with its delay
 * phase taken out, and one of eight vector_fit variants runs on the rows. Rows and keys are filled
 * in the same order, which ties the fitted residues back to their elements. The model is written
 * only after the checks and the fit have succeeded.
 */
#include "fitting/fit_pole_residue_matrix.h"

#include <algorithm>
#include <cmath>

#include "fitting/vector_fit.h"

namespace rindle {

namespace {

using Complex = std::complex<double>;
using Core = void (*)(VectorFitResult&, const std::vector<double>&, const std::vector<std::vector<Complex>>&,
                      const std::vector<Complex>&, uint64_t, uint64_t, double);

Core select_core(bool real, bool feedthrough, bool stable) {
    static const Core cores[8] = {
        vector_fit<false, false, false>, vector_fit<false, false, true>, vector_fit<false, true, false>,
        vector_fit<false, true, true>,   vector_fit<true, false, false>, vector_fit<true, false, true>,
        vector_fit<true, true, false>,   vector_fit<true, true, true>,
    };
    // The flags form a binary index, so the table must stay ordered by real, feedthrough, stable:
    // real and stable without feedthrough gives 4 + 0 + 1 = 5, vector_fit<true, false, true>.
    return cores[(real ? 4 : 0) + (feedthrough ? 2 : 0) + (stable ? 1 : 0)];
}

}  // namespace

uint64_t largest_pole_count(bool real, bool feedthrough, uint64_t frequency_count) {
    if (frequency_count < 2) return 0;
    const uint64_t bound = frequency_count - 2;
    if (real) return bound;
    // For 10 frequencies the bound is 8 with real, and otherwise 4 with feedthrough or 5 without.
    return std::min(bound, feedthrough ? (frequency_count - 1) / 2 : frequency_count / 2);
}

double fit_pole_residue_matrix(bool real, bool feedthrough, bool stable, const SMatrix& s_matrix,
                               const std::vector<Complex>& initial_poles, uint64_t max_iterations,
                               double rms_error_tolerance, uint64_t max_stale_iterations, const DelayMap& delays,
                               PoleResidueMatrix& model, ErrorHandler& error) {
    const std::vector<double>& frequencies = s_matrix.frequencies;
    const uint64_t frequency_count = frequencies.size();
    const uint64_t bound = largest_pole_count(real, feedthrough, frequency_count);
    // Below two frequencies the bound is 0, which an empty pole list would satisfy, so that case
    // needs its own test.
    if (frequency_count < 2 || initial_poles.size() > bound) {
        error.set_error("The number of poles (" + std::to_string(initial_poles.size()) + ") must be at most " +
                        std::to_string(bound) + " for " + std::to_string(frequency_count) + " frequencies.");
        return -1.0;
    }

    std::vector<std::vector<Complex>> rows;
    std::vector<ElementKey> keys;
    rows.reserve(s_matrix.elements.size());
    keys.reserve(s_matrix.elements.size());
    for (const auto& [key, values] : s_matrix.elements) {
        if (values.size() != frequency_count) {
            error.set_error("Number of values for S[('" + key.first + "', '" + key.second + "')] (" +
                            std::to_string(values.size()) + ") does not match number of frequencies (" +
                            std::to_string(frequency_count) + ").");
            return -1.0;
        }
        std::vector<Complex>& row = rows.emplace_back(values);
        const auto delay = delays.find(key);
        if (delay != delays.end())
            for (size_t k = 0; k < frequency_count; k++)
                row[k] *= std::exp(Complex(0.0, -6.283185307179586 * frequencies[k] * delay->second));
        keys.push_back(key);
    }

    VectorFitResult result;
    // The core takes the stale limit before the tolerance, the reverse of this function's
    // parameters. Swapped arguments would still compile through implicit conversion.
    select_core(real, feedthrough, stable)(result, frequencies, rows, initial_poles, max_iterations,
                                           max_stale_iterations, rms_error_tolerance);
    if (result.rms_error < 0.0) {
        error.set_error("Vector fit failed.");
        return -1.0;
    }
    model.delays = delays;
    model.frequency_scaling = result.frequency_scaling;
    model.poles = std::move(result.poles);
    // Drops residues of an earlier fit whose keys do not occur in this S matrix.
    model.residues.clear();
    for (size_t i = 0; i < keys.size(); i++) model.residues[keys[i]] = std::move(result.residues[i]);
    return result.rms_error;
}

}  // namespace rindle
