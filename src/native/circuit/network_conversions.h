#pragma once
// Conversions between nodal impedance (Z), nodal admittance (Y) and scattering (S) matrices at
// per-terminal reference impedances. Every terminal is one single-mode port ("name@0"); the
// S parameters are travelling waves normalised by F = diag(sqrt(Re Zr)).
#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/s_matrix.h"
#include "circuit/terminal_matrix.h"
#include "core/error_handler.h"

namespace rindle {

// Reference impedance by terminal name; names that are no terminal of the matrix are ignored.
using ImpedanceMap = std::map<std::string, std::complex<double>>;

// The port names of the keys, in key order, each once (several modes of one port give one
// name, so a shorter result means a multi-mode port).
std::vector<std::string> terminal_names_from_port_keys(const std::vector<std::string>& port_keys);

// One impedance per name, in name order; false with the first missing or non-positive (real
// part 0 or less) impedance recorded.
bool reference_impedances(const std::vector<std::string>& names, const ImpedanceMap& impedances,
                          std::vector<std::complex<double>>& out, ErrorHandler& error);

// Each returns a new matrix holding all n^2 elements, or null with the error recorded (a null,
// empty or multi-mode source, a missing or non-positive impedance, a singular frequency).
std::shared_ptr<SMatrix> z_to_s_matrix(const std::shared_ptr<ZMatrix>& z_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error);
std::shared_ptr<SMatrix> y_to_s_matrix(const std::shared_ptr<YMatrix>& y_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error);
std::shared_ptr<ZMatrix> s_to_z_matrix(const std::shared_ptr<SMatrix>& s_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error);
std::shared_ptr<YMatrix> s_to_y_matrix(const std::shared_ptr<SMatrix>& s_matrix, const ImpedanceMap& impedances,
                                       ErrorHandler& error);

}  // namespace rindle
