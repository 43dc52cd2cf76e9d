#pragma once
// Reader of Touchstone files (version 1 and 2.0, S parameters only).
#include <complex>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error_handler.h"

namespace rindle {

class SMatrix;

// Next token of the file, lower-cased, with comments dropped; line_break tells whether a
// line ended between the previous token and this one. False at the end of the file. Each line
// end passed (LF, CR LF or a lone CR) adds one to `*line` when `line` is given.
bool read_touchstone_token(std::FILE* file, std::string& token, bool& line_break, uint64_t* line = nullptr);

// The whole token as strtoul / strtod read it; otherwise an error is recorded.
bool parse_touchstone_unsigned(const std::string& token, uint64_t& value, ErrorHandler& error);
bool parse_touchstone_double(const std::string& token, double& value, ErrorHandler& error);

// Frequencies in Hz and n*n values per frequency, row-major: values[(k*n + i)*n + j] is the
// wave leaving port i+1 for a wave entering port j+1 at frequency k. Errors stop the reading
// and are recorded; warnings are recorded and the reading goes on.
void read_touchstone_file(const std::string& path, std::vector<std::complex<double>>& values,
                          std::vector<double>& frequencies, uint64_t& port_count, ErrorHandler& error);

// The port keys that a file names in its comment lines "! Port[i] = key" (i from 1) before its
// data: true when every one of the n ports is named once, the keys are distinct (also when read
// with U+FFFD for what is not UTF-8), each of the form "name@mode", and the modes of each name run
// from 0 without a gap. Otherwise keys is left empty.
bool read_touchstone_port_keys(const std::string& path, uint64_t port_count, std::vector<std::string>& keys);

// Port list of an S matrix read from a file: (port name, mode count) in Touchstone port order.
using TouchstonePortList = std::vector<std::pair<std::string, uint64_t>>;

// The file as an S matrix with elements keyed by the ports' keys; without a port list the
// ports keep the keys the file names (see read_touchstone_port_keys), or else are named P0, P1,
// ... with one mode each.
std::shared_ptr<SMatrix> s_matrix_from_touchstone(const std::string& path, const TouchstonePortList& ports,
                                                  ErrorHandler& error);

}  // namespace rindle
