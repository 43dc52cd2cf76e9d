#pragma once
// A pole-residue matrix discretised for one time step and advanced one sample at a time: each
// pole term responds exactly to an input that varies linearly between samples (first-order
// hold), the constant term passes the current input, and delays become delay lines of whole
// time steps.
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base_type.h"
#include "core/error_handler.h"
#include "core/error_handler.h"
#include "fitting/pole_residue_matrix.h"

namespace rindle {

class TimeDomainModel : public BaseType {
public:
    using Complex = std::complex<double>;
    // Per key: the pole states, then the previous input.
    using StateMap = std::map<std::string, std::vector<Complex>>;
    // Per (input key, output key): the delay line's contents, oldest first.
    using OutputMap = std::map<std::pair<std::string, std::string>, std::vector<Complex>>;

    struct ResiduePath {
        uint64_t input_index = 0;
        uint64_t output_index = 0;
        const std::vector<Complex>* residues = nullptr;  // inside the matrix, P + 1 values
        uint64_t delay_steps = 0;
        std::string input_key;
        std::string output_key;
    };

    TimeDomainModel(std::shared_ptr<PoleResidueMatrix> matrix, double time_step);
    TimeDomainModel(std::shared_ptr<PoleResidueMatrix> matrix, double time_step, const StateMap& state,
                    const OutputMap& output);
    TimeDomainModel(TimeDomainModel&& other) noexcept = default;
    ~TimeDomainModel() override = default;

    std::string to_string(bool full) const override;
    bool operator==(const TimeDomainModel& other) const;

    // Discretises for the new time step (a no-op for the same value); the pole states and previous
    // inputs carry over and the delay lines are resampled. Throws std::domain_error, changing
    // nothing, when a delay count cannot be represented (see unrepresentable_delay), and
    // std::bad_alloc when the delay lines cannot be allocated.
    void set_time_step(double time_step);
    // One sample: K inputs in, K outputs out (both in `keys` order). With update_state false the
    // model is left as it was. A zero time step records an error and writes nothing.
    void step_single(const Complex* inputs, Complex* outputs, bool update_state, ErrorHandler& error);

    void restore_state(const StateMap& state, const OutputMap& output);
    StateMap state_map() const;
    OutputMap output_map() const;
    void reset();

    double time_step() const { return time_step_; }
    const std::vector<std::string>& keys() const { return keys_; }
    const std::shared_ptr<PoleResidueMatrix>& pole_residue_matrix() const { return matrix_; }

private:
    void setup();
    size_t pole_count() const { return matrix_->poles.size(); }

    std::shared_ptr<PoleResidueMatrix> matrix_;
    double time_step_ = 0.0;
    std::vector<Complex> coefficients_;  // a_0..a_{P-1}, b_0..b_{P-1}, c_0..c_{P-1}
    std::vector<std::string> keys_;
    std::unordered_map<std::string, uint64_t> key_index_;
    std::vector<Complex> state_;
    std::vector<uint8_t> active_;
    std::vector<Complex> scratch_state_;
    std::vector<uint8_t> scratch_active_;
    std::vector<ResiduePath> paths_;
    uint64_t delay_length_ = 1;
    std::vector<Complex> delay_lines_;
    std::vector<uint64_t> delay_positions_;
};

// The first residue element of the matrix whose delay is not a representable whole number of
// the time step's samples (d / t negative, NaN, or not below 2^63); none for a zero time step.
std::optional<ElementKey> unrepresentable_delay(const PoleResidueMatrix& matrix, double time_step);
// The number of delay-line samples a model of the matrix holds at the time step (the longest
// line times the number of elements); UINT64_MAX when a delay cannot be represented.
uint64_t delay_line_samples(const PoleResidueMatrix& matrix, double time_step);

// Checks of a time step read from a file before a model is built with it: not negative or NaN,
// every delay a representable number of steps, and delay lines of at most 2^25 samples (512 MiB),
// so a damaged delay or time step cannot allocate without bound. False with the error recorded.
bool check_stored_time_step(const PoleResidueMatrix& matrix, double time_step, ErrorHandler& error);

}  // namespace rindle
