/*
 * Stores the samples of all keys in one flat vector, column by column, so the values of one time
 * step lie next to each other and those of one key are rows_ apart. Each constructor sets rows_ to
 * at least one, even without keys, so loops over names use keys_.size() and index arithmetic uses
 * rows_. Comparison, printing and concatenation all rely on this layout.
 */
#include "timedomain/time_series.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "paths/interpolator.h"

namespace rindle {

TimeSeries::TimeSeries(const std::set<std::string>& keys, size_t length, int64_t time_index_, double time_step_)
    : BaseType(ObjectKind::TimeSeries),
      time_step(time_step_),
      time_index(time_index_),
      keys_(keys.begin(), keys.end()),
      rows_(std::max<size_t>(keys.size(), 1)),
      length_(length) {
    values_.assign(rows_ * length_, {});
}

// The map has no fixed order, so the keys are sorted before rows are assigned. For b = {1, 2} and
// a = {3} the rows are a, b, the length is 2 and the stored values are 3, 1, 0, 2; the zero pads
// the shorter sequence.
TimeSeries::TimeSeries(const ValueMap& values, int64_t time_index_, double time_step_)
    : BaseType(ObjectKind::TimeSeries), time_step(time_step_), time_index(time_index_) {
    keys_.reserve(values.size());
    size_t longest = 1;
    for (const auto& [key, samples] : values) {
        keys_.push_back(key);
        longest = std::max(longest, samples.size());
    }
    std::sort(keys_.begin(), keys_.end());
    rows_ = std::max<size_t>(keys_.size(), 1);
    length_ = longest;
    values_.assign(rows_ * length_, {});
    for (size_t row = 0; row < keys_.size(); ++row) {
        const auto& samples = values.at(keys_[row]);
        for (size_t column = 0; column < samples.size(); ++column) values_[column * rows_ + row] = samples[column];
    }
}

// Takes the vectors over without sorting or checking, so the caller must supply exactly max(number
// of keys, 1) * length values. rows_ is computed from the member keys_, which is declared earlier
// and therefore already filled; the parameter has been moved from by then.
TimeSeries::TimeSeries(std::vector<std::string> keys, std::vector<std::complex<double>> values, size_t length,
                       int64_t time_index_, double time_step_)
    : BaseType(ObjectKind::TimeSeries),
      time_step(time_step_),
      time_index(time_index_),
      keys_(std::move(keys)),
      values_(std::move(values)),
      rows_(std::max<size_t>(keys_.size(), 1)),
      length_(length) {}

TimeSeries::TimeSeries(const TimeSeries& other)
    : BaseType(other),
      time_step(other.time_step),
      time_index(other.time_index),
      keys_(other.keys_),
      values_(other.values_),
      rows_(other.rows_),
      length_(other.length_) {}

// A linear search, because keys passed in stored form need not be sorted.
size_t TimeSeries::key_index(const std::string& key) const {
    return size_t(std::find(keys_.begin(), keys_.end(), key) - keys_.begin());
}

// Key order matters: the same signals stored in a different row order compare unequal.
bool TimeSeries::operator==(const TimeSeries& other) const {
    if (this == &other) return true;
    if (time_index != other.time_index || rows_ != other.rows_ || length_ != other.length_) return false;
    if (!(std::fabs(time_step - other.time_step) <= 1e-16)) return false;
    if (keys_ != other.keys_) return false;
    // std::norm() is the squared magnitude, hence the squared tolerance. The negated test makes a
    // NaN sample unequal, except when an object is compared with itself.
    for (size_t i = 0; i < values_.size(); ++i)
        if (!(std::norm(values_[i] - other.values_[i]) <= 1e-16 * 1e-16)) return false;
    return true;
}

std::string TimeSeries::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Time series with " << keys_.size() << " values of length " << length_;
        return out.str();
    }
    out << "TimeSeries(values={";
    std::vector<std::complex<double>> row(length_);
    // Runs over the keys, not rows_, so the zero row of a series without keys is not printed. Each
    // row is gathered into a buffer because its samples are not contiguous.
    for (size_t r = 0; r < keys_.size(); ++r) {
        if (r) out << ", ";
        for (size_t c = 0; c < length_; ++c) row[c] = value(r, c);
        out << '"' << keys_[r] << "\": ";
        write_complex_vector(out, row);
    }
    out << "}, time_step=" << time_step << ", time_index=" << time_index << ')';
    return out.str();
}

std::shared_ptr<TimeSeries> concatenate_time_series(const TimeSeries& first, const TimeSeries& second,
                                                    ErrorHandler& error) {
    // Exact comparison without tolerance; a NaN time step is refused too.
    if (!(second.time_step == first.time_step)) {
        error.set_error("Operation can only be performed between TimeSeries with equal 'time_step'.");
        return nullptr;
    }
    // The sum is formed in unsigned arithmetic, where overflow wraps instead of being undefined. A
    // first series at index -3 with 5 samples ends at 2, the index the second should start at; any
    // other start only warns, and the samples are still joined without a gap.
    const int64_t end = int64_t((unsigned long long)first.time_index + first.length());
    if (second.time_index != end)
        error.warn("'time_index' of second operand (" + std::to_string(second.time_index) +
                   ") does not match the end index of the first (" + std::to_string(end) + ").");

    std::set<std::string> union_keys(first.keys().begin(), first.keys().end());
    union_keys.insert(second.keys().begin(), second.keys().end());
    std::vector<std::string> keys(union_keys.begin(), union_keys.end());
    const size_t rows = std::max<size_t>(keys.size(), 1);
    const size_t first_length = first.length();
    const size_t length = first_length + second.length();
    // All elements start at zero, which supplies the span of a series that lacks a key.
    std::vector<std::complex<double>> values(rows * length);
    for (size_t r = 0; r < keys.size(); ++r) {
        // An index below the key count means the series has this key. Joining 2 samples of a with
        // 3 of b gives 2 rows and length 5; the first sample of b, in row 1, lands at (2 + 0) * 2
        // + 1 = 5.
        if (size_t a = first.key_index(keys[r]); a < first.keys().size())
            for (size_t c = 0; c < first_length; ++c) values[c * rows + r] = first.value(a, c);
        if (size_t b = second.key_index(keys[r]); b < second.keys().size())
            for (size_t c = 0; c < second.length(); ++c) values[(first_length + c) * rows + r] = second.value(b, c);
    }
    return std::make_shared<TimeSeries>(std::move(keys), std::move(values), length, first.time_index, first.time_step);
}

}  // namespace rindle
