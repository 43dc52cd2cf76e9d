#pragma once
// Writer of Touchstone 2.0 files: Hz, S parameters, real and imaginary parts.
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_handler.h"

namespace rindle {

class SMatrix;

// Lays the matrix out by its port keys and writes it.
void s_matrix_to_touchstone(const SMatrix& matrix, const std::string& path, ErrorHandler& error);

// values[(k*n + i)*n + j]: output port i, input port j at frequencies[k]. Rows are written
// in ascending frequency order; every failed write or close is an error. Given n port keys,
// each port's key is written in a comment line "! Port[i] = key" (i from 1) before the
// option line.
void write_touchstone_file(const std::string& path, const std::vector<std::complex<double>>& values,
                           const std::vector<double>& frequencies, uint64_t port_count, ErrorHandler& error,
                           const std::vector<std::string>* port_keys = nullptr);

}  // namespace rindle
