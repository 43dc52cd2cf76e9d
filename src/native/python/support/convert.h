#pragma once
// Shared argument converters and result builders of the bindings.
//
// Converters take the argument's name for their messages and, where listed, a `required` flag:
// a null argument or None gives the empty result, plus TypeError "'<name>' cannot be 'None'."
// when required. A converter that fails leaves a Python exception pending (and possibly a partly
// filled result): callers test PyErr_Occurred() after every call. Converters keep no reference to
// the objects they read. All of this runs with the interpreter lock held.
//
// Lengths: bindings turn um into internal units with rindle::to_internal (core/units.h) or
// scale_points_to_integers(points, kUnitsPerMicron), and hand them back as single floats with
// rindle::from_internal (n / 1e5) or as arrays with points_to_array / scale_points_to_doubles
// (n * 1e-5).
#include <complex>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/layer.h"
#include "core/units.h"
#include "core/vector.h"
#include "python/support/python.h"

namespace rindle {
class Technology;
}

namespace rindle::py {

// ---- Numbers and points -------------------------------------------------------------------

// A complex number (real, imaginary) or a sequence of exactly 2 numbers.
Vector2d parse_vector2d(PyObject* object, const char* name, bool required);
// A single real number x gives (x, x); anything else as parse_vector2d.
Vector2d parse_vector2d_or_scalar(PyObject* object, const char* name, bool required);
// A sequence of exactly 3 numbers.
Vector3d parse_vector3d(PyObject* object, const char* name, bool required);
// A sequence of items each read by parse_vector2d (pairs or complex numbers).
std::vector<Vector2d> parse_point_sequence(PyObject* object, const char* name, bool required);
// A sequence of items each read by parse_vector3d.
std::vector<Vector3d> parse_vector3d_sequence(PyObject* object, const char* name, bool required);
// A sequence of real numbers (complex items and arrays of one or more dimensions refused).
std::vector<double> parse_real_sequence(PyObject* object, const char* name, bool required);
// A single real number (one element) or a sequence as parse_real_sequence.
std::vector<double> parse_double_vector(PyObject* object, const char* name, bool required);
// A sequence of integers (objects with an integer index).
std::vector<int64_t> parse_int64_vector(PyObject* object, const char* name, bool required);
// A sequence of numbers, each by complex conversion.
std::vector<std::complex<double>> parse_complex_vector(PyObject* object, const char* name, bool required);
// The values of a one-dimensional complex128 or float64 array in native byte order (strided
// views included), read in one pass; false, with nothing pending, for any other object. The
// values equal those of converting the items one by one.
bool read_complex_array(PyObject* object, std::vector<std::complex<double>>& out);

// llround(coordinate * factor) for each coordinate; bindings pass kUnitsPerMicron.
std::vector<Vector2i> scale_points_to_integers(const std::vector<Vector2d>& points, double factor);
// coordinate * factor for each coordinate; bindings pass kMicronsPerUnit.
std::vector<Vector2d> scale_points_to_doubles(const std::vector<Vector2i>& points, double factor);

// ---- Layers -------------------------------------------------------------------------------

// Name lookup in a technology's layer table, installed by the technology bindings. Until then
// (or with a null technology) every name is "not found".
using LayerNameLookup = bool (*)(const Technology& technology, const std::string& name, Layer& out);
extern LayerNameLookup layer_name_lookup;

// A layer name (looked up in the technology) or a sequence of 2 non-negative integers
// (each kept in 32 bits). technology may be null.
Layer parse_layer(PyObject* object, const Technology* technology, const char* name, bool required);
// True with out set for a known name or a sequence of 2 integers. False without an exception for
// anything else, or with the conversion's exception pending when an item of a pair fails.
bool try_parse_layer(PyObject* object, const Technology* technology, Layer& out);
// Every item of an iterable through parse_layer (required); stops at the first failure.
bool parse_layer_list(PyObject* iterable, const Technology* technology, const char* name, std::set<Layer>& out);
// (layer, datatype) as two ints; null with an exception on failure.
PyObject* layer_to_tuple(const Layer& layer);
// (x / 1e5, y / 1e5, (layer, datatype)).
PyObject* point_and_layer_to_tuple(int64_t x, int64_t y, const Layer& layer);

// ---- Media ---------------------------------------------------------------------------------
// parse_medium_pair and medium_pair_to_object are in python/medium_convert.h.

// Relative permittivity (real part) of a medium at each frequency: 1.0 without a medium (null or
// None); a number or a sequence of one value per frequency; or a simulation medium, whose
// eps_comp(0, 0, f).real is taken for each frequency.
std::vector<double> parse_medium_permittivity(PyObject* medium, const std::vector<double>& frequencies);

// The whole UTF-8 text of a str, NULs included; false with the conversion's exception (or
// MemoryError) pending.
bool str_text(PyObject* text, std::string& out);
// A str as UTF-8 text up to its first NUL, the way texts enter the core objects; false with
// the conversion's exception (or MemoryError) pending.
bool str_up_to_nul(PyObject* text, std::string& out);

// A new str of UTF-8 text; bytes that do not decode are replaced.
PyObject* text_to_str(const std::string& text);

// A cell's or component's name as a str: its UTF-8 text, with each byte that does not decode
// standing as the lone surrogate U+DC80 + byte (Python's "surrogateescape"), so that names of
// distinct bytes stay distinct strs.
PyObject* name_to_str(const std::string& name);
// The bytes of a name given as a str, the inverse of name_to_str: its UTF-8 text, with the lone
// surrogates U+DC80..U+DCFF going back as the bytes they stand for; NULs are kept. False with the
// conversion's exception pending (other lone surrogates raise UnicodeEncodeError).
bool str_name(PyObject* text, std::string& out);

// A new str of UTF-8 text read from a file; text that does not decode raises RuntimeError
// "<what> is not valid UTF-8: invalid or corrupted file.".
PyObject* stored_text_to_str(const std::string& text, const char* what);

// ---- Result builders ----------------------------------------------------------------------
// Arrays are new C-contiguous float64 arrays owning their data. When one cannot be made they
// raise MemoryError "Unable to create return array." and return null.

// A new float64 array of the given shape (contents uninitialised).
PyObject* new_double_array(int ndim, const npy_intp* dims);
// A new complex128 array of the given shape (contents uninitialised).
PyObject* new_complex_array(int ndim, const npy_intp* dims);
// Complex array of shape (n,).
PyObject* complexes_to_array(const std::vector<std::complex<double>>& values);
// A tuple of floats.
PyObject* doubles_to_tuple(const std::vector<double>& values);
// ((min_x, min_y), (max_x, max_y)) as a tuple of two arrays of shape (2,).
PyObject* point_pair_to_tuple(double min_x, double min_y, double max_x, double max_y);
// Array of shape (n,).
PyObject* doubles_to_array(const std::vector<double>& values);
// Array of shape (2,).
PyObject* vector2d_to_array(const Vector2d& value);
// Array of shape (n, 2).
PyObject* vectors2d_to_array(const std::vector<Vector2d>& points);
// Internal-unit points as an array of shape (n, 2) in um (n * 1e-5).
PyObject* points_to_array(const std::vector<Vector2i>& points);
// A list of Python ints.
PyObject* uint64_vector_to_list(const std::vector<uint64_t>& values);
// Stores value (a new reference, or null) under key and releases it; false when value is null
// or the store fails (with the exception pending).
bool dict_set_item_steal(PyObject* dict, const char* key, PyObject* value);

}  // namespace rindle::py
