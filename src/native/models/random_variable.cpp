/*
 * Computes the standard normal quantile from rational approximations and gives access to the
 * configured random-variable prototype. inverse_normal_cdf picks one of three coefficient pairs by
 * how far x lies from 0.5, and polynomial evaluates numerator and denominator at the same shifted
 * variable. The coefficient tables and the shifts belong together, so neither can be changed
 * alone.
 */
#include "models/random_variable.h"

#include <cmath>
#include <limits>

#include "core/config.h"

namespace rindle {

std::shared_ptr<RandomVariable> random_variable_prototype() {
    return std::dynamic_pointer_cast<RandomVariable>(config.prototypes.random_variable);
}

namespace {

// Horner's scheme from the highest coefficient down. With c[0] = 1, c[1] = 2, the rest 0 and r =
// 3, the value is 2 * 3 + 1 = 7.
double polynomial(const double (&c)[8], double r) {
    double value = c[7];
    for (int i = 6; i >= 0; --i) value = value * r + c[i];
    return value;
}

// Coefficients of algorithm AS 241 (PPND16), lowest order first; the denominators' constant
// term is 1.
constexpr double kCentralNum[8] = {3.3871328727963666080e0,  1.3314166789178437745e+2, 1.9715909503065514427e+3,
                                   1.3731693765509461125e+4, 4.5921953931549871457e+4, 6.7265770927008700853e+4,
                                   3.3430575583588128105e+4, 2.5090809287301226727e+3};
constexpr double kCentralDen[8] = {1.0,
                                   4.2313330701600911252e+1,
                                   6.8718700749205790830e+2,
                                   5.3941960214247511077e+3,
                                   2.1213794301586595867e+4,
                                   3.9307895800092710610e+4,
                                   2.8729085735721942674e+4,
                                   5.2264952788528545610e+3};
constexpr double kMiddleNum[8] = {1.42343711074968357734e0,  4.63033784615654529590e0, 5.76949722146069140550e0,
                                  3.64784832476320460504e0,  1.27045825245236838258e0, 2.41780725177450611770e-1,
                                  2.27238449892691845833e-2, 7.74545014278341407640e-4};
constexpr double kMiddleDen[8] = {1.0,
                                  2.05319162663775882187e0,
                                  1.67638483018380384940e0,
                                  6.89767334985100004550e-1,
                                  1.48103976427480074590e-1,
                                  1.51986665636164571966e-2,
                                  5.47593808499534494600e-4,
                                  1.05075007164441684324e-9};
constexpr double kTailNum[8] = {6.65790464350110377720e0,  5.46378491116411436990e0,  1.78482653991729133580e0,
                                2.96560571828504891230e-1, 2.65321895265761230930e-2, 1.24266094738807843860e-3,
                                2.71155556874348757815e-5, 2.01033439929228813265e-7};
constexpr double kTailDen[8] = {1.0,
                                5.99832206555887937690e-1,
                                1.36929880922735805310e-1,
                                1.48753612908506148525e-2,
                                7.86869131145613259100e-4,
                                1.84631831751005468180e-5,
                                1.42151175831644588870e-7,
                                2.04426310338993978564e-15};

}  // namespace

double inverse_normal_cdf(double x) {
    // The ends are handled first because the logarithm below needs a probability above 0. NaN
    // passes both tests and comes out as NaN.
    if (x <= 0.0) return -std::numeric_limits<double>::infinity();
    if (x >= 1.0) return std::numeric_limits<double>::infinity();
    const double q = x - 0.5;
    if (std::fabs(q) <= 0.425) {
        // This branch covers x from 0.075 to 0.925. As 0.180625 is 0.425 squared, r falls from
        // 0.180625 at the centre to 0 at the edges; the factor q gives the result its sign, and
        // exactly 0 for x = 0.5.
        const double r = 0.180625 - q * q;
        return q * polynomial(kCentralNum, r) / polynomial(kCentralDen, r);
    }
    // Uses the smaller of the two tail probabilities, so 0.01 and 0.99 both give r = sqrt(-ln
    // 0.01), about 2.146, and differ only in sign at the end.
    double r = std::sqrt(-std::log(q < 0.0 ? x : 1.0 - x));
    double value;
    // The limit r = 5 corresponds to a tail probability of exp(-25), about 1.4e-11; smaller ones
    // use the tail coefficients.
    if (r <= 5.0) {
        r -= 1.6;
        value = polynomial(kMiddleNum, r) / polynomial(kMiddleDen, r);
    } else {
        r -= 5.0;
        value = polynomial(kTailNum, r) / polynomial(kTailDen, r);
    }
    // Both tail branches yield the magnitude for the upper half, so x below 0.5 needs the sign
    // turned: 0.01 gives about -2.326.
    return q < 0.0 ? -value : value;
}

}  // namespace rindle
