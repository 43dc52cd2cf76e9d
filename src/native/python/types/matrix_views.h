#pragma once
// Python views and keys shared by the network matrices (S matrices and terminal matrices): both
// keep their elements as a map from a pair of names to one complex value per frequency.
#include <complex>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "python/support/python.h"

namespace rindle::py {

using NamePairSamples = std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>;

// A new dict from (str, str) tuples to new complex128 arrays, in map order.
PyObject* element_dict(const NamePairSamples& elements);

// A new dict from (str, str) tuples to floats (element delays), in map order.
PyObject* delay_dict(const std::map<std::pair<std::string, std::string>, double>& delays);

// New float64 array of the free-space wavelengths (um) of frequencies in Hz.
PyObject* wavelengths_array(const std::vector<double>& frequencies);

// A key of exactly two str items (a tuple, a list, or a str of two characters); false with
// TypeError `message` otherwise (or the interpreter's error from the item access).
bool parse_name_pair(PyObject* key, const char* message, std::pair<std::string, std::string>& out);

}  // namespace rindle::py
