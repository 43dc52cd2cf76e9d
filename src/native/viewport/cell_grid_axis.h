#pragma once
// One axis of a cell's bucket grid, answering `cell_grid_bucket` for many values: the bucket of a
// value only grows with the value, so the axis keeps the first value of every bucket and finds a
// value's bucket from an estimate and a step or two along them, instead of a long double division
// per value. Every answer equals `cell_grid_bucket(value, low, high, count)`.
#include <cstdint>
#include <vector>

namespace rindle {

class CellGridAxis {
public:
    CellGridAxis(int64_t low, int64_t high, uint32_t count);
    // Inline: the grids of a large cell ask for every record's four ends.
    uint32_t bucket(int64_t value) const {
        if (single_) return 0;
        const double estimate = (double(value) - double(low_)) * scale_;
        uint32_t k = !(estimate > 0.0) ? 0 : estimate >= double(count_ - 1) ? count_ - 1 : uint32_t(estimate);
        while (k > 0 && value < starts_[k]) --k;
        while (k + 1 < count_ && value >= starts_[k + 1]) ++k;
        return k;
    }
    // The same answer for a value whose bucket is `from` or above, as the far end of a record is
    // from the bucket of its near end: a step or two up from there, which most records of a grid
    // sized for them need, else the estimate.
    uint32_t bucket_from(int64_t value, uint32_t from) const {
        if (single_) return 0;
        if (from < count_ && (from == 0 || value >= starts_[from])) {
            uint32_t k = from;
            for (int step = 0; step < 2 && k + 1 < count_ && value >= starts_[k + 1]; ++step) ++k;
            if (k + 1 == count_ || value < starts_[k + 1]) return k;
        }
        return bucket(value);
    }

private:
    int64_t low_ = 0;
    uint32_t count_ = 0;
    bool single_ = true;  // one bucket, or an empty span: every value is in bucket 0
    double scale_ = 0.0;  // buckets per unit, for the estimate
    // starts_[k]: the smallest value in bucket k or above (starts_[0] unused).
    std::vector<int64_t> starts_;
};

}  // namespace rindle
