/*
 * Gets a model either from one fit on poles the caller supplies or from a series of fits with
 * rising order, each on its own generated guess. Both routes run the same fit and check the error
 * handler before trusting the returned number. With passive set, the model is then altered to make
 * it passive and its error is measured again. The search builds each attempt in a separate model,
 * so the caller's result changes only when an attempt beats the best one so far.
 */
#include "fitting/pole_residue_fit.h"

#include <algorithm>
#include <utility>

#include "fitting/fit_pole_residue_matrix.h"
#include "fitting/initial_pole_guess.h"

namespace rindle {

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr uint64_t kPassivityIterations = 20;
constexpr double kConstantMargin = 1e-6;
constexpr double kSampleMargin = 1e-4;

// Enforces passivity and returns the model's error against the data afterwards.
double make_passive(const SMatrix& s_matrix, const PoleResidueFitOptions& options, PoleResidueMatrix& model) {
    model.enforce_passivity(options.real, options.feedthrough, s_matrix.frequencies, kPassivityIterations,
                            kConstantMargin, kSampleMargin);
    // Enforcement may have changed poles, residues and constant terms, so the error the fit
    // reported no longer describes this model.
    return model.get_rms_error(s_matrix);
}

double fit_once(const SMatrix& s_matrix, const std::vector<std::complex<double>>& poles, const DelayMap& delays,
                const PoleResidueFitOptions& options, PoleResidueMatrix& model, ErrorHandler& error) {
    return fit_pole_residue_matrix(options.real, options.feedthrough, options.stable, s_matrix, poles,
                                   options.max_iterations, options.fit_tolerance(), options.max_stale_iterations,
                                   delays, model, error);
}

}  // namespace

PreparedPoles prepare_initial_poles(const std::vector<std::complex<double>>& given, bool real, bool stable) {
    PreparedPoles prepared;
    std::vector<std::complex<double>> poles(given);
    prepared.poles.reserve(2 * poles.size());
    // Walks from the back so that a used partner can be dropped by shrinking visit. With real set,
    // {-1+2i, -3, -1-2i} gives {-1-2i, -1+2i, -3}: the last pole finds its partner at index 0,
    // which is swapped to the end of the unvisited range and cut off.
    for (size_t visit = poles.size(); visit-- > 0;) {
        double r = poles[visit].real();
        const double q = poles[visit].imag();
        if (stable && r > 0.0) {
            r = -r;
            prepared.reflected = true;
        }
        prepared.poles.emplace_back(r, q);
        if (!real || q == 0.0) continue;
        bool found = false;
        for (size_t k = 0; k < visit && !found; k++) {
            double partner_real = poles[k].real();
            // Gives minus the absolute value, the same reflection r has had, so a pair still
            // matches when only one of its members was mirrored.
            if (stable) partner_real = std::min(partner_real, -partner_real);
            if (poles[k].imag() == -q && partner_real == r) {
                found = true;
                std::swap(poles[k], poles[visit - 1]);
                visit--;  // the partner is used here and not visited again
            }
        }
        if (!found) prepared.conjugates_added = true;
        prepared.poles.emplace_back(r, -q);
    }
    return prepared;
}

double fit_from_poles(const SMatrix& s_matrix, const std::vector<std::complex<double>>& poles, const DelayMap& delays,
                      const PoleResidueFitOptions& options, PoleResidueMatrix& result, ErrorHandler& error) {
    const double fit_error = fit_once(s_matrix, poles, delays, options, result, error);
    if (error.has_error()) return -1.0;
    return options.passive ? make_passive(s_matrix, options, result) : fit_error;
}

uint64_t largest_search_order(const SMatrix& s_matrix, const PoleResidueFitOptions& options) {
    return largest_pole_count(options.real, options.feedthrough, s_matrix.frequencies.size());
}

double search_pole_order(const SMatrix& s_matrix, uint64_t min_poles, uint64_t max_poles, const DelayMap& delays,
                         const PoleResidueFitOptions& options, PoleResidueMatrix& result, ErrorHandler& error) {
    double best_error = kLargest;
    for (uint64_t order = min_poles; order <= max_poles; order++) {
        // The negated comparison also ends the search if the tolerance is NaN.
        if (!(best_error > options.rms_error_tolerance)) break;
        std::vector<std::complex<double>> poles(order);
        initial_pole_guess(s_matrix.frequencies, options.real, options.real ? order % 2 : 0, poles,
                           options.loss_factor);
        PoleResidueMatrix trial;
        double trial_error = fit_once(s_matrix, poles, delays, options, trial, error);
        if (error.has_error()) return -1.0;
        // Enforcement is skipped for a fit that is already no better than the best model; a NaN
        // error fails the comparison too.
        if (!(best_error > trial_error)) continue;
        if (options.passive) {
            trial_error = make_passive(s_matrix, options, trial);
            // A trial that is still not passive is dropped only once some model has been kept;
            // before that it may become the result.
            if (best_error < kLargest && !trial.is_passive()) continue;
        }
        if (best_error > trial_error) {
            result = std::move(trial);
            best_error = trial_error;
        }
    }
    return best_error;
}

}  // namespace rindle
