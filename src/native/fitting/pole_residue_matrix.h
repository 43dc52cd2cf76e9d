#pragma once
// Rational model of an S matrix: poles shared by every element, per-element residues, a constant
// term and an optional delay, evaluated at s = -i h f.
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/port_key.h"
#include "circuit/port_links.h"
#include "circuit/s_matrix.h"
#include "core/base_type.h"

namespace rindle {

class PoleResidueMatrix : public BaseType {
public:
    PoleResidueMatrix();
    PoleResidueMatrix(const PoleResidueMatrix& other);
    PoleResidueMatrix& operator=(PoleResidueMatrix&& other) noexcept;
    ~PoleResidueMatrix() override = default;

    std::string to_string(bool repr) const override;

    // The model at the given frequencies (Hz), in the given order; the ports are shared.
    std::shared_ptr<SMatrix> evaluate(const std::vector<double>& frequencies) const;
    // RMS deviation from the sampled matrix at its own frequencies; NaN without frequencies
    // or without elements on either side.
    double get_rms_error(const SMatrix& samples) const;
    // No singular value of the model above 1 at any real frequency (Hamiltonian test).
    bool is_passive() const;
    // Moves every pole into the left half-plane, then corrects the residues (and, with
    // `feedthrough`, the constant terms; with `real`, by conjugate-pair and real changes) until
    // the model is passive, changing the response at the frequencies as little as possible: the
    // summed RMS change, 0 when nothing had to be done, +infinity when it failed.
    double enforce_passivity(bool real, bool feedthrough, const std::vector<double>& frequencies,
                             uint64_t max_iterations, double constant_margin, double sample_margin);

    // Delays take no part.
    bool operator==(const PoleResidueMatrix& other) const;

    // Every element holds one residue per pole and a constant term (n + 1 values).
    ElementMap residues;
    ComplexVector poles;
    PortMap ports;
    Port3DMap ports_3d;
    double frequency_scaling = 0.0;
    DelayMap delays;
};

// The residue vector of some element whose length is not the number of poles plus one; null
// when every element keeps that invariant.
const ElementMap::value_type* find_bad_residue_length(const PoleResidueMatrix& matrix);

}  // namespace rindle
