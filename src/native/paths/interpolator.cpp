/*
 * Prints, compares and copies the sample table of an interpolator. Printing goes from to_string
 * through write_values, which picks the real or complex list writer for each dependent variable;
 * the list writers are also public for use by other types. Equality is exact and checks sizes
 * before it indexes any data. Copying goes through a memo shared by the whole copy operation, so
 * an object reached twice is copied once.
 */
#include "paths/interpolator.h"

#include <cmath>
#include <sstream>

#include "core/text_format.h"

namespace rindle {

std::ostream& write_double_vector(std::ostream& out, const std::vector<double>& values) {
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << format_double(values[i]);
    return out << ']';
}

std::ostream& write_complex_vector(std::ostream& out, const std::vector<std::complex<double>>& values) {
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) {
        double re = values[i].real(), im = values[i].imag();
        if (i) out << ", ";
        // A zero real part is left out, so 0-2j prints as "-2j", while 3+0j keeps both parts.
        // Negative zero also compares equal to 0 and is dropped.
        if (re == 0) {
            out << format_double(im) << 'j';
        } else {
            // The sign is written separately and fabs removes it from the number: 1-2j gives "1",
            // "-", "2", "j", not "1+-2j".
            out << format_double(re) << (im >= 0 ? '+' : '-') << format_double(std::fabs(im)) << 'j';
        }
    }
    return out << ']';
}

std::ostream& write_named_complex_vectors(
    std::ostream& out, const std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>& map) {
    bool first = true;
    // The map iterates in key order, so the output does not depend on insertion order.
    for (const auto& [key, values] : map) {
        if (!first) out << ", ";
        first = false;
        out << "('" << key.first << "', '" << key.second << "'): ";
        write_complex_vector(out, values);
    }
    return out;
}

namespace {

void write_values(std::ostream& out, const InterpolatorValues& variable) {
    // Real values are held as complex numbers too; only the real parts are printed for them.
    if (variable.is_real) {
        std::vector<double> reals;
        reals.reserve(variable.values.size());
        for (const auto& v : variable.values) reals.push_back(v.real());
        write_double_vector(out, reals);
    } else {
        write_complex_vector(out, variable.values);
    }
}

}  // namespace

std::string Interpolator::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Interpolator for " << y.size() << (y.size() == 1 ? " value" : " values") << " with " << samples
            << (samples == 1 ? " sample" : " samples");
        // The parameter count is mentioned only from two upwards: one value with 5 samples of one
        // parameter gives "Interpolator for 1 value with 5 samples".
        if (dims >= 2) out << " and " << dims << " parameters";
        return out.str();
    }
    out << "Interpolator(x=[";
    for (int64_t s = 0; s < samples; ++s) {
        if (s) out << ", ";
        // With one parameter x prints as a flat list, otherwise as one bracketed list per sample.
        if (dims == 1) {
            out << format_double(coordinate(s, 0));
        } else {
            out << '[';
            for (int64_t d = 0; d < dims; ++d) out << (d ? ", " : "") << format_double(coordinate(s, d));
            out << ']';
        }
    }
    out << "], y=";
    // A scalar-valued table prints its single value list without outer brackets. The emptiness
    // test is needed because front() on an empty vector is undefined.
    if (scalar_value && !y.empty()) {
        write_values(out, y.front());
    } else {
        out << '[';
        for (size_t i = 0; i < y.size(); ++i) {
            if (i) out << ", ";
            write_values(out, y[i]);
        }
        out << ']';
    }
    out << ", method=\"" << interpolator_method_name(method) << "\", coords=\"" << interpolator_coords_name(coords)
        << "\", extrapolation=\"" << interpolator_extrapolation_name(extrapolation) << "\", parameter_names=(";
    for (size_t i = 0; i < parameter_names.size(); ++i) out << (i ? ", " : "") << '"' << parameter_names[i] << '"';
    out << "))";
    return out.str();
}

// No tolerance is applied. A NaN in x or y makes two distinct objects unequal, yet an object
// equals itself through the address test.
bool Interpolator::operator==(const Interpolator& other) const {
    if (this == &other) return true;
    if (scalar_value != other.scalar_value || method != other.method || coords != other.coords ||
        extrapolation != other.extrapolation)
        return false;
    if (dims != other.dims || samples != other.samples || x.size() != other.x.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == other.x[i])) return false;
    if (y.size() != other.y.size()) return false;
    for (size_t i = 0; i < y.size(); ++i) {
        const auto& a = y[i];
        const auto& b = other.y[i];
        if (a.is_real != b.is_real || a.values.size() != b.values.size()) return false;
        for (size_t j = 0; j < a.values.size(); ++j)
            if (!(a.values[j].real() == b.values[j].real()) || !(a.values[j].imag() == b.values[j].imag()))
                return false;
    }
    return parameter_names == other.parameter_names;
}

std::shared_ptr<Interpolator> deep_copy_interpolator(const Interpolator& source, DeepCopyMap& copy_map) {
    // Two holders of one interpolator must share one copy afterwards, so the memo is consulted
    // first and each new copy is entered under its source's address.
    if (auto existing = copy_map.find<Interpolator>(&source)) return existing;
    auto copy = std::make_shared<Interpolator>(source);
    copy_map.insert<Interpolator>(&source, copy);
    return copy;
}

}  // namespace rindle
