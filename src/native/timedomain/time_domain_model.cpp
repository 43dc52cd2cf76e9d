/*
 * Keeps the running state of a discretised pole-residue matrix in flat arrays and moves it in and
 * out of keyed maps. Construction lays out the arrays from the matrix's key pairs, then sets the
 * time step, and only then loads stored state. state_ holds one block of pole count plus one
 * values per key; delay_lines_ holds one ring buffer per path, delay_length_ slots apart, of which
 * the first delay_steps are in use. Saving, comparing and printing read a ring from its oldest
 * sample, so its starting slot does not matter.
 */
#include "timedomain/time_domain_model.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "paths/interpolator.h"

namespace rindle {

namespace {

// Distance of two complex values: the hypotenuse of the differences of their parts.
bool close(const std::complex<double>& a, const std::complex<double>& b) { return std::abs(a - b) <= 1e-16; }

}  // namespace

TimeDomainModel::TimeDomainModel(std::shared_ptr<PoleResidueMatrix> matrix, double time_step)
    : BaseType(ObjectKind::TimeDomainModel), matrix_(std::move(matrix)) {
    // setup() must come first: it rebuilds the paths with zero delay steps and one-slot lines,
    // which would discard the delays of a time step set earlier.
    setup();
    set_time_step(time_step);
}

TimeDomainModel::TimeDomainModel(std::shared_ptr<PoleResidueMatrix> matrix, double time_step, const StateMap& state,
                                 const OutputMap& output)
    : TimeDomainModel(std::move(matrix), time_step) {
    // The delegated constructor has set the time step by now; restore_state() skips the stored
    // output of a path whose delay_steps is still zero.
    restore_state(state, output);
}

void TimeDomainModel::setup() {
    const size_t poles = pole_count();
    // The set removes duplicates and sorts, so a key that is both input and output gets a single
    // index, and the order of keys_ depends on the names alone.
    std::set<std::string> keys;
    for (const auto& [pair, residues] : matrix_->residues) {
        keys.insert(pair.first);
        keys.insert(pair.second);
    }
    keys_.assign(keys.begin(), keys.end());
    key_index_.clear();
    for (size_t k = 0; k < keys_.size(); ++k) key_index_[keys_[k]] = k;

    // With P poles, key k owns the slots from k * (P + 1): P pole states, then the previous input.
    // For P = 3, key 2 starts at slot 8 and its previous input is in slot 11.
    state_.assign(keys_.size() * (poles + 1), {});
    active_.assign(keys_.size(), 0);
    scratch_state_.resize(state_.size());
    scratch_active_.resize(active_.size());

    paths_.clear();
    paths_.reserve(matrix_->residues.size());
    // Each path points at residues inside the matrix, so matrix_ has to stay alive and its residue
    // entries in place as long as the paths are used.
    for (const auto& [pair, residues] : matrix_->residues)
        paths_.push_back({key_index_[pair.first], key_index_[pair.second], &residues, 0, pair.first, pair.second});
    // Puts the paths of one input next to each other, otherwise in matrix order. From here on a
    // path's position also selects its delay line and delay position, so the paths cannot be
    // reordered alone.
    std::stable_sort(paths_.begin(), paths_.end(),
                     [](const ResiduePath& a, const ResiduePath& b) { return a.input_index < b.input_index; });

    delay_length_ = 1;
    delay_positions_.assign(paths_.size(), 0);
    delay_lines_.assign(paths_.size() * delay_length_, {});
}

// Clears everything before loading, so a key or path absent from the maps ends up zero, and an
// absent key inactive. Keys unknown to the matrix are ignored.
void TimeDomainModel::restore_state(const StateMap& state, const OutputMap& output) {
    const size_t stride = pole_count() + 1;
    std::fill(state_.begin(), state_.end(), Complex{});
    std::fill(delay_lines_.begin(), delay_lines_.end(), Complex{});
    std::fill(delay_positions_.begin(), delay_positions_.end(), 0);
    std::fill(active_.begin(), active_.end(), 0);
    for (const auto& [key, values] : state) {
        auto found = key_index_.find(key);
        if (found == key_index_.end()) continue;
        const size_t k = found->second;
        // Copies at most one block: surplus values are dropped rather than spilling into the next
        // key's block, and a short vector leaves zeros at the end.
        std::copy_n(values.begin(), std::min(stride, values.size()), state_.begin() + std::ptrdiff_t(k * stride));
        active_[k] = 1;
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
        const uint64_t d = paths_[i].delay_steps;
        if (d == 0) continue;
        auto found = output.find({paths_[i].input_key, paths_[i].output_key});
        if (found == output.end()) continue;
        const std::vector<Complex>& values = found->second;
        auto line = delay_lines_.begin() + std::ptrdiff_t(i * delay_length_);
        // With d = 3 and five stored values v0 to v4, the line becomes v2, v3, v4 and starts at
        // slot 0.
        if (values.size() > d) {
            // A longer line (stored at a coarser step or damaged): the newest d values, oldest first.
            std::copy(values.end() - std::ptrdiff_t(d), values.end(), line);
            delay_positions_[i] = 0;
        } else {
            // A short line counts as the newest samples. With d = 4 and values a, b the slots hold
            // a, b, 0, 0 and the position is 2, so reading from there gives 0, 0, a, b. The
            // remainder brings a full line back to position 0.
            std::copy(values.begin(), values.end(), line);
            delay_positions_[i] = values.size() % d;
        }
    }
}

// Lists active keys only; restore_state() marks the listed keys active again, so the flags survive
// a round trip.
TimeDomainModel::StateMap TimeDomainModel::state_map() const {
    const size_t stride = pole_count() + 1;
    StateMap map;
    for (size_t k = 0; k < keys_.size(); ++k)
        if (active_[k])
            map.emplace(keys_[k], std::vector<Complex>(state_.begin() + std::ptrdiff_t(k * stride),
                                                       state_.begin() + std::ptrdiff_t((k + 1) * stride)));
    return map;
}

TimeDomainModel::OutputMap TimeDomainModel::output_map() const {
    OutputMap map;
    for (size_t i = 0; i < paths_.size(); ++i) {
        const uint64_t d = paths_[i].delay_steps;
        std::vector<Complex> values(d);
        // Unrolls the ring from its oldest sample. A path without delay skips the loop, so there
        // is no remainder by zero, and still gets an entry with an empty vector.
        for (uint64_t j = 0; j < d; ++j) values[j] = delay_lines_[i * delay_length_ + (delay_positions_[i] + j) % d];
        map.emplace(std::make_pair(paths_[i].input_key, paths_[i].output_key), std::move(values));
    }
    return map;
}

// Clears the signal history only; the time step, coefficients and delay counts stay, so the model
// can run again at once.
void TimeDomainModel::reset() {
    std::fill(state_.begin(), state_.end(), Complex{});
    std::fill(delay_lines_.begin(), delay_lines_.end(), Complex{});
    std::fill(delay_positions_.begin(), delay_positions_.end(), 0);
    std::fill(active_.begin(), active_.end(), 0);
}

bool TimeDomainModel::operator==(const TimeDomainModel& other) const {
    if (this == &other) return true;
    if (!(*matrix_ == *other.matrix_)) return false;
    if (coefficients_.size() != other.coefficients_.size() || state_.size() != other.state_.size() ||
        delay_lines_.size() != other.delay_lines_.size() || keys_.size() != other.keys_.size() ||
        paths_.size() != other.paths_.size())
        return false;
    // Written as a negated "within tolerance" so that a NaN difference counts as unequal.
    if (!(std::fabs(time_step_ - other.time_step_) <= 1e-16)) return false;
    for (size_t i = 0; i < coefficients_.size(); ++i)
        if (!close(coefficients_[i], other.coefficients_[i])) return false;
    for (size_t i = 0; i < state_.size(); ++i)
        if (!close(state_[i], other.state_[i])) return false;
    for (size_t i = 0; i < paths_.size(); ++i) {
        const uint64_t d = paths_[i].delay_steps;
        if (d != other.paths_[i].delay_steps) return false;
        // Compares the rings by age, each with its own position and spacing, so equal histories
        // match even when they start at different slots.
        for (uint64_t j = 0; j < d; ++j)
            if (!close(delay_lines_[i * delay_length_ + (delay_positions_[i] + j) % d],
                       other.delay_lines_[i * other.delay_length_ + (other.delay_positions_[i] + j) % d]))
                return false;
    }
    return true;
}

std::string TimeDomainModel::to_string(bool full) const {
    std::ostringstream out;
    if (!full) {
        out << "Time-domain model with " << pole_count() << " poles and "
            << matrix_->ports.size() + matrix_->ports_3d.size() << " ports";
        return out.str();
    }
    out << "TimeDomainModel(pole_residue_matrix=" << matrix_->to_string(true) << ", state={";
    bool first = true;
    for (const auto& [key, values] : state_map()) {
        if (!first) out << ", ";
        first = false;
        out << key << ": ";
        write_complex_vector(out, values);
    }
    out << "}, output={";
    first = true;
    for (const auto& [pair, values] : output_map()) {
        if (!first) out << ", ";
        first = false;
        out << "('" << pair.first << "', '" << pair.second << "'): ";
        write_complex_vector(out, values);
    }
    out << "}, time_step=" << time_step_ << ')';
    return out.str();
}

}  // namespace rindle
