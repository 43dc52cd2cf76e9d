#pragma once
// Frequency-domain scattering matrix: sparse elements keyed by port-key pairs.
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/port_key.h"
#include "circuit/port_links.h"
#include "core/base_type.h"

namespace rindle {

using ComplexVector = std::vector<std::complex<double>>;
using ElementMap = std::map<ElementKey, ComplexVector>;
// Delay in seconds per element, in element-key order.
using DelayMap = std::map<ElementKey, double>;

class SMatrix : public BaseType {
public:
    SMatrix();
    SMatrix(const SMatrix& other);
    ~SMatrix() override = default;

    std::string to_string(bool repr) const override;

    // Row and column order of the matrix: every port mode, byte-wise sorted.
    std::vector<std::string> port_keys() const;
    // The length of port_keys() (at most UINT64_MAX), counted without making them: it follows
    // the highest mode the element keys name.
    uint64_t port_key_count() const;
    // True when a port of a non-empty name has several port keys (several modes): their terminal
    // names are one. Told without making the keys.
    bool has_multimode_port() const;
    // Two element keys of other texts that name one element (their port keys in plain form are
    // equal: "a" and "a@0", "a@0" and "a@00"), the first two in key order; false when there are none.
    bool keys_naming_one_element(ElementKey& first, ElementKey& second) const;

    bool operator==(const SMatrix& other) const;
    bool operator!=(const SMatrix& other) const { return !(*this == other); }

    // Reciprocity: mirrors lone off-diagonal elements and averages transposed pairs.
    void force_symmetric();
    // Delays from the phase slope of every element (lossless: minus the minimum-phase part).
    void estimate_delays(bool lossless, DelayMap& delays) const;
    void estimate_lossless_delays(DelayMap& delays) const;
    void estimate_actual_delays(DelayMap& delays) const;
    // Replaces every phase by the minimum phase of the element's amplitudes.
    void estimate_phase();
    // Multiplies every value at frequency f by exp(2 pi i f delay).
    void apply_time_delay(double delay);

    ElementMap elements;
    PortMap ports;
    Port3DMap ports_3d;
    std::vector<double> frequencies;
};

// "Element keys ('a', 'b@0') and ('a@0', 'b@0') name the same element."
std::string same_element_message(const ElementKey& first, const ElementKey& second);

// Sorts (index, frequency) pairs ascending by frequency; not-a-number frequencies go last.
void sort_frequency_indices(std::vector<std::pair<uint64_t, double>>::iterator first,
                            std::vector<std::pair<uint64_t, double>>::iterator last);

// Minimum phase of one side (frequencies of one sign, running outward from zero) from
// its amplitudes, and the change of that phase across the side.
void minimum_phase(const std::vector<double>& frequencies, const std::vector<double>& amplitudes,
                   std::vector<double>& phases);
double minimum_phase_change(const std::vector<double>& frequencies, const std::vector<double>& amplitudes);

// Copy sharing the ports, with its own properties and no identifier.
std::shared_ptr<SMatrix> clone_s_matrix(const SMatrix& source);

}  // namespace rindle
