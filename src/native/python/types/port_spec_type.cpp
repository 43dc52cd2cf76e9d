/*
 * Presents the native PortSpec core to Python as a type: it turns Python arguments in microns into
 * the integer units stored in the core, and turns stored values back into Python objects. The
 * constructor parses everything into locals and attaches a finished core to the wrapper as its
 * last step; methods and attributes then fetch that core from self and work on it. The parse
 * helpers are shared by constructor and setters, and report failure through a pending Python
 * exception plus a false or null result. The electrical part is optional, is decided at
 * construction, and must exist before its attributes can be assigned.
 */
#include "python/support/python.h"

#include <climits>
#include <cmath>
#include <string>

#include "core/deep_copy_map.h"
#include "geometry/polygon.h"
#include "paths/interpolator.h"
#include "paths/path.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/error_report.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/interpolator_type.h"
#include "python/types/path_type.h"
#include "python/types/port_spec_type.h"
#include "python/types/structure_methods.h"

namespace rindle::py {

// Only the object header is set here and the other slots start as zero. setup_port_spec_type fills
// them, so the type cannot be used to create or check objects before that has run.
PyTypeObject port_spec_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// The methods that produce a new core (copy, inverted and combined_with) pass it through here to
// become a Python object.
PyObject* get_port_spec_object(const std::shared_ptr<PortSpec>& spec) { return get_wrapper(&port_spec_type, spec); }

namespace {

// Shared by the constructor and the attribute setter, so both reject a bad polarization with the
// same text.
const char* const kPolarizationError = "Argument 'polarization' must be 'TE', 'TM', or None.";

// ---- Argument conversion -----------------------------------------------------------------

// Widths and radii: the integer part of um * 100000 + 0.5 (these values are not negative).
bool size_to_units(double um, const char* name, int64_t& out) {
    // Adding a half before truncation rounds to the nearest unit: 0.45 um gives about 45000.5 and
    // is stored as 45000. This works only for values that are not negative, because the cast
    // truncates toward zero; callers reject negative input first.
    const double scaled = um * kUnitsPerMicron + 0.5;
    // NaN and infinity fail the first test. The bound 9.2e18 lies just under the int64_t maximum
    // of about 9.223e18, so the cast below cannot overflow. Callers rely on this for NaN, which
    // passes their own "<= 0" and "< 0" checks.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' must be a finite length.", name);
        return false;
    }
    out = (int64_t)scaled;
    return true;
}

// Two lengths as (smaller, larger) internal units.
bool parse_limits(PyObject* value, std::array<int64_t, 2>& limits) {
    // The pair comes back by value and cannot signal failure itself, so the pending Python
    // exception is the only sign of an error. The same pattern follows the other parse calls that
    // return a value, and it needs no exception to be pending on entry.
    const Vector2d pair = parse_vector2d(value, "limits", true);
    if (PyErr_Occurred()) return false;
    int64_t lower = 0, upper = 0;
    if (!length_to_units(pair.x(), "limits", false, lower) || !length_to_units(pair.y(), "limits", false, upper))
        return false;
    // Swapped limits are accepted and put in order, so (0.5, -0.5) is stored as (-0.5, 0.5) in
    // units. Equal limits are kept as they are; port_spec_is_1d tests for exactly that case. The
    // output is written only after both conversions succeed.
    limits = upper < lower ? std::array<int64_t, 2>{upper, lower} : std::array<int64_t, 2>{lower, upper};
    return true;
}

// None gives no polarization; otherwise one of the accepted texts.
bool parse_polarization_object(PyObject* value, uint32_t& polarization) {
    // Serves the attribute setter. The constructor does not need it, because its "z" argument
    // format already turns None into a null pointer.
    if (value == Py_None) {
        polarization = kPolarizationNone;
        return true;
    }
    std::string text;
    if (!str_text(value, text)) return false;
    if (!parse_polarization(text, polarization)) {
        PyErr_SetString(PyExc_ValueError, kPolarizationError);
        return false;
    }
    return true;
}

// (width, offset, layer) with a positive width; the layer may be a name of the default technology.
bool parse_path_profile(PyObject* value, const char* name, PathProfile& profile) {
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return false;
    }
    // A string of three characters also passes this test; it is rejected later, when its first
    // item cannot be converted to a float.
    if (!PySequence_Check(value) || PySequence_Size(value) != 3) {
        // PySequence_Size may have failed with an exception of its own. It is dropped so that each
        // wrong shape gives the same TypeError, naming the profile.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of length 3.", name);
        return false;
    }
    // The array owns its three references, so each early return below releases whatever was
    // fetched so far.
    Ref items[3];
    for (Py_ssize_t i = 0; i < 3; ++i) {
        items[i] = Ref::steal(PySequence_GetItem(value, i));
        if (!items[i]) return false;
    }
    const double width = PyFloat_AsDouble(items[0].get());
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a legal number, so the pending
    // exception decides. A width of -1.0 goes on to the positivity check, and an offset of -1.0 is
    // valid.
    if (width == -1.0 && PyErr_Occurred()) return false;
    if (width <= 0) {
        PyErr_SetString(PyExc_ValueError, "Width must be positive.");
        return false;
    }
    const double offset = PyFloat_AsDouble(items[1].get());
    if (offset == -1.0 && PyErr_Occurred()) return false;
    // The width uses the rounding for sizes, while the offset may lie on either side of the axis
    // and so goes through length_to_units, which takes signed values. On failure the profile may
    // be partly filled, and callers must discard it.
    if (!size_to_units(width, "width", profile.width) || !length_to_units(offset, "offset", false, profile.offset))
        return false;
    // The layer is also returned by value, so the pending exception decides the result of the
    // whole function.
    profile.layer = parse_layer_with_technology(items[2].get(), nullptr, "", false);
    return !PyErr_Occurred();
}

// A dict of named profiles or an iterable of unnamed ones; None gives no profiles unless required.
bool parse_path_profiles(PyObject* value, bool required, PathProfileMap& profiles) {
    // The output is emptied first and filled step by step, so after a failure it can hold some of
    // the profiles. Callers therefore pass a local map and move it into a spec only on success.
    profiles.clear();
    // A null value means that the constructor argument was omitted. The constructor treats it like
    // None and gets no profiles; the attribute setter passes required as true, so None raises
    // TypeError there.
    if (!value || value == Py_None) {
        if (required) PyErr_SetString(PyExc_TypeError, "'path_profiles' cannot be 'None'.");
        return !required;
    }
    // Dicts are handled before the general iteration, because iterating over a dict yields only
    // its keys and the profiles would be lost.
    if (PyDict_Check(value)) {
        PyObject* key;
        PyObject* item;
        Py_ssize_t position = 0;
        // PyDict_Next hands out borrowed references, so key and item are not released here.
        while (PyDict_Next(value, &position, &key, &item)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "Keys in 'path_profiles' must be strings.");
                return false;
            }
            Py_ssize_t size = 0;
            const char* name = PyUnicode_AsUTF8AndSize(key, &size);
            if (!name) return false;
            PathProfile profile;
            // The dict key doubles as the label in error messages: a None stored under "core" is
            // reported as 'core' cannot be 'None'.
            if (!parse_path_profile(item, name, profile)) return false;
            // The explicit size keeps the whole key, even when it contains a NUL character.
            profiles.emplace(std::string(name, (size_t)size), profile);
        }
        return true;
    }
    // Lists, tuples, generators and other iterables all take this route, since only one pass is
    // made and no length is asked for.
    Ref iterator = Ref::steal(PyObject_GetIter(value));
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Argument 'path_profiles' must be iterable.");
        return false;
    }
    size_t index = 0;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        // This label is used just for error messages, such as path_profiles[2] for the third item.
        // The key stored in the map comes from unnamed_profile_key, which lets is_list_form tell
        // the two kinds of map apart when the attribute is read.
        const std::string name = "path_profiles[" + std::to_string(index) + "]";
        PathProfile profile;
        if (!parse_path_profile(item.get(), name.c_str(), profile)) return false;
        profiles.emplace(unnamed_profile_key(index++), profile);
    }
    // PyIter_Next returns null both at the end and when the iterator raises, so the loop ends the
    // same way in both cases. The pending exception separates a complete map from an interrupted
    // one.
    return !PyErr_Occurred();
}

// Integration path vertices in um as internal units.
bool parse_electrical_path(PyObject* value, const char* name, std::vector<Vector2i>& points) {
    const std::vector<Vector2d> given = parse_point_sequence(value, name, true);
    if (PyErr_Occurred()) return false;
    // The range is checked for the whole path before any point is scaled. With 100000 units per
    // micron, a coordinate of 1e14 um would become 1e19 and not fit in 64 bits, so it is refused.
    // The isfinite tests are needed for NaN, which compares false against the bound.
    for (const Vector2d& p : given) {
        if (!std::isfinite(p.x() * kUnitsPerMicron) || !std::isfinite(p.y() * kUnitsPerMicron) ||
            std::fabs(p.x() * kUnitsPerMicron) >= 9.2e18 || std::fabs(p.y() * kUnitsPerMicron) >= 9.2e18) {
            PyErr_Format(PyExc_ValueError, "Argument '%s' must be a finite length.", name);
            return false;
        }
    }
    points = scale_points_to_integers(given, kUnitsPerMicron);
    return true;
}

// A current path: the outline of a 2D structure (without holes) or a point sequence.
bool parse_current_path(PyObject* value, std::vector<Vector2i>& points) {
    // The structure test comes first, and any value that is not a structure is read as a list of
    // points. An outline needs no scaling, as its vertices are already integers, whereas given
    // points are in microns and are scaled by parse_electrical_path.
    std::shared_ptr<Structure> structure = get_structure_from_object(value);
    if (!structure) return parse_electrical_path(value, "current_path", points);
    ErrorHandler error;
    Polygon polygon = structure->to_polygon(error);
    if (report_error_handler(error)) return false;
    // A current path is a single contour stored as one list of vertices, so there is no place to
    // keep the boundary of a hole.
    if (!polygon.holes.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Structures used as current paths cannot contain holes.");
        return false;
    }
    points = polygon.vertices;
    return true;
}

// None gives no impedance; an Interpolator is copied (one value widened to every mode); any
// other value is a constant complex impedance.
bool parse_impedance(PyObject* value, uint32_t modes, std::shared_ptr<Interpolator>& impedance) {
    // Clearing the output first means that None and every failure below leave it null; a value is
    // assigned only on the success paths.
    impedance.reset();
    if (value == Py_None) return true;
    if (PyObject_TypeCheck(value, &interpolator_type)) {
        Interpolator* source = checked_core<Interpolator>(value);
        if (!source) return false;
        // Widening changes the interpolator, so it is done on a deep copy. The caller's object
        // keeps its single value, and later changes to it do not reach the spec.
        DeepCopyMap map;
        std::shared_ptr<Interpolator> copy = deep_copy_interpolator(*source, map);
        // With modes equal to 3, an interpolator with one value is widened to 3, one with 3 values
        // is kept as it is, and one with 2 values is refused. With a single mode, one value still
        // takes this first branch, so scalar_value is cleared there too and the impedance is held
        // in its per-mode form.
        if (copy->y.size() == 1) {
            copy->scalar_value = false;
            resize_impedance_modes(*copy, modes);
        } else if (copy->y.size() != modes) {
            PyErr_SetString(PyExc_RuntimeError,
                            "'impedance' interpolator must have a single value or one value per mode.");
            return false;
        }
        impedance = std::move(copy);
        return true;
    }
    // Accepts real numbers as well as complex ones, so 50 becomes 50+0j. As with floats, a real
    // part of -1.0 is an error only if an exception is pending.
    const Py_complex z = PyComplex_AsCComplex(value);
    if (z.real == -1.0 && PyErr_Occurred()) return false;
    impedance = constant_impedance({z.real, z.imag}, modes);
    return true;
}

// ---- Construction ------------------------------------------------------------------------

int port_spec_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The order must match the format string and the list of output pointers below, as well as the
    // signature in the type's docstring. The parser pairs them by position.
    static const char* keywords[] = {"description",  "width",        "limits",         "num_modes",
                                     "polarization", "target_neff",  "path_profiles",  "added_solver_modes",
                                     "voltage_path", "current_path", "default_radius", "impedance",
                                     nullptr};
    // These initial values are the defaults of the optional arguments, since the parser leaves the
    // variables of omitted arguments untouched. The object pointers are borrowed from args and
    // kwargs and are not released here.
    const char* description = nullptr;
    double width = 0.0;
    PyObject* limits_object = nullptr;
    int num_modes = 1;
    const char* polarization_text = nullptr;
    double target_neff = 1.0;
    PyObject* profiles_object = nullptr;
    int added_solver_modes = 0;
    PyObject* voltage_object = Py_None;
    PyObject* current_object = Py_None;
    double default_radius = 0.0;
    PyObject* impedance_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sdO|izdOiOOdO:PortSpec", (char**)keywords, &description, &width,
                                     &limits_object, &num_modes, &polarization_text, &target_neff, &profiles_object,
                                     &added_solver_modes, &voltage_object, &current_object, &default_radius,
                                     &impedance_object))
        return -1;
    // Everything is parsed into locals first. A failure at any step returns -1 with an exception
    // set, before attach_core has touched self.
    return call_native_status([&]() -> int {
        if (width <= 0) {
            PyErr_SetString(PyExc_ValueError, "Argument 'width' must be positive.");
            return -1;
        }
        if (default_radius < 0) {
            PyErr_SetString(PyExc_ValueError, "Argument 'default_radius' cannot be negative.");
            return -1;
        }
        int64_t width_units = 0, radius_units = 0;
        if (!size_to_units(width, "width", width_units) ||
            !size_to_units(default_radius, "default_radius", radius_units))
            return -1;
        std::array<int64_t, 2> limits{};
        if (!parse_limits(limits_object, limits)) return -1;
        // Both counts are checked while still signed. The casts to uint32_t further down would
        // otherwise turn -1 into 4294967295.
        if (num_modes <= 0) {
            PyErr_SetString(PyExc_ValueError, "Argument 'num_modes' must be positive.");
            return -1;
        }
        if (added_solver_modes < 0) {
            PyErr_SetString(PyExc_ValueError, "Argument 'added_solver_modes' cannot be negative.");
            return -1;
        }
        uint32_t polarization = kPolarizationNone;
        // The text pointer is null when polarization is None or omitted, which leaves the value at
        // kPolarizationNone.
        if (polarization_text && !parse_polarization(polarization_text, polarization)) {
            PyErr_SetString(PyExc_ValueError, kPolarizationError);
            return -1;
        }
        PathProfileMap profiles;
        if (!parse_path_profiles(profiles_object, false, profiles)) return -1;
        std::shared_ptr<ElectricalSpec> electrical;
        // One of the three arguments is enough to make the spec electrical. With only an impedance
        // given, both integration paths stay empty; with only a path given, parse_impedance
        // receives None and leaves the impedance null.
        if (voltage_object != Py_None || current_object != Py_None || impedance_object != Py_None) {
            electrical = std::make_shared<ElectricalSpec>();
            if (voltage_object != Py_None &&
                !parse_electrical_path(voltage_object, "voltage_path", electrical->voltage_path))
                return -1;
            if (current_object != Py_None && !parse_current_path(current_object, electrical->current_path)) return -1;
            // num_modes has been checked by now, which matters because the impedance is sized to
            // one value per mode.
            if (!parse_impedance(impedance_object, (uint32_t)num_modes, electrical->impedance)) return -1;
        }
        auto spec =
            std::make_shared<PortSpec>(std::string(description), width_units, limits, radius_units, (uint32_t)num_modes,
                                       (uint32_t)added_solver_modes, polarization, target_neff);
        // The constructor of PortSpec takes neither profiles nor electrical settings, so they are
        // moved in before the core is attached. For an optical spec the electrical pointer is
        // null.
        spec->path_profiles = std::move(profiles);
        spec->electrical_spec = std::move(electrical);
        attach_core(self, std::move(spec));
        return 0;
    });
}

// ---- Methods -----------------------------------------------------------------------------

PyObject* port_spec_copy(PyObject* self, PyObject*) {
    // Run first for its check alone: it raises if self has no usable core, so that core_of can
    // then be used without a test. The shared pointer is needed here because the deep copy takes
    // it rather than a plain PortSpec.
    if (!checked_core<PortSpec>(self)) return nullptr;
    const auto& spec = core_of<PortSpec>(self);
    return call_native([&]() -> PyObject* {
        DeepCopyMap map;
        return get_port_spec_object(deep_copy_port_spec(spec, map));
    });
}

// The memo argument is ignored, and copy, __copy__ and __deepcopy__ all yield the same deep copy.
PyObject* port_spec_deepcopy(PyObject* self, PyObject*, PyObject*) { return port_spec_copy(self, nullptr); }

PyObject* port_spec_symmetric(PyObject* self, PyObject*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    return call_native([&]() -> PyObject* { return PyBool_FromLong(spec->symmetric()); });
}

PyObject* port_spec_inverted(PyObject* self, PyObject*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    return call_native([&]() -> PyObject* {
        // Mirroring changes nothing here, so self is returned with a new reference and no copy is
        // made. Callers must not assume that the result is a separate object: changing it changes
        // the original as well.
        if (spec->symmetric()) {
            Py_INCREF(self);
            return self;
        }
        return get_port_spec_object(spec->inverted());
    });
}

// The core of another PortSpec argument; TypeError for anything else.
PortSpec* other_port_spec(PyObject* value) {
    // The type check must come before checked_core, which is given the object as a PortSpec
    // wrapper. The returned pointer is not owned; it stays valid through the argument that the
    // caller holds.
    if (!PyObject_TypeCheck(value, &port_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "'port_spec' must be a PortSpec instance.");
        return nullptr;
    }
    return checked_core<PortSpec>(value);
}

PyObject* port_spec_combined_with(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_spec", "offset", nullptr};
    PyObject* other_object = nullptr;
    double offset = 0.0;
    // Arguments are parsed before the cores are fetched. Converting the offset can run a Python
    // __float__ method, and that has finished by the time the plain pointers below are taken.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|d:combined_with", (char**)keywords, &other_object, &offset))
        return nullptr;
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    PortSpec* other = other_port_spec(other_object);
    if (!other) return nullptr;
    int64_t delta = 0;
    // The offset may be negative, so it uses the signed conversion and not size_to_units.
    if (!length_to_units(offset, "offset", false, delta)) return nullptr;
    return call_native([&]() -> PyObject* { return get_port_spec_object(spec->combined_with(*other, delta)); });
}

PyObject* port_spec_profile_matches(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_spec", nullptr};
    PyObject* other_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:profile_matches", (char**)keywords, &other_object))
        return nullptr;
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    PortSpec* other = other_port_spec(other_object);
    if (!other) return nullptr;
    // The comparison itself is done by the core, on its integer values; only the argument handling
    // happens here.
    return call_native([&]() -> PyObject* { return PyBool_FromLong(spec->profile_matches(*other)); });
}

// One new path per profile, starting at the origin, with the profile's width and offset.
PyObject* port_spec_get_paths(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"origin", "scale_width", nullptr};
    PyObject* origin_object = nullptr;
    // The "p" format writes a C int, so this cannot be a bool. It is turned into one when the path
    // is made.
    int scale_width = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p:get_paths", (char**)keywords, &origin_object, &scale_width))
        return nullptr;
    // Holding a shared pointer keeps the spec alive while parse_vector2d reads the origin, which
    // may run Python code supplied by the caller.
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec) return nullptr;
    const Vector2d given = parse_vector2d(origin_object, "origin", true);
    if (PyErr_Occurred()) return nullptr;
    int64_t x = 0, y = 0;
    if (!length_to_units(given.x(), "origin", false, x) || !length_to_units(given.y(), "origin", false, y))
        return nullptr;
    const Vector2i origin{x, y};
    return call_native([&]() -> PyObject* {
        // Creating objects can trigger garbage collection, whose finalizers may run Python code
        // that assigns path_profiles. That would invalidate the iteration below and the list
        // length taken from the map, so collection is paused until the list is complete.
        const CollectionPause pause;
        Ref list = Ref::steal(PyList_New((Py_ssize_t)spec->path_profiles.size()));
        if (!list) return nullptr;
        Py_ssize_t i = 0;
        for (const auto& [name, profile] : spec->path_profiles) {
            auto path = std::make_shared<Path>(origin, profile.width, profile.offset, Vector2d{0, 0}, false, false,
                                               scale_width != 0);
            Ref layer = Ref::steal(layer_to_tuple(profile.layer));
            // The path object is not created if the layer tuple failed, so one test of the wrapper
            // covers both errors.
            Ref wrapper = Ref::steal(layer ? get_path_object(path) : nullptr);
            if (!wrapper) return nullptr;
            // PyTuple_Pack takes its own references, so the two Refs still release theirs.
            // PyList_SET_ITEM takes over the reference to the finished tuple, which is why item is
            // a plain pointer. If a later step fails, the list releases the tuples already stored
            // and skips its empty slots.
            PyObject* item = PyTuple_Pack(2, layer.get(), wrapper.get());
            if (!item) return nullptr;
            PyList_SET_ITEM(list.get(), i++, item);
        }
        return list.release();
    });
}

PyObject* port_spec_path_profile_for(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer", "technology", nullptr};
    PyObject* layer_object = nullptr;
    PyObject* technology_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:path_profile_for", (char**)keywords, &layer_object,
                                     &technology_object))
        return nullptr;
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec) return nullptr;
    Ref technology;
    // The default technology arrives as a reference to be owned, while a given one belongs to the
    // caller, hence steal here and borrow below. Either way the Ref keeps it alive during the
    // layer lookup.
    if (technology_object == Py_None) {
        technology = Ref::steal(get_default_technology());
        if (!technology) return nullptr;
    } else {
        // The hook may be unset, and then no object can be recognised as a technology, so the same
        // TypeError is raised.
        if (!technology_hooks.from_python || !technology_hooks.from_python(technology_object)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
            return nullptr;
        }
        technology = Ref::borrow(technology_object);
    }
    const Layer layer = parse_layer_with_technology(layer_object, technology.get(), "layer", true);
    if (PyErr_Occurred()) return nullptr;
    // (The profiles found are read after the lists for them are made.)
    const CollectionPause pause;
    // These point into the map of the spec and copy nothing, so the map must not change until the
    // result is built. The pause above and the shared pointer to the spec protect them.
    std::vector<const PathProfile*> found;
    for (const auto& [name, profile] : spec->path_profiles)
        if (profile.layer == layer) found.push_back(&profile);
    // The shape of the result depends on the number of matches. No match gives None; one profile
    // of 50000 units at offset 0 gives (0.5, 0.0); two or more give a pair of lists, where equal
    // indices belong to the same profile.
    if (found.empty()) Py_RETURN_NONE;
    if (found.size() == 1)
        return Py_BuildValue("(dd)", (double)found[0]->width * kMicronsPerUnit,
                             (double)found[0]->offset * kMicronsPerUnit);
    Ref widths = Ref::steal(PyList_New((Py_ssize_t)found.size()));
    Ref offsets = Ref::steal(PyList_New((Py_ssize_t)found.size()));
    if (!widths || !offsets) return nullptr;
    // Each new float is handed to its list at once, so an early return leaks nothing: the lists
    // own what they hold and are released by their Refs.
    for (size_t i = 0; i < found.size(); ++i) {
        PyObject* w = PyFloat_FromDouble((double)found[i]->width * kMicronsPerUnit);
        if (!w) return nullptr;
        PyList_SET_ITEM(widths.get(), (Py_ssize_t)i, w);
        PyObject* o = PyFloat_FromDouble((double)found[i]->offset * kMicronsPerUnit);
        if (!o) return nullptr;
        PyList_SET_ITEM(offsets.get(), (Py_ssize_t)i, o);
    }
    return PyTuple_Pack(2, widths.get(), offsets.get());
}

// Every profile as (width, offset, (layer, datatype)) in key order.
PyObject* profiles_to_list(const PathProfileMap& profiles) {
    // Keeps collection from running Python code that could change the map while it is read; the
    // list was sized from the map and must receive exactly that many items.
    const CollectionPause pause;
    Ref list = Ref::steal(PyList_New((Py_ssize_t)profiles.size()));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& [name, profile] : profiles) {
        // Only the values go into the tuple. Names are dropped, so path_profiles_list gives the
        // same form for named and unnamed profiles.
        PyObject* item = point_and_layer_to_tuple(profile.width, profile.offset, profile.layer);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), i++, item);
    }
    return list.release();
}

PyObject* port_spec_path_profiles_list(PyObject* self, PyObject*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    return spec ? profiles_to_list(spec->path_profiles) : nullptr;
}

PyObject* port_spec_is_1d(PyObject* self, PyObject*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    // The limits are stored as integers, so an exact comparison is enough and no tolerance is
    // needed.
    return PyBool_FromLong(spec->limits[0] == spec->limits[1]);
}

// ---- Attributes --------------------------------------------------------------------------

PyObject* port_spec_get_classification(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    // Derived from the core at each read and not stored, so it cannot disagree with the electrical
    // settings.
    return PyUnicode_FromString(spec->is_electrical() ? "electrical" : "optical");
}

PyObject* port_spec_get_description(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    return text_to_str(spec->description);
}

int port_spec_set_description(PyObject* self, PyObject* value, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    // Python calls a setter with a null value for "del spec.description". Each setter in this
    // group refuses that before it uses the value.
    if (!spec || refuse_attribute_deletion(value, "description")) return -1;
    return str_up_to_nul(value, spec->description) ? 0 : -1;
}

PyObject* port_spec_get_width(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    return spec ? PyFloat_FromDouble(from_internal(spec->width)) : nullptr;
}

int port_spec_set_width(PyObject* self, PyObject* value, void*) {
    // The shared pointer keeps the spec alive during PyFloat_AsDouble, which may call a __float__
    // method written in Python. The other setters that convert numbers or sequences hold the spec
    // for the same reason.
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "width")) return -1;
    const double width = PyFloat_AsDouble(value);
    if (width == -1.0 && PyErr_Occurred()) return -1;
    if (width <= 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'width' must be positive.");
        return -1;
    }
    int64_t units = 0;
    if (!size_to_units(width, "width", units)) return -1;
    // Assigned only after all checks have passed, so a rejected value leaves the old width in
    // place. The other numeric setters follow the same order.
    spec->width = units;
    return 0;
}

PyObject* port_spec_get_limits(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    return vector2d_to_array(
        Vector2d{(double)spec->limits[0] * kMicronsPerUnit, (double)spec->limits[1] * kMicronsPerUnit});
}

int port_spec_set_limits(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "limits")) return -1;
    // Parsed into a local, so that an error in either limit leaves the stored pair unchanged.
    std::array<int64_t, 2> limits{};
    if (!parse_limits(value, limits)) return -1;
    spec->limits = limits;
    return 0;
}

PyObject* port_spec_get_default_radius(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    return spec ? PyFloat_FromDouble(from_internal(spec->default_radius)) : nullptr;
}

int port_spec_set_default_radius(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "default_radius")) return -1;
    const double radius = PyFloat_AsDouble(value);
    if (radius == -1.0 && PyErr_Occurred()) return -1;
    // Zero is allowed, unlike for the width, and means that no default radius is set.
    if (radius < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'default_radius' cannot be negative.");
        return -1;
    }
    int64_t units = 0;
    if (!size_to_units(radius, "default_radius", units)) return -1;
    spec->default_radius = units;
    return 0;
}

// An int within [low, high]; ValueError "Value out of range." otherwise (overflow included).
bool parse_count(PyObject* value, long long low, long long high, long long& out) {
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(value, &overflow);
    // A result of -1 has three causes. With an exception pending, the value was not an integer;
    // with overflow set, it did not fit, as for 2**70; otherwise it really is -1. The last two go
    // on to the range test and raise ValueError.
    if (out == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || out < low || out > high) {
        PyErr_SetString(PyExc_ValueError, "Value out of range.");
        return false;
    }
    return true;
}

PyObject* port_spec_get_num_modes(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    return spec ? PyLong_FromUnsignedLong(spec->num_modes) : nullptr;
}

int port_spec_set_num_modes(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "num_modes")) return -1;
    long long modes = 0;
    // The upper bound is the largest uint32_t, so the cast below loses nothing. The constructor
    // reads a C int and so stops at INT_MAX, below what is accepted here.
    if (!parse_count(value, 1, 4294967295LL, modes)) return -1;
    return call_native_status([&]() -> int {
        // The count is changed through the core's own method and not by writing the field, as is
        // done for added_solver_modes. The impedance is sized from the mode count when it is
        // parsed, so a plain assignment here would bypass the core on a value that other data
        // depends on.
        spec->set_num_modes((uint32_t)modes);
        return 0;
    });
}

PyObject* port_spec_get_added_solver_modes(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    return spec ? PyLong_FromUnsignedLong(spec->added_solver_modes) : nullptr;
}

int port_spec_set_added_solver_modes(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "added_solver_modes")) return -1;
    long long modes = 0;
    // INT_MAX matches the C int read by the constructor, so both ways of setting the value accept
    // the same range. Zero is valid here, whereas num_modes starts at 1.
    if (!parse_count(value, 0, INT_MAX, modes)) return -1;
    spec->added_solver_modes = (uint32_t)modes;
    return 0;
}

PyObject* port_spec_get_polarization(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    return spec ? PyUnicode_FromString(polarization_name(spec->polarization)) : nullptr;
}

int port_spec_set_polarization(PyObject* self, PyObject* value, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "polarization")) return -1;
    // Parsed into a local so that an unknown text leaves the stored polarization as it was.
    uint32_t polarization = kPolarizationNone;
    if (!parse_polarization_object(value, polarization)) return -1;
    spec->polarization = polarization;
    return 0;
}

PyObject* port_spec_get_target_neff(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    return spec ? PyFloat_FromDouble(spec->target_neff) : nullptr;
}

int port_spec_set_target_neff(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "target_neff")) return -1;
    const double neff = PyFloat_AsDouble(value);
    if (neff == -1.0 && PyErr_Occurred()) return -1;
    spec->target_neff = neff;
    return 0;
}

PyObject* port_spec_get_path_profiles(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    // Unnamed profiles are returned as a list and named ones as a dict, which mirrors the two
    // forms that parse_path_profiles accepts. The result is built anew at each read, so editing it
    // does not change the spec; it has to be assigned back.
    if (is_list_form(spec->path_profiles)) return profiles_to_list(spec->path_profiles);
    const CollectionPause pause;
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, profile] : spec->path_profiles) {
        Ref key = Ref::steal(text_to_str(name));
        Ref item = Ref::steal(point_and_layer_to_tuple(profile.width, profile.offset, profile.layer));
        // Unlike PyList_SET_ITEM, PyDict_SetItem takes its own references, so key and item remain
        // owned by their Refs and are released at the end of each pass.
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

int port_spec_set_path_profiles(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "path_profiles")) return -1;
    return call_native_status([&]() -> int {
        // The parser clears its output before reading, so it must not be given the live map. With
        // a local, a bad profile halfway through leaves the old profiles intact. An empty sequence
        // removes them all, while None is refused.
        PathProfileMap profiles;
        if (!parse_path_profiles(value, true, profiles)) return -1;
        spec->path_profiles = std::move(profiles);
        return 0;
    });
}

// closure: null for the voltage path, non-null for the current path.
PyObject* port_spec_get_electrical_path(PyObject* self, void* closure) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    // An optical spec has no integration paths and gives None. An electrical spec without this
    // path gives the array for an empty list of points.
    if (!spec->electrical_spec) Py_RETURN_NONE;
    return points_to_array(closure ? spec->electrical_spec->current_path : spec->electrical_spec->voltage_path);
}

int port_spec_set_electrical_path(PyObject* self, PyObject* value, void* closure) {
    const char* name = closure ? "current_path" : "voltage_path";
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, name)) return -1;
    // The setters never create the electrical part, so assigning a path cannot turn an optical
    // spec into an electrical one; that takes a new PortSpec.
    if (!spec->electrical_spec) {
        PyErr_Format(PyExc_RuntimeError, "'%s' can only be set on electrical port specs.", name);
        return -1;
    }
    return call_native_status([&]() -> int {
        std::vector<Vector2i> points;
        // Both paths are read as point sequences here. The conversion of a structure outline in
        // parse_current_path is used by the constructor alone.
        if (!parse_electrical_path(value, name, points)) return -1;
        (closure ? spec->electrical_spec->current_path : spec->electrical_spec->voltage_path) = std::move(points);
        return 0;
    });
}

PyObject* port_spec_get_impedance(PyObject* self, void*) {
    PortSpec* spec = checked_core<PortSpec>(self);
    if (!spec) return nullptr;
    if (!spec->electrical_spec) Py_RETURN_NONE;
    // Passes on the shared pointer held by the spec and makes no copy, in contrast to the setter,
    // which copies an interpolator it is given.
    return get_interpolator_object(spec->electrical_spec->impedance);
}

int port_spec_set_impedance(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<PortSpec> spec = held_core<PortSpec>(self);
    if (!spec || refuse_attribute_deletion(value, "impedance")) return -1;
    if (!spec->electrical_spec) {
        PyErr_SetString(PyExc_RuntimeError, "'impedance' can only be set on electrical port specs.");
        return -1;
    }
    return call_native_status([&]() -> int {
        std::shared_ptr<Interpolator> impedance;
        // Uses the current mode count, so an interpolator with several values must match num_modes
        // at this moment. None is accepted: it clears the impedance but keeps the electrical part,
        // so the paths remain and can still be assigned.
        if (!parse_impedance(value, spec->num_modes, impedance)) return -1;
        spec->electrical_spec->impedance = std::move(impedance);
        return 0;
    });
}

// The flags must agree with each function's parameters: METH_NOARGS functions take two, those with
// METH_KEYWORDS take three. The extra cast through void (*)(void) is the usual way to store the
// latter as PyCFunction without a warning about mismatched types. The text before "--" in each
// docstring is read by Python as the signature, so it must follow the keyword lists. The null
// entry ends the table.
PyMethodDef port_spec_methods[] = {
    {"copy", (PyCFunction)port_spec_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this port specification.\n\nReturns:\n    New copy of this PortSpec."},
    {"__copy__", (PyCFunction)port_spec_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))port_spec_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"symmetric", (PyCFunction)port_spec_symmetric, METH_NOARGS,
     "symmetric($self)\n--\n\nCheck whether the path profiles are symmetric about the port axis.\n\nReturns:\n"
     "    True when every profile off the axis has a mirror image with the same width and layer."},
    {"inverted", (PyCFunction)port_spec_inverted, METH_NOARGS,
     "inverted($self)\n--\n\nMirror image of this port specification about the port axis.\n\nReturns:\n"
     "    PortSpec: This same object when it is symmetric, otherwise a new PortSpec with negated offsets (and negated\n"
     "    first coordinates of the integration paths)."},
    {"get_paths", (PyCFunction)(void (*)(void))port_spec_get_paths, METH_VARARGS | METH_KEYWORDS,
     "get_paths($self, origin, scale_width=True)\n--\n\nPaths of the path profiles, starting at a point.\n\n"
     "Args:\n    origin: Starting point of the paths.\n    scale_width (bool): Whether the paths scale their width "
     "profiles when they are scaled.\n\nReturns:\n    list[tuple[tuple[int, int], Path]]: List of ((layer, datatype), "
     "Path) tuples, one per profile."},
    {"path_profile_for", (PyCFunction)(void (*)(void))port_spec_path_profile_for, METH_VARARGS | METH_KEYWORDS,
     "path_profile_for($self, layer, technology=None)\n--\n\nWidth and offset of the profiles on a layer.\n\n"
     "Args:\n    layer (tuple[int, int] | str): Layer and datatype pair, or a layer name.\n    technology: Technology "
     "used to look up "
     "layer names; the default technology when None.\n\nReturns:\n    None when no profile lies on the layer, "
     "(width, offset) when one does, or (list of widths, list of offsets) when several do."},
    {"path_profiles_list", (PyCFunction)port_spec_path_profiles_list, METH_NOARGS,
     "path_profiles_list($self)\n--\n\nPath profiles as a list.\n\nReturns:\n    list[tuple[float, float, tuple[int, "
     "int]]]: List of (width, offset, "
     "(layer, datatype)) tuples, one per profile."},
    {"combined_with", (PyCFunction)(void (*)(void))port_spec_combined_with, METH_VARARGS | METH_KEYWORDS,
     "combined_with($self, port_spec, offset=0)\n--\n\nCombine the path profiles of two port specifications.\n\n"
     "Args:\n    port_spec (PortSpec): PortSpec whose profiles are added.\n    offset (float): Lateral offset added to "
     "the other "
     "specification's profiles.\n\nReturns:\n    PortSpec: New PortSpec with this specification's settings and the "
     "profiles of both, all unnamed."},
    {"profile_matches", (PyCFunction)(void (*)(void))port_spec_profile_matches, METH_VARARGS | METH_KEYWORDS,
     "profile_matches($self, port_spec)\n--\n\nCheck whether two port specifications present the same "
     "cross-section.\n\nMode settings and classification must agree; the profiles must cover the same "
     "regions of each layer within the wider port width, however they are named, ordered or split.\n\n"
     "Args:\n    port_spec (PortSpec): PortSpec to compare with.\n\nReturns:\n    bool."},
    {"_is_1D", (PyCFunction)port_spec_is_1d, METH_NOARGS,
     "_is_1D($self)\n--\n\nTrue when the lower and upper limits are equal."},
    {nullptr, nullptr, 0, nullptr},
};

// An entry with a null setter is read only. The voltage and current paths share one getter and one
// setter and differ just in the last field, the closure: null selects the voltage path, and any
// other value the current path. The value 1 is a mark and is never used as an address.
PyGetSetDef port_spec_getset[] = {
    RINDLE_BASE_GETSETS(PortSpec),
    {"classification", port_spec_get_classification, nullptr,
     "str: 'electrical' for specifications with electrical settings, 'optical' otherwise (read only).", nullptr},
    {"description", port_spec_get_description, port_spec_set_description, "str: Description of the port.", nullptr},
    {"width", port_spec_get_width, port_spec_set_width, "float: Port width.", nullptr},
    {"limits", port_spec_get_limits, port_spec_set_limits, "ndarray: Lower and upper out-of-plane port limits.",
     nullptr},
    {"default_radius", port_spec_get_default_radius, port_spec_set_default_radius,
     "float: Default bend radius for waveguides built with this specification (0 when not set).", nullptr},
    {"num_modes", port_spec_get_num_modes, port_spec_set_num_modes, "int: Number of modes supported by the port.",
     nullptr},
    {"added_solver_modes", port_spec_get_added_solver_modes, port_spec_set_added_solver_modes,
     "int: Additional modes included in mode solver runs, not part of the port's S parameters.", nullptr},
    {"polarization", port_spec_get_polarization, port_spec_set_polarization,
     "str: Mode polarization filter: 'TE', 'TM' or empty.", nullptr},
    {"target_neff", port_spec_get_target_neff, port_spec_set_target_neff,
     "float: Target effective index for the mode solver.", nullptr},
    {"path_profiles", port_spec_get_path_profiles, port_spec_set_path_profiles,
     "list | dict: Path profiles as (width, offset, (layer, datatype)) tuples, in a list or in a dictionary by "
     "name.",
     nullptr},
    {"voltage_path", port_spec_get_electrical_path, port_spec_set_electrical_path,
     "ndarray | None: Vertices of the voltage integration path (electrical specifications only).", nullptr},
    {"current_path", port_spec_get_electrical_path, port_spec_set_electrical_path,
     "ndarray | None: Vertices of the current integration contour (electrical specifications only).", (void*)1},
    {"impedance", port_spec_get_impedance, port_spec_set_impedance,
     "Interpolator | None: Port impedance, one value per mode (electrical specifications only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Fills the zeroed type object. PyType_Ready builds the attributes of a type from its method and
// getset tables, so the tables must be in place when it is applied to this type. The signature at
// the start of the docstring repeats the names, order and defaults of port_spec_init and has to be
// changed together with it.
void setup_port_spec_type(PyTypeObject& type) {
    init_wrapper_type<PortSpec>(
        type, "tessarindle.PortSpec",
        "PortSpec(description, width, limits, num_modes=1, polarization=None, target_neff=1, path_profiles=(), "
        "added_solver_modes=0, voltage_path=None, current_path=None, default_radius=0, impedance=None)\n--\n\n"
        "Port specification: the cross-section of a port.\n\nArgs:\n    description (str): Description of the port.\n"
        "    width (float): Port width.\n    limits (ArrayLike): Lower and upper out-of-plane limits.\n    num_modes "
        "(int): Number of modes "
        "supported by the port.\n    polarization (str): Mode polarization filter: 'TE', 'TM' or None.\n"
        "    target_neff (float): Target effective index for the mode solver.\n    path_profiles: Path profiles as "
        "(width, offset, layer) tuples, in a sequence or in a dictionary by name.\n    added_solver_modes (int): "
        "Additional modes included in mode solver runs.\n    voltage_path (ArrayLike): Vertices of the voltage "
        "integration "
        "path.\n    current_path: Vertices of the current integration contour, or a 2D structure whose outline "
        "is used.\n    default_radius (float): Default bend radius for waveguides built with this specification.\n"
        "    impedance: Port impedance: a number, or an Interpolator with one value or one value per mode.\n\n"
        "A specification with a voltage path, current path or impedance is electrical; otherwise it is optical.");
    type.tp_init = port_spec_init;
    type.tp_methods = port_spec_methods;
    type.tp_getset = port_spec_getset;
    type.tp_richcompare = wrapper_richcompare<PortSpec>;
}

// A static object, so the type is made known to the registry while the library is loading, before
// Python code can ask for PortSpec. It passes on the address of the still empty type together with
// the function that fills it.
TypeRegistration<PortSpec> port_spec_registration({.order = 21,
                                                   .attribute = "PortSpec",
                                                   .type = &port_spec_type,
                                                   .setup = setup_port_spec_type,
                                                   .kind = ObjectKind::PortSpec});

}  // namespace

}  // namespace rindle::py
