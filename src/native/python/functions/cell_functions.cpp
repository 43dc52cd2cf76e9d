// Module functions of the built-in parametric cells: cross, linear_taper, ruler, vernier_scale,
// mmi, grating, apodized_grating, focused_grating and apodized_focused_grating. Each parses its
// arguments, converts lengths from um to internal units and returns new structures placed
// relative to the origin.
#include "python/support/python.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cells/grating_cells.h"
#include "cells/marker_cells.h"
#include "cells/mmi_cell.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/expression_type.h"
#include "python/types/geometry_types.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

namespace {

// Returns a new reference, or null as soon as one wrapper cannot be made. The order of the
// structures is kept, which the documented results rely on (for example the taper before the
// teeth).
PyObject* structures_to_list(const StructureList& structures) {
    Ref list = Ref::steal(PyList_New(Py_ssize_t(structures.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < structures.size(); ++i) {
        PyObject* item = get_structure_object(structures[i]);
        // The list still has null slots at this point. Ref releases it on return, and list
        // deallocation accepts such slots.
        if (!item) return nullptr;
        // PyList_SET_ITEM takes over the reference to item, so it must not be released here. The
        // macro does no checks and suits only a freshly made list whose slot is still empty.
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
    }
    return list.release();
}

// A null polygon is the cell code's answer to invalid dimensions. It becomes None and raises
// nothing, as the docs of cross and linear_taper promise.
PyObject* polygon_or_none(std::shared_ptr<Polygon>&& polygon) {
    if (!polygon) Py_RETURN_NONE;
    return get_polygon_object(std::move(polygon));
}

// Stops at the first element that cannot be converted. By then out already has its full size, so
// its contents are of use only when the result is true. All elements are reported under the one
// argument name.
bool lengths_to_units(const std::vector<double>& um, const char* name, std::vector<int64_t>& out) {
    out.resize(um.size());
    for (size_t i = 0; i < um.size(); ++i)
        if (!coordinate_to_units(um[i], name, out[i])) return false;
    return true;
}

// A pair of 64-bit integers from one integer (used for both) or a sequence of two.
bool parse_vector2i_or_scalar(PyObject* object, const char* name, bool required, std::array<int64_t, 2>& out) {
    // Set before any test, so an omitted optional argument succeeds with (0, 0) and the caller
    // does not have to initialize the pair.
    out = {0, 0};
    if (!object || object == Py_None) {
        if (required) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return !required;
    }
    // Goes through __index__, so integers and integer-like objects are accepted, while a float
    // such as 2.0 is refused instead of being truncated.
    auto read_integer = [](PyObject* item, int64_t& value) {
        Ref index = Ref::steal(PyNumber_Index(item));
        if (!index) return false;
        value = PyLong_AsLongLong(index.get());
        // -1 is a legal value as well as the error mark of PyLong_AsLongLong, so only -1 with a
        // pending exception counts as failure. An integer too large for 64 bits ends up here.
        return !(value == -1 && PyErr_Occurred());
    };
    // NumPy arrays implement the number protocol too and would be taken for scalars, so they are
    // sent on to the sequence branch. A float is a number as well: it enters this branch and fails
    // in read_integer.
    if (PyNumber_Check(object) && !PyObject_TypeCheck(object, &PyArray_Type)) {
        int64_t value = 0;
        if (!read_integer(object, value)) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Unable to get value from '%s'.", name);
            return false;
        }
        out = {value, value};
        return true;
    }
    // A string of two characters passes this test and is refused later, when its first item is
    // read as an integer.
    if (!PySequence_Check(object) || PySequence_Size(object) != 2) {
        // PySequence_Size may have failed and left its own exception. It is cleared so that the
        // message naming the argument is the one raised.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of %zu numbers.", name, size_t(2));
        return false;
    }
    for (size_t k = 0; k < 2; ++k) {
        Ref item = Ref::steal(PySequence_GetItem(object, Py_ssize_t(k)));
        if (!item) return false;
        // The conversion error is replaced by one that names the item: for (2, 1.5) the message
        // points to item 1. In that case out[0] has already been written, so out must not be used
        // after a failure.
        if (!read_integer(item.get(), out[k])) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, k);
            return false;
        }
    }
    return true;
}

// A pair of lengths (one number for both, or a sequence of two) in internal units.
bool parse_length_pair(PyObject* object, const char* name, bool required, std::array<int64_t, 2>& out) {
    const Vector2d um = parse_vector2d_or_scalar(object, name, required);
    // The vector has no value reserved for failure, so the pending exception is tested before
    // either number is converted.
    if (PyErr_Occurred()) return false;
    // The second number is converted only if the first one succeeded, so at most one error is
    // raised.
    return coordinate_to_units(um[0], name, out[0]) && coordinate_to_units(um[1], name, out[1]);
}

// The fill-factor expression of the gratings: an Expression is copied with its own parameters;
// otherwise the parameter "u" and a constant (0.5 when absent), a formula or a number. Compiled;
// a compilation error is raised.
std::shared_ptr<Expression> fill_factor_expression(PyObject* object) {
    std::shared_ptr<Expression> expression;
    if (object && PyObject_TypeCheck(object, &expression_type)) {
        // The type check above covers only the Python type; the native object behind it is fetched
        // separately and may be missing.
        Expression* given = checked_core<Expression>(object);
        if (!given) return nullptr;
        // Copied because compile() is called on the result below. The caller's Expression object
        // is not the one being compiled, and it can be passed to several gratings.
        expression = std::make_shared<Expression>(*given);
    } else {
        // The name "u" is what a formula given as text may refer to. With "0.3 + 0.4*u" the fill
        // factor runs from 0.3 at the first tooth to 0.7 at the last.
        expression = std::make_shared<Expression>(std::vector<std::string>{"u"});
        // Only a missing argument takes the constant 0.5. An explicit None is not null and goes to
        // append_expression_argument like any other object.
        if (!object) expression->add_constant("unnamed_0", 0.5);
        else if (!append_expression_argument(*expression, object, "fill_factor", true)) return nullptr;
    }
    ErrorHandler error;
    expression->compile(error);
    // Compilation reports through the handler and not through a return value, so the handler has
    // to be turned into a Python exception before the expression is handed out.
    if (report_error_handler(error)) return nullptr;
    return expression;
}

// The width/angle and input-width arguments shared by the focusing gratings.
bool parse_focused_sector(PyObject* width, PyObject* angle, PyObject* input_width, FocusedSector& sector) {
    // An explicit None counts as not given, so a caller can pass both names and leave one of them
    // None. Exactly one must remain; the two tests below refuse both and neither.
    const bool has_width = width && width != Py_None;
    const bool has_angle = angle && angle != Py_None;
    if (has_width && has_angle) {
        PyErr_SetString(PyExc_ValueError, "Only one of 'width' and 'angle' can be defined.");
        return false;
    }
    if (!has_width && !has_angle) {
        PyErr_SetString(PyExc_ValueError, "One of 'width' and 'angle' must be defined.");
        return false;
    }
    // Tells the cell code how to read width_or_angle, which holds either a width or an angle in
    // degrees. The two fields must be set together.
    sector.angle_mode = !has_width;
    // The width is stored as given, without conversion to internal units, like the other lengths
    // of the focusing gratings in this file.
    sector.width_or_angle = PyFloat_AsDouble(has_width ? width : angle);
    // A value of -1.0 is an error only together with a pending exception. The finite check runs in
    // angle mode only and reports under the name "angle".
    if ((sector.width_or_angle == -1.0 && PyErr_Occurred()) ||
        (sector.angle_mode && !finite_argument(sector.width_or_angle, "angle")))
        return false;
    // Whether an input taper is wanted depends on the argument being present, not on its value:
    // input_width=0 still sets taper to true.
    sector.taper = input_width && input_width != Py_None;
    if (sector.taper) {
        sector.input_width = PyFloat_AsDouble(input_width);
        if (sector.input_width == -1.0 && PyErr_Occurred()) return false;
    }
    return true;
}

// Extends every list to the length of the longest by repeating its last element.
void extend_to_longest(std::initializer_list<std::vector<double>*> lists) {
    // No list may be empty, because back() is read from each of them. Both callers refuse empty
    // lists before they get here.
    size_t longest = 0;
    for (auto* list : lists) longest = std::max(longest, list->size());
    // With gaps {0.3, 0.4, 0.5} and widths {0.2}, the widths become {0.2, 0.2, 0.2}. A list that
    // already has the full length is left as it is.
    for (auto* list : lists) list->resize(longest, list->back());
}

PyObject* cross_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"arm_length", "arm_width", nullptr};
    double arm_length = 0, arm_width = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dd:cross", (char**)keywords, &arm_length, &arm_width))
        return nullptr;
    // Conversion happens outside call_native, so a length that cannot be converted returns its
    // error before any geometry is computed.
    int64_t a = 0, w = 0;
    if (!coordinate_to_units(arm_length, "arm_length", a) || !coordinate_to_units(arm_width, "arm_width", w))
        return nullptr;
    return call_native([&] { return polygon_or_none(cross_polygon(a, w)); });
}

// A single number in widths is used for both ends, which gives a straight strip. A pair is read as
// start width, then end width.
PyObject* linear_taper_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"length", "widths", nullptr};
    double length = 0;
    PyObject* widths_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dO:linear_taper", (char**)keywords, &length, &widths_object))
        return nullptr;
    int64_t l = 0;
    std::array<int64_t, 2> widths{};
    // The length is converted first, so its error comes up before any problem with the widths.
    if (!coordinate_to_units(length, "length", l) || !parse_length_pair(widths_object, "widths", true, widths))
        return nullptr;
    return call_native([&] { return polygon_or_none(linear_taper_polygon(l, widths[0], widths[1])); });
}

PyObject* ruler_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"unit",
                                     "minor_marker_length",
                                     "marker_width",
                                     "num_markers",
                                     "medium_marker_steps",
                                     "medium_marker_length",
                                     "major_marker_steps",
                                     "major_marker_length",
                                     "triangular_marker",
                                     nullptr};
    // The zeros for the medium and major lengths mean "derive from the minor length". The initial
    // values of the optional arguments are the defaults in effect and must match the signature in
    // the doc string.
    double unit = 0, minor_length = 0, marker_width = 0, medium_length = 0, major_length = 0;
    int num_markers = 11, medium_steps = 5, major_steps = 10, triangular = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddd|iididp:ruler", (char**)keywords, &unit, &minor_length,
                                     &marker_width, &num_markers, &medium_steps, &medium_length, &major_steps,
                                     &major_length, &triangular))
        return nullptr;
    // Only an exact zero takes the default; the defaults are applied in um.
    if (medium_length == 0.0) medium_length = 1.5 * minor_length;
    // With a minor length of 10 um the defaults are 15 um for medium and 20 um for major markers.
    // Both must be set before the conversion below, which would otherwise turn the placeholder
    // zeros into lengths.
    if (major_length == 0.0) major_length = minor_length + minor_length;
    int64_t u = 0, minor = 0, width = 0, medium = 0, major = 0;
    if (!coordinate_to_units(unit, "unit", u) || !coordinate_to_units(minor_length, "minor_marker_length", minor) ||
        !coordinate_to_units(marker_width, "marker_width", width) ||
        !coordinate_to_units(medium_length, "medium_marker_length", medium) ||
        !coordinate_to_units(major_length, "major_marker_length", major))
        return nullptr;
    return call_native([&] {
        // The cell code takes major before medium, for the steps as well as the lengths, while the
        // Python signature has medium first. The values have matching types, so swapping them
        // would compile without complaint. The counts and steps are passed on unchecked by this
        // function.
        return structures_to_list(
            ruler_markers(u, num_markers, major_steps, medium_steps, major, medium, minor, width, triangular != 0));
    });
}

PyObject* vernier_scale_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"unit", "marker_length",     "marker_width", "divider",
                                     "gap",  "triangular_marker", nullptr};
    double unit = 0, marker_length = 0, marker_width = 0, gap = 0;
    // These are the defaults of the Python signature; the parser overwrites them only when the
    // argument is given.
    int divider = 10, triangular = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddd|idp:vernier_scale", (char**)keywords, &unit, &marker_length,
                                     &marker_width, &divider, &gap, &triangular))
        return nullptr;
    int64_t u = 0, length = 0, width = 0, g = 0;
    if (!coordinate_to_units(unit, "unit", u) || !coordinate_to_units(marker_length, "marker_length", length) ||
        !coordinate_to_units(marker_width, "marker_width", width) || !coordinate_to_units(gap, "gap", g))
        return nullptr;
    return call_native([&]() -> PyObject* {
        // Both scales come from a single call, in the order main and then secondary, and the tuple
        // keeps that order. For the default divider of 10 and a unit of 10 um, the documented
        // secondary pitch is 10 * 9 / 10 = 9 um.
        auto [main_scale, secondary_scale] = vernier_scale_markers(u, divider, length, width, g, triangular != 0);
        Ref result = Ref::steal(PyTuple_New(2));
        if (!result) return nullptr;
        PyObject* first = structures_to_list(main_scale);
        if (!first) return nullptr;
        // The tuple now owns the first list. If the second one fails, releasing the tuple through
        // Ref frees the first list too, and the slot that is still null is accepted.
        PyTuple_SET_ITEM(result.get(), 0, first);
        PyObject* second = structures_to_list(secondary_scale);
        if (!second) return nullptr;
        PyTuple_SET_ITEM(result.get(), 1, second);
        return result.release();
    });
}

PyObject* mmi_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"length",     "width",         "num_ports",       "port_length",
                                     "port_width", "tapered_width", "port_separation", nullptr};
    double length = 0, width = 0;
    PyObject *num_ports = nullptr, *port_length = nullptr, *port_width = nullptr;
    PyObject *tapered_width = nullptr, *port_separation = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddOOO|OO:mmi", (char**)keywords, &length, &width, &num_ports,
                                     &port_length, &port_width, &tapered_width, &port_separation))
        return nullptr;
    // Each field holds a pair in the order left face, right face; a single value fills both. The
    // port counts are read as plain integers, the other fields as lengths in internal units.
    MmiFaces faces;
    if (!parse_vector2i_or_scalar(num_ports, "num_ports", true, faces.num_ports) ||
        !parse_length_pair(port_length, "port_length", true, faces.port_length) ||
        !parse_length_pair(port_width, "port_width", true, faces.port_width))
        return nullptr;
    // None is handled here and not inside parse_length_pair, because the fallback is another
    // argument and not a fixed value.
    if (tapered_width && tapered_width != Py_None) {
        if (!parse_length_pair(tapered_width, "tapered_width", true, faces.tapered_width)) return nullptr;
    } else {
        // Needs port_width to have been parsed already. With equal widths at both ends the port
        // sections are straight.
        faces.tapered_width = faces.port_width;
    }
    // The only pair parsed as not required, so an omitted value or None is not refused for being
    // absent.
    if (!parse_length_pair(port_separation, "port_separation", false, faces.port_separation)) return nullptr;
    int64_t l = 0, w = 0;
    if (!coordinate_to_units(length, "length", l) || !coordinate_to_units(width, "width", w)) return nullptr;
    return call_native([&] { return structures_to_list(mmi_structures(l, w, faces)); });
}

PyObject* grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"period",       "num_periods", "width", "fill_factor",
                                     "taper_length", "taper_width", nullptr};
    double period = 0, width = 0, taper_length = 0, taper_width = 0;
    // Matches the "L" unit of the format, which stores a long long. The type and the unit must be
    // changed together.
    long long num_periods = 0;
    PyObject* fill_factor = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dLd|Odd:grating", (char**)keywords, &period, &num_periods, &width,
                                     &fill_factor, &taper_length, &taper_width))
        return nullptr;
    // Done before the lengths are converted, so an invalid fill factor is raised ahead of an
    // invalid period or width.
    std::shared_ptr<Expression> expression = fill_factor_expression(fill_factor);
    if (!expression) return nullptr;
    int64_t p = 0, w = 0, tl = 0, tw = 0;
    if (!coordinate_to_units(period, "period", p) || !coordinate_to_units(width, "width", w) ||
        !coordinate_to_units(taper_length, "taper_length", tl) || !coordinate_to_units(taper_width, "taper_width", tw))
        return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        // The expression is evaluated while the teeth are built, so a formula that compiled can
        // still fail here. That is why this call gets an error handler of its own.
        StructureList structures = grating_structures(p, num_periods, w, *expression, tl, tw, error);
        // Tested before the conversion to a list, so a result that came with an error is dropped
        // and not returned in part.
        if (report_error_handler(error)) return nullptr;
        return structures_to_list(structures);
    });
}

PyObject* apodized_grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"teeth_gaps", "teeth_widths", "width", "taper_length", "taper_width", nullptr};
    PyObject *gaps_object = nullptr, *widths_object = nullptr;
    double width = 0, taper_length = 0, taper_width = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOd|dd:apodized_grating", (char**)keywords, &gaps_object,
                                     &widths_object, &width, &taper_length, &taper_width))
        return nullptr;
    std::vector<double> gaps = parse_double_vector(gaps_object, "teeth_gaps", true);
    // An empty vector can stand for an empty input as well as for a failed parse. Only the pending
    // exception tells them apart, so this test must come before the emptiness test below.
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> widths = parse_double_vector(widths_object, "teeth_widths", true);
    if (PyErr_Occurred()) return nullptr;
    // This also protects extend_to_longest, which reads the last element of each list.
    if (gaps.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Length of teeth spacings must be > 0.");
        return nullptr;
    }
    if (widths.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Length of teeth widths must be > 0.");
        return nullptr;
    }
    // Extending before the conversion keeps gap_units and width_units at the same length, so the
    // cell code gets one gap for each tooth width.
    extend_to_longest({&gaps, &widths});
    std::vector<int64_t> gap_units, width_units;
    int64_t w = 0, tl = 0, tw = 0;
    if (!lengths_to_units(gaps, "teeth_gaps", gap_units) || !lengths_to_units(widths, "teeth_widths", width_units) ||
        !coordinate_to_units(width, "width", w) || !coordinate_to_units(taper_length, "taper_length", tl) ||
        !coordinate_to_units(taper_width, "taper_width", tw))
        return nullptr;
    return call_native(
        [&] { return structures_to_list(apodized_grating_structures(gap_units, width_units, w, tl, tw)); });
}

PyObject* focused_grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"wavelength", "period", "n_sin",       "focal_length", "length",
                                     "width",      "angle",  "input_width", "fill_factor",  nullptr};
    // These stay in um as doubles, and so does the sector. Unlike the straight gratings, this
    // function calls no coordinate_to_units and leaves the conversion to the cell code.
    double wavelength = 0, period = 0, n_sin = 0, focal_length = 0, length = 0;
    PyObject *width = nullptr, *angle = nullptr, *input_width = nullptr, *fill_factor = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddddd|OOOO:focused_grating", (char**)keywords, &wavelength, &period,
                                     &n_sin, &focal_length, &length, &width, &angle, &input_width, &fill_factor))
        return nullptr;
    FocusedSector sector;
    // Runs before the fill factor is looked at, so a missing or doubled width/angle is the first
    // error a caller sees after the basic parsing.
    if (!parse_focused_sector(width, angle, input_width, sector)) return nullptr;
    std::shared_ptr<Expression> expression = fill_factor_expression(fill_factor);
    if (!expression) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        // The argument order differs from the Python signature: sector and fill factor come first.
        // The five doubles after them share one type, so their order is not checked by the
        // compiler.
        StructureList structures =
            focused_grating_structures(sector, *expression, wavelength, period, n_sin, focal_length, length, error);
        if (report_error_handler(error)) return nullptr;
        return structures_to_list(structures);
    });
}

PyObject* apodized_focused_grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"teeth_gaps", "teeth_widths", "n_eff",       "n_sin", "focal_length",
                                     "width",      "angle",        "input_width", nullptr};
    PyObject *gaps_object = nullptr, *widths_object = nullptr, *n_eff_object = nullptr;
    double n_sin = 0, focal_length = 0;
    PyObject *width = nullptr, *angle = nullptr, *input_width = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOdd|OOO:apodized_focused_grating", (char**)keywords, &gaps_object,
                                     &widths_object, &n_eff_object, &n_sin, &focal_length, &width, &angle,
                                     &input_width))
        return nullptr;
    FocusedSector sector;
    if (!parse_focused_sector(width, angle, input_width, sector)) return nullptr;
    // Widths are parsed before gaps, the reverse of apodized_grating, which decides the error
    // raised when both lists are malformed.
    std::vector<double> widths = parse_double_vector(widths_object, "teeth_widths", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> gaps = parse_double_vector(gaps_object, "teeth_gaps", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> n_eff = parse_double_vector(n_eff_object, "n_eff", true);
    if (PyErr_Occurred()) return nullptr;
    // All three lists have been parsed by now, so a malformed list is reported before an empty
    // one. If several are empty, the first in the order gaps, widths, n_eff is named.
    const char* empty = gaps.empty()     ? "Length of teeth spacings must be > 0."
                        : widths.empty() ? "Length of teeth widths must be > 0."
                        : n_eff.empty()  ? "Length of n_eff must be > 0."
                                         : nullptr;
    if (empty) {
        PyErr_SetString(PyExc_RuntimeError, empty);
        return nullptr;
    }
    // Afterwards each index describes one tooth by its gap, width and effective index. A single
    // n_eff value therefore applies to the whole grating.
    extend_to_longest({&gaps, &widths, &n_eff});
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        StructureList structures =
            apodized_focused_grating_structures(gaps, widths, n_eff, sector, n_sin, focal_length, error);
        // The handler belongs to this call alone, so a failure here cannot carry over into a later
        // call.
        if (report_error_handler(error)) return nullptr;
        return structures_to_list(structures);
    });
}

// Expands to the first three fields of a PyMethodDef (name, function and flags), and the doc
// string that follows in the table is the fourth. The cast through void (*)(void) avoids warnings
// about the keyword signature, which differs from PyCFunction.
#define CELL_FUNCTION(name, function) name, (PyCFunction)(void (*)(void))function, METH_VARARGS | METH_KEYWORDS

// The table ends without a null entry, so its length has to be taken from the array itself. In
// each doc string the part up to "--" is the signature shown by Python; its defaults repeat the
// initial values in the functions above and must be changed along with them.
const PyMethodDef cell_functions[] = {
    {CELL_FUNCTION("cross", cross_function),
     "cross(arm_length, arm_width)\n--\n\n"
     "Create a cross polygon centred on the origin.\n\n"
     "Args:\n"
     "    arm_length (float): Distance from the centre to the end of each arm.\n"
     "    arm_width (float): Width of the arms.\n\n"
     "Returns:\n"
     "    Polygon | None: Polygon, or None for invalid dimensions."},
    {CELL_FUNCTION("linear_taper", linear_taper_function),
     "linear_taper(length, widths)\n--\n\n"
     "Create a linear taper along +x starting at the origin.\n\n"
     "Args:\n"
     "    length (float): Taper length.\n"
     "    widths (ArrayLike): Width at both ends, or a pair (start width, end width).\n\n"
     "Returns:\n"
     "    Polygon | None: Polygon, or None for invalid dimensions."},
    {CELL_FUNCTION("ruler", ruler_function),
     "ruler(unit, minor_marker_length, marker_width, num_markers=11, medium_marker_steps=5, "
     "medium_marker_length=0, major_marker_steps=10, major_marker_length=0, triangular_marker=False)\n--\n\n"
     "Create the markers of a ruler along +x, pointing up from y = 0.\n\n"
     "Args:\n"
     "    unit (float): Distance between markers.\n"
     "    minor_marker_length (float): Length of the minor markers.\n"
     "    marker_width (float): Width of the markers.\n"
     "    num_markers (int): Number of marker positions.\n"
     "    medium_marker_steps (int): Medium marker every this many positions (0 for none).\n"
     "    medium_marker_length (float): Length of the medium markers; 0 means 1.5 * minor_marker_length.\n"
     "    major_marker_steps (int): Major marker every this many positions (0 for none).\n"
     "    major_marker_length (float): Length of the major markers; 0 means 2 * minor_marker_length.\n"
     "    triangular_marker (bool): Draw triangles with their tips on y = 0 instead of rectangles.\n\n"
     "Returns:\n"
     "    list[Rectangle | Circle | Polygon | Path]: List of structures."},
    {CELL_FUNCTION("vernier_scale", vernier_scale_function),
     "vernier_scale(unit, marker_length, marker_width, divider=10, gap=0, triangular_marker=False)\n--\n\n"
     "Create the two facing scales of a vernier.\n\n"
     "Args:\n"
     "    unit (float): Pitch of the main scale.\n"
     "    marker_length (float): Length of the markers.\n"
     "    marker_width (float): Width of the markers.\n"
     "    divider (int): The secondary pitch is unit * (divider - 1) / divider.\n"
     "    gap (float): Distance between the two scales.\n"
     "    triangular_marker (bool): Draw triangles with their tips facing the other scale.\n\n"
     "Returns:\n"
     "    tuple[list[Rectangle | Circle | Polygon | Path], list[Rectangle | Circle | Polygon | Path]]: Tuple (main "
     "scale, secondary scale) of structure lists."},
    {CELL_FUNCTION("mmi", mmi_function),
     "mmi(length, width, num_ports, port_length, port_width, tapered_width=None, port_separation=None)\n--\n\n"
     "Create the geometry of a multimode interference coupler centred on the origin.\n\n"
     "Every port argument is a single value for both faces or a pair (left face, right face).\n\n"
     "Args:\n"
     "    length (float): Body length along x.\n"
     "    width (float): Body width along y.\n"
     "    num_ports (int | tuple[int, int]): Number of ports on each face.\n"
     "    port_length (float): Length of the port sections.\n"
     "    port_width (float): Width of the port sections at their outer ends.\n"
     "    tapered_width (float): Width of the port sections at the body (default: port_width).\n"
     "    port_separation (float): Distance between port centres (default: the body width shared evenly).\n\n"
     "Returns:\n"
     "    list[Rectangle | Circle | Polygon | Path]: List of structures: the body, then the left and the right ports "
     "from bottom to top."},
    {CELL_FUNCTION("grating", grating_function),
     "grating(period, num_periods, width, fill_factor=0.5, taper_length=0, taper_width=0)\n--\n\n"
     "Create a straight grating along +x with an optional input taper.\n\n"
     "Args:\n"
     "    period (float): Grating period.\n"
     "    num_periods (int): Number of periods.\n"
     "    width (float): Grating width.\n"
     "    fill_factor: Fraction of each period filled by its tooth: a number, an expression text in\n"
     "      'u' (0 at the first tooth, 1 at the last) or an Expression with a single parameter.\n"
     "    taper_length (float): Length of the input taper.\n"
     "    taper_width (float): Width of the input taper at x = 0.\n\n"
     "Returns:\n"
     "    list[Rectangle | Circle | Polygon | Path]: List of structures: the taper, then the teeth."},
    {CELL_FUNCTION("apodized_grating", apodized_grating_function),
     "apodized_grating(teeth_gaps, teeth_widths, width, taper_length=0, taper_width=0)\n--\n\n"
     "Create a straight grating from explicit gaps and tooth widths.\n\n"
     "The shorter list is extended by repeating its last value.\n\n"
     "Args:\n"
     "    teeth_gaps (ArrayLike): Gap before each tooth.\n"
     "    teeth_widths (ArrayLike): Width of each tooth.\n"
     "    width (float): Grating width.\n"
     "    taper_length (float): Length of the input taper.\n"
     "    taper_width (float): Width of the input taper at x = 0.\n\n"
     "Returns:\n"
     "    list[Rectangle | Circle | Polygon | Path]: List of structures: the taper, then the teeth."},
    {CELL_FUNCTION("focused_grating", focused_grating_function),
     "focused_grating(wavelength, period, n_sin, focal_length, length, width=None, angle=None, "
     "input_width=None, fill_factor=0.5)\n--\n\n"
     "Create a focusing grating with confocal elliptical teeth around the origin, opening to +x.\n\n"
     "Args:\n"
     "    wavelength (float): Design wavelength.\n"
     "    period (float): Grating period.\n"
     "    n_sin (float): In-plane component of the incident wave's index.\n"
     "    focal_length (float): Distance from the focal point to the first tooth.\n"
     "    length (float): Grating length.\n"
     "    width (float): Grating width (exclusive with angle).\n"
     "    angle (float): Opening angle in degrees (exclusive with width).\n"
     "    input_width (float): Width of the input aperture; None for no input taper.\n"
     "    fill_factor: As in grating.\n\n"
     "Returns:\n"
     "    list[Rectangle | Circle | Polygon | Path]: List of structures: the taper, then the teeth."},
    {CELL_FUNCTION("apodized_focused_grating", apodized_focused_grating_function),
     "apodized_focused_grating(teeth_gaps, teeth_widths, n_eff, n_sin, focal_length, width=None, angle=None, "
     "input_width=None)\n--\n\n"
     "Create a focusing grating from explicit gaps, tooth widths and effective indices.\n\n"
     "The lists are extended to the longest by repeating their last values.\n\n"
     "Args:\n"
     "    teeth_gaps (ArrayLike): Gap before each tooth along the axis.\n"
     "    teeth_widths (ArrayLike): Width of each tooth along the axis.\n"
     "    n_eff (ArrayLike): Effective index of each tooth.\n"
     "    n_sin (float): In-plane component of the incident wave's index.\n"
     "    focal_length (float): Distance from the focal point to the first tooth.\n"
     "    width (float): Grating width (exclusive with angle).\n"
     "    angle (float): Opening angle in degrees (exclusive with width).\n"
     "    input_width (float): Width of the input aperture; None for no input taper.\n\n"
     "Returns:\n"
     "    list[Rectangle | Circle | Polygon | Path]: List of structures: the taper, then the teeth."},
};

// Passes the whole table in one static object, so a new cell needs only a function and a table
// row. The table is defined above it in the same file and is therefore initialized first.
FunctionRegistration cell_registration(cell_functions);

}  // namespace

}  // namespace rindle::py
