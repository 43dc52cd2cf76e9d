// Module function text: polygonal text in the built-in typefaces.
#include "python/support/python.h"

#include <string_view>
#include <utility>

#include "cells/text.h"
#include "python/functions/geometry_operands.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/error_report.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// Arguments are parsed and checked first, with ordinary Python exceptions; the polygons are then
// generated and converted inside call_native.
PyObject* text_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"text_string", "size", "origin", "rotation", "x_reflection", "typeface", nullptr};
    const char* text = nullptr;
    double size = 0.0;
    PyObject* origin_object = nullptr;
    double rotation = 0.0;
    int x_reflection = 0;
    PyObject* typeface_object = nullptr;
    // "s" yields a UTF-8 pointer owned by the str in args and rejects embedded null characters.
    // Omitted optional arguments leave the initial values above untouched, so typeface_object
    // stays null and typeface 0 is used.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sd|OdpO:text", (char**)keywords, &text, &size, &origin_object,
                                     &rotation, &x_reflection, &typeface_object))
        return nullptr;

    Vector2i origin;
    if (!parse_point_units(origin_object, "origin", origin) || !finite_argument(rotation, "rotation")) return nullptr;
    long long typeface = 0;
    if (typeface_object) {
        // Any integer is taken; those beyond 64 bits are out of range like the others.
        Ref index = Ref::steal(PyNumber_Index(typeface_object));
        // PyNumber_Index refuses floats, so 1.0 raises TypeError instead of being rounded to a
        // typeface.
        if (!index) return nullptr;
        int overflow = 0;
        // For 2**70 this returns -1 with overflow set and no exception, so the value reaches the
        // range check below and gets the same ValueError as a plain -1.
        typeface = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (typeface == -1 && PyErr_Occurred()) return nullptr;
        if (overflow) typeface = -1;
    }
    // The check is made on the 64-bit value because the cast to int further down could otherwise
    // wrap: 4294967296 would turn into 0 and select a typeface.
    if (typeface < 0 || typeface >= kTypefaceCount) {
        PyErr_Format(PyExc_ValueError, "'typeface' must be in range 0 to %d.", kTypefaceCount - 1);
        return nullptr;
    }

    return call_native([&]() -> PyObject* {
        std::vector<std::shared_ptr<Polygon>> polygons;
        ErrorHandler error;
        text_polygons(polygons, builtin_typeface(static_cast<int>(typeface)), std::string_view(text), origin,
                      x_reflection != 0, rotation, size, error);
        // Errors must be looked at before the conversion: when one is reported, the polygons
        // gathered so far are dropped and no list is built.
        if (report_error_handler(error)) return nullptr;
        return shared_polygons_to_list(std::move(polygons));
    });
}

// The detour through void (*)(void) is needed because a keyword function takes three parameters
// while PyCFunction takes two; METH_KEYWORDS makes Python call it with all three.
const PyMethodDef text_functions[] = {
    {"text", (PyCFunction)(void (*)(void))text_function, METH_VARARGS | METH_KEYWORDS,
     "text(text_string, size, origin=(0, 0), rotation=0, x_reflection=False, typeface=0)\n"
     "--\n\n"
     "Create polygonal text.\n\n"
     "The typefaces follow these design rules: no edge is shorter than 0.025 * size, and the angle\n"
     "between adjacent edges turns by at most 90 degrees (within a 1% tolerance), so no corner is\n"
     "sharper than a right angle.\n\n"
     "Args:\n"
     "    text_string (str): Text to render.\n"
     "    size (float): Full height of the glyph box (descender to the top of the tallest signs); capitals\n"
     "      are 0.65 * size tall above the baseline, which lies 0.2 * size above the origin.\n"
     "    origin: Lower left corner of the first line's glyph boxes, as a pair or a complex number.\n"
     "    rotation: Text rotation in degrees, counter-clockwise about the origin.\n"
     "    x_reflection: Mirror the text across the horizontal axis through the origin, before the\n"
     "      rotation.\n"
     "    typeface (int): 0 (counters opened, no holes) or 1 (counters as holes).\n\n"
     "Returns:\n"
     "    list[Polygon]: List of polygons.\n\n"
     "Note:\n"
     "    Only printable ASCII characters can be rendered; tabs, line feeds, vertical tabs, form\n"
     "    feeds and carriage returns move the pen."},
};

FunctionRegistration text_registration(text_functions);

}  // namespace

}  // namespace rindle::py
