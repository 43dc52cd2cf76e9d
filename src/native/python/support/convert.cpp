/*
 * Converts between Python arguments and the native vectors, layers, permittivities and strings, in
 * both directions. Parsers report failure through the pending Python exception and return an empty
 * or partly filled value, so callers must check PyErr_Occurred and start with no exception
 * pending; the few that return bool say so directly. Sequence parsers try a whole NumPy array
 * first where the result would be the same, then read item by item and name the failing index. The
 * builders return new references, or null with an exception set.
 */
#include "python/support/python.h"

#include "core/load_path.h"
#include "python/support/convert.h"

#include <cstring>

#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/technology_names.h"

namespace rindle::py {

// While this is null no layer name can be resolved, and only number pairs work as layers.
LayerNameLookup layer_name_lookup = nullptr;

namespace {

// Null or None: the empty result, with the refusal when the argument is required.
bool is_absent(PyObject* object, const char* name, bool required) {
    // Returning true does not by itself mean an error: an exception is set only when the argument
    // was required.
    if (object && object != Py_None) return false;
    if (required) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
    return true;
}

// Arrays of zero dimensions are left out because they count as plain numbers here.
bool is_array_with_dimensions(PyObject* object) {
    return PyArray_Check(object) && PyArray_NDIM((PyArrayObject*)object) > 0;
}

// Covers Python complex values, NumPy complex scalars and complex arrays of zero dimensions; an
// array with dimensions gives false whatever its dtype.
bool is_complex_number(PyObject* object) {
    if (PyComplex_Check(object) || PyArray_IsScalar(object, ComplexFloating)) return true;
    return PyArray_Check(object) && PyArray_NDIM((PyArrayObject*)object) == 0 &&
           PyTypeNum_ISCOMPLEX(PyArray_TYPE((PyArrayObject*)object));
}

// A Python number, or a NumPy array of zero dimensions (a number to these converters).
bool is_single_number(PyObject* object) {
    // Arrays are tested first because PyNumber_Check accepts an array of any shape, which would
    // make a whole vector look like one number.
    if (PyArray_Check(object)) return PyArray_NDIM((PyArrayObject*)object) == 0;
    return PyNumber_Check(object);
}

// Length of an object that reports itself as a sequence; -1 (no exception) otherwise.
Py_ssize_t sequence_length(PyObject* object) {
    // An object can pass this check and still have no length, such as a class with only
    // __getitem__ or an array of zero dimensions; its error is cleared and -1 returned.
    if (!PySequence_Check(object)) return -1;
    Py_ssize_t n = PySequence_Size(object);
    if (n < 0) PyErr_Clear();
    return n;
}

// A NumPy array of a real (bool, integer or floating) dtype with the given dimensions, as a
// C-contiguous float64 array; null (no exception) when the object is not such an array.
// Its values equal the item-by-item float conversion of the sequence protocol.
Ref real_array(PyObject* object, int ndim, npy_intp columns) {
    if (!PyArray_Check(object)) return {};
    auto* array = (PyArrayObject*)object;
    // `columns` counts only for two dimensions; callers with one dimension pass 0.
    if (PyArray_NDIM(array) != ndim || (ndim == 2 && PyArray_DIM(array, 1) != columns)) return {};
    int type = PyArray_TYPE(array);
    // Complex, object and text dtypes go back to the item loop, which accepts or refuses each
    // value with its index.
    if (!(PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type) || PyTypeNum_ISFLOAT(type))) return {};
    // PyArray_FromAny takes over the reference to the descriptor, so it is not released here. The
    // flags also give aligned data in native byte order, which lets callers walk it as plain
    // doubles even if the input was a strided view.
    PyObject* converted = PyArray_FromAny(object, PyArray_DescrFromType(NPY_DOUBLE), ndim, ndim,
                                          NPY_ARRAY_CARRAY | NPY_ARRAY_FORCECAST, nullptr);
    if (!converted) PyErr_Clear();
    return Ref::steal(converted);
}

// Exactly N items, each by float conversion.
template <size_t N>
Vector<double, N> parse_fixed(PyObject* object, const char* name) {
    // Starts at zero and is filled in order, so if item 1 fails, item 0 is already set and the
    // rest are 0. Only the pending exception tells this from a real result.
    Vector<double, N> result{};
    if (sequence_length(object) != (Py_ssize_t)N) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of %zu numbers.", name, N);
        return result;
    }
    for (size_t i = 0; i < N; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, (Py_ssize_t)i));
        // PyFloat_AsDouble returns -1.0 for an error but also for a real -1.0, so the exception
        // state is consulted only for that value. The same test recurs in the converters below.
        double value = item ? PyFloat_AsDouble(item.get()) : -1.0;
        if (!item || (value == -1.0 && PyErr_Occurred())) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, i);
            return result;
        }
        result.values[i] = value;
    }
    return result;
}

// Items of a sequence each read by a converter of one item; an item failure is replaced by
// "Error parsing item" and stops the reading.
template <class T, class ItemParser>
std::vector<T> parse_sequence_of(PyObject* object, const char* name, ItemParser parse_item) {
    std::vector<T> result;
    Py_ssize_t n = sequence_length(object);
    if (n < 0) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence.", name);
        return result;
    }
    result.reserve((size_t)n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        T value{};
        if (item) value = parse_item(item.get());
        // The item parser signals failure only through the pending exception, so one left over
        // from before the call would be blamed on item 0.
        if (!item || PyErr_Occurred()) {
            PyErr_Clear();
            // Item parsers are given an empty name; their message is replaced by this one, which
            // has the argument's name and the index.
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zd]'.", name, i);
            return result;
        }
        result.push_back(value);
    }
    return result;
}

// The shared loop of the number-sequence converters: `convert` reads one item (returning false
// with an exception pending on failure), `array_message` names a refused array item.
template <class T, class Convert>
std::vector<T> parse_number_sequence(PyObject* object, const char* name, const char* array_message, bool refuse_complex,
                                     Convert convert) {
    std::vector<T> result;
    // The length is read once. If item conversion runs Python code that shortens the sequence, the
    // next PySequence_GetItem fails and is reported as an item error.
    Py_ssize_t n = sequence_length(object);
    if (n < 0) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of numbers.", name);
        return result;
    }
    result.reserve((size_t)n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, i));
        if (!item) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, (size_t)i);
            return result;
        }
        // Checked before converting because NumPy can turn a one-element array into a number, so a
        // nested [[1.0], [2.0]] array could otherwise pass as two numbers.
        if (is_array_with_dimensions(item.get())) {
            PyErr_Format(PyExc_RuntimeError, array_message, name, (size_t)i);
            return result;
        }
        // A NumPy complex scalar can convert to float by dropping its imaginary part, so it has to
        // be refused before `convert` sees it.
        if (refuse_complex && is_complex_number(item.get())) {
            PyErr_Format(PyExc_RuntimeError, "Expected real values. '%s[%zu]' is complex.", name, (size_t)i);
            return result;
        }
        T value{};
        if (!convert(item.get(), value)) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, (size_t)i);
            return result;
        }
        result.push_back(value);
    }
    return result;
}

// One item of a layer pair: a non-negative integer kept in 32 bits.
bool layer_number(PyObject* item, uint32_t& out) {
    // PyNumber_Index takes Python and NumPy integers but refuses floats, so 1.0 is an error rather
    // than layer 1.
    Ref index = Ref::steal(PyNumber_Index(item));
    if (!index) return false;
    // A negative integer raises OverflowError here, which callers see as false.
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == (unsigned long long)-1 && PyErr_Occurred()) return false;
    out = (uint32_t)value;
    return true;
}

// False without an exception covers no technology, no installed lookup and an unknown name alike;
// the caller decides whether that is an error.
bool lookup_layer(const Technology* technology, const std::string& name, Layer& out) {
    return technology && layer_name_lookup && layer_name_lookup(*technology, name, out);
}

}  // namespace

Vector2d parse_vector2d(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {0, 0};
    // A complex number is a point: 3+4j becomes {3, 4}. It has no length, so it must be caught
    // before the sequence path.
    if (PyComplex_Check(object)) return {PyComplex_RealAsDouble(object), PyComplex_ImagAsDouble(object)};
    return parse_fixed<2>(object, name);
}

Vector2d parse_vector2d_or_scalar(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {0, 0};
    if (!is_single_number(object)) return parse_vector2d(object, name, required);
    // One number fills both components, so 2.5 becomes {2.5, 2.5}. A complex number counts as a
    // single number and is refused here, although parse_vector2d alone would read it as a point.
    double value = is_complex_number(object) ? -1.0 : PyFloat_AsDouble(object);
    if (is_complex_number(object) || (value == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "Unable to get value from '%s'.", name);
        return {0, 0};
    }
    return {value, value};
}

Vector3d parse_vector3d(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {0, 0, 0};
    return parse_fixed<3>(object, name);
}

std::vector<Vector2d> parse_point_sequence(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {};
    // Only a real array of shape (n, 2) takes this path. Lists of pairs go to the item loop, and
    // so does a one-dimensional complex128 array, whose items are Python complex numbers and
    // become points.
    if (Ref array = real_array(object, 2, 2)) {
        auto* data = (const double*)PyArray_DATA((PyArrayObject*)array.get());
        size_t n = (size_t)PyArray_DIM((PyArrayObject*)array.get(), 0);
        std::vector<Vector2d> result(n);
        for (size_t i = 0; i < n; ++i) result[i] = {data[2 * i], data[2 * i + 1]};
        return result;
    }
    // Items are required, so a None inside the sequence is an error at its index rather than a
    // point at the origin.
    return parse_sequence_of<Vector2d>(object, name, [](PyObject* item) { return parse_vector2d(item, "", true); });
}

std::vector<Vector3d> parse_vector3d_sequence(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {};
    return parse_sequence_of<Vector3d>(object, name, [](PyObject* item) { return parse_vector3d(item, "", true); });
}

std::vector<double> parse_real_sequence(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {};
    // A one-dimensional real array is copied in one go; its column count is not checked, hence the
    // 0.
    if (Ref array = real_array(object, 1, 0)) {
        auto* data = (const double*)PyArray_DATA((PyArrayObject*)array.get());
        return std::vector<double>(data, data + PyArray_DIM((PyArrayObject*)array.get(), 0));
    }
    return parse_number_sequence<double>(object, name, "Cannot convert array '%s[%zu]' to number.", true,
                                         [](PyObject* item, double& out) {
                                             out = PyFloat_AsDouble(item);
                                             return !(out == -1.0 && PyErr_Occurred());
                                         });
}

std::vector<double> parse_double_vector(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {};
    // A single number gives a vector of one element, and anything else must be a sequence. None
    // gives an empty vector, which is no error unless the argument was required.
    if (!is_single_number(object)) return parse_real_sequence(object, name, required);
    double value = is_complex_number(object) ? -1.0 : PyFloat_AsDouble(object);
    if (is_complex_number(object) || (value == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "Unable to get value from '%s'.", name);
        return {};
    }
    return {value};
}

std::vector<int64_t> parse_int64_vector(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {};
    return parse_number_sequence<int64_t>(object, name, "Cannot convert array '%s[%zu]' to number.", true,
                                          [](PyObject* item, int64_t& out) {
                                              // As with layers, 2.0 is refused instead of being
                                              // cut to an integer, and a value outside 64 bits
                                              // fails in PyLong_AsLongLong.
                                              Ref index = Ref::steal(PyNumber_Index(item));
                                              if (!index) return false;
                                              out = PyLong_AsLongLong(index.get());
                                              return !(out == -1 && PyErr_Occurred());
                                          });
}

// False means the object is not an array of the form read here, not that anything failed: no
// exception is set and `out` is untouched.
bool read_complex_array(PyObject* object, std::vector<std::complex<double>>& out) {
    if (!PyArray_Check(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const int type = PyArray_TYPE(array);
    if (PyArray_NDIM(array) != 1 || !PyArray_ISNOTSWAPPED(array) || (type != NPY_COMPLEX128 && type != NPY_FLOAT64))
        return false;
    const npy_intp size = PyArray_DIM(array, 0);
    // The stride is in bytes and need not equal the element size: a[::2] of a complex128 array
    // steps by 32, and a reversed view has a negative stride.
    const npy_intp stride = PyArray_STRIDE(array, 0);
    const char* data = PyArray_BYTES(array);
    out.resize((size_t)size);
    if (type == NPY_COMPLEX128 && stride == (npy_intp)sizeof(std::complex<double>)) {
        // The size test keeps memcpy from being called with the null pointer an empty vector may
        // return.
        if (size > 0) std::memcpy(out.data(), data, (size_t)size * sizeof(std::complex<double>));
        return true;
    }
    for (npy_intp i = 0; i < size; ++i) {
        // A float64 element fills only the first part, leaving the imaginary part 0. Copying bytes
        // instead of dereferencing also works for elements that are not aligned.
        double parts[2] = {0.0, 0.0};
        std::memcpy(parts, data + i * stride, type == NPY_COMPLEX128 ? 2 * sizeof(double) : sizeof(double));
        out[(size_t)i] = std::complex<double>(parts[0], parts[1]);
    }
    return true;
}

std::vector<std::complex<double>> parse_complex_vector(PyObject* object, const char* name, bool required) {
    if (is_absent(object, name, required)) return {};
    std::vector<std::complex<double>> values;
    // Other input, such as a list, a complex64 array or an integer array, is read item by item
    // below.
    if (read_complex_array(object, values)) return values;
    return parse_number_sequence<std::complex<double>>(object, name,
                                                       "Cannot convert array '%s[%zu]' to complex number.", false,
                                                       [](PyObject* item, std::complex<double>& out) {
                                                           Py_complex value = PyComplex_AsCComplex(item);
                                                           // On failure PyComplex_AsCComplex returns -1.0 as
                                                           // the real part, which a valid value may also have.
                                                           if (value.real == -1.0 && PyErr_Occurred()) return false;
                                                           out = {value.real, value.imag};
                                                           return true;
                                                       });
}

std::vector<Vector2i> scale_points_to_integers(const std::vector<Vector2d>& points, double factor) {
    std::vector<Vector2i> result;
    result.reserve(points.size());
    // Scaling comes before rounding, so fractions survive until the last step: 0.0012 with factor
    // 1000 becomes 1.2 and then 1.
    for (const auto& p : points) result.push_back({round_half_away(p.x() * factor), round_half_away(p.y() * factor)});
    return result;
}

std::vector<Vector2d> scale_points_to_doubles(const std::vector<Vector2i>& points, double factor) {
    std::vector<Vector2d> result;
    result.reserve(points.size());
    for (const auto& p : points) result.push_back({(double)p.x() * factor, (double)p.y() * factor});
    return result;
}

// ---- Layers -------------------------------------------------------------------------------

Layer parse_layer(PyObject* object, const Technology* technology, const char* name, bool required) {
    Layer layer;
    if (is_absent(object, name, required)) return layer;
    // Text must be tested before the pair: a two-character name such as "M1" is itself a sequence
    // of length 2.
    if (PyUnicode_Check(object)) {
        std::string text;
        if (!str_text(object, text)) return layer;
        if (!lookup_layer(technology, text, layer))
            refuse_technology_name(PyExc_ValueError, "", object, technology, TechnologyTable::Layers);
        return layer;
    }
    if (sequence_length(object) != 2) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of 2 non-negative integers or layer name.", name);
        return layer;
    }
    // Both fields are filled by one loop, directly in the result. If the second item fails, the
    // first is already set, so the returned layer counts only when no exception is pending.
    uint32_t* fields[2] = {&layer.layer, &layer.datatype};
    for (size_t i = 0; i < 2; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, (Py_ssize_t)i));
        if (!item || !layer_number(item.get(), *fields[i])) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error converting '%s[%zu]' to positive integer.", name, i);
            return layer;
        }
    }
    return layer;
}

bool try_parse_layer(PyObject* object, const Technology* technology, Layer& out) {
    if (!object) return false;
    if (PyUnicode_Check(object)) {
        std::string text;
        if (!str_text(object, text)) {
            PyErr_Clear();
            return false;
        }
        return lookup_layer(technology, text, out);
    }
    if (sequence_length(object) != 2) return false;
    // Filled apart from `out`, so a pair whose second item fails leaves the caller's value
    // unchanged.
    Layer layer;
    uint32_t* fields[2] = {&layer.layer, &layer.datatype};
    for (size_t i = 0; i < 2; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(object, (Py_ssize_t)i));
        if (!item || !layer_number(item.get(), *fields[i])) return false;
    }
    out = layer;
    return true;
}

bool parse_layer_list(PyObject* iterable, const Technology* technology, const char* name, std::set<Layer>& out) {
    // A null argument and an object that cannot be iterated both end in the same TypeError below.
    Ref iterator = Ref::steal(iterable ? PyObject_GetIter(iterable) : nullptr);
    if (!iterator) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of layers.", name);
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        // Each item may be a name or a pair; None is refused because the item is required.
        Layer layer = parse_layer(item.get(), technology, name, true);
        if (PyErr_Occurred()) return false;
        // Duplicates collapse in the set. Layers added before a failing item stay in `out`, so it
        // is complete only when the function returns true.
        out.insert(layer);
    }
    // PyIter_Next returns null both at the end and on an error; only the pending exception tells
    // them apart.
    return !PyErr_Occurred();
}

RINDLE_LOAD_PATH PyObject* layer_to_tuple(const Layer& layer) {
    // (Made directly, without a format to parse: a structures dictionary makes one key per layer.)
    const Ref number = Ref::steal(PyLong_FromUnsignedLong(layer.layer));
    const Ref type = Ref::steal(PyLong_FromUnsignedLong(layer.datatype));
    if (!number || !type) return nullptr;
    PyObject* tuple = PyTuple_New(2);
    if (!tuple) return nullptr;
    // PyTuple_SET_ITEM takes over a reference, while the two Ref objects still release their own,
    // so the tuple is given an extra one.
    PyTuple_SET_ITEM(tuple, 0, Py_NewRef(number.get()));
    PyTuple_SET_ITEM(tuple, 1, Py_NewRef(type.get()));
    return tuple;
}

PyObject* point_and_layer_to_tuple(int64_t x, int64_t y, const Layer& layer) {
    // Gives (x, y, (layer, datatype)). The casts are needed because "k" reads an unsigned long
    // from the variable arguments, which can be wider than the 32-bit fields.
    return Py_BuildValue("(dd(kk))", from_internal(x), from_internal(y), (unsigned long)layer.layer,
                         (unsigned long)layer.datatype);
}

// ---- Media ---------------------------------------------------------------------------------

std::vector<double> parse_medium_permittivity(PyObject* medium, const std::vector<double>& frequencies) {
    // No medium means a permittivity of 1.0 at each frequency.
    if (!medium || medium == Py_None) return std::vector<double>(frequencies.size(), 1.0);
    std::vector<double> values = parse_double_vector(medium, "", false);
    if (!PyErr_Occurred()) {
        // One value is spread over the frequencies: 2.25 with three of them gives {2.25, 2.25,
        // 2.25}. Two values with three frequencies match neither case and are refused.
        if (values.size() == 1) return std::vector<double>(frequencies.size(), values[0]);
        if (values.size() == frequencies.size()) return values;
        PyErr_SetString(PyExc_RuntimeError, "Arguments 'frequency' and 'medium' must have the same size.");
        return {};
    }
    // Failing to read numbers is no error yet, since the argument may be a medium object; the
    // exception must go before more Python calls are made.
    PyErr_Clear();
    Ref eps_comp = Ref::steal(PyObject_GetAttrString(medium, "eps_comp"));
    if (!eps_comp) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Unable to get 'eps_comp' from medium object. Argument 'medium' must be a float, float "
                        "sequence, or a Sorvex medium.");
        return {};
    }
    values.clear();
    values.reserve(frequencies.size());
    for (double f : frequencies) {
        // Calls eps_comp(0, 0, f) once per frequency, in order. If the call raises, its own
        // exception is kept, unlike the conversion errors below, which are replaced.
        Ref epsilon = Ref::steal(PyObject_CallFunction(eps_comp.get(), "iid", 0, 0, f));
        if (!epsilon) return values;
        // Only the real part is used; an imaginary part is dropped.
        Ref real = Ref::steal(PyObject_GetAttrString(epsilon.get(), "real"));
        if (!real) {
            PyErr_Clear();
            PyErr_SetString(PyExc_AttributeError, "Unable to get 'real' part of epsilon component.");
            return values;
        }
        double value = PyFloat_AsDouble(real.get());
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, "Unable to convert real part of epsilon component to float.");
            return values;
        }
        values.push_back(value);
    }
    return values;
}

bool str_text(PyObject* text, std::string& out) {
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, so it is copied and never freed here. Using the size
    // keeps embedded NULs; a str with lone surrogates has no UTF-8 form and fails.
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (!data) return false;
    return run_native([&] { out.assign(data, (size_t)size); });
}

bool str_up_to_nul(PyObject* text, std::string& out) {
    const char* data = PyUnicode_AsUTF8(text);
    if (!data) return false;
    // Stops at the first NUL: "ab\0cd" gives "ab", where str_text would keep all five bytes.
    return run_native([&] { out.assign(data, std::strlen(data)); });
}

PyObject* text_to_str(const std::string& text) {
    // Bytes that are not valid UTF-8 become U+FFFD, so bad text still gives a str, but the
    // original bytes cannot be recovered from it.
    return PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "replace");
}

RINDLE_LOAD_PATH PyObject* name_to_str(const std::string& name) {
    unsigned char high = 0;
    // Combining the bytes with OR leaves the top bit set if at least one of them is not ASCII, so
    // one test after the loop is enough.
    for (const char c : name) high |= static_cast<unsigned char>(c);
    // An invalid byte becomes a lone surrogate, 0xFF for example U+DCFF, which str_name turns back
    // into the same byte.
    if (high & 0x80) return PyUnicode_DecodeUTF8(name.data(), (Py_ssize_t)name.size(), "surrogateescape");
    // Nearly every name is ASCII: copied in as it stands.
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(name.size()), 127);
    // With a maximum character of 127 the str stores one byte per character, so the name's size
    // fits exactly. An empty name is skipped because PyUnicode_New then returns the shared empty
    // str, which must not be written to.
    if (text && !name.empty()) std::memcpy(PyUnicode_1BYTE_DATA(text), name.data(), name.size());
    return text;
}

bool str_name(PyObject* text, std::string& out) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text, &size))
        return run_native([&] { out.assign(data, (size_t)size); });
    // Only text that cannot be encoded gets the second attempt, which restores bytes that
    // name_to_str escaped; another error, such as lack of memory, stays pending.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape"));
    if (!bytes) return false;
    return run_native(
        [&] { out.assign(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))); });
}

PyObject* stored_text_to_str(const std::string& text, const char* what) {
    // The null error mode is strict decoding: invalid bytes fail, and only that failure is
    // reworded, with `what` naming the text.
    PyObject* result = PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), nullptr);
    if (result || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return result;
    PyErr_Clear();
    PyErr_Format(PyExc_RuntimeError, "%s is not valid UTF-8: invalid or corrupted file.", what);
    return nullptr;
}

// ---- Result builders ----------------------------------------------------------------------

namespace {

PyObject* new_array(int ndim, const npy_intp* dims, int type) {
    // The elements are not initialised, so whoever asks for the array must write them all before
    // handing it to Python.
    PyObject* array = PyArray_SimpleNew(ndim, const_cast<npy_intp*>(dims), type);
    if (!array) {
        PyErr_Clear();
        PyErr_SetString(PyExc_MemoryError, "Unable to create return array.");
    }
    return array;
}

// A one-dimensional array of `type` (whose elements are T) holding a copy of the values.
template <class T>
PyObject* vector_to_array(const std::vector<T>& values, int type) {
    npy_intp dims[1] = {(npy_intp)values.size()};
    PyObject* array = new_array(1, dims, type);
    // T must be the C++ type that matches the dtype in `type`; the cast does not check it.
    if (array && !values.empty()) std::copy(values.begin(), values.end(), (T*)PyArray_DATA((PyArrayObject*)array));
    return array;
}

}  // namespace

PyObject* new_double_array(int ndim, const npy_intp* dims) { return new_array(ndim, dims, NPY_DOUBLE); }

PyObject* new_complex_array(int ndim, const npy_intp* dims) { return new_array(ndim, dims, NPY_CDOUBLE); }

PyObject* complexes_to_array(const std::vector<std::complex<double>>& values) {
    return vector_to_array(values, NPY_CDOUBLE);
}

PyObject* point_pair_to_tuple(double min_x, double min_y, double max_x, double max_y) {
    Ref first = Ref::steal(vector2d_to_array({min_x, min_y}));
    if (!first) return nullptr;
    Ref second = Ref::steal(vector2d_to_array({max_x, max_y}));
    if (!second) return nullptr;
    // PyTuple_Pack takes references of its own, so both Ref objects can still release theirs.
    return PyTuple_Pack(2, first.get(), second.get());
}

PyObject* doubles_to_array(const std::vector<double>& values) { return vector_to_array(values, NPY_DOUBLE); }

PyObject* vector2d_to_array(const Vector2d& value) {
    npy_intp dims[1] = {2};
    PyObject* array = new_double_array(1, dims);
    if (array) {
        auto* data = (double*)PyArray_DATA((PyArrayObject*)array);
        data[0] = value.x();
        data[1] = value.y();
    }
    return array;
}

namespace {

// An (n, 2) array of the points' coordinates, each multiplied by factor.
template <class T>
PyObject* points_array(const std::vector<Vector<T, 2>>& points, double factor) {
    npy_intp dims[2] = {(npy_intp)points.size(), 2};
    PyObject* array = new_double_array(2, dims);
    if (!array) return nullptr;
    // A new array is C-contiguous, so one advancing pointer fills it row by row: x0, y0, x1, y1.
    auto* data = (double*)PyArray_DATA((PyArrayObject*)array);
    for (const auto& p : points) {
        *data++ = (double)p.x() * factor;
        *data++ = (double)p.y() * factor;
    }
    return array;
}

}  // namespace

PyObject* vectors2d_to_array(const std::vector<Vector2d>& points) { return points_array(points, 1.0); }

PyObject* points_to_array(const std::vector<Vector2i>& points) { return points_array(points, kMicronsPerUnit); }

PyObject* uint64_vector_to_list(const std::vector<uint64_t>& values) {
    Ref list = Ref::steal(PyList_New((Py_ssize_t)values.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyLong_FromUnsignedLongLong(values[i]);
        if (!item) return nullptr;
        // The list takes over the item. On an early return above, the Ref releases the list with
        // the items stored so far; the empty places are null, which a list allows when it is
        // destroyed.
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
    }
    return list.release();
}

// Consumes `value` whatever the outcome. A null is accepted, so a builder's result can be passed
// straight in and its exception stays pending.
bool dict_set_item_steal(PyObject* dict, const char* key, PyObject* value) {
    if (!value) return false;
    int result = PyDict_SetItemString(dict, key, value);
    // PyDict_SetItemString adds its own reference, so the one passed in has to be dropped even
    // when the insertion fails.
    Py_DECREF(value);
    return result == 0;
}

PyObject* doubles_to_tuple(const std::vector<double>& values) {
    PyObject* tuple = PyTuple_New(Py_ssize_t(values.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item) {
            // The tuple is held by a plain pointer, so it must be released by hand, which also
            // frees the floats already stored.
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), item);
    }
    return tuple;
}

}  // namespace rindle::py
