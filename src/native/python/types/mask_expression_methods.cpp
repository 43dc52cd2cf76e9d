/*
 * Converts masks between their text form and MaskSpec objects. Parsing hands the text and a
 * technology to the expression parser and wraps the mask built from its root. Formatting first
 * builds a table from layer numbers to quoted names, taken from a caller's dictionary or else from
 * a technology, and lets the mask write itself with that table. Names are quoted with Python's
 * `repr`, and helpers report failure by returning false with an exception pending.
 */
#include "python/support/python.h"

#include <string>
#include <unordered_map>

#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/types/mask_expression_methods.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/types/technology_type.h"
#include "python/types/technology_types.h"
#include "python/support/wrapper.h"
#include "technology/mask_expression_parser.h"

namespace rindle::py {

// The included header declares this pointer `extern`. Without that declaration a const at
// namespace scope would be local to this source, and the method table in mask_spec_type.cpp would
// not link.
const char* const kMaskSpecParseDoc =
    "parse(expression, technology=None)\n--\n\nCreate a mask specification from a text expression.\n\n"
    "Layers are written as tuples, '(1, 0)', or as quoted layer names, \"'WG_CORE'\", looked up in the "
    "technology. The operators are '+' (union), '-' (difference), '*' (intersection), '^' (symmetric "
    "difference), unary '-' (complement within the bounds), '**' followed by a dilation distance and '@' "
    "followed by a translation vector; '()' stands for the bounds of the component.\n\nArgs:\n    expression (str): "
    "Mask expression, for example \"('SLAB' - 'WG_CORE') * (9, 10)\".\n    technology: Technology in which layer "
    "names are looked up. If None, the default technology is used.\n\nReturns:\n    New MaskSpec.";

const char* const kMaskSpecFormatDoc =
    "format($self, layer_names=None, technology=None)\n--\n\nExpression form of this mask with layer names.\n\n"
    "Args:\n    layer_names (Mapping[tuple[int, int], str]): Dictionary mapping layer tuples to names. If None, the "
    "names of the technology "
    "layers are used.\n    technology: Technology whose layer names are used when 'layer_names' is None. If "
    "None, the default technology is used.\n\nReturns:\n    str: Expression that MaskSpec.parse reads back.";

namespace {

using LayerNames = std::unordered_map<Layer, std::string>;

// repr(name) as UTF-8; false with an exception pending.
bool quoted_name(PyObject* name, std::string& out) {
    Ref text = Ref::steal(PyObject_Repr(name));
    Py_ssize_t size = 0;
    // The buffer belongs to `text`, so the bytes are copied into `out` before the Ref releases the
    // string. The repr brings the quotes with it: WG_CORE becomes 'WG_CORE', and a name containing
    // an apostrophe is put in double quotes.
    const char* data = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (!data) return false;
    out.assign(data, (size_t)size);
    return true;
}

bool names_from_dict(PyObject* dict, LayerNames& names) {
    if (!PyDict_Check(dict)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'layer_names' must be a dictionary.");
        return false;
    }
    // Converting the keys may run Python code: walk a snapshot of the items.
    Ref items = Ref::steal(PyDict_Items(dict));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* entry = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(entry, 0);
        PyObject* value = PyTuple_GET_ITEM(entry, 1);
        // The size is -1 for a key that is not a sequence or whose length fails. The latter leaves
        // an exception pending, hence the PyErr_Clear before the uniform TypeError.
        const Py_ssize_t size = PySequence_Check(key) ? PySequence_Size(key) : -1;
        if (size != 2 || !PyUnicode_Check(value)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError,
                            "Argument 'layer_names' must be a dictionary mapping layer tuples to strings.");
            return false;
        }
        uint32_t numbers[2];
        for (Py_ssize_t k = 0; k < 2; ++k) {
            Ref item = Ref::steal(PySequence_GetItem(key, k));
            // PyNumber_Index accepts ints and integer-like objects such as NumPy integers but
            // refuses floats, so (1.0, 0) fails. A two-character string passes the length test
            // above and is stopped here.
            Ref index = Ref::steal(item ? PyNumber_Index(item.get()) : nullptr);
            const unsigned long long number = index ? PyLong_AsUnsignedLongLong(index.get()) : 0;
            // Covers a failed item read, a non-integer and a negative number, which
            // PyLong_AsUnsignedLongLong rejects. The original exception is replaced by one that
            // gives the position, 0 or 1.
            if (!index || PyErr_Occurred()) {
                PyErr_Clear();
                PyErr_Format(PyExc_RuntimeError, "Error converting item %zu from layer sequence to positive integer.",
                             (size_t)k);
                return false;
            }
            numbers[k] = static_cast<uint32_t>(number);
        }
        std::string text;
        if (!quoted_name(value, text)) return false;
        // `names` may hold entries from earlier rounds when a later one fails; the caller discards
        // the table in that case.
        names.emplace(Layer{numbers[0], numbers[1]}, std::move(text));
    }
    return true;
}

bool names_from_technology(PyObject* technology_object, LayerNames& names) {
    std::shared_ptr<Technology> technology;
    // Yields both a Python reference, kept in `holder` until the function returns, and the C++
    // technology. `technology_object` is null when the caller left the argument out.
    Ref holder = Ref::steal(technology_argument(technology_object, technology));
    if (!holder) return false;
    for (const auto& [name, spec] : technology->layers) {
        if (!spec) continue;
        Ref text = Ref::steal(text_to_str(name));
        std::string quoted;
        if (!text || !quoted_name(text.get(), quoted)) return false;
        // emplace does not overwrite, so if two names share a layer, the first one met in the
        // technology's own order is used in the text.
        names.emplace(spec->layer, std::move(quoted));
    }
    return true;
}

}  // namespace

PyObject* mask_spec_parse(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"expression", "technology", nullptr};
    const char* expression = nullptr;
    PyObject* technology_object = nullptr;
    // The "s" format takes a str without embedded null characters, and None is refused.
    // `expression` points into that str, which the argument tuple keeps alive for the whole call.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O:parse", (char**)keywords, &expression, &technology_object))
        return nullptr;
    std::shared_ptr<Technology> technology;
    Ref holder = Ref::steal(technology_argument(technology_object, technology));
    if (!holder) return nullptr;
    return call_native([&]() -> PyObject* {
        // Parsing happens in the constructor, so `error` and `root` can be read straight away. The
        // parser gets a raw technology pointer, which the shared pointer outside the lambda keeps
        // valid.
        MaskExpressionParser parser(expression, technology.get());
        // Comes before the test of `root`, so a specific parser message takes precedence over the
        // general one below.
        if (report_error_handler(parser.error)) return nullptr;
        if (!parser.root) {
            PyErr_SetString(PyExc_RuntimeError, "Mask expression could not be parsed.");
            return nullptr;
        }
        return get_mask_spec_object(std::make_shared<MaskSpec>(parser.root->to_mask_spec()));
    });
}

PyObject* mask_spec_format(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer_names", "technology", nullptr};
    PyObject* layer_names = nullptr;
    PyObject* technology_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:format", (char**)keywords, &layer_names, &technology_object))
        return nullptr;
    // Raises for an object that was never initialised; the line after it then copies the shared
    // pointer without a further check.
    if (!checked_core<MaskSpec>(self)) return nullptr;
    const std::shared_ptr<MaskSpec> mask = core_of<MaskSpec>(self);  // held: the names may run Python code
    return call_native([&]() -> PyObject* {
        LayerNames names;
        // A given `layer_names` wins outright: `technology` is then neither resolved nor checked,
        // and layers absent from the dictionary are not looked up there.
        const bool ok = layer_names && layer_names != Py_None ? names_from_dict(layer_names, names)
                                                              : names_from_technology(technology_object, names);
        if (!ok) return nullptr;
        const std::string text = mask->format(names, false, false);
        return text_to_str(text);
    });
}

}  // namespace rindle::py
