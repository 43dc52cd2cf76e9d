#pragma once
// Sampled complex signals of named ports over consecutive, equally spaced time steps.
#include <complex>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class TimeSeries : public BaseType {
public:
    using ValueMap = std::unordered_map<std::string, std::vector<std::complex<double>>>;

    // Zero samples: max(number of keys, 1) rows of `length` samples, keys sorted.
    TimeSeries(const std::set<std::string>& keys, size_t length, int64_t time_index, double time_step);
    // One row per key (sorted), as many samples as the longest sequence and at least one;
    // shorter sequences end in zeros. An empty map gives one zero row of one sample.
    TimeSeries(const ValueMap& values, int64_t time_index, double time_step);
    // Stored form: keys and values as given (values column by column, rows * length of them).
    TimeSeries(std::vector<std::string> keys, std::vector<std::complex<double>> values, size_t length,
               int64_t time_index, double time_step);
    TimeSeries(const TimeSeries& other);
    ~TimeSeries() override = default;

    std::string to_string(bool repr) const override;
    bool operator==(const TimeSeries& other) const;

    // Position of the first equal key; the number of keys when there is none.
    size_t key_index(const std::string& key) const;

    size_t rows() const { return rows_; }
    size_t length() const { return length_; }
    const std::vector<std::string>& keys() const { return keys_; }
    // Element (row, column) is at column * rows() + row.
    const std::vector<std::complex<double>>& values() const { return values_; }
    std::complex<double> value(size_t row, size_t column) const { return values_[column * rows_ + row]; }

    double time_step = 0.0;
    int64_t time_index = 0;

private:
    std::vector<std::string> keys_;
    std::vector<std::complex<double>> values_;
    size_t rows_ = 1;
    size_t length_ = 0;
};

// The two series one after the other in time, with the union of their keys; a key that only one
// of them has is zero over the other's span. Different time steps are an error (null result);
// a second series that does not start where the first ends gives a warning.
std::shared_ptr<TimeSeries> concatenate_time_series(const TimeSeries& first, const TimeSeries& second,
                                                    ErrorHandler& error);

}  // namespace rindle
