// Discretisation of a time-domain model for a time step, and the step itself.
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "timedomain/time_domain_model.h"

namespace rindle {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The delay of an element in seconds; zero without an entry.
double element_delay(const PoleResidueMatrix& matrix, const ElementKey& pair) {
    auto found = matrix.delays.find(pair);
    return found == matrix.delays.end() ? 0.0 : found->second;
}

// d / t as a whole number of steps, halves away from zero; false when it is negative, NaN or
// not below 2^63.
bool delay_count(double delay, double time_step, uint64_t& count) {
    // A quotient of 2.5 becomes 3 steps. A slightly negative quotient such as -0.2 is refused
    // although it would round to zero. The negated test also catches NaN, and the upper bound
    // keeps the result within what llround can return.
    const double steps = delay / time_step;
    if (!(steps >= 0.0 && steps < 9223372036854775808.0)) return false;
    count = uint64_t(std::llround(steps));
    return true;
}

// Plain complex product and sum for the step's inner loops.
inline std::complex<double> multiply(const std::complex<double>& a, const std::complex<double>& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

// Returns the first element, in map order, whose delay has no valid step count. A zero time step
// means no discretisation, so nothing is checked and no division by zero occurs.
std::optional<ElementKey> unrepresentable_delay(const PoleResidueMatrix& matrix, double time_step) {
    if (time_step == 0.0) return std::nullopt;
    for (const auto& [pair, residues] : matrix.residues) {
        uint64_t count;
        if (!delay_count(element_delay(matrix, pair), time_step, count)) return pair;
    }
    return std::nullopt;
}

// Every path gets a line as long as the longest delay, and at least one sample: counts of 0, 3 and
// 5 need 3 * 5 = 15 samples. UINT64_MAX stands for both an invalid count and an overflowing
// product.
uint64_t delay_line_samples(const PoleResidueMatrix& matrix, double time_step) {
    if (time_step == 0.0 || matrix.residues.empty()) return 0;
    uint64_t length = 1;
    for (const auto& [pair, residues] : matrix.residues) {
        uint64_t count = 0;
        if (!delay_count(element_delay(matrix, pair), time_step, count)) return UINT64_MAX;
        length = std::max(length, count);
    }
    const uint64_t paths = matrix.residues.size();
    return length > UINT64_MAX / paths ? UINT64_MAX : length * paths;
}

bool check_stored_time_step(const PoleResidueMatrix& matrix, double time_step, ErrorHandler& error) {
    constexpr uint64_t kMaxDelaySamples = uint64_t(1) << 25;
    // Written as a negation so that NaN is refused as well; zero is accepted and means that no
    // time step is set.
    if (!(time_step >= 0)) {
        error.set_error("Invalid time step: invalid or corrupted file.");
        return false;
    }
    // Has to precede the length check, which would otherwise report an unrepresentable delay as
    // lines that are too long.
    if (auto pair = unrepresentable_delay(matrix, time_step)) {
        error.set_error("Delay of element ('" + pair->first + "', '" + pair->second +
                        "') cannot be represented in time steps.");
        return false;
    }
    if (delay_line_samples(matrix, time_step) > kMaxDelaySamples) {
        error.set_error("Time-domain model delay lines too long: invalid or corrupted file.");
        return false;
    }
    return true;
}

// Recomputes the step coefficients and carries the delayed signals over to the new step. The
// coefficients lie in three blocks of one entry per pole: the decay of the state, the weight of
// the new input and the weight of the previous one. They integrate each pole exactly for an input
// that runs linearly between samples. For p = -1 and z = -1 they are about 0.368, 0.368 and 0.264;
// the last two sum to 1 - 0.368, the response to a constant input.
void TimeDomainModel::set_time_step(double t) {
    const double t0 = time_step_;
    if (t == t0) return;
    const size_t poles = pole_count();

    std::vector<Complex> coefficients(3 * poles);
    if (t != 0.0 && poles != 0) {
        const double tau = kTwoPi * t / matrix_->frequency_scaling;
        for (size_t j = 0; j < poles; ++j) {
            const Complex p = matrix_->poles[j];
            const Complex z{p.real() * tau, p.imag() * tau};
            const Complex e = std::exp(z);
            coefficients[j] = e;
            coefficients[poles + j] = (e - 1.0 - z) / (p * z);
            coefficients[2 * poles + j] = ((z - 1.0) * e + 1.0) / (p * z);
        }
    }
    if (t == 0.0) {
        // The delay lines wait for the next non-zero time step, which discards them.
        time_step_ = t;
        coefficients_ = std::move(coefficients);
        return;
    }

    // Every count first, so a refused time step changes nothing.
    std::vector<uint64_t> counts(paths_.size());
    uint64_t length = 1;
    for (size_t i = 0; i < paths_.size(); ++i) {
        const ResiduePath& path = paths_[i];
        if (!delay_count(element_delay(*matrix_, {path.input_key, path.output_key}), t, counts[i]))
            throw std::domain_error("Delay of element ('" + path.input_key + "', '" + path.output_key +
                                    "') cannot be represented in time steps.");
        length = std::max(length, counts[i]);
    }
    // Dividing instead of multiplying keeps the size check itself from overflowing; the test for
    // empty paths avoids a division by zero.
    if (!paths_.empty() && length > std::vector<Complex>().max_size() / paths_.size()) throw std::bad_alloc();
    std::vector<Complex> lines(paths_.size() * length);

    // The old contents, resampled to the new count, when there was a time step before.
    if (t0 > 0.0) {
        for (size_t i = 0; i < paths_.size(); ++i) {
            // A path without an old delay has no history, and the ring index below would take a
            // remainder by zero; its new line stays zero.
            const uint64_t d_old = paths_[i].delay_steps;
            if (d_old == 0) continue;
            auto old_value = [&](uint64_t m) {
                // The position marks the oldest sample, so offset m is the value due to leave
                // after m old steps. The ring wraps at the path's own delay, not at the common
                // line length.
                return delay_lines_[i * delay_length_ + (delay_positions_[i] + m) % d_old];
            };
            for (uint64_t k = 0; k < counts[i]; ++k) {
                // New slot k leaves at time k * t, which is u old steps. Going from step 2 to step
                // 1 with 4 old samples, k = 3 gives u = 1.5, the mean of old samples 1 and 2; k =
                // 7 gives u = 3.5, which holds the newest sample. The cast is capped because
                // converting a double of 2^64 or more is undefined.
                const double u = double(k) * t / t0;
                const uint64_t m = u >= 1.8446744073709552e19 ? UINT64_MAX : uint64_t(u);
                Complex v;
                if (m >= d_old) v = old_value(d_old - 1);
                else if (m + 1 >= d_old) v = old_value(m);
                else {
                    const double w = u - double(m);
                    v = (1.0 - w) * old_value(m) + w * old_value(m + 1);
                }
                lines[i * length + k] = v;
            }
        }
    }

    // The refusals and allocations are behind, so the members change together from here on.
    // Positions restart at zero because each resampled line begins with its oldest sample.
    time_step_ = t;
    coefficients_ = std::move(coefficients);
    for (size_t i = 0; i < paths_.size(); ++i) paths_[i].delay_steps = counts[i];
    delay_length_ = length;
    delay_lines_ = std::move(lines);
    std::fill(delay_positions_.begin(), delay_positions_.end(), 0);
}

// Advances the pole states with the new inputs, then sums the paths into the outputs. Without
// update_state it yields the same outputs but leaves the model's states and delay lines as they
// were.
void TimeDomainModel::step_single(const Complex* inputs, Complex* outputs, bool update_state, ErrorHandler& error) {
    if (time_step_ == 0.0) {
        error.set_error("Time-stepping requires setting 'time_step' non zero.");
        return;
    }
    const size_t poles = pole_count();
    // Each key's state holds one value per pole, followed by its last input.
    const size_t stride = poles + 1;
    const size_t key_count = keys_.size();
    // Paths add to the outputs, so these start at zero. They are cleared before the inputs are
    // read, so the two arrays must not overlap.
    for (size_t k = 0; k < key_count; ++k) outputs[k] = Complex{};

    Complex* state = state_.data();
    uint8_t* active = active_.data();
    if (!update_state) {
        std::copy(state_.begin(), state_.end(), scratch_state_.begin());
        std::copy(active_.begin(), active_.end(), scratch_active_.begin());
        state = scratch_state_.data();
        active = scratch_active_.data();
    }

    const Complex* a = coefficients_.data();
    const Complex* b = a + poles;
    const Complex* c = b + poles;
    for (size_t k = 0; k < key_count; ++k) {
        const Complex u = inputs[k];
        Complex* x = state + k * stride;
        // A key stays idle until its first non-zero input, which is treated as following a zero
        // state and a zero input. Afterwards it remains active even at zero input, since its poles
        // still decay.
        if (!active[k]) {
            // NaN parts count as non-zero.
            if (u.real() == 0.0 && u.imag() == 0.0) continue;
            for (size_t j = 0; j < poles; ++j) x[j] = multiply(b[j], u);
            active[k] = 1;
        } else {
            const Complex previous = x[poles];
            for (size_t j = 0; j < poles; ++j)
                x[j] = (multiply(a[j], x[j]) + multiply(b[j], u)) + multiply(c[j], previous);
        }
        // Stored only after the pole update has used the previous input. The output sum below then
        // finds the current input here, and the last residue multiplies it as the direct term.
        x[poles] = u;
    }

    for (size_t i = 0; i < paths_.size();) {
        const ResiduePath& path = paths_[i];
        const uint64_t input = path.input_index;
        if (!active[input]) {
            while (i < paths_.size() && paths_[i].input_index == input) ++i;
            continue;
        }
        const Complex* x = state + input * stride;
        const Complex* r = path.residues->data();
        Complex y{};
        for (size_t j = 0; j < stride; ++j) y += multiply(r[j], x[j]);
        const uint64_t d = path.delay_steps;
        if (d == 0) {
            outputs[path.output_index] += y;
        } else {
            // The slot holds the value written d steps ago, so it is read before being
            // overwritten. With d = 3, a value stored at position 1 comes out when the position
            // returns to 1, three steps later.
            Complex& slot = delay_lines_[i * delay_length_ + delay_positions_[i]];
            outputs[path.output_index] += slot;
            if (update_state) {
                slot = y;
                delay_positions_[i] = (delay_positions_[i] + 1) % d;
            }
        }
        ++i;
    }
}

}  // namespace rindle
