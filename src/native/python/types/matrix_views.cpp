/*
 * Builds the Python dicts and arrays that show matrix data, and checks names that come from Python
 * or from stored text. The two dict builders follow the same steps: name pair to tuple, value to
 * Python object, then insertion into a fresh dict that is dropped on failure. Incoming pairs go
 * through parse_name_pair, which hands each item to str_port_text, and both text checks share one
 * error for a NUL character.
 */
#include "python/types/matrix_views.h"

#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/python_ref.h"

namespace rindle::py {

namespace {

// 299792458 m/s times 1e6 um per m, so dividing by a frequency in Hz gives um: 2e14 Hz gives
// 1.49896229 um.
constexpr double kSpeedOfLightUmHz = 299792458000000.0;

// Returns false so that callers can pass the result straight on; %R prints the repr, where the NUL
// shows as an escape.
bool refuse_nul(PyObject* text, const char* what) {
    PyErr_Format(PyExc_ValueError, "%s %R holds a NUL character.", what, text);
    return false;
}

}  // namespace

PyObject* element_dict(const NamePairSamples& elements) {
    const CollectionPause pause;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [key, samples] : elements) {
        Ref first = Ref::steal(text_to_str(key.first));
        Ref second = Ref::steal(text_to_str(key.second));
        if (!first || !second) return nullptr;
        Ref pair = Ref::steal(PyTuple_Pack(2, first.get(), second.get()));
        Ref array = Ref::steal(complexes_to_array(samples));
        if (!pair || !array || PyDict_SetItem(result.get(), pair.get(), array.get()) < 0) return nullptr;
    }
    return result.release();
}

PyObject* delay_dict(const std::map<std::pair<std::string, std::string>, double>& delays) {
    const CollectionPause pause;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [key, delay] : delays) {
        Ref first = Ref::steal(text_to_str(key.first));
        Ref second = Ref::steal(text_to_str(key.second));
        if (!first || !second) return nullptr;
        Ref pair = Ref::steal(PyTuple_Pack(2, first.get(), second.get()));
        Ref number = Ref::steal(PyFloat_FromDouble(delay));
        if (!pair || !number || PyDict_SetItem(result.get(), pair.get(), number.get()) < 0) return nullptr;
    }
    return result.release();
}

PyObject* wavelengths_array(const std::vector<double>& frequencies) {
    std::vector<double> wavelengths(frequencies.size());
    for (size_t i = 0; i < wavelengths.size(); ++i) wavelengths[i] = kSpeedOfLightUmHz / frequencies[i];
    return doubles_to_array(wavelengths);
}

bool parse_name_pair(PyObject* key, const char* message, const char* what, std::pair<std::string, std::string>& out) {
    if (!PySequence_Check(key)) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    const Py_ssize_t size = PySequence_Size(key);
    if (size != 2) {
        // A failed length query leaves its own exception, cleared here in favour of the caller's
        // message.
        if (size < 0) PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    // Both names are gathered here first, so out stays untouched unless both items pass.
    std::string parts[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(key, i));
        if (!item) return false;
        if (!PyUnicode_Check(item.get())) {
            PyErr_SetString(PyExc_TypeError, message);
            return false;
        }
        if (!str_port_text(item.get(), what, parts[i])) return false;
    }
    out.first = std::move(parts[0]);
    out.second = std::move(parts[1]);
    return true;
}

bool str_port_text(PyObject* text, const char* what, std::string& out) {
    if (!str_text(text, out)) return false;
    return out.find('\0') == std::string::npos || refuse_nul(text, what);
}

bool check_port_text(const std::string& text, const char* what) {
    if (text.find('\0') == std::string::npos) return true;
    // The str is needed for the error text alone; if it cannot be made, that exception stands
    // instead.
    Ref shown = Ref::steal(text_to_str(text));
    return shown && refuse_nul(shown.get(), what);
}

}  // namespace rindle::py
