#pragma once
// Compensated (Neumaier) summation: the rounding error of each addition is kept apart and added
// back at the end, so long sums of lengths do not drift with their order of magnitude.
#include <cmath>

namespace rindle {

class NeumaierSum {
public:
    void add(double x) {
        const double t = sum_ + x;
        compensation_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    double value() const { return sum_ + compensation_; }

private:
    double sum_ = 0.0;
    double compensation_ = 0.0;
};

}  // namespace rindle
