/*
 * Evaluates a pole-residue model and builds comparison and printing on the same fields. The error
 * measure runs evaluate at the samples' own frequencies and compares the two matrices element by
 * element, so a change to the evaluation formula shifts every reported error as well. Residues and
 * delays are looked up by the same element key, and each residue vector carries its constant term
 * in the last slot, after one value per pole.
 */
#include "fitting/pole_residue_matrix.h"

#include <cmath>
#include <numbers>
#include <set>
#include <sstream>

#include "paths/interpolator.h"

namespace rindle {

PoleResidueMatrix::PoleResidueMatrix() : BaseType(ObjectKind::PoleResidueMatrix) {}

// The members are listed by hand, so a new field must be added here and in the move assignment.
// Declaring these two leaves the class without a move constructor and without copy assignment:
// constructing from a temporary copies.
PoleResidueMatrix::PoleResidueMatrix(const PoleResidueMatrix& other)
    : BaseType(other),
      residues(other.residues),
      poles(other.poles),
      ports(other.ports),
      ports_3d(other.ports_3d),
      frequency_scaling(other.frequency_scaling),
      delays(other.delays) {}

PoleResidueMatrix& PoleResidueMatrix::operator=(PoleResidueMatrix&& other) noexcept {
    BaseType::operator=(std::move(other));
    residues = std::move(other.residues);
    poles = std::move(other.poles);
    ports = std::move(other.ports);
    ports_3d = std::move(other.ports_3d);
    delays = std::move(other.delays);
    // Moved-from containers are valid but unspecified, so clearing them leaves the source
    // definitely empty. Its frequency_scaling stays as it was.
    other.residues.clear();
    other.poles.clear();
    other.ports.clear();
    other.ports_3d.clear();
    other.delays.clear();
    frequency_scaling = other.frequency_scaling;
    return *this;
}

// The pointer refers to an entry inside the matrix's own map, so it must not outlive that entry.
// With 3 poles, a vector of any length but 4 is reported.
const ElementMap::value_type* find_bad_residue_length(const PoleResidueMatrix& matrix) {
    for (const auto& entry : matrix.residues)
        if (entry.second.size() != matrix.poles.size() + 1) return &entry;
    return nullptr;
}

std::shared_ptr<SMatrix> PoleResidueMatrix::evaluate(const std::vector<double>& frequencies) const {
    auto result = std::make_shared<SMatrix>();
    result->frequencies = frequencies;
    result->ports = ports;
    result->ports_3d = ports_3d;
    const size_t n = poles.size();
    for (const auto& [key, values] : residues) {
        ComplexVector& samples = result->elements[key];
        samples.resize(frequencies.size());
        // A vector that breaks the n + 1 invariant (refused by every builder) evaluates to zero
        // rather than reading past its end.
        if (values.size() != n + 1) continue;
        auto delay = delays.find(key);
        for (size_t j = 0; j < frequencies.size(); ++j) {
            const double f = frequencies[j];
            // Starts from the constant term, then adds residue / (s - pole) for each pole. With
            // one pole at -1, residue 1 and f = 0, s is 0 and the sum adds 1 to the constant.
            std::complex<double> y = values[n];
            if (n > 0) {
                const std::complex<double> s(0.0, -(f * frequency_scaling));
                for (size_t k = 0; k < n; ++k) y += values[k] / (s - poles[k]);
            }
            if (delay != delays.end()) {
                // A delay only turns the phase and leaves the magnitude alone. A delay of 1e-12 at
                // f = 2.5e11 gives theta = pi/2, which multiplies the value by i.
                const double theta = 2.0 * delay->second * std::numbers::pi * f;
                if (theta != 0.0) y *= std::complex<double>(std::cos(theta), std::sin(theta));
            }
            samples[j] = y;
        }
    }
    return result;
}

static double squared_magnitude(const std::complex<double>& z) {
    // Without this test an infinite part beside a NaN part would sum to NaN; here the result is
    // infinity.
    if (std::isinf(z.real()) || std::isinf(z.imag())) return INFINITY;
    return z.real() * z.real() + z.imag() * z.imag();
}

double PoleResidueMatrix::get_rms_error(const SMatrix& samples) const {
    std::shared_ptr<SMatrix> model = evaluate(samples.frequencies);
    const size_t count = samples.frequencies.size();
    // The union of both key sets is compared, so an element found on one side only counts with its
    // full magnitude against zero, and it also raises the divisor below.
    std::set<ElementKey> keys;
    for (const auto& entry : samples.elements) keys.insert(entry.first);
    for (const auto& entry : model->elements) keys.insert(entry.first);
    double sum = 0.0;
    for (const auto& key : keys) {
        auto a = samples.elements.find(key);
        auto b = model->elements.find(key);
        const ComplexVector* sampled = a == samples.elements.end() ? nullptr : &a->second;
        const ComplexVector* modelled = b == model->elements.end() ? nullptr : &b->second;
        for (size_t j = 0; j < count; ++j) {
            // An S matrix element holds one value per frequency; a short one counts as zero.
            std::complex<double> s = sampled && j < sampled->size() ? (*sampled)[j] : 0.0;
            std::complex<double> m = modelled ? (*modelled)[j] : 0.0;
            sum += squared_magnitude(s - m);
        }
    }
    // Mean over frequencies and elements together. One element with deviations 0.3 and 0.4 at two
    // frequencies gives sqrt(0.25 / 2), about 0.354.
    return std::sqrt(sum / static_cast<double>(count) / static_cast<double>(keys.size()));
}

static bool complex_vectors_equal(const ComplexVector& a, const ComplexVector& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].real() == b[i].real()) || !(a[i].imag() == b[i].imag())) return false;
    return true;
}

bool PoleResidueMatrix::operator==(const PoleResidueMatrix& other) const {
    // Makes a matrix equal to itself even when it holds NaN values, which the comparisons below
    // would reject.
    if (this == &other) return true;
    if (!(frequency_scaling == other.frequency_scaling)) return false;
    // The sizes must agree before the paired walk, because its loop tests only the first iterator
    // against its end.
    if (residues.size() != other.residues.size()) return false;
    for (auto a = residues.begin(), b = other.residues.begin(); a != residues.end(); ++a, ++b)
        if (a->first != b->first || !complex_vectors_equal(a->second, b->second)) return false;
    if (!complex_vectors_equal(poles, other.poles)) return false;
    return matrix_ports_equal(ports, ports_3d, other.ports, other.ports_3d);
}

std::string PoleResidueMatrix::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Pole-residue matrix with " << poles.size() << " poles and " << (ports.size() + ports_3d.size())
            << " ports";
        return out.str();
    }
    out << "PoleResidueMatrix(poles=";
    write_complex_vector(out, poles);
    out << ", residues={";
    write_named_complex_vectors(out, residues);
    out << "}, frequency_scaling=" << frequency_scaling << ", ports={";
    write_port_maps_repr(out, ports, ports_3d);
    out << "}, delays={";
    bool first = true;
    for (const auto& [key, delay] : delays) {
        if (!first) out << ", ";
        first = false;
        out << "('" << key.first << "', '" << key.second << "'): " << delay;
    }
    out << "})";
    return out.str();
}

}  // namespace rindle
