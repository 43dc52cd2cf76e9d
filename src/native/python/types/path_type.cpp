/*
 * Binds the core Path class to a Python type, with builders that append sections, queries that
 * sample the geometry, and attribute accessors. A typical call parses its Python arguments,
 * converts micrometres to integer database units, calls the core object behind the wrapper and
 * converts the results back. Core failures are collected in an ErrorHandler, which
 * report_error_handler turns into a Python exception. Builders finish their argument checks before
 * run_builder touches the path, so a rejected argument leaves the path unchanged, and they return
 * the same object so that calls can be chained. The tables at the end attach these functions to
 * the type.
 */
#include "python/support/python.h"

#include "python/types/path_type.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/length_argument.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/expression_type.h"
#include "python/types/path_arguments.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

// Just the object header is initialized here; setup_path_type fills in further slots. The object
// sits outside the unnamed namespace, so it has external linkage and other translation units can
// refer to this same type.
PyTypeObject path_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Hands the shared pointer itself, not a copy of the path, to get_wrapper. path_updated_copy
// returns the result straight to the interpreter, so it has to be a reference that the caller
// owns.
PyObject* get_path_object(const std::shared_ptr<Path>& path) { return get_wrapper(&path_type, path); }

namespace {

// Callback given to register_structure_type in setup_path_type, for structures whose type tag is
// StructureType::Path.
PyObject* wrap_structure(const std::shared_ptr<Structure>& structure) {
    // The static cast does no runtime check. It is valid because the callback is registered under
    // the Path tag; passing another kind of structure would be undefined behaviour.
    return get_wrapper(&path_type, std::static_pointer_cast<Path>(structure));
}

// Python expects a method to return a reference the caller owns, while self arrives borrowed.
// Without the increment, the caller's release of the result would drop a reference that belongs to
// someone else.
PyObject* self_reference(PyObject* self) {
    Py_INCREF(self);
    return self;
}

// A required point in micrometres, returned in database units.
bool parse_point(PyObject* object, const char* name, Vector2i& out) {
    // parse_vector2d has no status result, so failure is detected through the pending Python
    // exception. This means no exception may be pending on entry, or a good value would be
    // rejected too. The short circuit keeps point_to_units from running on a failed parse.
    const Vector2d value = parse_vector2d(object, name, true);
    return !PyErr_Occurred() && point_to_units(value, name, out);
}

// The arguments every builder shares: the two profiles (converted against the current end
// values), the evaluation counts and, for the builders that take one, the exact end point.
struct SectionArguments {
    // Both depend on the path's end values at the moment of parsing. A set parsed for one section
    // should not be reused for the next, because appending a section can change end_width and
    // end_offset.
    PathInterpolatorPointer width, offset;
    uint32_t min_evals = 0, max_evals = 0;
    // False when the argument is omitted or None, and endpoint then keeps its zero value, which
    // must not be read as a real target. path_s_bend is different: its end point is mandatory, so
    // it fills endpoint directly and leaves this flag false.
    bool has_endpoint = false;
    Vector2i endpoint{0, 0};
};

// The width is parsed first, so its error is the one reported when both arguments are bad. Errors
// are read from the pending Python exception after each parse, as the returned pointers carry no
// status here.
bool parse_profiles(Path& path, PyObject* width_object, PyObject* offset_object, SectionArguments& out) {
    out.width = parse_path_interpolator(width_object, path.end_width, "width");
    if (PyErr_Occurred()) return false;
    out.offset = parse_path_interpolator(offset_object, path.end_offset, "offset");
    return !PyErr_Occurred();
}

// The counts arrive as signed 64-bit integers, and the narrowing to the uint32_t fields is left to
// the two check functions. The maximum is not looked at if the minimum fails.
bool check_evals(long long min_value, long long max_value, SectionArguments& out) {
    return check_min_evals(min_value, out.min_evals) && check_max_evals(max_value, out.max_evals);
}

// The order is profiles, evaluation counts, then end point, which decides the error a caller sees
// when several arguments are bad. Builders without an end point pass nullptr for endpoint_object,
// which leaves has_endpoint false.
bool parse_section_arguments(Path& path, PyObject* width_object, PyObject* offset_object, long long min_value,
                             long long max_value, PyObject* endpoint_object, SectionArguments& out) {
    if (!parse_profiles(path, width_object, offset_object, out) || !check_evals(min_value, max_value, out))
        return false;
    // An explicit None counts as omitted. The next line therefore succeeds without parsing when
    // there is no end point, and otherwise succeeds if the point itself parses.
    out.has_endpoint = endpoint_object && endpoint_object != Py_None;
    return !out.has_endpoint || parse_point(endpoint_object, "endpoint", out.endpoint);
}

// The argument as a float, or the default from config.default_kwargs ("Path" first) when it
// is None or absent. A missing optional default is 0.
bool default_number(PyObject* object, const char* name, bool required, double& out) {
    // Holds one reference in both branches below, so the value stays alive through the float
    // conversion and is released on each return path.
    Ref value;
    if (object && object != Py_None) {
        value = Ref::borrow(object);
    } else {
        // The default lookup hands over a reference that this function must release, hence steal;
        // the caller's argument above is merely lent, hence borrow.
        value = Ref::steal(get_default_kwarg(name, "Path", required));
        // A null default has two meanings. With an exception pending the lookup failed; without
        // one there is simply no default, and the result becomes 0 with success.
        if (!value) {
            if (PyErr_Occurred()) return false;
            out = 0;
            return true;
        }
    }
    // PyFloat_AsDouble signals failure with -1.0, which is also a legal number. The exception test
    // tells the two apart, so an argument of -1 is accepted here and left to the caller's own
    // range check.
    out = PyFloat_AsDouble(value.get());
    return !(out == -1.0 && PyErr_Occurred());
}

// Both bounds are accepted: 0 leads path_arc to its plain arc builders, and 1 is the largest Euler
// share.
bool check_fraction(double fraction) {
    if (!(fraction >= 0 && fraction <= 1)) {  // NaN fails too
        PyErr_SetString(PyExc_ValueError, "Argument 'euler_fraction' must be between 0 and 1.");
        return false;
    }
    return true;
}

// Works on the converted value in database units, not on micrometres. A positive radius so small
// that it converts to 0 units is therefore rejected as well.
bool check_radius(int64_t radius) {
    if (radius <= 0) {
        PyErr_SetString(PyExc_ValueError, "Arc radius must be positive.");
        return false;
    }
    return true;
}

// Runs a core builder with a fresh status record and returns the path, or raises its error.
template <class Build>
PyObject* run_builder(PyObject* self, Build build) {
    // The handler is local to one call, so a failure from an earlier builder cannot leak into this
    // one. The callable runs before this function returns, which is why the builders' lambdas may
    // capture their local variables by reference.
    ErrorHandler error;
    build(error);
    // A true result means a Python exception has been raised, so nullptr must be returned and self
    // gets no extra reference.
    if (report_error_handler(error)) return nullptr;
    return self_reference(self);
}

// ---- Construction ----

int path_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The order must match the format string and the output pointers below. The caps pointer stays
    // null when the argument is omitted, and scale_profile is an int because the "p" format writes
    // an int, not a bool.
    static const char* keywords[] = {"origin", "width", "offset", "caps", "scale_profile", nullptr};
    PyObject* origin_object = nullptr;
    double width = 0, offset = 0;
    PyObject* caps_object = nullptr;
    int scale_profile = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|dOp:Path", (char**)keywords, &origin_object, &width, &offset,
                                     &caps_object, &scale_profile))
        return -1;
    return call_native_status([&]() -> int {
        Vector2i origin{};
        int64_t offset_units = 0;
        if (!parse_point(origin_object, "origin", origin) || !coordinate_to_units(offset, "offset", offset_units))
            return -1;
        // Negative infinity is caught here and reported as negative. NaN compares false and passes
        // on to the finite test that follows.
        if (width < 0) {
            PyErr_SetString(PyExc_ValueError, "Path width cannot be negative.");
            return -1;
        }
        if (!std::isfinite(width)) {
            PyErr_SetString(PyExc_ValueError, "Path width must be a finite number.");
            return -1;
        }
        // This conversion is used for its checks alone; the result is dropped and the stored width
        // is computed separately below.
        int64_t width_check = 0;
        if (!coordinate_to_units(width, "width", width_check)) return -1;
        PathCaps caps;
        if (!parse_path_caps(caps_object, caps)) return -1;
        // Adding 0.5 before truncating rounds to the nearest unit, which is correct because the
        // width is known to be non-negative here. A product of 10.6 becomes 11.1 and then 11,
        // while 10.4 becomes 10.9 and then 10.
        const int64_t width_units = truncate_to_int64(width * kUnitsPerMicron + 0.5);
        auto path = std::make_shared<Path>(origin, width_units, offset_units, caps.extensions, caps.round[0],
                                           caps.round[1], scale_profile != 0);
        attach_core(self, path);
        return 0;
    });
}

// Leaves this path alone and returns a wrapper for the new path made by the core. The width has no
// sign test as in path_init, since with relative set it is a change and a decrease is negative.
PyObject* path_updated_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"width", "offset", "constant_width", "constant_offset", "relative", nullptr};
    double width = 0, offset = 0;
    int constant_width = 0, constant_offset = 0, relative = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|dppp:updated_copy", (char**)keywords, &width, &offset,
                                     &constant_width, &constant_offset, &relative))
        return nullptr;
    Path* path = checked_core<Path>(self);
    int64_t width_units = 0, offset_units = 0;
    // The null test comes first, so the conversions are skipped when the wrapper yields no path.
    // An exception is then expected to be pending already.
    if (!path || !coordinate_to_units(width, "width", width_units) ||
        !coordinate_to_units(offset, "offset", offset_units))
        return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::shared_ptr<Path> copy = path->updated_copy(width_units, offset_units, constant_width != 0,
                                                        constant_offset != 0, relative != 0, error);
        if (report_error_handler(error)) return nullptr;
        return get_path_object(copy);
    });
}

// ---- Builders ----

// A bevel limit (a number, negative for none) or "round".
bool parse_join_limit(PyObject* object, double& limit, bool& round_joins) {
    // Strings are settled first, so a numeric text such as "0.5" is not converted but falls
    // through to the error at the end. The comparison is exact, so "Round" fails too. For "round"
    // the limit keeps the value set by the caller.
    if (PyUnicode_Check(object)) {
        if (PyUnicode_CompareWithASCIIString(object, "round") == 0) {
            round_joins = true;
            return true;
        }
    } else if (object != Py_None && PyNumber_Check(object)) {
        // A limit of -1 is legal and equals the failure marker of PyFloat_AsDouble, so the
        // exception test decides. With -1 and no exception the value is accepted.
        limit = PyFloat_AsDouble(object);
        if (!(limit == -1.0 && PyErr_Occurred())) return true;
        // An object can pass the number check and still fail to convert to a float. Its original
        // exception is cleared so that the uniform ValueError below replaces it.
        PyErr_Clear();
    }
    PyErr_SetString(PyExc_ValueError, "Argument 'join_limit' must be a float or 'round'.");
    return false;
}

// Appends straight pieces through one or more points. A single call can carry a list, which is
// converted as a whole and passed to one core call, so the core sees the joins between the pieces.
PyObject* path_segment(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"endpoint", "width",     "offset",    "join_limit",
                                     "relative", "min_evals", "max_evals", nullptr};
    PyObject *endpoint_object = nullptr, *width_object = nullptr, *offset_object = nullptr, *join_object = nullptr;
    int relative = 0;
    // Both counts default to 10000 here, whereas the curve builders below start the minimum at 0.
    // The method's docstring repeats these numbers and has to be kept in step.
    long long min_value = 10000, max_value = 10000;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOpLL:segment", (char**)keywords, &endpoint_object,
                                     &width_object, &offset_object, &join_object, &relative, &min_value, &max_value))
        return nullptr;
    // The shared pointer keeps the core path alive for the whole call. Converting the arguments
    // can run Python code, such as a __float__ method, which might otherwise drop the last
    // reference to it.
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        // The list is parsed in micrometres first and converted to units after the other arguments
        // have passed. An error in the points' shape is thus reported before a profile error, and
        // a failed unit conversion after it.
        std::vector<Vector2d> points = parse_point_list(endpoint_object, "endpoint", true);
        if (PyErr_Occurred()) return nullptr;
        if (points.empty()) {
            PyErr_SetString(PyExc_ValueError, "Argument 'endpoint' must have at least 2 point.");
            return nullptr;
        }
        // The join limit is read between the profiles and the evaluation counts.
        SectionArguments a;
        double join_limit = -1.0;
        bool round_joins = false;
        // An omitted join_limit keeps the defaults of -1.0 and no rounding. An explicit None is
        // different: it reaches parse_join_limit, which refuses it.
        if (!parse_profiles(*path, width_object, offset_object, a) ||
            (join_object && !parse_join_limit(join_object, join_limit, round_joins)) ||
            !check_evals(min_value, max_value, a))
            return nullptr;
        std::vector<Vector2i> internal;
        if (!points_to_units(points, "endpoint", internal)) return nullptr;
        return run_builder(self, [&](ErrorHandler& error) {
            path->segment(internal, relative != 0, round_joins, join_limit, a.min_evals, a.max_evals, a.width, a.offset,
                          error);
        });
    });
}

// Picks one of four core builders from two facts: whether an Euler share is used and whether an
// exact end point is given. The radius, fraction and section arguments are settled in that order
// before the path is changed.
PyObject* path_arc(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"initial_angle",  "final_angle", "radius", "rotation",
                                     "euler_fraction", "endpoint",    "width",  "offset",
                                     "min_evals",      "max_evals",   nullptr};
    double initial_angle = 0, final_angle = 0, rotation = 0;
    PyObject *radius_object = nullptr, *fraction_object = nullptr, *endpoint_object = nullptr, *width_object = nullptr,
             *offset_object = nullptr;
    long long min_value = 0, max_value = 10000;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dd|OdOOOOLL:arc", (char**)keywords, &initial_angle, &final_angle,
                                     &radius_object, &rotation, &fraction_object, &endpoint_object, &width_object,
                                     &offset_object, &min_value, &max_value))
        return nullptr;
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path || !finite_argument(initial_angle, "initial_angle") || !finite_argument(final_angle, "final_angle") ||
        !finite_argument(rotation, "rotation"))
        return nullptr;
    return call_native([&]() -> PyObject* {
        Ref radius_value;
        // None and an omitted radius both select the configured default. That default is requested
        // as required, so a null result is treated as an error and passed on.
        if (radius_object && radius_object != Py_None) {
            radius_value = Ref::borrow(radius_object);
        } else {
            radius_value = Ref::steal(get_default_kwarg("radius", "Path", true));
            if (!radius_value) return nullptr;
        }
        // A complex number goes to the plain vector parser, which reads it as a pair of
        // components, instead of to the parser that also accepts a scalar.
        const Vector2d radius_um = PyComplex_Check(radius_value.get())
                                       ? parse_vector2d(radius_value.get(), "radius", true)
                                       : parse_vector2d_or_scalar(radius_value.get(), "radius", true);
        if (PyErr_Occurred()) return nullptr;
        Vector2i radius{};
        if (!point_to_units(radius_um, "radius", radius)) return nullptr;
        if (!check_radius(radius[0]) || !check_radius(radius[1])) return nullptr;
        // The comparison is made on converted values, so two radii that reach the same number of
        // database units count as a circle even if the given floats differ slightly.
        const bool elliptical = radius[0] != radius[1];
        double fraction = 0;
        // The configured default fraction is looked up for circular arcs only. With radius (10, 5)
        // and a default of 0.5 the fraction stays 0 and the arc is built, while an explicit 0.5
        // with those radii raises the error below.
        if (fraction_object && fraction_object != Py_None) {
            fraction = PyFloat_AsDouble(fraction_object);
            if (fraction == -1.0 && PyErr_Occurred()) return nullptr;
        } else if (!elliptical) {
            if (!default_number(nullptr, "euler_fraction", false, fraction)) return nullptr;
        }
        // This runs before the range check, so an elliptical arc given a fraction of 2 gets this
        // RuntimeError and not the ValueError about the range.
        if (elliptical && fraction != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Argument 'euler_fraction' must be 0 for elliptical arcs.");
            return nullptr;
        }
        if (!check_fraction(fraction)) return nullptr;
        // Normally this just warns and the call goes on. If the warning filters turn warnings into
        // exceptions, PyErr_WarnEx returns -1 with the exception set, and the method has to stop.
        if (fraction > 0 && rotation != 0 &&
            PyErr_WarnEx(PyExc_RuntimeWarning, "Argument 'rotation' is ignored when 'euler_fraction' is not 0.", 1) < 0)
            return nullptr;
        SectionArguments a;
        if (!parse_section_arguments(*path, width_object, offset_object, min_value, max_value, endpoint_object, a))
            return nullptr;
        return run_builder(self, [&](ErrorHandler& error) {
            // The Euler builders take one radius, and radius[0] is enough because a positive
            // fraction has been refused for unequal radii. They are not passed the rotation, which
            // matches the warning above.
            if (fraction > 0) {
                if (a.has_endpoint)
                    path->euler_arc_to(a.endpoint, radius[0], initial_angle, final_angle, fraction, a.min_evals,
                                       a.max_evals, a.width, a.offset, error);
                else
                    path->euler_arc(radius[0], initial_angle, final_angle, fraction, a.min_evals, a.max_evals, a.width,
                                    a.offset, error);
            } else if (a.has_endpoint) {
                // The plain variants receive both radii and the rotation, so circles and ellipses
                // share this branch and the next one.
                path->arc_to(a.endpoint, radius, initial_angle, final_angle, rotation, a.min_evals, a.max_evals,
                             a.width, a.offset, error);
            } else {
                path->arc(radius, initial_angle, final_angle, rotation, a.min_evals, a.max_evals, a.width, a.offset,
                          error);
            }
        });
    });
}

// Takes one signed angle instead of the two polar angles of path_arc, and a scalar radius, so
// there is no elliptical case to exclude. The sign of the angle gives the direction, and the
// radius must stay positive.
PyObject* path_turn(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"angle",  "radius",    "euler_fraction", "endpoint", "width",
                                     "offset", "min_evals", "max_evals",      nullptr};
    double angle = 0;
    PyObject *radius_object = nullptr, *fraction_object = nullptr, *endpoint_object = nullptr, *width_object = nullptr,
             *offset_object = nullptr;
    long long min_value = 0, max_value = 10000;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|OOOOOLL:turn", (char**)keywords, &angle, &radius_object,
                                     &fraction_object, &endpoint_object, &width_object, &offset_object, &min_value,
                                     &max_value))
        return nullptr;
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path || !finite_argument(angle, "angle")) return nullptr;
    return call_native([&]() -> PyObject* {
        double radius_um = 0;
        // None or a missing value falls back to the configured radius. The conversion and the
        // positive test below apply to that default as well, so a bad configured value is reported
        // in the same way as a bad argument.
        if (!default_number(radius_object, "radius", true, radius_um)) return nullptr;
        int64_t radius = 0;
        if (!coordinate_to_units(radius_um, "radius", radius) || !check_radius(radius)) return nullptr;
        double fraction = 0;
        // The configured fraction applies to each turn that does not give its own. Passing 0
        // explicitly overrides it, because 0 is neither null nor None.
        if (!default_number(fraction_object, "euler_fraction", false, fraction)) return nullptr;
        if (!check_fraction(fraction)) return nullptr;
        SectionArguments a;
        if (!parse_section_arguments(*path, width_object, offset_object, min_value, max_value, endpoint_object, a))
            return nullptr;
        return run_builder(self, [&](ErrorHandler& error) {
            // Both builders get the same profiles and counts; the end point alone decides between
            // them.
            if (a.has_endpoint)
                path->turn_to(a.endpoint, angle, radius, fraction, a.min_evals, a.max_evals, a.width, a.offset, error);
            else path->turn(angle, radius, fraction, a.min_evals, a.max_evals, a.width, a.offset, error);
        });
    });
}

// Unlike in path_arc and path_turn the end point is mandatory, so there is one core builder and no
// choice by has_endpoint.
PyObject* path_s_bend(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"endpoint", "euler_fraction", "direction", "width", "offset",
                                     "relative", "min_evals",      "max_evals", nullptr};
    PyObject *endpoint_object = nullptr, *fraction_object = nullptr, *direction_object = nullptr,
             *width_object = nullptr, *offset_object = nullptr;
    int relative = 0;
    long long min_value = 0, max_value = 10000;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOOpLL:s_bend", (char**)keywords, &endpoint_object,
                                     &fraction_object, &direction_object, &width_object, &offset_object, &relative,
                                     &min_value, &max_value))
        return nullptr;
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        SectionArguments a;
        // The point is converted to units without regard to the relative flag, which is passed on
        // for the core builder to apply.
        if (!parse_point(endpoint_object, "endpoint", a.endpoint)) return nullptr;
        double fraction = 0;
        if (!default_number(fraction_object, "euler_fraction", false, fraction)) return nullptr;
        // The direction is a two-component vector, not an angle. Its absence is kept as a separate
        // flag because a zero vector is a possible input and could not stand for "not given".
        const bool has_direction = direction_object && direction_object != Py_None;
        Vector2d direction{0, 0};
        if (has_direction) {
            direction = parse_vector2d(direction_object, "direction", true);
            if (PyErr_Occurred() || !finite_argument(direction[0], "direction") ||
                !finite_argument(direction[1], "direction"))
                return nullptr;
        }
        // The fraction's range is checked between the profiles and the evaluation counts.
        if (!parse_profiles(*path, width_object, offset_object, a) || !check_fraction(fraction) ||
            !check_evals(min_value, max_value, a))
            return nullptr;
        return run_builder(self, [&](ErrorHandler& error) {
            // Null tells the core that no direction was given. Otherwise the pointer refers to a
            // local variable, which is still alive because run_builder calls the lambda before it
            // returns.
            path->s_bend(a.endpoint, relative != 0, has_direction ? &direction : nullptr, fraction, a.min_evals,
                         a.max_evals, a.width, a.offset, error);
        });
    });
}

// Adds one curve from its control points. The section's end point is the last control, so the
// shared parser is called without an endpoint object.
PyObject* path_bezier(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"controls", "width", "offset", "relative", "min_evals", "max_evals", nullptr};
    PyObject *controls_object = nullptr, *width_object = nullptr, *offset_object = nullptr;
    int relative = 0;
    long long min_value = 0, max_value = 10000;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOpLL:bezier", (char**)keywords, &controls_object, &width_object,
                                     &offset_object, &relative, &min_value, &max_value))
        return nullptr;
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        std::vector<Vector2d> controls = parse_point_list(controls_object, "controls", true);
        if (PyErr_Occurred()) return nullptr;
        // Tested before the profiles and the unit conversion, so a list that is too short is
        // reported first. An empty list is refused here too.
        if (controls.size() < 2) {
            PyErr_SetString(PyExc_ValueError,
                            "Argument 'controls' must have at least 2 points. Use a segment instead of a Bézier curve "
                            "with a single control point.");
            return nullptr;
        }
        SectionArguments a;
        if (!parse_section_arguments(*path, width_object, offset_object, min_value, max_value, nullptr, a))
            return nullptr;
        std::vector<Vector2i> internal;
        if (!points_to_units(controls, "controls", internal)) return nullptr;
        return run_builder(self, [&](ErrorHandler& error) {
            path->bezier(internal, relative != 0, a.min_evals, a.max_evals, a.width, a.offset, error);
        });
    });
}

// One record of a parametric curve from a tuple item: a formula text or a constant.
bool add_curve_record(Expression& expression, PyObject* item, const char* record_name, const char* label) {
    // record_name is the name stored in the expression, while label is the argument position shown
    // to the user, such as "gradient[1]". On success exactly one record is added; on failure none
    // is added by this call.
    if (PyUnicode_Check(item)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(item, &size);
        if (text) {
            // Building the string from the explicit size keeps the text whole even if it contains
            // a null character, where a plain C string would stop.
            expression.add_expression(record_name, std::string(text, (size_t)size));
            return true;
        }
    } else {
        // A value of -1 is a valid constant, so the exception test is needed to separate it from a
        // failed conversion.
        const double value = PyFloat_AsDouble(item);
        if (!(value == -1.0 && PyErr_Occurred())) {
            expression.add_constant(record_name, value);
            return true;
        }
    }
    // Reached when the text cannot be encoded as UTF-8 or the item is not a number. The original
    // exception is cleared so that the message names the argument position instead.
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "Unable to evaluate '%s' as an expression.", label);
    return false;
}

// Accepts the curve either as a ready Expression or as two tuples, from which a temporary
// Expression is built. Both forms end in the same core call through the curve pointer.
PyObject* path_parametric(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"position", "gradient",  "width",     "offset",
                                     "relative", "min_evals", "max_evals", nullptr};
    PyObject *position_object = nullptr, *gradient_object = nullptr, *width_object = nullptr, *offset_object = nullptr;
    // Relative defaults to true here, unlike in the other builders that have this flag.
    int relative = 1;
    long long min_value = 0, max_value = 10000;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOpLL:parametric", (char**)keywords, &position_object,
                                     &gradient_object, &width_object, &offset_object, &relative, &min_value,
                                     &max_value))
        return nullptr;
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        SectionArguments a;
        // The shared arguments come first, so a bad width is reported before a bad position. It
        // also means that their conversion, which can run Python code, is over before a raw
        // pointer to the curve is taken.
        if (!parse_section_arguments(*path, width_object, offset_object, min_value, max_value, nullptr, a))
            return nullptr;
        // Owns the expression made from tuples and stays empty when the caller supplied one. It is
        // declared outside the branches because curve may point into it and must remain valid
        // until the builder has run.
        std::unique_ptr<Expression> built;
        const Expression* curve = nullptr;
        // A ready Expression must carry its own derivative records, which is why a separate
        // gradient is refused and at least four expressions are demanded: two for the position and
        // two for its derivative.
        if (PyObject_TypeCheck(position_object, &expression_type)) {
            if (gradient_object && gradient_object != Py_None) {
                PyErr_SetString(PyExc_TypeError, "Argument 'gradient' must be None when 'position' is an Expression.");
                return nullptr;
            }
            const Expression* given = checked_core<Expression>(position_object);
            if (!given) return nullptr;
            if (given->parameter_count() != 1) {
                PyErr_Format(PyExc_TypeError, "Expression has %zu paramteres, 1 expected.", given->parameter_count());
                return nullptr;
            }
            if (given->expression_count() < 4) {
                PyErr_Format(PyExc_TypeError, "Expression has %zu expression, at least 4 are expected.",
                             given->expression_count());
                return nullptr;
            }
            curve = given;
        } else {
            // The type test must precede PyTuple_GET_SIZE, which does no checking of its own. A
            // list of two items is refused.
            if (!PyTuple_Check(position_object) || PyTuple_GET_SIZE(position_object) != 2) {
                PyErr_SetString(PyExc_TypeError, "Argument 'position' must be a tuple with size 2.");
                return nullptr;
            }
            // Although the gradient is optional in the signature, it is required in this form:
            // leaving it out, or passing None, raises this TypeError.
            if (!gradient_object || !PyTuple_Check(gradient_object) || PyTuple_GET_SIZE(gradient_object) != 2) {
                PyErr_SetString(PyExc_TypeError, "Argument 'gradient' must be a tuple with size 2.");
                return nullptr;
            }
            // The single parameter is named "u", so that is the name formula texts use for the
            // curve parameter. The records are added in the order x, y, dx, dy, and the chain
            // stops at the first item that fails.
            built = std::make_unique<Expression>(std::vector<std::string>{"u"});
            if (!add_curve_record(*built, PyTuple_GET_ITEM(position_object, 0), "x", "position[0]") ||
                !add_curve_record(*built, PyTuple_GET_ITEM(position_object, 1), "y", "position[1]") ||
                !add_curve_record(*built, PyTuple_GET_ITEM(gradient_object, 0), "dx", "gradient[0]") ||
                !add_curve_record(*built, PyTuple_GET_ITEM(gradient_object, 1), "dy", "gradient[1]"))
                return nullptr;
            ErrorHandler error;
            // Compilation comes after the four records have been added and before the builder uses
            // them, so a faulty formula is reported while the path is still unchanged.
            built->compile(error);
            if (report_error_handler(error)) return nullptr;
            curve = built.get();
        }
        return run_builder(self, [&](ErrorHandler& error) {
            path->parametric(*curve, relative != 0, a.min_evals, a.max_evals, a.width, a.offset, error);
        });
    });
}

// ---- Queries ----

PyObject* sampled_line(PyObject* self, double width_fraction, double offset_fraction) {
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::vector<Vector2i> points;
        path->vertices_at(points, true, error, width_fraction, offset_fraction);
        if (report_error_handler(error)) return nullptr;
        return points_to_array(points);
    });
}

// With both fractions at 0 neither width nor offset matters, which gives the spine. Adding the
// full offset gives the center line, and half the width on top of that gives the left or right
// side by its sign.
PyObject* path_spine(PyObject* self, PyObject*) { return sampled_line(self, 0.0, 0.0); }
PyObject* path_center(PyObject* self, PyObject*) { return sampled_line(self, 0.0, 1.0); }
PyObject* path_left_vertices(PyObject* self, PyObject*) { return sampled_line(self, 0.5, 1.0); }
PyObject* path_right_vertices(PyObject* self, PyObject*) { return sampled_line(self, -0.5, 1.0); }

// Invalid is an ordinary value, so parse_output needs no error channel and the switches in path_at
// and path_interpolate can handle unknown text as one more case.
enum class Output { All, Position, Width, Offset, Gradient, Invalid };

Output parse_output(const char* text) {
    // A null text means the argument was omitted and selects the full tuple. The comparisons are
    // case-sensitive.
    if (!text || std::strcmp(text, "all") == 0) return Output::All;
    if (std::strcmp(text, "position") == 0) return Output::Position;
    if (std::strcmp(text, "width") == 0) return Output::Width;
    if (std::strcmp(text, "offset") == 0) return Output::Offset;
    if (std::strcmp(text, "gradient") == 0) return Output::Gradient;
    return Output::Invalid;
}

// Returns nullptr so that callers can raise and return in one statement.
PyObject* invalid_output() {
    PyErr_SetString(PyExc_ValueError,
                    "Argument 'output' must be one of 'all', 'position', 'width', 'offset', or 'gradient'.");
    return nullptr;
}

// Evaluates the path at one parameter value. The core computes the four quantities together, and
// the output choice just selects what is converted and returned.
PyObject* path_at(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"u", "output", nullptr};
    double u = 0;
    const char* output_text = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|s:at", (char**)keywords, &u, &output_text)) return nullptr;
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        Vector2i point{0, 0};
        Vector2d gradient{0, 0};
        int64_t width = 0, offset = 0;
        path->at(u, point, gradient, width, offset, error);
        if (report_error_handler(error)) return nullptr;
        const Vector2d position = to_microns(point);
        // The gradient is a position change per step of u, so it carries a length unit and is
        // scaled to micrometres like the position.
        const Vector2d slope = gradient * kMicronsPerUnit;
        // The text is examined after the evaluation, so a bad u is reported ahead of a bad output
        // name.
        switch (parse_output(output_text)) {
            case Output::All: {
                Ref p = Ref::steal(vector2d_to_array(position));
                Ref g = Ref::steal(vector2d_to_array(slope));
                if (!p || !g) return nullptr;
                // The "O" format takes its own references, so the two Ref objects can release
                // theirs on return without invalidating the tuple.
                return Py_BuildValue("(OddO)", p.get(), from_internal(width), from_internal(offset), g.get());
            }
            case Output::Position: return vector2d_to_array(position);
            case Output::Width: return PyFloat_FromDouble(from_internal(width));
            case Output::Offset: return PyFloat_FromDouble(from_internal(offset));
            case Output::Gradient: return vector2d_to_array(slope);
            // Leaves the switch for the shared error below. The cases above return directly, so
            // that point is reached for unknown text only.
            case Output::Invalid: break;
        }
        return invalid_output();
    });
}

PyObject* path_length(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_offset", nullptr};
    int include_offset = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:length", (char**)keywords, &include_offset)) return nullptr;
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        // The length comes back as a floating-point number of database units, so dividing by the
        // scale keeps fractions of a unit.
        const double value = path->length(include_offset != 0, error);
        if (report_error_handler(error)) return nullptr;
        return PyFloat_FromDouble(value / kUnitsPerMicron);
    });
}

// The cast to double comes before the division, so fractions of a micrometre survive. An empty
// input gives an empty list of doubles to convert.
PyObject* int64_to_micron_array(const std::vector<int64_t>& values) {
    std::vector<double> scaled(values.size());
    for (size_t i = 0; i < values.size(); ++i) scaled[i] = double(values[i]) / kUnitsPerMicron;
    return doubles_to_array(scaled);
}

PyObject* path_interpolate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"distances", "include_offset", "output", nullptr};
    PyObject* distances_object = nullptr;
    int include_offset = 1;
    const char* output_text = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|ps:interpolate", (char**)keywords, &distances_object,
                                     &include_offset, &output_text))
        return nullptr;
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        std::vector<double> distances = parse_double_vector(distances_object, "distances", true);
        if (PyErr_Occurred()) return nullptr;
        // Distances are scaled in place but stay floating point. Nothing is rounded to whole
        // units, so closely spaced samples remain distinct.
        for (double& d : distances) d *= kUnitsPerMicron;
        ErrorHandler error;
        std::vector<Vector2i> positions;
        std::vector<Vector2d> gradients;
        std::vector<int64_t> widths, offsets;
        path->interpolate(distances, include_offset != 0, positions, gradients, widths, offsets, error);
        if (report_error_handler(error)) return nullptr;
        // As in path_at, the output name is checked after the computation, and single outputs skip
        // building the arrays that were not asked for.
        switch (parse_output(output_text)) {
            case Output::All: {
                // Each array is held by a Ref, so if one of them cannot be created the others are
                // released on the early return. PyTuple_Pack adds its own references.
                Ref p = Ref::steal(points_to_array(positions));
                Ref w = Ref::steal(int64_to_micron_array(widths));
                Ref o = Ref::steal(int64_to_micron_array(offsets));
                Ref g = Ref::steal(vectors2d_to_array(gradients));
                if (!p || !w || !o || !g) return nullptr;
                return PyTuple_Pack(4, p.get(), w.get(), o.get(), g.get());
            }
            case Output::Position: return points_to_array(positions);
            case Output::Width: return int64_to_micron_array(widths);
            case Output::Offset: return int64_to_micron_array(offsets);
            case Output::Gradient: return vectors2d_to_array(gradients);
            case Output::Invalid: break;
        }
        return invalid_output();
    });
}

// Splits the core's list of point records into six parallel arrays. Index i refers to the same
// integration point in each of them.
PyObject* path_integration_points(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"width_rtol", "offset_rtol", "curvature_rtol", "include_offset", nullptr};
    double width_rtol = 0, offset_rtol = 0, curvature_rtol = 0;
    int include_offset = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|dddp:integration_points", (char**)keywords, &width_rtol,
                                     &offset_rtol, &curvature_rtol, &include_offset))
        return nullptr;
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        const std::vector<IntegrationPoint> points =
            path->integration_points(include_offset != 0, error, width_rtol, offset_rtol, curvature_rtol);
        if (report_error_handler(error)) return nullptr;
        const size_t n = points.size();
        std::vector<double> arc_lengths(n), curvatures(n), widths(n), offsets(n);
        std::vector<Vector2i> positions(n);
        std::vector<Vector2d> directions(n);
        for (size_t i = 0; i < n; ++i) {
            // Lengths are divided by the scale here. Positions stay in integer units because
            // points_to_array takes them in that form, as in the other queries, and directions are
            // copied as they are.
            arc_lengths[i] = points[i].arc_length / kUnitsPerMicron;
            positions[i] = points[i].position;
            directions[i] = points[i].direction;
            // Curvature is the inverse of a length, so it is multiplied where lengths are divided.
            // A radius of 5 micrometres is 5k units for a scale of k, its curvature is 1/(5k) per
            // unit, and multiplying by k gives 0.2 per micrometre.
            curvatures[i] = points[i].curvature * kUnitsPerMicron;
            widths[i] = points[i].width / kUnitsPerMicron;
            offsets[i] = points[i].offset / kUnitsPerMicron;
        }
        Ref a = Ref::steal(doubles_to_array(arc_lengths));
        Ref p = Ref::steal(points_to_array(positions));
        Ref d = Ref::steal(vectors2d_to_array(directions));
        Ref c = Ref::steal(doubles_to_array(curvatures));
        Ref w = Ref::steal(doubles_to_array(widths));
        Ref o = Ref::steal(doubles_to_array(offsets));
        if (!a || !p || !d || !c || !w || !o) return nullptr;
        return PyTuple_Pack(6, a.get(), p.get(), d.get(), c.get(), w.get(), o.get());
    });
}

// ---- Attributes ----

PyObject* path_get_size(PyObject* self, void*) {
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    return PyLong_FromUnsignedLongLong(path->size());
}

// The origin is computed by evaluating the path at parameter 0, so it follows earlier
// transformations of the path without separate bookkeeping.
PyObject* path_get_origin(PyObject* self, void*) {
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        Vector2i point{0, 0};
        // The gradient, w and o are there because at() needs somewhere to write them; their values
        // are not used.
        Vector2d gradient;
        int64_t w, o;
        path->at(0, point, gradient, w, o, error);
        if (report_error_handler(error)) return nullptr;
        PyObject* array = vector2d_to_array(to_microns(point));
        if (!array) {
            // The conversion's own exception is dropped and replaced by a RuntimeError. Clearing
            // it first keeps the two from being mixed.
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, "Unable to create position array.");
        }
        return array;
    });
}

// Moves the whole path rather than just its first point, so the shape is preserved.
int path_set_origin(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return -1;
    return call_native_status([&]() -> int {
        Vector2i origin{};
        if (!parse_point(value, "origin", origin)) return -1;
        ErrorHandler error;
        Vector2i start{0, 0};
        Vector2d gradient;
        int64_t w, o;
        path->at(0, start, gradient, w, o, error);
        if (report_error_handler(error)) return -1;
        // The shift is the difference between the wanted and the current start. With a start of
        // (2, 3) and a new origin of (5, 3) the path moves by (3, 0). The subtraction is done in
        // integer units, so no rounding is added at this step.
        path->translate(origin - start, error);
        return report_error_handler(error) ? -1 : 0;
    });
}

// A round cap hides its numeric extension: the number stored beside the flag is not reported while
// the flag is set.
PyObject* cap_value(bool round, double extension) {
    if (round) return PyUnicode_FromString("round");
    return PyFloat_FromDouble(extension);
}

PyObject* path_get_caps(PyObject* self, void*) {
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    // Index 0 is the start of the path and index 1 its end, the same order that path_set_caps
    // writes.
    Ref start = Ref::steal(cap_value(path->round_caps[0], path->cap_extensions[0]));
    Ref end = Ref::steal(cap_value(path->round_caps[1], path->cap_extensions[1]));
    if (!start || !end) return nullptr;
    return PyTuple_Pack(2, start.get(), end.get());
}

int path_set_caps(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return -1;
    PathCaps caps;
    // Parsing goes into a temporary, so a bad value leaves the current caps as they were instead
    // of changing one end only.
    if (!parse_path_caps_attribute(value, caps)) return -1;
    path->cap_extensions = caps.extensions;
    path->round_caps[0] = caps.round[0];
    path->round_caps[1] = caps.round[1];
    // The fields are written directly, without a core method that could notice the change.
    // Skipping this call could leave cached results that still reflect the old caps.
    path->clear_caches();
    return 0;
}

PyObject* path_get_scale_profile(PyObject* self, void*) {
    Path* path = checked_core<Path>(self);
    if (!path) return nullptr;
    return PyBool_FromLong(path->scale_profile);
}

int path_set_scale_profile(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Path> path = held_core<Path>(self);
    if (!path) return -1;
    // Python calls a setter with a null value when the attribute is deleted. This must be caught
    // before PyObject_IsTrue, which needs a real object.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Attribute 'scale_profile' cannot be deleted.");
        return -1;
    }
    // Truth follows the usual Python rules, so 0 and an empty list give False. A negative result
    // means that the object's own truth test raised, and the flag is then left alone.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    path->scale_profile = truth != 0;
    // Needed for the same reason as in path_set_caps: the flag was written straight into the core
    // object.
    path->clear_caches();
    return 0;
}

// Keyword methods take three arguments while the table's field type takes two, hence the cast
// through a plain function pointer; the METH flags tell the interpreter how to call them and must
// match the real signature. The text before the "--" marker is what Python shows as the call
// signature. Its default values are written by hand, so a changed default in a function must be
// changed here too. The all-null row ends the table.
PyMethodDef path_methods[] = {
    RINDLE_ADD_GDS_PROPERTY_METHOD(Path),
    RINDLE_STRUCTURE_METHODS_HEAD("Path"),
    {"updated_copy", (PyCFunction)(void (*)(void))path_updated_copy, METH_VARARGS | METH_KEYWORDS,
     "updated_copy($self, width, offset=0, constant_width=False, constant_offset=False, relative=False)\n--\n\n"
     "Create a copy of this path with a new width and offset.\n\nArgs:\n    width: New path width.\n"
     "    offset: New path offset.\n    constant_width (bool): Replace every width profile by a constant.\n"
     "    constant_offset (bool): Replace every offset profile by a constant.\n    relative (bool): The values are "
     "changes "
     "of the width and offset at the path start.\n\nReturns:\n    New Path."},
    {"segment", (PyCFunction)(void (*)(void))path_segment, METH_VARARGS | METH_KEYWORDS,
     "segment($self, endpoint, width=None, offset=None, join_limit=-1.0, relative=False, "
     "min_evals=10000, max_evals=10000)\n--\n\nAdd a straight segment to this path.\n\nArgs:\n    endpoint "
     "(ArrayLike): End point "
     "or sequence of points.\n    width: Width specification at the end of the segment.\n    offset: Offset "
     "specification "
     "at the end of the segment.\n    join_limit (float | str): Bevel limit of the joins as a fraction of the width, "
     "or "
     "'round'.\n    relative (bool): The points are relative to the current end point.\n    min_evals: Minimal number "
     "of evaluations.\n    max_evals: Maximal number of evaluations.\n\nReturns:\n    This Path."},
    {"arc", (PyCFunction)(void (*)(void))path_arc, METH_VARARGS | METH_KEYWORDS,
     "arc($self, initial_angle, final_angle, radius=None, rotation=0, euler_fraction=None, "
     "endpoint=None, width=None, offset=None, min_evals=0, max_evals=10000)\n--\n\nAdd a circular, elliptical, or "
     "Euler arc to this path.\n\nArgs:\n    initial_angle (float): Polar angle of the start point (in degrees).\n    "
     "final_angle (float): Polar angle of the "
     "end point (in degrees).\n    radius (float | ArrayLike): Radius, or pair of radii of an elliptical arc.\n    "
     "rotation: "
     "Rotation of the ellipse axes (in degrees).\n    euler_fraction (float): Fraction of the bend made by Euler "
     "spirals.\n    endpoint (ArrayLike): Exact end point of the arc.\n    width: Width specification.\n    offset: "
     "Offset "
     "specification.\n    min_evals: Minimal number of evaluations.\n    max_evals: Maximal number of "
     "evaluations.\n\nReturns:\n    This Path."},
    {"turn", (PyCFunction)(void (*)(void))path_turn, METH_VARARGS | METH_KEYWORDS,
     "turn($self, angle, radius=None, euler_fraction=None, endpoint=None, width=None, offset=None, "
     "min_evals=0, max_evals=10000)\n--\n\nAdd a circular or Euler turn to this path.\n\nArgs:\n    angle (float): "
     "Turning "
     "angle (in degrees, positive turns counter-clockwise).\n    radius (float): Turn radius.\n    euler_fraction "
     "(float): Fraction of "
     "the "
     "turn made by Euler spirals.\n    endpoint (ArrayLike): Exact end point of the turn.\n    width: Width "
     "specification.\n"
     "    offset: Offset specification.\n    min_evals: Minimal number of evaluations.\n    max_evals: Maximal "
     "number of evaluations.\n\nReturns:\n    This Path."},
    {"s_bend", (PyCFunction)(void (*)(void))path_s_bend, METH_VARARGS | METH_KEYWORDS,
     "s_bend($self, endpoint, euler_fraction=None, direction=None, width=None, offset=None, "
     "relative=False, min_evals=0, max_evals=10000)\n--\n\nAdd an S bend section to the path.\n\nArgs:\n    endpoint "
     "(ArrayLike): "
     "End point of the S bend.\n    euler_fraction (float): Fraction of each bend made by Euler spirals.\n    "
     "direction (float): "
     "Direction "
     "of the path at both ends (the current direction by default).\n    width: Width specification.\n    offset: "
     "Offset specification.\n    relative (bool): The end point is relative to the current end point.\n    min_evals: "
     "Minimal number of evaluations.\n    max_evals: Maximal number of evaluations.\n\nReturns:\n    This Path."},
    {"bezier", (PyCFunction)(void (*)(void))path_bezier, METH_VARARGS | METH_KEYWORDS,
     "bezier($self, controls, width=None, offset=None, relative=False, min_evals=0, max_evals=10000)\n--\n\n"
     "Add a Bézier curve to this path.\n\nArgs:\n    controls (ArrayLike): Control points after the current end point, "
     "the "
     "last one being the end of the curve.\n    width: Width specification.\n    offset: Offset specification.\n"
     "    relative (bool): The control points are relative to the current end point.\n    min_evals: Minimal number of "
     "evaluations.\n    max_evals: Maximal number of evaluations.\n\nReturns:\n    This Path."},
    {"parametric", (PyCFunction)(void (*)(void))path_parametric, METH_VARARGS | METH_KEYWORDS,
     "parametric($self, position, gradient=None, width=None, offset=None, relative=True, "
     "min_evals=0, max_evals=10000)\n--\n\nAdd a parametric curve to this path.\n\nArgs:\n    position: Pair of "
     "expressions of 'u' for the position, or an Expression whose last four expressions are x, y, dx/du and dy/du.\n"
     "    gradient: Pair of expressions for the derivative of the position.\n    width: Width specification.\n"
     "    offset: Offset specification.\n    relative: The curve is placed at the current end point.\n"
     "    min_evals: Minimal number of evaluations.\n    max_evals: Maximal number of evaluations.\n\n"
     "Returns:\n    This Path."},
    {"spine", (PyCFunction)path_spine, METH_NOARGS,
     "spine($self)\n--\n\nGet the central vertices of the path, not taking offsets into account.\n\nReturns:\n"
     "    ndarray: Array of vertices."},
    {"center", (PyCFunction)path_center, METH_NOARGS,
     "center($self)\n--\n\nGet the central vertices of the path, accounting for offsets.\n\nReturns:\n    ndarray: "
     "Array of "
     "vertices."},
    {"left_vertices", (PyCFunction)path_left_vertices, METH_NOARGS,
     "left_vertices($self)\n--\n\nGet the left-side vertices of the path.\n\nReturns:\n    ndarray: Array of "
     "vertices."},
    {"right_vertices", (PyCFunction)path_right_vertices, METH_NOARGS,
     "right_vertices($self)\n--\n\nGet the right-side vertices of the path.\n\nReturns:\n    ndarray: Array of "
     "vertices."},
    {"at", (PyCFunction)(void (*)(void))path_at, METH_VARARGS | METH_KEYWORDS,
     "at($self, u, output='all')\n--\n\nReturn position, width, offset and gradient at a specific path location.\n\n"
     "Args:\n    u (float): Path parameter: each section covers one unit (a polyline one unit per straight piece).\n"
     "    output (str): 'all', 'position', 'width', 'offset' or 'gradient'.\n\nReturns:\n    (position, width, offset, "
     "gradient), or the selected value."},
    {"length", (PyCFunction)(void (*)(void))path_length, METH_VARARGS | METH_KEYWORDS,
     "length($self, include_offset=True)\n--\n\nLength of the path.\n\nArgs:\n    include_offset (bool): Measure along "
     "the "
     "offset center line instead of the spine.\n\nReturns:\n    float: Path length."},
    {"interpolate", (PyCFunction)(void (*)(void))path_interpolate, METH_VARARGS | METH_KEYWORDS,
     "interpolate($self, distances, include_offset=True, output='all')\n--\n\nPath positions at specific distances "
     "from the origin along the path.\n\nArgs:\n    distances (ArrayLike): Distance or sequence of distances.\n"
     "    include_offset (bool): Measure along the offset center line instead of the spine.\n    output (str): 'all', "
     "'position', 'width', 'offset' or 'gradient'.\n\nReturns:\n    (positions, widths, offsets, gradients), or "
     "the selected array."},
    {"_integration_points", (PyCFunction)(void (*)(void))path_integration_points, METH_VARARGS | METH_KEYWORDS,
     "_integration_points($self, width_rtol=0, offset_rtol=0, curvature_rtol=0, include_offset=True)\n--\n\n"
     "Get integration points along the path for numerical integration.\n\nReturns:\n    Arc lengths, positions, "
     "directions, curvatures, widths and offsets."},
    RINDLE_STRUCTURE_METHODS_TRANSFORMS("Path"),
    RINDLE_STRUCTURE_METHOD_SVG("Path"),
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes an attribute read-only, as for "size". The final row of nulls marks the end
// of the table and must stay last.
PyGetSetDef path_getset[] = {
    RINDLE_BASE_GETSETS(Path),
    RINDLE_STRUCTURE_BOUND_GETSETS,
    RINDLE_STRUCTURE_BOX_MID_GETSETS,
    {"origin", path_get_origin, path_set_origin, "ndarray: Path origin.", nullptr},
    {"caps", path_get_caps, path_set_caps,
     "tuple[float | Literal[\"round\"], float | Literal[\"round\"]]: Path cap extensions.", nullptr},
    {"scale_profile", path_get_scale_profile, path_set_scale_profile, "bool: Profile scaling flag.", nullptr},
    {"size", path_get_size, nullptr, "int: Number of path sections (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Runs the generic wrapper setup, then adds the parts specific to paths. PyType_Ready builds the
// type's attributes from the method and getset tables, so these slots have to be assigned before
// it runs.
void setup_path_type(PyTypeObject& type) {
    init_wrapper_type<Path>(
        type, "tessarindle.Path",
        "Path(origin, width, offset=0, caps=(0, 0), scale_profile=True)\n--\n\nPlanar path object.\n\nArgs:\n"
        "    origin: Start point of the path.\n    width (float): Initial path width.\n    offset (float): Initial "
        "lateral "
        "offset of the path.\n    caps (ArrayLike | str): Cap extensions as fractions of the width at the start and "
        "end, or "
        "'round'.\n"
        "    scale_profile (bool): Scale widths and offsets when the path is scaled.");
    type.tp_init = path_init;
    type.tp_methods = path_methods;
    type.tp_getset = path_getset;
    type.tp_richcompare = wrapper_richcompare<Path>;
    // Links the core's Path tag to this Python type, so code that handles a generic Structure can
    // reach wrap_structure and structure_core_of<Path> without naming this type.
    register_structure_type(StructureType::Path, &type, wrap_structure, structure_core_of<Path>);
}

// A namespace-scope object, so its constructor runs during static initialization. It is given the
// address of path_type and a pointer to setup_path_type, not a finished type.
TypeRegistration<Path> path_registration(
    {.order = 13, .attribute = "Path", .type = &path_type, .setup = setup_path_type, .kind = ObjectKind::Path});

}  // namespace

}  // namespace rindle::py
