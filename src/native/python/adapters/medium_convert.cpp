/*
 * Translates between Python medium arguments and the native pair of optical and electrical media.
 * Parsing accepts a bare model or a dictionary, and the way back picks the bare model whenever
 * only the optical slot is set. Each medium is wrapped and unwrapped by the base model adapter, so
 * the Python object itself is kept and returned. Parsing returns a pair by value, so the pending
 * exception alone tells a failure from an empty result.
 */
#include "python/adapters/medium_convert.h"

#include <cstring>

#include "python/adapters/sorvex_base_model.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/python_ref.h"

namespace rindle::py {

MediumPair parse_medium_pair(PyObject* object, const char* name, bool required) {
    MediumPair pair;
    if (!object || object == Py_None) {
        if (required) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return pair;
    }
    // Three outcomes: negative with an exception pending, zero for another type, positive for a
    // model.
    int model = is_sorvex_model(object);
    if (model < 0) return pair;
    if (model) {
        pair.optical = make_sorvex_base_model(object);
        return pair;
    }
    if (!PyDict_Check(object)) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' is expected to be a Sorvex base model or a dictionary.", name);
        return pair;
    }
    // Warnings may run Python code that changes the dict: walk a snapshot of its items.
    Ref items = Ref::steal(PyDict_Items(object));
    if (!items) return pair;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        // These references are borrowed, but the list owns the tuples and they own key and value,
        // so all stay alive if the dictionary changes.
        PyObject* entry = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(entry, 0);
        PyObject* value = PyTuple_GET_ITEM(entry, 1);
        // The whole key is compared, so a name with a NUL after "optical" is not "optical".
        std::shared_ptr<Medium>* slot = nullptr;
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "optical") == 0) slot = &pair.optical;
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "electrical") == 0) slot = &pair.electrical;
        // Keys that are not strings end up here too; %R can print them.
        if (!slot) {
            Ref message = Ref::steal(PyUnicode_FromFormat(
                "Key %R in '%s' is invalid and will be ignored. Valid keys are 'optical' and 'electrical' only.", key,
                name));
            // The warning call returns a negative value when filters turn warnings into errors.
            // Parsing then stops, and a new empty pair is returned so that no half-filled one gets
            // out.
            if (!message || PyErr_WarnEx(PyExc_RuntimeWarning, PyUnicode_AsUTF8(message.get()), 1) < 0)
                return MediumPair();
            continue;
        }
        model = is_sorvex_model(value);
        if (model < 0) return MediumPair();
        if (!model) {
            PyErr_Format(PyExc_TypeError, "Dictionary value '%s[%R]' is expected to be a Sorvex base model.", name,
                         key);
            return MediumPair();
        }
        *slot = make_sorvex_base_model(value);
    }
    return pair;
}

PyObject* medium_pair_to_object(const MediumPair& pair) {
    // The remaining cases become a dictionary: only an electrical medium gives one entry, and an
    // empty pair gives an empty dictionary, which parses back to an empty pair.
    if (pair.optical && !pair.electrical) return get_sorvex_base_model_object(pair.optical, true);
    const CollectionPause pause;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    if (pair.optical && !dict_set_item_steal(dict.get(), "optical", get_sorvex_base_model_object(pair.optical, true)))
        return nullptr;
    if (pair.electrical &&
        !dict_set_item_steal(dict.get(), "electrical", get_sorvex_base_model_object(pair.electrical, true)))
        return nullptr;
    return dict.release();
}

PyObject* medium_for_classification(const MediumPair& pair, const char* classification) {
    unsigned code;
    if (std::strcmp(classification, "optical") == 0) {
        code = kClassificationOptical;
    } else if (std::strcmp(classification, "electrical") == 0) {
        code = kClassificationElectrical;
    } else {
        PyErr_SetString(PyExc_ValueError, "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    PyObject* object = get_sorvex_base_model_object(pair.get(code), true);
    if (!object) {
        // Replaces the general error of the failed lookup with one that names the classification.
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "Medium for classification '%s' is not available.", classification);
    }
    return object;
}

}  // namespace rindle::py
