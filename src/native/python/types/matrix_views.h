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
// TypeError `message` otherwise (or the interpreter's error from the item access). Each name is
// taken whole, and refused as `str_port_text` refuses it, naming it as `what` ("Port key",
// "Terminal name").
bool parse_name_pair(PyObject* key, const char* message, const char* what, std::pair<std::string, std::string>& out);

// The UTF-8 text of a name or key (`what`: "Port name", "Port key", "Terminal name"). A NUL would cut
// the name there and merge it with every other name of the same beginning: false with
// ValueError naming the text.
bool str_port_text(PyObject* text, const char* what, std::string& out);

// True for a stored port name or port key without a NUL; false with the ValueError of
// `str_port_text` otherwise.
bool check_port_text(const std::string& text, const char* what);

}  // namespace rindle::py
