/*
 * Sets the Python exceptions for a layer or port specification name that a technology does not
 * hold and for a lone str given as 'layers', and returns false so that a caller can pass the
 * refusal straight on.
 */
#include "python/support/technology_names.h"

#include <cctype>
#include <string>

#include "python/support/convert.h"
#include "python/support/python_ref.h"

namespace rindle::py {

namespace {

// The table's keys as a list of str, in the table's order.
template <class Table>
PyObject* table_names(const Table& table) {
    Ref names = Ref::steal(PyList_New(0));
    if (!names) return nullptr;
    for (const auto& entry : table) {
        Ref name = Ref::steal(text_to_str(entry.first));
        if (!name || PyList_Append(names.get(), name.get()) < 0) return nullptr;
    }
    return names.release();
}

}  // namespace

bool refuse_technology_name(PyObject* type, const char* lead, PyObject* name, const Technology* technology,
                            TechnologyTable table) {
    const bool layers = table == TechnologyTable::Layers;
    const std::string kind = layers ? "layer name" : "port specification name";
    std::string head = kind;
    // An empty lead means the text opens the message, as in "Layer name 'X' ..."; `kind` stays
    // lowercase because the message uses it again for the plural.
    if (!*lead) head[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(head[0])));
    if (!technology) {
        PyErr_Format(type, "%s%s %R cannot be looked up: there is no technology.", lead, head.c_str(), name);
        return false;
    }
    Ref names = Ref::steal(layers ? table_names(technology->layers) : table_names(technology->ports));
    // A failed list leaves `names` null, which skips this conversion and leaves `technology_name`
    // null as well, so one test covers both failures and the Python error already pending stands.
    Ref technology_name = Ref::steal(names ? text_to_str(technology->name) : nullptr);
    if (!technology_name) return false;
    PyErr_Format(type, "%s%s %R is not in technology %R, whose %ss are %R.", lead, head.c_str(), name,
                 technology_name.get(), kind.c_str(), names.get());
    return false;
}

bool refuse_single_layer_text(PyObject* text) {
    PyErr_Format(PyExc_RuntimeError,
                 "Argument 'layers' must be an iterable of layers, not the str %R: write [%R] for one layer.", text,
                 text);
    return false;
}

}  // namespace rindle::py
