/*
 * Exposes the native Reference, a placement of one component with an optional grid of repetitions,
 * as a Python type. Setters, methods and the constructor parse Python arguments first, convert
 * lengths from microns to integer internal units, and only then touch the shared native object
 * held by the wrapper. Most native work goes through call_native or call_native_status, with
 * failures arriving as a pending Python exception or in an ErrorHandler that is reported before a
 * result is built. Bounds, sides, structures and labels are computed afresh from the placed
 * hierarchy on request. The tables near the end bind these functions to Python names, and
 * setup_reference_type installs them in the type.
 */
#include "python/types/reference_type.h"

#include <array>
#include <string>

#include "component/component.h"
#include "component/placed_contents.h"
#include "component/update_kwargs.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/units.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "technology/technology.h"
#include "python/adapters/deep_copy.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/geometry_types.h"
#include "python/types/structure_methods.h"
#include "python/values/py_update_kwargs.h"

namespace rindle::py {

// Only the object header is initialized here. The slots are filled by setup_reference_type, so the
// type cannot serve instances until that has run.
PyTypeObject reference_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Turns a native reference into its Python object. The copy and repetition functions below hand
// their results to Python through it.
PyObject* get_reference_object(const std::shared_ptr<Reference>& reference) {
    return get_wrapper(&reference_type, reference);
}

// Returns shared ownership, so the native object stays alive for the caller independently of the
// Python wrapper. An object without an initialized core gives null, and the check comes first
// because core_of is reached only for a core known to exist.
std::shared_ptr<Reference> held_reference(PyObject* object) {
    if (!initialized_core<Reference>(object, kReferenceUninitialized)) return nullptr;
    return core_of<Reference>(object);
}

namespace {

constexpr const char* kCopyError = "Error copying reference.";
constexpr const char* kComponentArgument = "Argument 'component' must be a Component instance.";
constexpr const char* kComponentCycle = "Assigning this component would create a dependency cycle.";
// The setters name the members with this spelling; the constructor spells "updates".
const char* const kSetterNames[kUpdateMemberCount] = {"technology_upadtes", "component_upadtes", "model_upadtes",
                                                      "s_matrix_kwargs", "time_stepper_kwargs"};

// Nearly every entry point starts here, because Python can create an instance through __new__
// without running __init__, which leaves no core to work on. Callers pass a null result straight
// on as failure, so the exception has to be pending by then. The pointer is borrowed from the
// wrapper and is used only while self is alive.
Reference* checked(PyObject* self) { return initialized_core<Reference>(self, kReferenceUninitialized); }

// The core component of a Component argument held for the caller; null with the error set.
std::shared_ptr<Component> component_argument(PyObject* object) {
    if (!object || !is_component_object(object)) {
        PyErr_SetString(PyExc_TypeError, kComponentArgument);
        return nullptr;
    }
    return held_component(object);
}

// A 2D vector in um as internal units; None refused with "'<name>' cannot be 'None'.".
bool required_point(PyObject* value, const char* name, Vector2i& out) {
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return false;
    }
    // parse_vector2d returns its result by value, so a failure shows only as a pending Python
    // exception. That test has to precede the conversion, otherwise a meaningless vector would be
    // turned into units.
    const Vector2d um = parse_vector2d(value, name, true);
    return !PyErr_Occurred() && point_to_units(um, name, out);
}

// ---- Construction ----------------------------------------------------------------------------

int reference_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"component",
                                     "origin",
                                     "rotation",
                                     "scaling",
                                     "x_reflection",
                                     "columns",
                                     "rows",
                                     "spacing",
                                     "technology_updates",
                                     "component_updates",
                                     "model_updates",
                                     "s_matrix_kwargs",
                                     "time_stepper_kwargs",
                                     nullptr};
    PyObject* component_object = nullptr;
    PyObject* origin_object = nullptr;
    PyObject* spacing_object = nullptr;
    double rotation = 0.0, scaling = 1.0;
    int x_reflection = 0, columns = 1, rows = 1;
    std::array<PyObject*, kUpdateMemberCount> updates{};
    // The format, the keyword list and the output pointers run in parallel and must change
    // together: one mandatory object, then origin, two doubles, a truth value, two ints, spacing
    // and five dictionaries. Omitted objects stay null, and omitted numbers keep the defaults set
    // above. The objects received are borrowed references.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OddpiiOOOOOO:Reference", (char**)keywords, &component_object,
                                     &origin_object, &rotation, &scaling, &x_reflection, &columns, &rows,
                                     &spacing_object, &updates[0], &updates[1], &updates[2], &updates[3], &updates[4]))
        return -1;
    std::shared_ptr<Component> component = component_argument(component_object);
    if (!component) return -1;
    Vector2i origin, spacing;
    // The conditions short-circuit, so at most one exception is raised and it belongs to the first
    // bad argument. Rotation and scaling are tested separately because the "d" format accepts NaN
    // and infinities from Python.
    if (!parse_point_units(origin_object, "origin", origin) || !parse_point_units(spacing_object, "spacing", spacing) ||
        !finite_argument(rotation, "rotation") || !finite_argument(scaling, "scaling"))
        return -1;
    // The counts are read as signed ints so that negatives can be caught before the cast to
    // uint32_t below, where -1 would turn into 4294967295 repetitions. Zero is accepted.
    if (columns < 0 || rows < 0) {
        PyErr_SetString(PyExc_ValueError, "Number of columns and rows may not be negative.");
        return -1;
    }
    // A null entry means the argument was omitted and passes. An explicit None is not a dictionary
    // and raises TypeError, so callers must leave the argument out instead of passing None.
    for (int i = 0; i < kUpdateMemberCount; ++i) {
        if (updates[i] && !PyDict_Check(updates[i])) {
            PyErr_Format(PyExc_TypeError, "Value assigned to '%s' must be a dictionary.", kUpdateMemberNames[i]);
            return -1;
        }
    }
    // The PyUpdateKwargs is installed even when no dictionary was given, so the getters and
    // setters of the update attributes normally find one in place. attach_core comes last because
    // it makes the reference visible through self.
    return call_native_status([&] {
        auto reference = std::make_shared<Reference>(std::move(component), origin, rotation, scaling, x_reflection != 0,
                                                     Repetition{uint32_t(columns), uint32_t(rows), spacing});
        reference->update_kwargs = std::make_shared<PyUpdateKwargs>(updates);
        attach_core(self, std::move(reference));
        return 0;
    });
}

// ---- Placement attributes --------------------------------------------------------------------

PyObject* get_origin(PyObject* self, void*) {
    Reference* reference = checked(self);
    return reference ? vector2d_to_array(to_microns(reference->origin)) : nullptr;
}

int set_origin(PyObject* self, PyObject* value, void*) {
    Reference* reference = checked(self);
    // Python calls a setter with a null value for "del reference.origin". The refusal has to come
    // before the value is used, here and in the other setters.
    if (!reference || deletion_refused(value)) return -1;
    Vector2i origin;
    // Parsing goes into a local, so the stored origin keeps its old value if the input is refused.
    if (!required_point(value, "origin", origin)) return -1;
    reference->origin = origin;
    return 0;
}

PyObject* get_spacing(PyObject* self, void*) {
    Reference* reference = checked(self);
    return reference ? vector2d_to_array(to_microns(reference->repetition.spacing)) : nullptr;
}

// Changes only the distance between repetitions. The counts live beside it in the same Repetition
// and are left alone.
int set_spacing(PyObject* self, PyObject* value, void*) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    Vector2i spacing;
    if (!required_point(value, "spacing", spacing)) return -1;
    reference->repetition.spacing = spacing;
    return 0;
}

PyObject* get_rotation(PyObject* self, void*) {
    Reference* reference = checked(self);
    return reference ? PyFloat_FromDouble(reference->rotation) : nullptr;
}

int set_rotation(PyObject* self, PyObject* value, void*) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    const double rotation = PyFloat_AsDouble(value);
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid angle, so only the
    // pending exception tells the two apart. Assigning -1 therefore works, while assigning a
    // string that is not a number raises.
    if ((rotation == -1.0 && PyErr_Occurred()) || !finite_argument(rotation, "rotation")) return -1;
    reference->rotation = rotation;
    return 0;
}

PyObject* get_scaling(PyObject* self, void*) {
    Reference* reference = checked(self);
    return reference ? PyFloat_FromDouble(reference->scaling) : nullptr;
}

// Accepts the same range as the constructor: a finite number, with zero and negative factors not
// refused here.
int set_scaling(PyObject* self, PyObject* value, void*) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    const double scaling = PyFloat_AsDouble(value);
    if ((scaling == -1.0 && PyErr_Occurred()) || !finite_argument(scaling, "scaling")) return -1;
    reference->scaling = scaling;
    return 0;
}

PyObject* get_x_reflection(PyObject* self, void*) {
    Reference* reference = checked(self);
    return reference ? PyBool_FromLong(reference->x_reflection) : nullptr;
}

int set_x_reflection(PyObject* self, PyObject* value, void*) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    // Takes the truth value of whatever object is assigned, so 1 or a non-empty list mean True.
    // The result is negative when the object's own truth test raises, and that exception is passed
    // on.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    reference->x_reflection = truth != 0;
    return 0;
}

// columns (closure null) and rows (closure non-null).
PyObject* get_count(PyObject* self, void* rows) {
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    return PyLong_FromUnsignedLong(rows ? reference->repetition.rows : reference->repetition.columns);
}

int set_count(PyObject* self, PyObject* value, void* rows) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    int overflow = 0;
    // An integer too large for long long returns -1 with the overflow flag set and no exception,
    // whereas a non-integer returns -1 with an exception pending. Assigning 2**70 therefore passes
    // the next test and is refused by the range check, while assigning "3" returns there with the
    // TypeError.
    const long long count = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (count == -1 && PyErr_Occurred()) return -1;
    // The upper limit is the largest uint32_t, the type the counts are stored in. Without this
    // check the cast below would wrap, turning 4294967296 into 0.
    if (overflow || count < 0 || count > 4294967295LL) {
        PyErr_SetString(PyExc_ValueError, "Value outside range.");
        return -1;
    }
    (rows ? reference->repetition.rows : reference->repetition.columns) = uint32_t(count);
    return 0;
}

PyObject* get_component(PyObject* self, void*) {
    Reference* reference = checked(self);
    return reference ? get_component_object(reference->component) : nullptr;
}

// True when `placed`, or a component it reaches through its references, lists `reference`: placing
// it there would make the hierarchy lead back to itself.
bool closes_cycle(const Reference* reference, const std::shared_ptr<Component>& placed) {
    // The placed component is inserted explicitly so that references listed directly in it are
    // examined as well as those deeper down. For example, if a component "top" lists this
    // reference, assigning "top" to it finds the reference in the first level and returns true.
    ComponentSet reached = placed->dependencies();
    reached.insert(placed);
    for (const std::shared_ptr<Component>& component : reached)
        for (const std::shared_ptr<Reference>& listed : component->references)
            if (listed.get() == reference) return true;
    return false;
}

// The cycle test runs before the assignment, so a refused component leaves the old one in place.
// Code that walks the hierarchy recursively depends on it having no loops, and a new way of
// changing the component needs the same test.
int set_component(PyObject* self, PyObject* value, void*) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    std::shared_ptr<Component> component = component_argument(value);
    if (!component) return -1;
    return call_native_status([&] {
        if (closes_cycle(reference, component)) {
            PyErr_SetString(PyExc_RuntimeError, kComponentCycle);
            return -1;
        }
        // The local shared pointer is moved in, which passes its ownership to the reference, so it
        // must not be read after this line.
        reference->component = std::move(component);
        return 0;
    });
}

PyObject* get_component_name(PyObject* self, void*) {
    Reference* reference = checked(self);
    return reference ? name_to_str(reference->component_name()) : nullptr;
}

// ---- Update dictionaries ---------------------------------------------------------------------

PyObject* get_update(PyObject* self, void* member) {
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    // update_kwargs is held through a base type, so the cast gives null both when nothing is set
    // and when the object is of another kind. Either case is treated as having no stored
    // dictionary.
    const auto* kwargs = dynamic_cast<const PyUpdateKwargs*>(reference->update_kwargs.get());
    PyObject* stored = kwargs ? kwargs->members[(intptr_t)member] : nullptr;
    // The stored object itself, so that changes made to it in place reach the reference.
    if (stored) return Py_NewRef(stored);
    // With nothing stored the caller gets a new empty dictionary. It is not attached to the
    // reference, so it has to be assigned back to take effect.
    return PyDict_New();
}

// The closure carries the member index, which selects both the name for error messages and the
// slot to replace. The whole dictionary is exchanged, with no merging into the one stored before.
int set_update(PyObject* self, PyObject* value, void* member) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    const int index = (int)(intptr_t)member;
    PyObject* stored = check_update_dictionary(value, kSetterNames[index]);
    // The pending exception is the failure signal here, not the returned pointer.
    if (PyErr_Occurred()) return -1;
    // Takes over the reference returned by the check and releases it when the setter returns, on
    // success as well as on failure.
    Ref held = Ref::steal(stored);
    return call_native_status([&] {
        auto* kwargs = dynamic_cast<PyUpdateKwargs*>(reference->update_kwargs.get());
        if (!kwargs) {
            auto made = std::make_shared<PyUpdateKwargs>();
            // The raw pointer is taken before the shared pointer is moved from. It stays valid
            // afterwards because the reference then owns the same object.
            kwargs = made.get();
            reference->update_kwargs = std::move(made);
        }
        kwargs->set(index, held.get());
        return 0;
    });
}

// ---- Copies ----------------------------------------------------------------------------------

PyObject* copy_with(PyObject* self, bool deep, bool copy_technology, PyObject* memo) {
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    return call_native([&]() -> PyObject* {
        DeepCopyMap map;
        map.python_memo = memo;
        std::shared_ptr<Reference> copy = reference->copy(deep, copy_technology, map);
        if (!copy) {
            // The memo outlives this call, so it is cleaned up when the copy fails and a memo was
            // given. The generic message is then set only if no exception is pending, which keeps
            // a more specific cause visible.
            if (memo) remove_from_deepcopy_memo(map, self);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, kCopyError);
            return nullptr;
        }
        return get_reference_object(copy);
    });
}

PyObject* reference_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", "copy_technology", nullptr};
    int deep = 0, copy_technology = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pp:copy", (char**)keywords, &deep, &copy_technology))
        return nullptr;
    return copy_with(self, deep != 0, copy_technology != 0, nullptr);
}

// Implements copy.copy(): both flags are off and there is no memo, which equals calling copy()
// without arguments.
PyObject* reference_shallow_copy(PyObject* self, PyObject*) { return copy_with(self, false, false, nullptr); }

// Implements copy.deepcopy(). Unlike copy(deep=True), whose copy_technology defaults to False, it
// copies the technology too. The local Ref keeps the memo alive until copy_with returns, since the
// map is given only the plain pointer.
PyObject* reference_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!checked(self)) return nullptr;
    Ref memo = Ref::steal(parse_deepcopy_memo(args, kwargs));
    if (!memo) return nullptr;
    return copy_with(self, true, true, memo.get());
}

// ---- Transformations -------------------------------------------------------------------------

PyObject* reference_transform(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"translation", "rotation", "scaling", "x_reflection", nullptr};
    PyObject* translation_object = nullptr;
    double rotation = 0.0, scaling = 1.0;
    int x_reflection = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Oddp:transform", (char**)keywords, &translation_object, &rotation,
                                     &scaling, &x_reflection))
        return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    Vector2i translation;
    if (!parse_point_units(translation_object, "translation", translation) || !finite_argument(rotation, "rotation") ||
        !finite_argument(scaling, "scaling"))
        return nullptr;
    return call_native([&] {
        // The native argument order differs from the Python one: reflection comes before rotation
        // and scaling here. The two doubles are adjacent, so swapping them would still compile.
        reference->transform(translation[0], translation[1], x_reflection != 0, rotation, scaling);
        return Py_NewRef(self);
    });
}

PyObject* reference_translate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"translation", nullptr};
    PyObject* translation_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:translate", (char**)keywords, &translation_object))
        return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    Vector2i translation;
    // The translation is mandatory and None is refused, in contrast to transform, where it may be
    // left out.
    if (!required_point(translation_object, "translation", translation)) return nullptr;
    return call_native([&] {
        reference->translate(translation);
        return Py_NewRef(self);
    });
}

// rotate(rotation, center) and scale(scaling, center).
template <bool Rotate>
PyObject* reference_turn_or_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* rotate_keywords[] = {"rotation", "center", nullptr};
    static const char* scale_keywords[] = {"scaling", "center", nullptr};
    double amount = 0.0;
    PyObject* center_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, Rotate ? "d|O:rotate" : "d|O:scale",
                                     (char**)(Rotate ? rotate_keywords : scale_keywords), &amount, &center_object))
        return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    Vector2i center;
    if (!parse_point_units(center_object, "center", center) ||
        !finite_argument(amount, Rotate ? "rotation" : "scaling"))
        return nullptr;
    return call_native([&] {
        if (Rotate) reference->rotate(amount, center);
        else reference->scale(amount, center);
        return Py_NewRef(self);
    });
}

PyObject* reference_mirror(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"axis_endpoint", "axis_origin", nullptr};
    PyObject* endpoint_object = nullptr;
    PyObject* origin_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:mirror", (char**)keywords, &endpoint_object, &origin_object))
        return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    // The default end point is one database unit along x.
    Vector2i endpoint{1, 0}, axis_origin;
    // An omitted end point keeps the default, but an explicit None is refused by required_point.
    if (endpoint_object && !required_point(endpoint_object, "axis_endpoint", endpoint)) return nullptr;
    if (!parse_point_units(origin_object, "axis_origin", axis_origin)) return nullptr;
    return call_native([&] {
        reference->mirror(endpoint, axis_origin);
        return Py_NewRef(self);
    });
}

// ---- Repetition ------------------------------------------------------------------------------

PyObject* reference_get_repetition(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"repetition_index", nullptr};
    long long index = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|L:get_repetition", (char**)keywords, &index)) return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    return call_native([&]() -> PyObject* {
        if (index < 0) {
            std::vector<std::shared_ptr<Reference>> copies = reference->get_all_repetitions();
            // get_all_repetitions has no ErrorHandler parameter, so a failure inside it is looked
            // for as a pending Python exception. The single-instance path below uses an
            // ErrorHandler instead.
            if (PyErr_Occurred()) return nullptr;
            Ref list = Ref::steal(PyList_New((Py_ssize_t)copies.size()));
            if (!list) return nullptr;
            for (size_t i = 0; i < copies.size(); ++i) {
                PyObject* item = get_reference_object(copies[i]);
                if (!item) return nullptr;
                // PyList_SET_ITEM takes over the reference to the item, so it must not be released
                // here. If a later item fails, the Ref drops the partly filled list, and list
                // deallocation accepts the slots that are still null.
                PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
            }
            return list.release();
        }
        ErrorHandler error;
        // The index is known to be zero or positive at this point, so the cast to an unsigned type
        // keeps its value.
        std::shared_ptr<Reference> copy = reference->get_repetition((uint64_t)index, error);
        if (report_error_handler(error)) return nullptr;
        return get_reference_object(copy);
    });
}

// ---- Placed contents and measures -----------------------------------------------------------

// The box of every element with fresh memo tables; the status record is reported (false with an
// exception pending).
bool measured_bounds(const Reference& reference, bool include_labels, Box2i& box) {
    ErrorHandler error;
    PlacementMemo memo;
    box = empty_as_zero(reference_bounds(reference, include_labels, nullptr, -1, memo, error));
    return !report_error_handler(error);
}

template <class Item, class LayerMap, class Collect, class Wrap>
PyObject* placed_items(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, Collect collect,
                       Wrap wrap) {
    static const char* keywords[] = {"layer", "depth", nullptr};
    PyObject* layer_object = Py_None;
    long depth = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &layer_object, &depth)) return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    Layer layer;
    const bool one_layer = layer_object != Py_None;
    if (one_layer) {
        // Layer arguments are parsed against the technology of the placed component, since a layer
        // may be given as a string. The pointer is null when there is no component or it has no
        // technology.
        const Technology* technology = reference->component ? reference->component->technology.get() : nullptr;
        layer = parse_layer(layer_object, technology, "layer", true);
        if (PyErr_Occurred()) return nullptr;
    }
    return call_native([&]() -> PyObject* {
        LayerMap collected;
        ErrorHandler error;
        // The collector receives a null layer pointer to mean no filter. Its errors are reported
        // before any Python list is built, so a failed collection does not yield a partial result.
        collect(*reference, collected, one_layer ? &layer : nullptr, (int64_t)depth, error);
        if (report_error_handler(error)) return nullptr;
        // Builds a Python list of new wrappers. It returns an owned reference, or null with the
        // exception left by the step that failed.
        auto to_list = [&](const std::vector<std::shared_ptr<Item>>& items) -> PyObject* {
            Ref list = Ref::steal(PyList_New((Py_ssize_t)items.size()));
            if (!list) return nullptr;
            for (size_t i = 0; i < items.size(); ++i) {
                PyObject* item = wrap(items[i]);
                if (!item) return nullptr;
                PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
            }
            return list.release();
        };
        if (one_layer) {
            auto found = collected.find(layer);
            // A requested layer on which nothing was collected gives an empty list, not an error.
            // The shared empty vector lets both cases go through the same conversion.
            static const std::vector<std::shared_ptr<Item>> none;
            return to_list(found == collected.end() ? none : found->second);
        }
        Ref result = Ref::steal(PyDict_New());
        if (!result) return nullptr;
        for (const auto& [item_layer, items] : collected) {
            Ref key = Ref::steal(layer_to_tuple(item_layer));
            // The list is not built when the key failed, so no further Python calls are made with
            // an exception pending. PyDict_SetItem adds its own references, which is why both Refs
            // still release theirs at the end of each round.
            Ref list = Ref::steal(key ? to_list(items) : nullptr);
            if (!list || PyDict_SetItem(result.get(), key.get(), list.get()) < 0) return nullptr;
        }
        return result.release();
    });
}

// Passes an empty NameSet, so no names are handed to the collector from outside. The lambdas adapt
// the native collector and wrapper to the form placed_items expects.
PyObject* reference_get_structures(PyObject* self, PyObject* args, PyObject* kwargs) {
    return placed_items<Structure, StructureLayerMap>(
        self, args, kwargs, "|Ol:get_structures",
        [](const Reference& reference, StructureLayerMap& out, const Layer* layer, int64_t depth, ErrorHandler& error) {
            collect_reference_structures(reference, out, layer, depth, NameSet{}, error);
        },
        [](const std::shared_ptr<Structure>& structure) { return get_structure_object(structure); });
}

// The label collector reports no status, so the ErrorHandler parameter is left unnamed and stays
// untouched.
PyObject* reference_get_labels(PyObject* self, PyObject* args, PyObject* kwargs) {
    return placed_items<Label, LabelLayerMap>(
        self, args, kwargs, "|Ol:get_labels",
        [](const Reference& reference, LabelLayerMap& out, const Layer* layer, int64_t depth, ErrorHandler&) {
            collect_reference_labels(reference, out, layer, depth, NameSet{});
        },
        [](const std::shared_ptr<Label>& label) { return get_label_object(label); });
}

// bounds, center and size share their argument and their box.
enum class Measure { Bounds, Center, Size };

template <Measure What>
PyObject* reference_measure(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_labels", nullptr};
    int include_labels = 1;
    const char* format = What == Measure::Bounds ? "|p:bounds" : What == Measure::Center ? "|p:center" : "|p:size";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &include_labels)) return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    return call_native([&]() -> PyObject* {
        Box2i box;
        if (!measured_bounds(*reference, include_labels != 0, box)) return nullptr;
        // The box is in integer internal units and is scaled to microns only as the last step.
        // Sums and differences are formed in 128 bits, because two coordinates near opposite or
        // equal ends of their range would overflow their own type.
        const double f = kMicronsPerUnit;
        if (What == Measure::Bounds)
            return point_pair_to_tuple(box.min[0] * f, box.min[1] * f, box.max[0] * f, box.max[1] * f);
        // For a box from 0 to 3 units the center is 1 unit, whereas x_mid gives 1.5. With -3 and 0
        // it is -1.
        if (What == Measure::Center)
            // The halving is an integer division (truncated toward zero), unlike x_mid.
            return vector2d_to_array({double(((__int128)box.min[0] + box.max[0]) / 2) * f,
                                      double(((__int128)box.min[1] + box.max[1]) / 2) * f});
        return vector2d_to_array(
            {double((__int128)box.max[0] - box.min[0]) * f, double((__int128)box.max[1] - box.min[1]) * f});
    });
}

// Works on the same hierarchy as measured_bounds, with its own memo and status. The points are
// converted to an array only after the status has been reported, so an error does not return a
// partial hull.
PyObject* reference_hull_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_labels", nullptr};
    int include_labels = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:convex_hull", (char**)keywords, &include_labels)) return nullptr;
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        PlacementMemo memo;
        std::vector<Vector2i> hull = reference_convex_hull(*reference, include_labels != 0, nullptr, -1, memo, error);
        if (report_error_handler(error)) return nullptr;
        return points_to_array(hull);
    });
}

// The sides and middles of the bounds: closure 0 to 5 for x_min, y_min, x_max, y_max, x_mid, y_mid.
const char* const kSideNames[] = {"x_min", "y_min", "x_max", "y_max", "x_mid", "y_mid"};

PyObject* get_side(PyObject* self, void* closure) {
    Reference* reference = checked(self);
    if (!reference) return nullptr;
    const int side = (int)(intptr_t)closure;
    return call_native([&]() -> PyObject* {
        Box2i box;
        if (!measured_bounds(*reference, true, box)) return nullptr;
        // The parity selects the axis and the pairs select the kind: 3 gives axis 1 and falls
        // below 4, which is y_max, while 4 gives axis 0 and reaches the middle case, which is
        // x_mid. Labels are included, as in bounds() by default.
        const int axis = side % 2;
        if (side < 2) return PyFloat_FromDouble(from_internal(box.min[axis]));
        if (side < 4) return PyFloat_FromDouble(from_internal(box.max[axis]));
        // The middle keeps half units because the sum is halved as a double, not as an integer.
        return PyFloat_FromDouble((double)((__int128)box.min[axis] + box.max[axis]) * 0.5 / kUnitsPerMicron);
    });
}

// Moves the whole reference so that the chosen side lands on the given coordinate. The size does
// not change: setting x_min shifts x_max by the same amount. Only the origin component of that
// axis is written.
int set_side(PyObject* self, PyObject* value, void* closure) {
    Reference* reference = checked(self);
    if (!reference || deletion_refused(value)) return -1;
    const int side = (int)(intptr_t)closure;
    // Refuses non-numbers first with a message that names the attribute. PyFloat_AsDouble can
    // still fail afterwards, for example for a complex number, and that exception is passed on.
    if (!PyNumber_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a number.", kSideNames[side]);
        return -1;
    }
    const double um = PyFloat_AsDouble(value);
    if (um == -1.0 && PyErr_Occurred()) return -1;
    int64_t target = 0;
    if (!coordinate_to_units(um, kSideNames[side], target)) return -1;
    return call_native_status([&] {
        Box2i box;
        if (!measured_bounds(*reference, true, box)) return -1;
        const int axis = side % 2;
        // The position is measured now, not cached, since earlier edits may have moved the box.
        // The middle is halved as an integer, as in center(), so the shift is a whole number of
        // units.
        const __int128 current = side < 2   ? (__int128)box.min[axis]
                                 : side < 4 ? (__int128)box.max[axis]
                                            : ((__int128)box.min[axis] + box.max[axis]) / 2;
        // With the origin at 40, x_min at 100 and a target of 250, the new origin is 40 + 250 -
        // 100 = 190. The sum is formed in 128 bits and goes through checked_coordinate before it
        // is stored, because the result may not fit a coordinate.
        reference->origin[axis] = checked_coordinate((__int128)reference->origin[axis] + target - current);
        return 0;
    });
}

// ---- Comparison ------------------------------------------------------------------------------

PyObject* reference_richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering operators and foreign types give NotImplemented, which lets Python try the other
    // operand. For == it then falls back to identity, so comparing with an unrelated object is
    // False and raises nothing.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &reference_type)) Py_RETURN_NOTIMPLEMENTED;
    Reference* a = checked(self);
    Reference* b = a ? checked(other) : nullptr;
    if (!b) return nullptr;
    return call_native([&]() -> PyObject* {
        // The native comparison returns a plain bool, so an exception raised during it has to be
        // looked for separately before the value is trusted.
        const bool equal = *a == *b;
        if (PyErr_Occurred()) return nullptr;
        return PyBool_FromLong(op == Py_EQ ? equal : !equal);
    });
}

// Checks the core first and then leaves argument parsing and the change itself to the helper,
// which receives the native reference.
PyObject* reference_add_gds_property(PyObject* self, PyObject* args, PyObject* kwargs) {
    Reference* reference = checked(self);
    return reference ? base_add_gds_property(reference, args, kwargs) : nullptr;
}

// Packs the member index into the closure pointer, from which get_update and set_update cast it
// back. The doc argument must be a string literal, because it is joined to "dict: " by the
// preprocessor's literal concatenation.
#define UPDATE_GETSET(index, name, doc) \
    { name, get_update, set_update, "dict: " doc, reinterpret_cast<void*>(static_cast<intptr_t>(index)) }

// The last column is the closure and carries meaning: null or 1 separates columns from rows, 0 to
// 5 selects the side, and the update entries hold a member index. A null setter makes
// component_name read-only. The all-null entry ends the table and must stay last.
PyGetSetDef reference_getset[] = {
    {"origin", get_origin, set_origin, "numpy.ndarray: Reference origin.", nullptr},
    {"rotation", get_rotation, set_rotation, "float: Rotation angle (in degrees).", nullptr},
    {"scaling", get_scaling, set_scaling, "float: Magnification factor.", nullptr},
    {"x_reflection", get_x_reflection, set_x_reflection, "bool: Mirroring across the x axis.", nullptr},
    {"columns", get_count, set_count, "int: Number of repetition columns.", nullptr},
    {"rows", get_count, set_count, "int: Number of repetition rows.", (void*)1},
    {"spacing", get_spacing, set_spacing, "numpy.ndarray: Repetition spacing.", nullptr},
    {"component", get_component, set_component, "Component: Referenced component.", nullptr},
    {"component_name", get_component_name, nullptr, "str: Name of the referenced component (read only).", nullptr},
    {"x_min", get_side, set_side, "float: Minimal x coordinate of the bounds.", (void*)0},
    {"y_min", get_side, set_side, "float: Minimal y coordinate of the bounds.", (void*)1},
    {"x_max", get_side, set_side, "float: Maximal x coordinate of the bounds.", (void*)2},
    {"y_max", get_side, set_side, "float: Maximal y coordinate of the bounds.", (void*)3},
    {"x_mid", get_side, set_side, "float: Middle x coordinate of the bounds.", (void*)4},
    {"y_mid", get_side, set_side, "float: Middle y coordinate of the bounds.", (void*)5},
    UPDATE_GETSET(kTechnologyUpdates, "technology_updates", "Updates applied to the component's technology."),
    UPDATE_GETSET(kComponentUpdates, "component_updates", "Updates applied to the referenced component."),
    UPDATE_GETSET(kModelUpdates, "model_updates", "Updates applied to the component's active model."),
    UPDATE_GETSET(kSMatrixKwargs, "s_matrix_kwargs", "Keyword arguments of the S-matrix computation."),
    UPDATE_GETSET(kTimeStepperKwargs, "time_stepper_kwargs", "Keyword arguments of the time-stepper setup."),
    RINDLE_INITIALIZED_BASE_GETSETS(Reference, kReferenceUninitialized),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Functions taking keywords have three parameters, so they are cast through void (*)(void) to
// PyCFunction, and METH_KEYWORDS tells Python to call them with the third. METH_COEXIST on
// __getitem__ keeps this entry and its documentation, which would otherwise give way to the
// wrapper Python makes for the mapping slot. The all-null entry ends the table.
PyMethodDef reference_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))reference_copy, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False, copy_technology=False)\n--\n\nCreate a copy of this reference.\n\nArgs:\n    deep: Copy "
     "the referenced component as well.\n    copy_technology: Copy the technology of deep-copied "
     "components.\n\nReturns:\n"
     "    Reference: New copy."},
    {"__copy__", (PyCFunction)reference_shallow_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__getitem__", reference_subscript, METH_O | METH_COEXIST,
     "__getitem__($self, key, /)\n--\n\nPort or terminal of the placed component by name, placed in the parent's\n"
     "coordinates: ``reference[name]``. With columns or rows, one per repetition.\n\n"
     "Args:\n"
     "    key (str): Port or terminal name.\n\n"
     "Returns:\n"
     "    Any: The port (Port, GaussianPort or FiberPort) or terminal of that name; a list of all of them when\n"
     "    several share the name (a port and a terminal), and an empty list when none has it."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))reference_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"transform", (PyCFunction)(void (*)(void))reference_transform, METH_VARARGS | METH_KEYWORDS,
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\nTransform this reference: "
     "scale, mirror, rotate and translate.\n\nReturns:\n    Reference: This reference."},
    {"translate", (PyCFunction)(void (*)(void))reference_translate, METH_VARARGS | METH_KEYWORDS,
     "translate($self, translation)\n--\n\nMove this reference.\n\nReturns:\n    Reference: This reference."},
    {"rotate", (PyCFunction)(void (*)(void))reference_turn_or_scale<true>, METH_VARARGS | METH_KEYWORDS,
     "rotate($self, rotation, center=(0, 0))\n--\n\nRotate this reference around a center.\n\nReturns:\n    Reference: "
     "This reference."},
    {"scale", (PyCFunction)(void (*)(void))reference_turn_or_scale<false>, METH_VARARGS | METH_KEYWORDS,
     "scale($self, scaling, center=(0, 0))\n--\n\nScale this reference around a center.\n\nReturns:\n    Reference: "
     "This reference."},
    {"mirror", (PyCFunction)(void (*)(void))reference_mirror, METH_VARARGS | METH_KEYWORDS,
     "mirror($self, axis_endpoint=(1, 0), axis_origin=(0, 0))\n--\n\nMirror this reference across a "
     "line.\n\nReturns:\n    Reference: This reference."},
    {"get_repetition", (PyCFunction)(void (*)(void))reference_get_repetition, METH_VARARGS | METH_KEYWORDS,
     "get_repetition($self, repetition_index=-1)\n--\n\nUnrepeated references for the repetition instances.\n\nArgs:\n "
     "   repetition_index: Instance index; a negative value gives all instances.\n\nReturns:\n    Reference or "
     "list[Reference]."},
    {"get_structures", (PyCFunction)(void (*)(void))reference_get_structures, METH_VARARGS | METH_KEYWORDS,
     "get_structures($self, layer=None, depth=-1)\n--\n\nCopies of the structures of the referenced hierarchy, "
     "placed.\n\nArgs:\n    layer (tuple[int, int] | str): Only this layer; None for all, by layer.\n    depth (int): "
     "Levels of references to "
     "descend (negative: "
     "all).\n\nReturns:\n    dict[tuple[int, int], list] or list."},
    {"get_labels", (PyCFunction)(void (*)(void))reference_get_labels, METH_VARARGS | METH_KEYWORDS,
     "get_labels($self, layer=None, depth=-1)\n--\n\nCopies of the labels of the referenced hierarchy, "
     "placed.\n\nReturns:\n    dict[tuple[int, int], list[Label]] or list[Label]."},
    {"bounds", (PyCFunction)(void (*)(void))reference_measure<Measure::Bounds>, METH_VARARGS | METH_KEYWORDS,
     "bounds($self, include_labels=True)\n--\n\nBounding box of the placed hierarchy.\n\nReturns:\n    tuple: ((min x, "
     "min y), (max x, max y))."},
    {"center", (PyCFunction)(void (*)(void))reference_measure<Measure::Center>, METH_VARARGS | METH_KEYWORDS,
     "center($self, include_labels=True)\n--\n\nCenter of the bounding box.\n\nReturns:\n    numpy.ndarray."},
    {"size", (PyCFunction)(void (*)(void))reference_measure<Measure::Size>, METH_VARARGS | METH_KEYWORDS,
     "size($self, include_labels=True)\n--\n\nSize of the bounding box.\n\nReturns:\n    numpy.ndarray."},
    {"convex_hull", (PyCFunction)(void (*)(void))reference_hull_method, METH_VARARGS | METH_KEYWORDS,
     "convex_hull($self, include_labels=True)\n--\n\nConvex hull of the placed hierarchy.\n\nReturns:\n    "
     "numpy.ndarray: Vertices, shape (N, 2)."},
    {"add_gds_property", (PyCFunction)(void (*)(void))reference_add_gds_property, METH_VARARGS | METH_KEYWORDS,
     "add_gds_property($self, attribute, value)\n--\n\nAdd a custom property to this object compatible with GDSII "
     "files."},
    {nullptr, nullptr, 0, nullptr},
};

// Only the subscript slot is set, so reference[name] works while len(reference) and item
// assignment do not. The same function is listed as __getitem__ in the method table.
PyMappingMethods reference_mapping = {nullptr, reference_subscript, nullptr};

// Fills the static type object with its name, signature text and slots. The defaults in the
// signature text are for readers only: the effective ones are in reference_init, so a change there
// has to be repeated here. The tables are assigned by address and must outlive the type, which
// their static storage ensures.
void setup_reference_type(PyTypeObject& type) {
    init_wrapper_type<Reference>(
        type, "tessarindle.Reference",
        "Reference(component, origin=(0, 0), rotation=0, scaling=1, x_reflection=False, columns=1, rows=1, "
        "spacing=(0, 0), technology_updates={}, component_updates={}, model_updates={}, s_matrix_kwargs={}, "
        "time_stepper_kwargs={})\n--\n\nReference to a component placed in another.\n\n"
        "Args:\n"
        "    component (Component): Component placed.\n"
        "    origin (ArrayLike): Position of the component's origin in the parent.\n"
        "    rotation (float): Rotation angle in degrees.\n"
        "    scaling (float): Magnification factor.\n"
        "    x_reflection (bool): Mirror the component across the x axis (before rotating).\n"
        "    columns (int): Number of repetitions along the first array direction.\n"
        "    rows (int): Number of repetitions along the second array direction.\n"
        "    spacing (ArrayLike): Distance between repetitions along the array directions.\n"
        "    technology_updates (dict[str, Any]): Updates of the parametric technology of the placed component.\n"
        "    component_updates (dict[str, Any]): Updates of the placed parametric component.\n"
        "    model_updates (dict[str, Any]): Updates of the active model of the placed component.\n"
        "    s_matrix_kwargs (dict[str, Any]): Keyword arguments for the S matrix of the placed component.\n"
        "    time_stepper_kwargs (dict[str, Any]): Keyword arguments for the time stepper of the placed\n"
        "      component.");
    type.tp_init = reference_init;
    type.tp_getset = reference_getset;
    type.tp_methods = reference_methods;
    type.tp_richcompare = reference_richcompare;
    type.tp_as_mapping = &reference_mapping;
    // str() and repr() come from one template, told apart by the last argument. Both are given the
    // message for an uninitialized reference.
    type.tp_str = initialized_text<Reference, kReferenceUninitialized, false>;
    type.tp_repr = initialized_text<Reference, kReferenceUninitialized, true>;
}

// A namespace-scope object, so it is constructed during static initialization. It receives the
// setup function as a pointer, and the type object is passed by address because its slots are not
// filled yet.
TypeRegistration<Reference> reference_registration({.order = 25,
                                                    .attribute = "Reference",
                                                    .type = &reference_type,
                                                    .setup = setup_reference_type,
                                                    .kind = ObjectKind::Reference});

}  // namespace

}  // namespace rindle::py
