// Reciprocity, delay estimation, minimum phase and time delay of S-matrix data.
#include <cmath>
#include <unordered_set>

#include "circuit/s_matrix.h"

namespace rindle {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kMinusHalfPi = -1.5707963267948966;
constexpr double kMinusInvPi = -0.3183098861837907;

using KeySet = std::unordered_set<ElementKey, StringPairHash>;

// The frequencies split into two sides, each running outward from zero.
struct FrequencySides {
    std::vector<size_t> negative;  // sample indices, nearest zero first
    std::vector<size_t> positive;  // sample indices, ascending
    // Entry i belongs to the sample index at position i of the matching index list. Zero and NaN
    // frequencies are in neither side.
    std::vector<double> negative_frequencies;
    std::vector<double> positive_frequencies;
    double span = 0.0;  // 2 pi (f_max - f_min); NaN without frequencies
};

// The frequencies {2, -1, 0, -3, 1} sort to -3, -1, 0, 1, 2, which gives negative = {1, 3} and
// positive = {4, 0}.
FrequencySides prepare_frequencies(const std::vector<double>& frequencies) {
    const size_t n = frequencies.size();
    std::vector<std::pair<uint64_t, double>> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {i, frequencies[i]};
    sort_frequency_indices(order.begin(), order.end());
    FrequencySides sides;
    // Walks the sorted order backwards, so the negative frequencies come out nearest zero first.
    for (size_t k = n; k-- > 0;) {
        if (order[k].second < 0.0) {
            sides.negative.push_back(order[k].first);
            sides.negative_frequencies.push_back(order[k].second);
        }
    }
    for (size_t k = 0; k < n; ++k) {
        if (order[k].second > 0.0) {
            sides.positive.push_back(order[k].first);
            sides.positive_frequencies.push_back(order[k].second);
        }
    }
    // NaNs sort last, so a single NaN frequency makes the span NaN as well. One frequency alone
    // gives a span of 0.
    sides.span = n > 0 ? (order[n - 1].second - order[0].second) * kTwoPi : std::nan("");
    return sides;
}

// Phase change across a side after moving each phase by whole turns to within half a
// turn of the previous one (a step of exactly half a turn is taken forward).
double unwrapped_change(const std::vector<double>& phases) {
    if (phases.empty()) return 0.0;
    double u = phases[0];
    for (size_t i = 1; i < phases.size(); ++i) {
        // For phases 3.0 and then -3.0 the difference of 6.0 rounds to one turn, so u becomes
        // 3.283 and the change is 0.283 rather than -6.0. A real step of more than half a turn
        // between samples cannot be told from a shorter one.
        double turns = std::floor((u - phases[i]) / kTwoPi + 0.5);
        u = phases[i] + (2.0 * turns) * kPi;
    }
    return u - phases[0];
}

// The output vectors are cleared first, so callers reuse them from element to element. Every index
// must be below values.size(), which the callers ensure by comparing the element's length with the
// number of frequencies.
void gather(const ComplexVector& values, const std::vector<size_t>& indices, std::vector<double>* phases,
            std::vector<double>* amplitudes) {
    if (phases) phases->clear();
    if (amplitudes) amplitudes->clear();
    for (size_t index : indices) {
        const std::complex<double>& v = values[index];
        if (phases) phases->push_back(std::atan2(v.imag(), v.real()));
        if (amplitudes) amplitudes->push_back(std::hypot(v.real(), v.imag()));
    }
}

// Slope of ln(amplitude) over ln(frequency) for each interval: -1 where the amplitude halves as
// the frequency doubles. Both frequencies of a ratio have the same sign, so negative sides work
// too. Needs at least one frequency, as size() - 1 would wrap on an empty list.
std::vector<double> log_slopes(const std::vector<double>& f, const std::vector<double>& a) {
    std::vector<double> s(f.size() - 1);
    for (size_t k = 0; k + 1 < f.size(); ++k) s[k] = std::log(a[k + 1] / a[k]) / std::log(f[k + 1] / f[k]);
    return s;
}

// Bode gain-phase relation at frequency j, the slope difference integrated interval by
// interval with the kernel ln coth(|u|/2) taken at each interval's midpoint.
double minimum_phase_at(const std::vector<double>& f, const std::vector<double>& s, size_t j, bool skip_own) {
    // The local slope gives the main term: a slope of -1 yields +pi/2. With the same slope
    // everywhere the sum below adds nothing. Index j must name an interval, not the last sample.
    double psi = kMinusHalfPi * s[j];
    for (size_t k = 0; k < s.size(); ++k) {
        // The interval's own slope difference is zero, so with finite values skipping it does not
        // change the result.
        if (skip_own && k == j) continue;
        // With u = ln(midpoint / f[j]), this is |u|/2, and cosh / sinh below is its coth.
        double a = std::fabs(std::log((f[k] + f[k + 1]) / (2.0 * f[j]))) * 0.5;
        psi += std::log(f[k + 1] / f[k]) * ((s[k] - s[j]) * kMinusInvPi * std::log(std::cosh(a) / std::sinh(a)));
    }
    return psi;
}

}  // namespace

void minimum_phase(const std::vector<double>& f, const std::vector<double>& amplitudes, std::vector<double>& phases) {
    const size_t n = f.size();
    phases.assign(n, 0.0);
    if (n < 2) return;
    std::vector<double> s = log_slopes(f, amplitudes);
    for (size_t j = 0; j + 1 < n; ++j) phases[j] = minimum_phase_at(f, s, j, true);
    // No interval starts at the last sample, so it takes the phase of the one before.
    phases[n - 1] = phases[n - 2];
}

double minimum_phase_change(const std::vector<double>& f, const std::vector<double>& amplitudes) {
    const size_t n = f.size();
    // Two samples make a single interval, whose phase would be compared with itself.
    if (n <= 2) return 0.0;
    for (double a : amplitudes)
        if (a == 0.0) return 0.0;
    // Zero amplitudes were turned away above because their logarithm would make the slopes
    // infinite.
    std::vector<double> s = log_slopes(f, amplitudes);
    // Compares the starts of the last and the first interval; n - 2 is the highest slope index.
    return minimum_phase_at(f, s, n - 2, false) - minimum_phase_at(f, s, 0, false);
}

void SMatrix::force_symmetric() {
    // Keys are sorted into the two sets before anything is changed. Mirroring during the walk
    // would add elements that the loop could then meet and take for existing pairs.
    KeySet to_mirror;
    KeySet to_average;
    for (const auto& entry : elements) {
        const ElementKey& key = entry.first;
        if (key.first == key.second) continue;
        if (elements.find(ElementKey(key.second, key.first)) == elements.end()) to_mirror.insert(key);
        else if (key.first < key.second) to_average.insert(key);
    }
    for (const ElementKey& key : to_mirror) {
        ComplexVector values = elements[key];
        elements[ElementKey(key.second, key.first)] = std::move(values);
    }
    for (const ElementKey& key : to_average) {
        // Both elements exist, so neither lookup inserts, and the two references stay valid
        // together.
        ComplexVector& forward = elements[key];
        ComplexVector& backward = elements[ElementKey(key.second, key.first)];
        // Elements of unequal length are both cut to the shorter one: 3 and 5 samples leave 3 in
        // each.
        size_t count = std::min(forward.size(), backward.size());
        ComplexVector mean(count);
        for (size_t i = 0; i < count; ++i) {
            std::complex<double> sum = backward[i] + forward[i];
            mean[i] = std::complex<double>(sum.real() * 0.5, sum.imag() * 0.5);
        }
        backward = mean;
        forward = std::move(mean);
    }
}

void SMatrix::estimate_delays(bool lossless, DelayMap& delays) const {
    if (lossless) estimate_lossless_delays(delays);
    else estimate_actual_delays(delays);
}

// Without frequencies there is no span to measure a slope over: every delay is NaN.
void SMatrix::estimate_actual_delays(DelayMap& delays) const {
    FrequencySides sides = prepare_frequencies(frequencies);
    std::vector<double> negative_phases, positive_phases;
    for (const auto& [key, values] : elements) {
        // The side lists hold indices into `frequencies`, so an element of another length cannot
        // be read through them.
        if (values.size() != frequencies.size()) {
            delays[key] = std::nan("");
            continue;
        }
        gather(values, sides.negative, &negative_phases, nullptr);
        gather(values, sides.positive, &positive_phases, nullptr);
        // The negative side runs away from zero, where a delay lowers the phase, so its change is
        // subtracted. With samples at 1, 2 and 3 Hz and a delay of 0.1 s, the phase grows by 1.257
        // over a span of 12.566, which gives 0.1.
        double delay = (unwrapped_change(positive_phases) - unwrapped_change(negative_phases)) / sides.span;
        // Negative delays become 0. A NaN fails the comparison and is kept, as for a single
        // frequency, where 0 is divided by 0.
        delays[key] = delay < 0.0 ? 0.0 : delay;
    }
}

void SMatrix::estimate_lossless_delays(DelayMap& delays) const {
    FrequencySides sides = prepare_frequencies(frequencies);
    std::vector<double> negative_phases, positive_phases, negative_amplitudes, positive_amplitudes;
    for (const auto& [key, values] : elements) {
        if (values.size() != frequencies.size()) {
            delays[key] = std::nan("");
            continue;
        }
        gather(values, sides.negative, &negative_phases, &negative_amplitudes);
        gather(values, sides.positive, &positive_phases, &positive_amplitudes);
        double change = unwrapped_change(positive_phases) - unwrapped_change(negative_phases);
        // The two sides are added here, unlike the measured phases: minimum_phase_change sees only
        // frequency ratios, so mirrored amplitudes give the same sign on both sides.
        double minimum = (minimum_phase_change(sides.negative_frequencies, negative_amplitudes) +
                          minimum_phase_change(sides.positive_frequencies, positive_amplitudes)) /
                         sides.span;
        // Clamped before the subtraction, so the minimum-phase part can shorten the delay but
        // never lengthen it.
        if (minimum < 0.0) minimum = 0.0;
        double delay = change / sides.span - minimum;
        delays[key] = delay < 0.0 ? 0.0 : delay;
    }
}

// A * exp(i angle), written out so that a zero angle keeps its sign in the imaginary part.
static std::complex<double> from_polar(double amplitude, double angle) {
    return std::complex<double>(amplitude * std::cos(angle), amplitude * std::sin(angle));
}

void SMatrix::estimate_phase() {
    FrequencySides sides = prepare_frequencies(frequencies);
    std::vector<double> negative_phases, positive_phases, negative_amplitudes, positive_amplitudes;
    std::vector<double> negative_minimum, positive_minimum;
    for (auto& [key, values] : elements) {
        // An element of another length keeps its values, as do samples at zero or NaN frequency in
        // the others.
        if (values.size() != frequencies.size()) continue;
        gather(values, sides.negative, &negative_phases, &negative_amplitudes);
        gather(values, sides.positive, &positive_phases, &positive_amplitudes);
        minimum_phase(sides.negative_frequencies, negative_amplitudes, negative_minimum);
        minimum_phase(sides.positive_frequencies, positive_amplitudes, positive_minimum);
        if (!sides.positive.empty()) {
            // Ties the curve to the measured phase of the sample nearest zero. With a measured 0.5
            // and a minimum phase of 0.2 the offset is 0.3, so a later minimum phase of 0.6
            // becomes 0.9.
            double offset = positive_phases[0] - positive_minimum[0];
            for (size_t i = 0; i < sides.positive.size(); ++i)
                values[sides.positive[i]] = from_polar(positive_amplitudes[i], positive_minimum[i] + offset);
        }
        if (!sides.negative.empty()) {
            // The minimum phase enters with the opposite sign on this side. The sample nearest
            // zero again keeps its phase, and a spectrum with conjugate values at -f and f keeps
            // that symmetry.
            double offset = negative_phases[0] + negative_minimum[0];
            for (size_t i = 0; i < sides.negative.size(); ++i)
                values[sides.negative[i]] = from_polar(negative_amplitudes[i], offset - negative_minimum[i]);
        }
    }
}

void SMatrix::apply_time_delay(double delay) {
    const size_t n = frequencies.size();
    ComplexVector factors(n);
    // The factors are the same for all elements and so are computed once. At 0.25 Hz a delay of 1
    // s is a quarter turn, a factor of about i; a negative delay turns the other way.
    for (size_t i = 0; i < n; ++i) factors[i] = from_polar(1.0, (frequencies[i] * delay) * kTwoPi);
    for (auto& entry : elements) {
        ComplexVector& values = entry.second;
        // Samples without a matching frequency stay as they are.
        size_t count = std::min(values.size(), n);
        for (size_t i = 0; i < count; ++i) values[i] *= factors[i];
    }
}

}  // namespace rindle
