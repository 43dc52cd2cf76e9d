#pragma once
// One-dimensional searches for the size of a detour: a reshaping function maps a size x to the
// route's new measure, and a solver looks for the x whose measure hits the target. Both are
// bounded in evaluations and never fail: the caller judges the achieved value.
#include <functional>
#include <vector>

namespace rindle {

using ReshapeFunction = std::function<double(double)>;

// Newton steps with a fixed slope, at most 10 evaluations; the last step is returned unevaluated
// after the tenth miss.
double solve_fixed_slope(const ReshapeFunction& function, double& achieved, double target, double x0, double tolerance,
                         double slope);
// A secant search from x0 and x1 (later points kept in [0.1, 1000]) followed by probes at
// best -2h, -h, +h, +2h; at most 36 evaluations. The function's last evaluation is always at the
// returned point.
double solve_for_target(const ReshapeFunction& function, double& achieved, double target, double x0, double x1,
                        double tolerance, double h);

// n values from low to high, the last exactly high; just high for n below 2.
std::vector<double> even_positions(int n, double low, double high);

}  // namespace rindle
