// Network-parameter conversions, one dense solve per frequency. Element look-ups happen once,
// before the frequency loop, which then only gathers from and scatters to the resolved sample
// vectors.
#include "circuit/network_conversions.h"

#include <cmath>
#include <unordered_set>

#include "circuit/diagonal_solve.h"
#include "circuit/frequency_blocks.h"
#include "circuit/port_key.h"

namespace rindle {

namespace {

using Complex = std::complex<double>;
using Samples = std::vector<Complex>;

// The four conversions share one scheme; they differ in the matrix factorised (A), the
// right-hand side (B), the left factor (L) and the middle factor (D): R = L * D * A^-1 * B.
enum class Variant { z_to_s, y_to_s, s_to_z, s_to_y };

struct VariantTexts {
    const char* function;
    const char* singular_closing;
};

VariantTexts texts(Variant variant) {
    switch (variant) {
        case Variant::z_to_s:
            return {"z_to_s_matrix", ": (Z + Zr) is not invertible. (Check for floating subcircuits.)"};
        case Variant::y_to_s:
            return {"y_to_s_matrix", ": (I + Zr*Y) is not invertible. (Check for floating subcircuits.)"};
        case Variant::s_to_z:
            return {"s_to_z_matrix", ": (I - S) is not invertible. (Check for floating subcircuits.)"};
        case Variant::s_to_y: break;
    }
    return {"s_to_y_matrix", ": (I + S) is not invertible. (Check for floating subcircuits.)"};
}

// Entry (i, j) of the dense matrices lives at i * n + j in both tables.
struct PositionTables {
    std::vector<const Samples*> sources;  // null where the source has no element
    std::vector<Samples*> results;
};

// Records the length fault of a source element; the conversions read one value per frequency
// of every element they resolve, so a shorter vector must never reach the frequency loop.
bool check_length(const char* type_name, const std::string& first, const std::string& second, const Samples& values,
                  size_t count, ErrorHandler& error) {
    if (values.size() == count) return true;
    error.set_error(std::string(type_name) + " elements['" + first + "', '" + second + "'] has length " +
                    std::to_string(values.size()) + ", but 'frequencies' has length " + std::to_string(count) +
                    ": same size expected.");
    return false;
}

// Entry (i, j) of a Z or Y source is the element (name i, name j).
template <class Tag>
bool resolve_terminal_sources(const TerminalMatrix<Tag>& source, const std::vector<std::string>& names,
                              PositionTables& tables, ErrorHandler& error) {
    const size_t n = names.size();
    const size_t count = source.frequencies.size();
    tables.sources.assign(n * n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            auto found = source.elements.find(TerminalPair(names[i], names[j]));
            if (found == source.elements.end()) continue;
            if (!check_length(Tag::type_name, names[i], names[j], found->second, count, error)) return false;
            tables.sources[i * n + j] = &found->second;
        }
    }
    return true;
}

// Entry (i, j) of an S source is the element with input port j and output port i.
bool resolve_s_sources(const SMatrix& source, const std::vector<std::string>& keys, PositionTables& tables,
                       ErrorHandler& error) {
    const size_t n = keys.size();
    const size_t count = source.frequencies.size();
    tables.sources.assign(n * n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            auto found = source.elements.find(ElementKey(keys[j], keys[i]));
            if (found == source.elements.end()) continue;
            if (!check_length("SMatrix", keys[j], keys[i], found->second, count, error)) return false;
            tables.sources[i * n + j] = &found->second;
        }
    }
    return true;
}

// A new S matrix with a null port per terminal and every element (terminal j@0, terminal i@0)
// holding `count` zeros.
std::shared_ptr<SMatrix> make_s_result(const std::vector<std::string>& names, const std::vector<double>& frequencies,
                                       PositionTables& tables) {
    auto result = std::make_shared<SMatrix>();
    result->frequencies = frequencies;
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const std::string& name : names) {
        result->ports.emplace(name, nullptr);
        keys.push_back(make_port_key(name, 0));
    }
    const size_t n = names.size();
    tables.results.assign(n * n, nullptr);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            tables.results[i * n + j] =
                &result->elements.emplace(ElementKey(keys[j], keys[i]), Samples(frequencies.size())).first->second;
    return result;
}

// A new Z or Y matrix with a null terminal per name and every element (name i, name j).
template <class Tag>
std::shared_ptr<TerminalMatrix<Tag>> make_terminal_result(const std::vector<std::string>& names,
                                                          const std::vector<double>& frequencies,
                                                          PositionTables& tables) {
    auto result = std::make_shared<TerminalMatrix<Tag>>();
    result->frequencies = frequencies;
    for (const std::string& name : names) result->terminals.emplace(name, nullptr);
    const size_t n = names.size();
    tables.results.assign(n * n, nullptr);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            tables.results[i * n + j] =
                &result->elements.emplace(TerminalPair(names[i], names[j]), Samples(frequencies.size())).first->second;
    return result;
}

// The frequency loop of every variant; false with the singular message of the first frequency
// whose result is not finite.
//
// R = L D X with X = A^-1 B. Since D is 2I - A (D = A - 2 Zr for Z to S), D X = 2X - B (B - 2 Zr X),
// so R = L (2X - B), respectively L (B - 2 Zr X): the product with D needs no dense product.
bool convert_frequencies(Variant variant, const std::vector<Complex>& impedances, const PositionTables& tables,
                         size_t count, ErrorHandler& error) {
    const size_t n = impedances.size();
    std::vector<Complex> f(n), f_inverse(n), g(n), h(n);
    for (size_t i = 0; i < n; ++i) {
        const Complex z = impedances[i];
        const double root = std::sqrt(z.real());
        f[i] = Complex(root, 0.0);
        f_inverse[i] = Complex(1.0 / root, 0.0);
        g[i] = Complex(z.real() / root, z.imag() / root);
        h[i] = Complex(root, 0.0) / z;
    }
    // Right-hand side and left factor of the variant.
    const std::vector<Complex>& rhs = variant == Variant::s_to_z ? g : variant == Variant::s_to_y ? f_inverse : f;
    const std::vector<Complex>& left = variant == Variant::s_to_z ? f : variant == Variant::s_to_y ? h : f_inverse;

    DiagonalSolve solver(n);
    double* a_re = solver.real();
    double* a_im = solver.imag();
    FrequencyBlocks blocks(n * n, n * n);
    auto singular = [&](size_t index) {
        const VariantTexts variant_texts = texts(variant);
        error.set_error(std::string("Singular matrix in ") + variant_texts.function + " at frequency index " +
                        std::to_string(index) + variant_texts.singular_closing);
        return false;
    };
    for (size_t start = 0; start < count; start += FrequencyBlocks::kSize) {
        const size_t width = blocks.gather(tables.sources, start, count);
        for (size_t k = 0; k < width; ++k) {
            // M (positions without a source element read 0). A non-finite source value has no
            // finite result, whatever the elimination does with it.
            if (!blocks.split_input(k, a_re, a_im)) return singular(start + k);
            // A from the source values M.
            for (size_t i = 0; i < n; ++i) {
                double* row_re = a_re + i * n;
                double* row_im = a_im + i * n;
                switch (variant) {
                    case Variant::z_to_s:  // M + Zr
                        row_re[i] += impedances[i].real();
                        row_im[i] += impedances[i].imag();
                        break;
                    case Variant::y_to_s:  // I + Zr M
                        for (size_t j = 0; j < n; ++j) {
                            const Complex p = impedances[i] * Complex(row_re[j], row_im[j]);
                            row_re[j] = p.real();
                            row_im[j] = p.imag();
                        }
                        row_re[i] += 1.0;
                        break;
                    case Variant::s_to_z:  // I - M
                        for (size_t j = 0; j < n; ++j) {
                            row_re[j] = -row_re[j];
                            row_im[j] = -row_im[j];
                        }
                        row_re[i] += 1.0;
                        break;
                    case Variant::s_to_y:  // I + M
                        row_re[i] += 1.0;
                        break;
                }
            }
            // A zero pivot (a singular A) and overflow both show as non-finite entries.
            if (!solver.solve(rhs)) return singular(start + k);
            for (size_t i = 0; i < n; ++i) {
                for (size_t j = 0; j < n; ++j) {
                    const Complex x = solver.x(i, j);
                    const Complex b = i == j ? rhs[i] : Complex();
                    const Complex value =
                        left[i] * (variant == Variant::z_to_s ? b - 2.0 * impedances[i] * x : 2.0 * x - b);
                    if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) return singular(start + k);
                    blocks.output(i * n + j, k) = value;
                }
            }
        }
        blocks.scatter(tables.results, start, width);
    }
    return true;
}

// Steps shared by the two conversions from a Z or Y matrix.
template <class Tag>
std::shared_ptr<SMatrix> terminal_to_s(Variant variant, const std::shared_ptr<TerminalMatrix<Tag>>& source,
                                       const ImpedanceMap& impedances, ErrorHandler& error) {
    if (!source) {
        error.set_error(std::string(Tag::noun) + " is null.");
        return nullptr;
    }
    const std::vector<std::string> names = source->terminal_names();
    if (names.empty()) {
        error.set_error(std::string(Tag::noun) + " has no terminals.");
        return nullptr;
    }
    std::vector<Complex> references;
    if (!reference_impedances(names, impedances, references, error)) return nullptr;
    PositionTables tables;
    if (!resolve_terminal_sources(*source, names, tables, error)) return nullptr;
    auto result = make_s_result(names, source->frequencies, tables);
    if (!convert_frequencies(variant, references, tables, source->frequencies.size(), error)) return nullptr;
    return result;
}

// Steps shared by the two conversions from an S matrix.
template <class Tag>
std::shared_ptr<TerminalMatrix<Tag>> s_to_terminal(Variant variant, const std::shared_ptr<SMatrix>& source,
                                                   const ImpedanceMap& impedances, ErrorHandler& error) {
    if (!source) {
        error.set_error("S matrix is null.");
        return nullptr;
    }
    // A port of several modes is refused before its keys are made: their number follows the
    // highest mode an element key names.
    const bool multimode = source->has_multimode_port();
    const std::vector<std::string> keys = multimode ? std::vector<std::string>() : source->port_keys();
    if (keys.empty() && !multimode) {
        error.set_error("S matrix has no ports.");
        return nullptr;
    }
    const std::vector<std::string> names = terminal_names_from_port_keys(keys);
    if (multimode || names.size() < keys.size()) {
        error.set_error(std::string("S matrix has multi-mode ports; cannot convert to ") + Tag::noun + ".");
        return nullptr;
    }
    std::vector<Complex> references;
    if (!reference_impedances(names, impedances, references, error)) return nullptr;
    PositionTables tables;
    if (!resolve_s_sources(*source, keys, tables, error)) return nullptr;
    auto result = make_terminal_result<Tag>(names, source->frequencies, tables);
    if (!convert_frequencies(variant, references, tables, source->frequencies.size(), error)) return nullptr;
    return result;
}

}  // namespace

std::vector<std::string> terminal_names_from_port_keys(const std::vector<std::string>& port_keys) {
    std::vector<std::string> names;
    names.reserve(port_keys.size());
    // Modes of one port need not be adjacent in key order ("a@0@0", port "a@0", sorts between
    // "a@0" and "a@1"), so every name seen so far counts.
    std::unordered_set<std::string> seen;
    for (const std::string& key : port_keys) {
        int64_t mode;
        std::string name = split_port_key(key, mode);
        if (seen.insert(name).second) names.push_back(std::move(name));
    }
    return names;
}

bool reference_impedances(const std::vector<std::string>& names, const ImpedanceMap& impedances,
                          std::vector<std::complex<double>>& out, ErrorHandler& error) {
    out.assign(names.size(), Complex());
    for (size_t i = 0; i < names.size(); ++i) {
        auto found = impedances.find(names[i]);
        if (found == impedances.end()) {
            error.set_error("Missing impedance for terminal '" + names[i] + "'.");
            return false;
        }
        out[i] = found->second;
        // A NaN real part is not "0 or less" and passes; it surfaces as a singular frequency.
        if (found->second.real() <= 0.0) {
            error.set_error("Reference impedance for terminal '" + names[i] + "' must have a positive real part.");
            return false;
        }
    }
    return true;
}

std::shared_ptr<SMatrix> z_to_s_matrix(const std::shared_ptr<ZMatrix>& z_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error) {
    return terminal_to_s(Variant::z_to_s, z_matrix, impedances, error);
}

std::shared_ptr<SMatrix> y_to_s_matrix(const std::shared_ptr<YMatrix>& y_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error) {
    return terminal_to_s(Variant::y_to_s, y_matrix, impedances, error);
}

std::shared_ptr<ZMatrix> s_to_z_matrix(const std::shared_ptr<SMatrix>& s_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error) {
    return s_to_terminal<ZMatrixTag>(Variant::s_to_z, s_matrix, impedances, error);
}

std::shared_ptr<YMatrix> s_to_y_matrix(const std::shared_ptr<SMatrix>& s_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error) {
    return s_to_terminal<YMatrixTag>(Variant::s_to_y, s_matrix, impedances, error);
}

}  // namespace rindle
