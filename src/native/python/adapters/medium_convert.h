#pragma once
// Medium arguments: simulation-package media and optical/electrical dictionaries of them.
// (parse_medium_permittivity, for numbers or media given per frequency, is in python/convert.h.)
#include "python/support/python.h"
#include "technology/medium.h"

namespace rindle::py {

// A package medium (the optical slot; the electrical one falls back to it) or a dict with
// "optical" and/or "electrical" entries; other keys warn and are skipped. None or a missing
// argument gives an empty pair (TypeError when required). Exception pending on failure.
MediumPair parse_medium_pair(PyObject* object, const char* name, bool required);

// The single package object when only the optical medium is set; otherwise a dict of the set
// media under "optical" and "electrical". New reference, or null with an exception.
PyObject* medium_pair_to_object(const MediumPair& pair);

// The package object of the pair's medium for "optical" or "electrical" (the electrical
// slot falls back to the optical one): ValueError for another classification, RuntimeError
// when no medium is set. New reference, or null with an exception.
PyObject* medium_for_classification(const MediumPair& pair, const char* classification);

}  // namespace rindle::py
