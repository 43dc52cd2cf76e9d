/*
 * Drives a size-to-measure callback towards a target within a small, fixed budget of evaluations,
 * and spaces positions evenly. Both searches write each measured value into achieved, so after a
 * miss the caller still learns how close it came. The callback may reshape something as it
 * measures, so the point evaluated last matters as well as the number returned.
 */
#include "matching/length_solvers.h"

#include <algorithm>
#include <cmath>

namespace rindle {

double solve_fixed_slope(const ReshapeFunction& function, double& achieved, double target, double x0, double tolerance,
                         double slope) {
    double x = x0;
    for (int i = 0; i < 10; ++i) {
        const double v = function(x);
        achieved = v;
        if (std::fabs(target - v) <= tolerance) return x;
        // With a slope of 2, a measure 6 short of the target moves x up by 3; the slope must not
        // be zero.
        x += (target - v) / slope;
    }
    return x;
}

double solve_for_target(const ReshapeFunction& function, double& achieved, double target, double x0, double x1,
                        double tolerance, double h) {
    // The argument of the latest evaluation: the route's geometry is the one made for it.
    double evaluated = x0;
    auto evaluate = [&](double x) {
        evaluated = x;
        return achieved = function(x);
    };
    double v = evaluate(x0);
    if (std::fabs(v - target) <= tolerance) return x0;
    double best = x0, best_error = std::fabs(v - target);

    double previous = x0, previous_error = v - target;
    double current = x1;
    for (int i = 0; i < 30; ++i) {
        v = evaluate(current);
        const double e = v - target;
        if (std::fabs(e) < best_error) best = current, best_error = std::fabs(e);
        if (std::fabs(e) <= tolerance) return current;
        // Two nearly equal errors would make the divisor of the secant step vanish, so the probes
        // take over from the best point.
        if (std::fabs(e - previous_error) < 1e-12) break;
        // For example, x 1 with error -4 and x 3 with error 4 give 3 - 2 * 4 / 8 = 2.
        const double next =
            std::clamp(std::fabs(current - (current - previous) * e / (e - previous_error)), 0.1, 1000.0);
        previous = current, previous_error = e;
        current = next;
    }
    for (const double k : {-2.0, -1.0, 1.0, 2.0}) {
        const double probe = best + k * h;
        if (!(probe > 0)) continue;
        v = evaluate(probe);
        const double e = std::fabs(v - target);
        // best can move inside this loop, and later probes then step from the new point: with best
        // 5 and h 1, an improvement at 3 makes the next probe 2.
        if (e < best_error) best = probe, best_error = e;
        if (e <= tolerance) return probe;
    }
    // Leave the route and the achieved value at the answer, also when a probe that did not
    // improve was evaluated after it.
    if (best != evaluated) evaluate(best);
    return best;
}

std::vector<double> even_positions(int n, double low, double high) {
    if (n < 2) return {high};
    std::vector<double> values;
    values.reserve(size_t(n));
    for (int i = 0; i + 1 < n; ++i) values.push_back(low + i * (high - low) / (n - 1));
    values.push_back(high);
    return values;
}

}  // namespace rindle
