// The SVG pictures of components and references for notebook display.
#include <memory>
#include <string>

#include "component/component.h"
#include "component/reference.h"
#include "component/svg_symbol_table.h"
#include "core/config.h"
#include "core/error_handler.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/reference_type.h"

namespace rindle::py {

namespace {

// IPython calls this with no arguments, so partial needs its default of 0. The p format takes any
// object by its truth value.
PyObject* component_repr_svg(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"partial", nullptr};
    int partial = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:_repr_svg_", (char**)keywords, &partial)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        // Each picture starts with a table of its own, so nothing recorded for one call carries
        // over into the next.
        SvgSymbolTable table;
        ErrorHandler error;
        // The depth is read from config at every call, so a changed setting shows in the next
        // picture. Problems are gathered in error, which must be looked at before the text is
        // used.
        const std::string svg =
            component->to_svg(table, partial != 0, false, true, true, config.svg_reference_depth, error);
        if (report_error_handler(error)) return nullptr;
        return text_to_str(svg);
    });
}

PyObject* reference_repr_svg(PyObject* self, PyObject*) {
    // This borrows the wrapper's own pointer, so null has to be tested here; component_repr_svg
    // leaves that to held_component.
    const std::shared_ptr<Reference>& reference = core_of<Reference>(self);
    if (!reference) {
        PyErr_SetString(PyExc_RuntimeError, "Reference has not been initialized.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        SvgSymbolTable table;
        ErrorHandler error;
        const std::string svg = reference->to_svg(table, false, config.svg_reference_depth, error);
        if (report_error_handler(error)) return nullptr;
        return text_to_str(svg);
    });
}

// METH_KEYWORDS makes Python pass a third argument. The cast through void (*)(void) lets such a
// function stand in the two-argument PyCFunction slot.
MethodRegistration component_method_registration(
    &component_type,
    {
        PyMethodDef{"_repr_svg_", (PyCFunction)(void (*)(void))component_repr_svg, METH_VARARGS | METH_KEYWORDS,
                    "_repr_svg_($self, partial=False)\n--\n\nSVG picture of this component.\n\nArgs:\n    partial: If "
                    "set, draw for a page that defines the referenced components already (requires a KRO id).\n\n"
                    "Returns:\n    SVG document text."},
    });

// A METH_NOARGS function has the plain PyCFunction signature already, so it needs no cast.
MethodRegistration reference_method_registration(
    &reference_type,
    {
        PyMethodDef{"_repr_svg_", reference_repr_svg, METH_NOARGS,
                    "_repr_svg_($self)\n--\n\nSVG picture of this reference.\n\nReturns:\n    SVG document text."},
    });

}  // namespace

}  // namespace rindle::py
