#pragma once
// Medium arguments: simulation-package media and optical/electrical dictionaries of them.
#include <vector>

#include "python/python.h"
#include "technology/medium.h"

namespace rindle::py {

// A package medium (the optical slot; the electrical one falls back to it) or a dict with
// "optical" and/or "electrical" entries; other keys warn and are skipped. None or a missing
// argument gives an empty pair (TypeError when required). Exception pending on failure.
MediumPair parse_medium_pair(PyObject* object, const char* name, bool required);

// The single package object when only the optical medium is set; otherwise a dict of the set
// media under "optical" and "electrical". New reference, or null with an exception.
PyObject* medium_pair_to_object(const MediumPair& pair);

// Relative permittivity (real part) at each frequency: 1.0 without a medium; a number or a
// sequence of one value or one per frequency; or a package medium's eps_comp(0, 0, f).
// Empty with an exception pending on failure.
std::vector<double> parse_medium_permittivity(PyObject* medium, const std::vector<double>& frequencies);

}  // namespace rindle::py
