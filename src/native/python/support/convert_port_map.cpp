/*
 * Reads a Python dict of port names and terminal tuples into a LumpedPortMap. parse_port_map walks
 * the dict and passes each value to parse_entry, which checks the types before converting anything
 * and fills a local entry. That entry moves into the output only once complete, so a failure never
 * leaves a half-read one there.
 */
#include "python/support/convert_port_map.h"

#include "python/support/convert.h"

namespace rindle::py {

namespace {

bool fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return false;
}

constexpr char kImpedanceMessage[] = "'port_map' impedance must be a number (float or complex).";

bool parse_entry(PyObject* value, PortMapEntry& entry) {
    // A value that is not a tuple, even a list, counts as size 0 and is refused below.
    const Py_ssize_t size = PyTuple_Check(value) ? PyTuple_GET_SIZE(value) : 0;
    if (size != 2 && size != 3)
        return fail(PyExc_TypeError,
                    "'port_map' values must be tuples of (signal_terminal, impedance) or (signal_terminal, "
                    "reference_terminal, impedance).");
    PyObject* signal = PyTuple_GET_ITEM(value, 0);
    PyObject* reference = size == 3 ? PyTuple_GET_ITEM(value, 1) : Py_None;
    // The impedance comes last in both forms: index 1 of two items, index 2 of three.
    PyObject* impedance = PyTuple_GET_ITEM(value, size - 1);
    if (!PyUnicode_Check(signal)) return fail(PyExc_TypeError, "'port_map' signal terminal must be a string.");
    if (size == 3 && reference == Py_None)
        return fail(PyExc_TypeError, "Differential port_map entries must use a non-empty reference terminal string.");
    if (reference != Py_None && !PyUnicode_Check(reference))
        return fail(PyExc_TypeError, "'port_map' reference terminal must be a string or None.");
    if (!PyNumber_Check(impedance)) return fail(PyExc_TypeError, kImpedanceMessage);
    if (!str_up_to_nul(signal, entry.signal_terminal)) return false;
    entry.reference_terminal = kGroundTerminal;
    if (reference != Py_None) {
        if (!str_up_to_nul(reference, entry.reference_terminal)) return false;
        if (entry.reference_terminal == kGroundTerminal)
            return fail(PyExc_TypeError, "Ground-referenced port_map entries must use (signal_terminal, impedance).");
    }
    const Py_complex number = PyComplex_AsCComplex(impedance);
    // A failed conversion returns -1.0 as the real part, which a valid impedance may also have, so
    // only the pending exception tells them apart.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return fail(PyExc_TypeError, kImpedanceMessage);
    }
    entry.impedance = {number.real, number.imag};
    // This also refuses a two-item entry whose signal is kGroundTerminal, since its reference
    // defaulted to that name.
    if (entry.reference_terminal == entry.signal_terminal)
        return fail(PyExc_ValueError,
                    "A differential port_map entry must use distinct signal and reference terminals.");
    return true;
}

}  // namespace

bool parse_port_map(PyObject* object, LumpedPortMap& out) {
    if (!object || object == Py_None) return true;
    if (!PyDict_Check(object)) return fail(PyExc_TypeError, "'port_map' must be a dict.");
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) return fail(PyExc_TypeError, "'port_map' keys must be strings (port names).");
        std::string name;
        if (!str_up_to_nul(key, name)) return false;
        PortMapEntry entry;
        if (!parse_entry(value, entry)) return false;
        // Replaces any entry already held under this name; keys differing only after a NUL collide
        // here, and the last one read wins.
        out[name] = std::move(entry);
    }
    return true;
}

}  // namespace rindle::py
