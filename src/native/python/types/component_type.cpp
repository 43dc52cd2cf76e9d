/*
 * Defines the Python type Component: how it is constructed and copied, how contents are added and
 * removed, and how its attributes are read and set. A method takes the native core behind the
 * Python object through held_component, works on that core and hands its results back as Python
 * objects. The add method carries a current layer from one argument to the next and changes the
 * component as it goes, whereas remove sorts all its arguments before it changes anything. At the
 * end, setup_component_type writes the method and attribute tables, which also list functions from
 * neighbouring sources, into the type object, and static registration objects announce it.
 */
#include "python/types/component_type.h"

#include <string>

#include "component/reference.h"
#include "core/deep_copy_map.h"
#include "core/load_path.h"
#include "core/prefetch.h"
#include "core/vector.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "python/adapters/deep_copy.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/technology_names.h"
#include "python/support/wrapper.h"
#include "python/types/component_arguments.h"
#include "python/types/component_attributes.h"
#include "python/types/component_instance_methods.h"
#include "python/types/component_model_methods.h"
#include "python/types/component_port_methods.h"
#include "python/types/component_query_methods.h"
#include "python/types/geometry_types.h"
#include "python/types/reference_type.h"
#include "python/types/structure_methods.h"
#include "python/types/technology_type.h"
#include "python/values/parametric_attributes.h"
#include "technology/technology.h"

namespace rindle::py {

// Only the object head is given here; the other slots start as zero and are filled by
// setup_component_type. The static registration objects need no more than the address, so they can
// refer to the type before that.
PyTypeObject component_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Flattened: the wrapping template's code, one copy shared by every source that uses it, lies
// wherever the linker kept that copy, outside the section of the load.
RINDLE_LOAD_PATH [[gnu::flatten]] PyObject* get_component_object(const std::shared_ptr<Component>& component) {
    return get_wrapper(&component_type, component);
}

// Instances of subclasses count too. The test looks at the type alone, so an object whose __init__
// has not run passes as well; callers here follow a true result with held_component before they
// use the core.
bool is_component_object(PyObject* object) { return PyObject_TypeCheck(object, &component_type); }

// Returns a share in the core, not a borrowed pointer, so the core stays alive through a method
// even if Python code run in the middle of it drops the object. Null means that there is no core
// to work on. The callers then return at once without raising anything themselves, so the
// exception must be set by that time, from the message passed here.
RINDLE_LOAD_PATH std::shared_ptr<Component> held_component(PyObject* object) {
    if (!initialized_core<Component>(object, kComponentUninitialized)) return nullptr;
    return core_of<Component>(object);
}

namespace {

constexpr const char* kCopyError = "Error copying component.";
// The same cycle test fails with one of four messages: these two for add_reference and for a
// direct argument of add, the next two for an item that came out of an iterator. add_item receives
// its pair from its caller.
constexpr const char* kReferenceCycle = "Adding this reference would create a dependency cycle.";
constexpr const char* kComponentCycle = "Adding this component would create a dependency cycle.";
constexpr const char* kItemReferenceCycle = "Adding reference would create a dependency cycle.";
constexpr const char* kItemComponentCycle = "Adding component would create a dependency cycle.";
// Ends a sentence begun elsewhere: refuse_add_argument and add_iterator_items put it in place of
// the last %s of their messages. A new kind accepted by add_item has to be named here too.
constexpr const char* kAddKinds =
    "2D structures, labels, references, components, layer tuples, or layer names from this component's technology.";

// ---- Construction ----------------------------------------------------------------------------

// A component's name as str_name takes it, refusing a NUL as a C string argument does: layout
// files end names there.
bool str_component_name(PyObject* text, std::string& out) {
    // A failure of str_name passes through unchanged. A std::string can hold a NUL in the middle,
    // so the converted text has to be searched for one: "a\0b" arrives as three bytes and is
    // refused. The text is then still in out, so a caller must not use out after false.
    if (!str_name(text, out)) return false;
    if (out.find('\0') == std::string::npos) return true;
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return false;
}

// Both arguments are optional. The U format takes only a str for the name, so None is refused
// there, and an omitted name stays empty. An omitted technology is passed on as null for
// technology_argument to settle. A tp_init function reports failure with -1 and not with null,
// which is why the work runs in call_native_status.
int component_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "technology", nullptr};
    PyObject* name_object = nullptr;
    PyObject* technology_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|UO:Component", (char**)keywords, &name_object, &technology_object))
        return -1;
    std::string name;
    if (name_object && !str_component_name(name_object, name)) return -1;
    std::shared_ptr<Technology> technology;
    // technology_argument returns a new reference and fills technology as well. A null reference
    // is the sign of failure, so the holder is tested and not the technology pointer. The holder
    // also keeps that Python object alive until the new core has been attached.
    Ref holder = Ref::steal(technology_argument(technology_object, technology));
    if (!holder) return -1;
    return call_native_status([&]() -> int {
        // Attaching is the last step, so a bad name or technology leaves self as it was. Both
        // values are moved into the core and must not be used after this.
        attach_core(self, std::make_shared<Component>(std::move(name), std::move(technology)));
        return 0;
    });
}

// ---- Copies ----------------------------------------------------------------------------------

PyObject* copy_with(PyObject* self, bool deep, bool copy_technology, PyObject* memo) {
    // Serves all three ways to copy: copy passes on its caller's flags and no memo, __copy__
    // passes false for both flags, and __deepcopy__ passes true for both together with its memo. A
    // null memo means that there is no Python record to fill or to clean up.
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        DeepCopyMap map;
        map.python_memo = memo;
        std::shared_ptr<Component> copy = Component::copy(component, deep, copy_technology, map);
        // When a memo was given, entries for the failed copy are taken out of it before the error
        // goes back, or a later deepcopy with the same memo could pick up a copy that was never
        // finished. An exception that is already set is kept; the general message is used only
        // when there is none.
        if (!copy) {
            if (memo) remove_from_deepcopy_memo(map, self);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, kCopyError);
            return nullptr;
        }
        return get_component_object(copy);
    });
}

PyObject* component_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", "copy_technology", nullptr};
    // The p format writes an int, not a bool, from the truth value of any object. Both stay 0 when
    // omitted, so copy() without arguments does the same as __copy__.
    int deep = 0, copy_technology = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pp:copy", (char**)keywords, &deep, &copy_technology))
        return nullptr;
    return copy_with(self, deep != 0, copy_technology != 0, nullptr);
}

PyObject* component_shallow_copy(PyObject* self, PyObject*) { return copy_with(self, false, false, nullptr); }

PyObject* component_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Checked before the memo is parsed, so an uninitialised object is reported as such whatever
    // the arguments are. copy_with takes the core again for itself.
    if (!held_component(self)) return nullptr;
    // The Ref must stay in scope until copy_with returns, because the copy map is given only the
    // borrowed pointer.
    Ref memo = Ref::steal(parse_deepcopy_memo(args, kwargs));
    if (!memo) return nullptr;
    return copy_with(self, true, true, memo.get());
}

// ---- Adding contents -------------------------------------------------------------------------

// A new reference placing `placed` at the origin, unrotated, unscaled and unrepeated.
std::shared_ptr<Reference> default_reference(const std::shared_ptr<Component>& placed) {
    return std::make_shared<Reference>(placed, Vector2i{0, 0}, 0.0, 1.0, false);
}

// Failed comes with a Python exception set, NotMatched without one: after NotMatched the caller
// tries the object as an iterator or raises an error of its own. Added also covers a layer, which
// puts nothing into the component and only changes the current layer.
enum class AddResult { Added, NotMatched, Failed };

// TypeError for an argument (or an item of an iterator argument) that is none of the kinds add
// takes; a text that names no layer of the technology is named with the names it could be.
void refuse_add_argument(const Component& component, PyObject* item, Py_ssize_t index, bool iterated) {
    // The index counts the arguments of add from 0, and for an item it is the index of the
    // iterator, not the item's place within it. A bad second argument gives "Argument 1 cannot be
    // processed", a bad item inside it "An item of argument 1 cannot be processed".
    const char* where = iterated ? "An item of argument" : "Argument";
    // Listing possible names needs both a str and a technology to take them from; everything else
    // gets the general sentence. The test also keeps a null technology from reaching
    // refuse_technology_name.
    if (!PyUnicode_Check(item) || !component.technology) {
        PyErr_Format(PyExc_TypeError, "%s %zd cannot be processed: arguments must be %s", where, index, kAddKinds);
        return;
    }
    const std::string lead = std::string(where) + " " + std::to_string(index) + " cannot be processed: ";
    refuse_technology_name(PyExc_TypeError, lead.c_str(), item, component.technology.get(), TechnologyTable::Layers);
}

// Rules shared by the arguments of add and the items of an iterator argument: a structure, a
// label, a reference, a component or a layer (which becomes `layer`). The cycle messages differ
// between the two.
AddResult add_item(Component& component, PyObject* item, Layer& layer, const char* reference_cycle,
                   const char* component_cycle) {
    // The checks run in turn and the first that fits decides. The layer comes last because a tuple
    // or a str can be recognised as one only by trying to read it, and a failed try may leave an
    // exception to clear.
    if (std::shared_ptr<Structure> structure = get_structure_from_object(item)) {
        // operator[] makes an empty list when the layer has none yet, so the first structure on a
        // layer needs no extra step. The object's own core goes in, not a copy, which is what lets
        // remove find it again by its address.
        component.structures[layer].push_back(std::move(structure));
        return AddResult::Added;
    }
    if (PyObject_TypeCheck(item, &label_type)) {
        const std::shared_ptr<Label>& label = core_of<Label>(item);
        // core_of returns the pointer as it is, so null is tested by hand. A null entry must not
        // get into the list, since layer_map_to_dict hands each entry to the wrapping function
        // without a test.
        if (!label) {
            PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
            return AddResult::Failed;
        }
        component.labels[layer].push_back(label);
        return AddResult::Added;
    }
    if (PyObject_TypeCheck(item, &reference_type)) {
        std::shared_ptr<Reference> reference = held_reference(item);
        if (!reference) return AddResult::Failed;
        // The hierarchy has to stay free of cycles, or a walk down the references would not end.
        // If B already holds a reference to A, then a reference to B is refused when it is added
        // to A. The test comes before the push, so a refusal leaves the list of references
        // unchanged.
        if (component.would_create_cycle(reference->component.get())) {
            PyErr_SetString(PyExc_RuntimeError, reference_cycle);
            return AddResult::Failed;
        }
        component.references.push_back(std::move(reference));
        return AddResult::Added;
    }
    if (is_component_object(item)) {
        std::shared_ptr<Component> placed = held_component(item);
        if (!placed) return AddResult::Failed;
        if (component.would_create_cycle(placed.get())) {
            PyErr_SetString(PyExc_RuntimeError, component_cycle);
            return AddResult::Failed;
        }
        // The new reference is not handed back from here. A caller that wants to go on working
        // with it uses add_reference, which returns it.
        component.references.push_back(default_reference(placed));
        return AddResult::Added;
    }
    // A layer name means nothing without a technology, so a str gets an error that says so in
    // place of the general TypeError. A tuple of numbers needs no technology and goes on, which is
    // why try_parse_layer can be called with a null one.
    if (!component.technology && PyUnicode_Check(item)) {
        PyErr_SetString(PyExc_RuntimeError, kNoTechnologyForNames);
        return AddResult::Failed;
    }
    // Parsed into a separate variable, so a failed try cannot disturb the current layer. On
    // success the caller's layer is replaced through the reference and holds for what follows,
    // until another layer comes.
    Layer named;
    if (try_parse_layer(item, component.technology.get(), named)) {
        layer = named;
        return AddResult::Added;
    }
    // A pair whose items are no layer numbers is simply not a layer.
    PyErr_Clear();
    return AddResult::NotMatched;
}

bool add_iterator_items(Component& component, PyObject* iterator, Py_ssize_t index, Layer& layer) {
    // PyIter_Next returns null both at the end and after an exception, so the loop stops the same
    // way in both cases and the PyErr_Occurred test after it tells them apart. Items taken before
    // a failure have been added already and stay.
    while (Ref item = Ref::steal(PyIter_Next(iterator))) {
        AddResult result = add_item(component, item.get(), layer, kItemReferenceCycle, kItemComponentCycle);
        if (result == AddResult::Failed) return false;
        // There is no second try as an iterator here, unlike for a direct argument: an iterator
        // among the items is refused, so nesting goes one level deep.
        if (result == AddResult::NotMatched) {
            if (PyUnicode_Check(item.get())) refuse_add_argument(component, item.get(), index, true);
            else PyErr_Format(PyExc_TypeError, "Arguments must be %s", kAddKinds);
            return false;
        }
    }
    return !PyErr_Occurred();
}

// Arguments are taken from left to right with one current layer, which starts at (0, 0) and is
// shared with the iterators. add(r1, (2, 0), r2, iter([(3, 1), r3]), r4) puts r1 on (0, 0), r2 on
// (2, 0), and both r3 and r4 on (3, 1), because a layer met inside an iterator stays in force
// after it. When an argument is refused, the ones before it stay added.
PyObject* component_add(PyObject* self, PyObject* args) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        Layer layer{0, 0};
        const Py_ssize_t count = PyTuple_GET_SIZE(args);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* argument = PyTuple_GET_ITEM(args, i);
            AddResult result = add_item(*component, argument, layer, kReferenceCycle, kComponentCycle);
            if (result == AddResult::Failed) return nullptr;
            if (result == AddResult::Added) continue;
            // PyIter_Check holds for iterators such as generators, not for containers such as
            // lists: a list of structures has to be passed as iter(list).
            if (PyIter_Check(argument)) {
                if (!add_iterator_items(*component, argument, i, layer)) return nullptr;
                continue;
            }
            refuse_add_argument(*component, argument, i, false);
            return nullptr;
        }
        // Returning self, with a new reference for the caller, allows calls to be chained, as in
        // component.add(a).add(b).
        return Py_NewRef(self);
    });
}

// What comes back depends on the argument: a Reference is returned as the same Python object,
// while a Component is placed by a new reference, whose wrapper is returned. In both cases the
// cycle test comes before the push, so a refused argument changes nothing.
PyObject* component_add_reference(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"reference", nullptr};
    PyObject* argument = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:add_reference", (char**)keywords, &argument)) return nullptr;
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        if (PyObject_TypeCheck(argument, &reference_type)) {
            std::shared_ptr<Reference> reference = held_reference(argument);
            if (!reference) return nullptr;
            if (component->would_create_cycle(reference->component.get())) {
                PyErr_SetString(PyExc_RuntimeError, kReferenceCycle);
                return nullptr;
            }
            component->references.push_back(std::move(reference));
            // The pointer has just been moved into the component, so the result is the argument
            // itself. It is only borrowed from the call and needs a new reference to be returned.
            return Py_NewRef(argument);
        }
        if (is_component_object(argument)) {
            std::shared_ptr<Component> placed = held_component(argument);
            if (!placed) return nullptr;
            if (component->would_create_cycle(placed.get())) {
                PyErr_SetString(PyExc_RuntimeError, kComponentCycle);
                return nullptr;
            }
            std::shared_ptr<Reference> reference = default_reference(placed);
            // Copied, not moved, because the pointer is needed once more for the wrapper. Python
            // then works on the very reference that the component holds.
            component->references.push_back(reference);
            return get_reference_object(reference);
        }
        PyErr_SetString(PyExc_TypeError, "'reference' must be an instance of Reference or Component.");
        return nullptr;
    });
}

// ---- Removing contents -----------------------------------------------------------------------

struct RemovalSets {
    // These are addresses of the cores, not of the Python wrappers. An object therefore matches
    // through any wrapper of the same core, while a separate structure with equal coordinates does
    // not match.
    StructureAddressSet structures;
    LabelAddressSet labels;
    ReferenceAddressSet references;
};

// False for an object of no removable kind. Membership is by identity, so an uninitialised
// object simply matches nothing.
bool collect_removal(PyObject* item, RemovalSets& sets) {
    // Takes the same first three kinds as add_item, but no Component. add turns a component into a
    // new reference, and it is that reference which can be removed again.
    if (std::shared_ptr<Structure> structure = get_structure_from_object(item)) {
        sets.structures.insert(structure.get());
        return true;
    }
    if (PyObject_TypeCheck(item, &label_type)) {
        sets.labels.insert(core_of<Label>(item).get());
        return true;
    }
    if (PyObject_TypeCheck(item, &reference_type)) {
        sets.references.insert(core_of<Reference>(item).get());
        return true;
    }
    return false;
}

// Works in two phases: first all arguments are sorted into the three sets, then the component is
// changed. A refused argument or an exception from an iterator thus leaves the contents as they
// were, though the iterators read so far are used up.
PyObject* component_remove(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    PyObject* layer_object = nullptr;
    // The keyword is taken out by hand, because the number of positional arguments is open and
    // PyArg_ParseTupleAndKeywords has no format for that. kwargs is null when the call has no
    // keywords, so it is tested before its size is read.
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        if (PyDict_GET_SIZE(kwargs) != 1) {
            PyErr_SetString(PyExc_TypeError, "'remove()' expects only 1 keyword argument.");
            return nullptr;
        }
        // The result is borrowed from kwargs, so there is nothing to release. Exactly one keyword
        // is present at this point, so null means that it has some other name.
        layer_object = PyDict_GetItemString(kwargs, "layer");
        if (!layer_object) {
            PyErr_SetString(PyExc_TypeError, "'remove()' expects only 'layer' keyword argument.");
            return nullptr;
        }
    }
    return call_native([&]() -> PyObject* {
        // layer=None counts as no layer at all. A given layer is parsed before the arguments are
        // looked at, so a bad layer is reported first.
        const bool one_layer = layer_object && layer_object != Py_None;
        Layer layer;
        if (one_layer) {
            if (!parse_named_layer(layer_object, component->technology.get(), "layer", layer)) return nullptr;
        }
        RemovalSets sets;
        const Py_ssize_t count = PyTuple_GET_SIZE(args);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* argument = PyTuple_GET_ITEM(args, i);
            if (collect_removal(argument, sets)) continue;
            // A layer tuple, which add accepts, is refused here: it is no removable object, and a
            // tuple is no iterator. The layer can be given only by keyword.
            if (!PyIter_Check(argument)) {
                PyErr_Format(PyExc_TypeError, "Argument %zd cannot be removed from a 2D component.", i);
                return nullptr;
            }
            while (Ref item = Ref::steal(PyIter_Next(argument))) {
                if (!collect_removal(item.get(), sets)) {
                    PyErr_SetString(PyExc_TypeError, "Object cannot be removed from a 2D component.");
                    return nullptr;
                }
            }
            // An exception from the iterator ends the loop just as its normal end does. It has to
            // be noticed here, before anything is removed.
            if (PyErr_Occurred()) return nullptr;
        }
        if (!sets.structures.empty()) {
            if (one_layer) component->remove_layer_structures(sets.structures, layer);
            else component->remove_structures(sets.structures);
        }
        if (!sets.labels.empty()) {
            if (one_layer) component->remove_layer_labels(sets.labels, layer);
            else component->remove_labels(sets.labels);
        }
        // References are not stored by layer, so the layer does not hold them back:
        // remove(reference, rectangle, layer=(1, 0)) takes the reference out in any case and the
        // rectangle only from layer (1, 0).
        if (!sets.references.empty()) component->remove_references(sets.references);
        return Py_NewRef(self);
    });
}

// ---- Attributes ------------------------------------------------------------------------------

// A text field as a str, through ToStr, and set from a str through FromStr. The name may come from
// a layout file in bytes that are not UTF-8: it is taken with name_to_str and str_name, so that it
// goes back to files as the same bytes.
template <std::string Component::*Field, PyObject* (*ToStr)(const std::string&) = text_to_str>
PyObject* get_text(PyObject* self, void*) {
    // The field and the conversion are template arguments, so each attribute gets a getter of its
    // own and the closure parameter stays unused.
    std::shared_ptr<Component> component = held_component(self);
    return component ? ToStr((*component).*Field) : nullptr;
}

template <std::string Component::*Field, bool (*FromStr)(PyObject*, std::string&) = str_text>
int set_text(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Component> component = held_component(self);
    // Python calls a setter with a null value for del, so the deletion has to be refused before
    // PyUnicode_Check reads the object.
    if (!component || deletion_refused(value)) return -1;
    if (!PyUnicode_Check(value)) {
        // The closure is the last column of the attribute's row in component_getset. A row that
        // uses set_text must supply its name there, or this message would be formatted from a null
        // pointer.
        PyErr_Format(PyExc_TypeError, "'%s' must be a string.", static_cast<const char*>(closure));
        return -1;
    }
    // The text is converted into a local first, so the field keeps its old value when FromStr
    // refuses the new one. After the swap the old text goes away with the local.
    std::string text;
    if (!FromStr(value, text)) return -1;
    ((*component).*Field).swap(text);
    return 0;
}

PyObject* get_technology(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    return component ? get_technology_object(component->technology) : nullptr;
}

int set_technology(PyObject* self, PyObject* value, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component || deletion_refused(value)) return -1;
    // None is refused like any other object that is no Technology. The technology can thus be
    // replaced through this attribute, but not taken away.
    if (!PyObject_TypeCheck(value, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Value must be an instance of Technology.");
        return -1;
    }
    std::shared_ptr<Technology> technology = technology_from_python(value);
    if (!technology) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return -1;
    }
    // Only the pointer changes. Structures and labels stay under the layer numbers they were added
    // with, even if the new technology names those layers differently.
    component->technology = std::move(technology);
    return 0;
}

// {(layer, datatype): [wrapper, ...]} in layer order.
template <class Map, class Wrap>
PyObject* layer_map_to_dict(const Map& layers, Wrap wrap) {
    // (The keys and lists are tracked: no collection may change the layers under the walk.)
    const CollectionPause pause;
    // Each call builds a new dictionary with new lists, so changing them in Python does not change
    // the component. It also means that reading the attribute inside a loop repeats the whole
    // walk; callers do better to read it once.
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [layer, items] : layers) {
        Ref key = Ref::steal(layer_to_tuple(layer));
        // The list is made at its full length with empty slots, which are then filled in place.
        // Key and list are tested together: if only one could be made, its Ref releases it on
        // return.
        Ref list = Ref::steal(PyList_New((Py_ssize_t)items.size()));
        if (!key || !list) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            // Asks for an object some steps ahead, so that it is on its way into the cache when
            // its turn comes. The sum is compared with the size because size minus distance would
            // wrap round to a huge unsigned number for a list shorter than the distance.
            if (i + kSharedObjectsAhead < items.size()) prefetch_shared_object(items[i + kSharedObjectsAhead].get());
            PyObject* item = wrap(items[i]);
            if (!item) return nullptr;
            // PyList_SET_ITEM takes over the new reference to item, so it is not released here. If
            // a later wrap fails, the list is released with its remaining slots still null, which
            // a list allows.
            PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
        }
        // PyDict_SetItem takes references of its own, so key and list still release theirs at the
        // end of each round.
        if (PyDict_SetItem(dict.get(), key.get(), list.get()) < 0) return nullptr;
    }
    return dict.release();
}

RINDLE_LOAD_PATH PyObject* get_structures(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* { return layer_map_to_dict(component->structures, get_structure_object); });
}

PyObject* get_labels(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* { return layer_map_to_dict(component->labels, get_label_object); });
}

PyObject* get_references(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    return call_native([&]() -> PyObject* {
        // Read in place, without a copy of the pointers: making a wrapper runs no Python code (the
        // wrappers are not tracked by the collector), so nothing changes the list under the loop.
        // Making the list may collect, and a finalizer may change the references: then again.
        const std::vector<std::shared_ptr<Reference>>& references = component->references;
        Ref list;
        // The size is read from the live vector each time. Suppose it was 5 when the list was made
        // and a finalizer took one reference away: the list has 5 slots for 4 entries, so it is
        // dropped and one of 4 is made. Going on with the first would leave a null slot in the
        // result, and with a vector that had grown the loop would write past the end of the list.
        do {
            list = Ref::steal(PyList_New((Py_ssize_t)references.size()));
            if (!list) return nullptr;
        } while ((size_t)PyList_GET_SIZE(list.get()) != references.size());
        for (size_t i = 0; i < references.size(); ++i) {
            // (A few ahead: the references of a large component lie beyond the caches.)
            if (i + kSharedObjectsAhead < references.size())
                prefetch_shared_object(references[i + kSharedObjectsAhead].get());
            PyObject* item = get_reference_object(references[i]);
            if (!item) return nullptr;
            // The slot takes over the reference to item. The list has exactly as many slots as the
            // vector has entries, which the loop above has made sure of.
            PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
        }
        return list.release();
    });
}

// Returns the address of a member inside the core. The caller owns nothing through it and may use
// it only while the core is alive. Null stands for an uninitialised object.
std::shared_ptr<ParametricData>* component_parametric_slot(PyObject* self) {
    Component* component = initialized_core<Component>(self, kComponentUninitialized);
    return component ? &component->parametric_data : nullptr;
}

// Passes the slot function on with the type, so that code shared by parametric types can reach
// parametric_data without knowing the layout of Component.
ParametricHostRegistration parametric_host(kParametricHostComponent, &component_type, true, component_parametric_slot);

// ---- Type ------------------------------------------------------------------------------------

PyMethodDef component_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))component_copy, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False, copy_technology=False)\n--\n\nCreate a copy of this component.\n\nArgs:\n    deep: If "
     "set, create a deep copy, copying all referenced components as well.\n    copy_technology: If set, copy the "
     "technologies of the copied components too.\n\nReturns:\n    New Component."},
    {"__copy__", component_shallow_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__getitem__", component_subscript, METH_O | METH_COEXIST,
     "__getitem__($self, key, /)\n--\n\nPort or terminal by name: ``component[name]``.\n\n"
     "Args:\n"
     "    key (str): Port or terminal name.\n\n"
     "Returns:\n"
     "    Any: The port (Port, GaussianPort or FiberPort) or terminal of that name; a list of all of them when\n"
     "    several share the name (a port and a terminal), and an empty list when none has it."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))component_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy, technologies included."},
    {"add", component_add, METH_VARARGS,
     "add($self, *args)\n--\n\nAdd elements to this component.\n\nArgs:\n    *args: 2D structures, labels, references, "
     "components (placed at the origin), layers (a tuple (layer, datatype) or a layer name from the component's "
     "technology, which applies to the structures and labels that follow it) and iterators over them.\n\n"
     "Returns:\n    This component."},
    {"add_reference", (PyCFunction)(void (*)(void))component_add_reference, METH_VARARGS | METH_KEYWORDS,
     "add_reference($self, reference)\n--\n\nAdd a reference to another component.\n\nArgs:\n    reference (Reference "
     "| Component): Reference, "
     "or Component to be placed at the origin.\n\nReturns:\n    Reference: The reference added."},
    {"remove", (PyCFunction)(void (*)(void))component_remove, METH_VARARGS | METH_KEYWORDS,
     "remove($self, *args, layer=None)\n--\n\nRemove 2D structures, labels and references from this "
     "component.\n\nArgs:\n    *args: Objects (or iterators over objects) to be removed.\n    layer (tuple[int, int] | "
     "str): If set, "
     "structures and labels "
     "are removed from this layer only.\n\nReturns:\n    This component."},
    {"bounds", (PyCFunction)(void (*)(void))component_bounds_method, METH_VARARGS | METH_KEYWORDS,
     "bounds($self, include_ports=True, include_labels=True, layers=None)\n--\n\nBounding box of this "
     "component.\n\nArgs:\n    include_ports: If set, include the component's own ports and terminals.\n    "
     "include_labels: If set, "
     "include labels.\n    layers (Iterable[tuple[int, int] | str]): Iterable of layers to consider (None for "
     "all).\n\nReturns:\n    tuple[ndarray, "
     "ndarray]: The lower-left "
     "and upper-right corners."},
    {"center", (PyCFunction)(void (*)(void))component_center_method, METH_VARARGS | METH_KEYWORDS,
     "center($self, include_ports=True, include_labels=True)\n--\n\nCenter of the bounding box.\n\nReturns:\n    "
     "ndarray: Center coordinates."},
    {"size", (PyCFunction)(void (*)(void))component_size_method, METH_VARARGS | METH_KEYWORDS,
     "size($self, include_ports=True, include_labels=True)\n--\n\nSize of the bounding box.\n\nReturns:\n    ndarray: "
     "Width and height."},
    {"convex_hull", (PyCFunction)(void (*)(void))component_convex_hull_method, METH_VARARGS | METH_KEYWORDS,
     "convex_hull($self, include_labels=True, layers=None)\n--\n\nConvex hull of this component and its references.\n\n"
     "Returns:\n    ndarray: Array of hull vertices."},
    {"structure_count", component_structure_count, METH_NOARGS,
     "structure_count($self)\n--\n\nNumber of structures in this component (references not counted).\n\nReturns:\n    "
     "int: Number of structures."},
    {"label_count", component_label_count, METH_NOARGS,
     "label_count($self)\n--\n\nNumber of labels in this component (references not counted).\n\nReturns:\n    int: "
     "Number of labels."},
    {"get_structures", (PyCFunction)(void (*)(void))component_get_structures, METH_VARARGS | METH_KEYWORDS,
     "get_structures($self, layer=None, depth=-1, skip_components=())\n--\n\nStructures of this component and of the "
     "components below it, placed in this component's coordinates.\n\nArgs:\n    layer (tuple[int, int] | str): If "
     "set, only "
     "structures on this layer.\n    depth (int): Levels of references to descend (negative for all).\n"
     "    skip_components: Components (or names) whose own structures are left out.\n\nReturns:\n    list[Rectangle | "
     "Circle | Polygon | Path] | dict[tuple[int, int], list[Rectangle | Circle | Polygon | Path]]: List of the "
     "structures on ``layer``; without a layer, dictionary of lists by layer."},
    {"get_labels", (PyCFunction)(void (*)(void))component_get_labels, METH_VARARGS | METH_KEYWORDS,
     "get_labels($self, layer=None, depth=-1, skip_components=())\n--\n\nLabels of this component and of the "
     "components below it, placed in this component's coordinates.\n\nReturns:\n    List of labels, or dictionary of "
     "lists "
     "by layer."},
    {"layers", (PyCFunction)(void (*)(void))component_layers, METH_VARARGS | METH_KEYWORDS,
     "layers($self, include_dependencies=False, include_structures=True, include_labels=True)\n--\n\nLayers in use.\n\n"
     "Args:\n    include_dependencies: If set, include the layers of the components below this one.\n"
     "    include_structures (bool): If set, include structure layers.\n    include_labels: If set, include label "
     "layers.\n\nReturns:\n    set[tuple[int, int]]: Set of (layer, datatype) tuples."},
    {"slice_profile", (PyCFunction)(void (*)(void))component_slice_profile, METH_VARARGS | METH_KEYWORDS,
     "slice_profile($self, axis, center, length=None, depth=-1)\n--\n\nCross-section of the placed structures along a "
     "line.\n\nArgs:\n    axis (str): 'x' for the line at the center's x coordinate, 'y' for its y coordinate.\n"
     "    center: Center of the slice segment.\n    length (float): Length of the segment (unbounded if None).\n"
     "    depth (int): Levels of references to descend (negative for all).\n\nReturns:\n    list[tuple[float, float, "
     "tuple[int, int]]]: List of (width, offset, "
     "layer) tuples, the offset measured from the center."},
    {"add_port", (PyCFunction)(void (*)(void))component_add_port, METH_VARARGS | METH_KEYWORDS,
     "add_port($self, port, port_name=None)\n--\n\nAdd a port (planar or 3D), or a sequence or dictionary of "
     "ports.\n\nArgs:\n    port (Port | FiberPort | GaussianPort | Sequence[Port | FiberPort | GaussianPort] | "
     "Mapping[str, Port | FiberPort | GaussianPort]): Port, GaussianPort or FiberPort, a sequence of them, or a "
     "dictionary of them by name.\n"
     "    port_name (str): Name for the port (a sequence gets the name followed by its index); automatic if None.\n\n"
     "Returns:\n    str | list[str]: The port name, or a list of names."},
    {"remove_port", component_remove_port, METH_VARARGS,
     "remove_port($self, port_name, /)\n--\n\nRemove a port.\n\nReturns:\n    Port | FiberPort | GaussianPort | None: "
     "The removed port, or None."},
    {"rename_port", component_rename_port, METH_VARARGS,
     "rename_port($self, old_name, new_name, /)\n--\n\nRename a port; a taken name makes the two ports exchange "
     "names.\n\nReturns:\n    This component."},
    {"select_ports", component_select_ports, METH_VARARGS,
     "select_ports($self, classification, /)\n--\n\nPorts of one classification.\n\nArgs:\n    classification: "
     "'optical' or 'electrical' (3D ports are optical).\n\nReturns:\n    dict[str, Port | FiberPort | GaussianPort]: "
     "Dictionary of ports by name."},
    {"detect_ports", (PyCFunction)(void (*)(void))component_detect_ports, METH_VARARGS | METH_KEYWORDS,
     "detect_ports($self, specs=None, bounds=None, skip_internal_connections=True, on_boundary=None, "
     "boundary_margin=0, minimal_turn_angle=10)\n--\n\nSearch the structures of this component for places where ports "
     "fit."},
    {"add_terminal", (PyCFunction)(void (*)(void))component_add_terminal, METH_VARARGS | METH_KEYWORDS,
     "add_terminal($self, terminal, terminal_name=None, add_structure=False, structure_layer=None)\n--\n\nAdd a "
     "terminal, or a sequence or dictionary of terminals.\n\nArgs:\n    terminal: Terminal, a sequence of them, or a "
     "dictionary of them by name.\n    terminal_name (str): Name for the terminal; automatic if None.\n"
     "    add_structure (bool): If set, the terminal's structure is also added to the component.\n    structure_layer "
     "(tuple[int, int] | str): "
     "Layer for that structure (the terminal's routing layer if None).\n\nReturns:\n    str | list[str]: The terminal "
     "name, or a "
     "list of names."},
    {"remove_terminal", (PyCFunction)(void (*)(void))component_remove_terminal, METH_VARARGS | METH_KEYWORDS,
     "remove_terminal($self, terminal_name, remove_structure=True)\n--\n\nRemove a terminal.\n\nReturns:\n    Terminal "
     "| None: The "
     "removed terminal, or None."},
    {"rename_terminal", component_rename_terminal, METH_VARARGS,
     "rename_terminal($self, old_name, new_name, /)\n--\n\nRename a terminal; a taken name makes the two terminals "
     "exchange names.\n\nReturns:\n    This component."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes an attribute read only: assigning to it raises AttributeError. The last
// column is the closure, which set_text prints as the attribute's name, so it has to match the
// first column. The name row replaces both conversions together, since getter and setter must
// agree on how bytes that are not UTF-8 are shown. The row of nulls ends the table and must stay
// last.
PyGetSetDef component_getset[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(Component, kComponentUninitialized),
    {"_kro_id", get_text<&Component::kro_id>, set_text<&Component::kro_id>, "str: KRO identifier.", (void*)"_kro_id"},
    {"name", get_text<&Component::name, name_to_str>, set_text<&Component::name, str_component_name>,
     "str: Component name. Bytes of a layout file's name that are not UTF-8 stand as lone surrogates "
     "(U+DC80 + byte, Python's \"surrogateescape\") and are written back as the same bytes.",
     (void*)"name"},
    {"technology", get_technology, set_technology, "Technology: Component technology.", nullptr},
    {"structures", get_structures, nullptr,
     "dict[tuple[int, int], list[Rectangle | Circle | Polygon | Path]]: Structures by layer (read only).", nullptr},
    {"labels", get_labels, nullptr, "dict[tuple[int, int], list[Label]]: Labels by layer (read only).", nullptr},
    {"ports", component_get_ports, nullptr, "dict: Planar and 3D ports by name (read only).", nullptr},
    {"terminals", component_get_terminals, nullptr, "dict[str, Terminal]: Terminals by name (read only).", nullptr},
    {"models", component_get_models, nullptr, "dict: Models by name (read only).", nullptr},
    {"active_model", component_get_active_model, nullptr,
     "Model | dict | None: Active model, or dictionary of the optical and electrical active models (read only).",
     nullptr},
    {"active_model_name", component_get_active_model_name, nullptr,
     "str | dict | None: Name of the active model, or dictionary of the optical and electrical names (read only).",
     nullptr},
    {"references", get_references, nullptr, "list[Reference]: References to other components (read only).", nullptr},
    {"virtual_connections", component_get_virtual_connections, nullptr,
     "list: Virtual connections as ((reference, port_name, repetition_index), (...)) tuples (read only).", nullptr},
    {"virtual_connections_by_instance", component_get_virtual_connections_by_instance, nullptr,
     "list: Virtual connections as ((instance_index, port_name), (...)) tuples (read only).", nullptr},
    {"virtual_nets", component_get_virtual_nets, nullptr,
     "list[list]: Virtual nets as lists of (reference, terminal, repetition_index) tuples (read only).", nullptr},
    RINDLE_PARAMETRIC_GETSETS("str | None: Function used to update a parametric component.",
                              "dict[str, Any]: Keyword arguments used to update a parametric component.",
                              "list[RandomVariable]: Random variables associated to this component's parameters."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The assignments follow init_wrapper_type, so they stand over anything it put into the same
// slots.
void setup_component_type(PyTypeObject& type) {
    init_wrapper_type<Component>(
        type, "tessarindle.Component",
        "Component(name='', technology=None)\n--\n\nLayout cell: structures and labels by layer, ports, terminals, "
        "models and references to other components.\n\nArgs:\n    name (str): Component name.\n    technology: "
        "Component technology; the configured default technology when None.");
    type.tp_init = component_init;
    type.tp_methods = component_methods;
    type.tp_getset = component_getset;
    // One template serves both slots and differs only in its last argument, false for str() and
    // true for repr().
    type.tp_str = initialized_text<Component, kComponentUninitialized, false>;
    type.tp_repr = initialized_text<Component, kComponentUninitialized, true>;
    type.tp_richcompare = component_richcompare;
    // Static, because the type keeps only a pointer to this table and needs it for as long as the
    // type exists. The two nulls give no length and no assignment or deletion by key.
    // component[name] reaches the same function that the method table lists as __getitem__.
    static PyMappingMethods mapping = {nullptr, component_subscript, nullptr};
    type.tp_as_mapping = &mapping;
}

// A static object, constructed when the library is loaded. It ties the type object to the function
// that fills its slots and to the attribute name under which Python sees it.
TypeRegistration<Component> component_registration({.order = 2,
                                                    .attribute = "Component",
                                                    .type = &component_type,
                                                    .setup = setup_component_type,
                                                    .kind = ObjectKind::Component});

}  // namespace

}  // namespace rindle::py
