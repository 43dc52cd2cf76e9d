/*
 * Exposes the native Technology object to Python as a type with a constructor, methods, attributes
 * and text forms. Values coming from Python pass through the `parse_` functions, which check and
 * collect into a local container and swap it into the technology only on success; the constructor
 * and the setters share them. Values going out are wrapped as new Python objects or handed over as
 * the package's table views. Methods work on the shared pointer inside the wrapper, so an object
 * must have been initialised before use. Static objects at the end register the type and install
 * the hooks through which other code converts technologies.
 */
#include "python/support/python.h"

#include <cstring>
#include <sstream>
#include <string>
#include <unordered_set>

#include "core/deep_copy_map.h"
#include "core/parametric_data.h"
#include "core/text_encoding.h"
#include "python/adapters/deep_copy.h"
#include "python/adapters/medium_convert.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/native_call.h"
#include "python/support/python_helpers.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/port_spec_type.h"
#include "python/types/technology_type.h"
#include "python/types/technology_types.h"
#include "python/values/parametric_attributes.h"

namespace rindle::py {

// Only the object head is set here. `setup` fills in the rest through the registration at the end
// of the file, so the type checks below depend on that having run.
PyTypeObject technology_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// The way from a native technology to Python, used for the results of copying and installed as the
// `to_python` hook.
PyObject* get_technology_object(const std::shared_ptr<Technology>& technology) {
    return get_wrapper(&technology_type, technology);
}

// Gives an empty pointer for null or for an object of another type, and sets no exception for
// either, so the caller has to report the failure. The pointer can also be empty for a Technology
// that was never initialised, which `technology_argument` tests.
std::shared_ptr<Technology> technology_from_python(PyObject* object) {
    if (!object || !PyObject_TypeCheck(object, &technology_type)) return nullptr;
    return core_of<Technology>(object);
}

// Resolves an optional `technology` argument: null and None both select the default technology.
// The returned object is a reference the caller must release, and `core` is the native pointer
// taken from that same object. On failure the result is null with an exception set.
PyObject* technology_argument(PyObject* object, std::shared_ptr<Technology>& core) {
    Ref holder;
    if (object && object != Py_None) {
        if (!PyObject_TypeCheck(object, &technology_type)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
            return nullptr;
        }
        // The argument is a borrowed reference while the default comes as an owned one, hence
        // `borrow` here and `steal` below. After either branch `holder` owns a reference, which is
        // what `release` passes to the caller.
        holder = Ref::borrow(object);
    } else {
        holder = Ref::steal(get_default_technology());
        if (!holder) return nullptr;
    }
    core = technology_from_python(holder.get());
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return nullptr;
    }
    return holder.release();
}

namespace {

// Shared by `parse_connections` and `technology_add_connection`, so a pair made of one layer twice
// gives the same ValueError by either route.
const char* const kSelfConnection = "A layer cannot be connected to itself. Set 'LayerSpec.conductive' instead.";
const char* const kCopyError = "Error copying technology.";

// The core technology, held for the call: converting arguments may run Python code that
// re-initialises the object. RuntimeError when it was never initialised.
std::shared_ptr<Technology> held_technology(PyObject* self) {
    // `checked_core` does the test and leaves the exception; the pointer is then returned by
    // value, so the technology lives as long as the caller's copy of it.
    if (!checked_core<Technology>(self)) return nullptr;
    return core_of<Technology>(self);
}

// ---- Conversions shared by the constructor and the setters ---------------------------------

// A mapping of names to specifications of one Python type, first entry of a repeated name kept.
template <class Spec>
bool parse_named_specs(PyObject* value, PyTypeObject* type, const char* argument, const char* what,
                       const char* type_name, std::map<std::string, std::shared_ptr<Spec>>& out) {
    // PyMapping_Items takes any mapping, not only a dict, and returns a list, which is what allows
    // the unchecked PyList macros below. A null `value` takes the same error path as an object
    // that is no mapping.
    Ref items = Ref::steal(value ? PyMapping_Items(value) : nullptr);
    if (!items) {
        // The error left by the failed conversion is dropped in favour of one that names the
        // argument. For a null `value` there may be none, and clearing is then harmless.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be a dictionary of %s names and specifications.", argument,
                     what);
        return false;
    }
    // Entries gather in a local map and reach `out` by the swap at the end. A bad third entry
    // therefore leaves `out` as it was, without the first two.
    std::map<std::string, std::shared_ptr<Spec>> specs;
    const Py_ssize_t count = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        // A mapping class may return anything from its own `items()`, so the shape of each entry
        // is tested before the tuple macros read it without checks.
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_Format(PyExc_TypeError, "Argument '%s' must be a dictionary of %s names and specifications.",
                         argument, what);
            return false;
        }
        PyObject* key = PyTuple_GET_ITEM(item, 0);
        PyObject* spec = PyTuple_GET_ITEM(item, 1);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "Key %zd from '%s' is not a string instance.", i, argument);
            return false;
        }
        if (!PyObject_TypeCheck(spec, type)) {
            PyErr_Format(PyExc_TypeError, "Value %zd from '%s' is not a %s instance.", i, argument, type_name);
            return false;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        // The conversion fails for strings that have no UTF-8 form, such as lone surrogates. The
        // specification can also be of the right type and yet uninitialised, which `checked_core`
        // refuses, so no empty pointer enters the map from here.
        if (!text || !checked_core<Spec>(spec)) return false;
        // `emplace` does nothing when the name is present: items ("a", s1) and ("a", s2) leave "a"
        // at s1. The explicit size keeps names with embedded null characters whole. The map shares
        // the specification with its Python object and does not copy it.
        specs.emplace(std::string(text, (size_t)size), core_of<Spec>(spec));
    }
    out.swap(specs);
    return true;
}

// The member map is filled only on success, so `set_layers` can pass the technology's own map
// directly.
bool parse_layers(PyObject* value, Technology::LayerMap& out) {
    return parse_named_specs(value, &layer_spec_type, "layers", "layer", "LayerSpec", out);
}

bool parse_ports(PyObject* value, Technology::PortMap& out) {
    return parse_named_specs(value, &port_spec_type, "ports", "port", "PortSpec", out);
}

// Accepts any iterable, generators included. Order and duplicates are kept, since each item is
// appended as it comes.
bool parse_extrusion_specs(PyObject* value, Technology::ExtrusionList& out) {
    Ref iterator = Ref::steal(value ? PyObject_GetIter(value) : nullptr);
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Argument 'extrusion_specs' must be an iterable of ExtrusionSpec instances.");
        return false;
    }
    // A separate list matters when `value` is a view of the same technology: `out` must not change
    // while the iterator is still reading from it.
    Technology::ExtrusionList specs;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyObject_TypeCheck(item.get(), &extrusion_spec_type)) {
            PyErr_SetString(PyExc_TypeError, "All objects in 'extrusion_specs' must be ExtrusionSpec instances.");
            return false;
        }
        if (!checked_core<ExtrusionSpec>(item.get())) return false;
        specs.push_back(core_of<ExtrusionSpec>(item.get()));
    }
    // PyIter_Next returns null both at the end and when the iterator raises. Without this test an
    // iterable that failed halfway would be stored as a shorter list.
    if (PyErr_Occurred()) return false;
    out.swap(specs);
    return true;
}

// Layer pairs; names are looked up in `technology`'s layers.
bool parse_connections(PyObject* value, const Technology& technology, Technology::ConnectionSet& out) {
    // Any iterable of pairs will do. `technology` must already hold its layers, because names are
    // resolved while the pairs are read.
    Ref iterator = Ref::steal(value ? PyObject_GetIter(value) : nullptr);
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Argument 'connected_layers' must be an iterable of layer pairs.");
        return false;
    }
    Technology::ConnectionSet pairs;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        // An object that is no sequence gets -1, and a failing length gives -1 as well, so the one
        // comparison with 2 rejects both along with wrong lengths.
        const Py_ssize_t size = PySequence_Check(item.get()) ? PySequence_Size(item.get()) : -1;
        if (size != 2) {
            // PySequence_Size may have left its own exception; it is replaced by the message about
            // the pairs.
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "All objects in 'connected_layers' must be sequences with 2 layers.");
            return false;
        }
        Layer layers[2];
        const char* names[2] = {"layer[0]", "layer[1]"};
        for (Py_ssize_t i = 0; i < 2; ++i) {
            // PySequence_GetItem returns a new reference and works for lists, tuples and other
            // sequences alike. It can still fail after the length test, for instance when a
            // sequence class raises in its item access.
            Ref element = Ref::steal(PySequence_GetItem(item.get(), i));
            if (!element) return false;
            layers[i] = parse_layer(element.get(), &technology, names[i], true);
            // `parse_layer` returns a Layer by value, so failure shows only in the pending
            // exception. It must be tested before the next element is converted.
            if (PyErr_Occurred()) return false;
        }
        LayerPair pair;
        // A false result is reported as a layer paired with itself. For example, a name and a
        // tuple that resolve to the same layer are refused here, although the two elements look
        // different in Python.
        if (!make_layer_pair(layers[0], layers[1], pair)) {
            PyErr_SetString(PyExc_ValueError, kSelfConnection);
            return false;
        }
        // The set drops repeated pairs, so giving a pair twice has the effect of giving it once.
        pairs.insert(pair);
    }
    if (PyErr_Occurred()) return false;
    // Replaces the whole former set, rather than adding to it. It comes last, so a failure in any
    // pair leaves the connections as they were.
    out.swap(pairs);
    return true;
}

// ---- Constructor ---------------------------------------------------------------------------

int technology_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The order matches the format string below: six required arguments, then `connected_layers`
    // as optional, then `connections`, which the `$` makes keyword-only. The list, the format and
    // the variables have to change together.
    static const char* keywords[] = {"name",  "version",           "layers",           "extrusion_specs",
                                     "ports", "background_medium", "connected_layers", "connections",
                                     nullptr};
    const char* name = nullptr;
    const char* version = nullptr;
    PyObject *layers = nullptr, *extrusion_specs = nullptr, *ports = nullptr, *medium = nullptr;
    PyObject *connected = nullptr, *connections = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ssOOOO|O$O:Technology", (char**)keywords, &name, &version, &layers,
                                     &extrusion_specs, &ports, &medium, &connected, &connections))
        return -1;
    // The old keyword is only another way to fill `connected`, so the rest of the constructor has
    // a single path. Giving both is refused before the warning is issued.
    if (connections) {
        if (connected) {
            PyErr_SetString(PyExc_TypeError, "Only one of 'connected_layers' and 'connections' may be provided.");
            return -1;
        }
        // A warning filter can turn the warning into an exception, in which case PyErr_WarnEx
        // returns a negative value and construction has to stop.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, "Argument 'connections' is deprecated; use 'connected_layers' instead.",
                         1) < 0)
            return -1;
        connected = connections;
    }
    // The technology is built completely before it is attached to `self`. Any early return leaves
    // `self` with the core it had, which matters when `__init__` is called a second time on a live
    // object.
    return call_native_status([&]() -> int {
        auto technology = std::make_shared<Technology>();
        technology->name = name;
        technology->version = version;
        if (!parse_layers(layers, technology->layers) ||
            !parse_extrusion_specs(extrusion_specs, technology->extrusion_specs) ||
            !parse_ports(ports, technology->ports))
            return -1;
        // Must follow the parsing of the layers: connections may use layer names, and these are
        // looked up in the map filled just above.
        if (connected && !parse_connections(connected, *technology, technology->connected_layers)) return -1;
        technology->background_media = parse_medium_pair(medium, "background_medium", true);
        if (PyErr_Occurred()) return -1;
        // The last step, reached only when each argument has been accepted.
        attach_core(self, std::move(technology));
        return 0;
    });
}

// ---- Methods -------------------------------------------------------------------------------

PyObject* copy_result(const std::shared_ptr<Technology>& copy) {
    // An empty pointer stands for a failed copy. An exception already pending is kept, since it
    // tells more than the general message.
    if (!copy) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, kCopyError);
        return nullptr;
    }
    return get_technology_object(copy);
}

// Common body of `copy`, `__copy__` and the deep variant. A shallow copy has containers of its own
// but shares the specification objects: adding a layer to the copy leaves the original alone,
// while changing a shared LayerSpec shows in both.
PyObject* copy_with(PyObject* self, bool deep) {
    if (!checked_core<Technology>(self)) return nullptr;
    const auto& technology = core_of<Technology>(self);
    return call_native([&]() -> PyObject* {
        DeepCopyMap map;
        if (!deep) {
            auto copy = std::make_shared<Technology>(*technology);
            // The copy's own record, sharing the function, keyword arguments and variables.
            if (copy->parametric_data) copy->parametric_data = copy->parametric_data->copy(false, map);
            return copy_result(copy);
        }
        // Here the specifications are copied too. The map starts empty and has no Python memo,
        // unlike in `technology_deepcopy`, as there is no surrounding `copy.deepcopy` call to take
        // part in.
        return copy_result(deep_copy_technology(technology, map));
    });
}

PyObject* technology_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", nullptr};
    // The `p` format stores the truth value of any object into an int, so this cannot be a `bool`.
    int deep = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:copy", (char**)keywords, &deep)) return nullptr;
    return copy_with(self, deep != 0);
}

PyObject* technology_shallow_copy(PyObject* self, PyObject*) { return copy_with(self, false); }

PyObject* technology_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!checked_core<Technology>(self)) return nullptr;
    // `memo` is declared outside the lambda because `map` receives only its raw pointer. It has to
    // stay alive until the copy is done.
    Ref memo = Ref::steal(parse_deepcopy_memo(args, kwargs));
    if (!memo) return nullptr;
    const auto& technology = core_of<Technology>(self);
    return call_native([&]() -> PyObject* {
        DeepCopyMap map;
        map.python_memo = memo.get();
        std::shared_ptr<Technology> copy = deep_copy_technology(technology, map);
        // A failed copy must not leave an entry for `self` in the caller's memo, where a later
        // lookup in the same deepcopy could find it.
        if (!copy) remove_from_deepcopy_memo(map, self);
        return copy_result(copy);
    });
}

PyObject* technology_insert_extrusion_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"index", "extrusion_spec", nullptr};
    long long index = 0;
    PyObject* spec = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "LO:insert_extrusion_spec", (char**)keywords, &index, &spec))
        return nullptr;
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    if (!PyObject_TypeCheck(spec, &extrusion_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'extrusion_spec' must be an instance of ExtrusionSpec.");
        return nullptr;
    }
    if (!checked_core<ExtrusionSpec>(spec)) return nullptr;
    return call_native([&]() -> PyObject* {
        auto& list = technology->extrusion_specs;
        const long long count = (long long)list.size();
        // Follows `list.insert`: a negative index counts from the end and is clamped at 0, and a
        // large one is cut to the length. With three entries, -1 becomes 2 and inserts before the
        // last, -5 gives -2 and becomes 0, and 7 becomes 3 and appends.
        if (index < 0) index = index + count < 0 ? 0 : index + count;
        if (index > count) index = count;
        list.insert(list.begin() + index, core_of<ExtrusionSpec>(spec));
        // Returning `self` lets calls be chained. The caller releases the reference it gets, so a
        // new one is needed.
        return Py_NewRef(self);
    });
}

PyObject* technology_pop_extrusion_spec(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"index", nullptr};
    // The default of -1 removes the last entry, as in `list.pop`.
    long long index = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|L:pop_extrusion_spec", (char**)keywords, &index)) return nullptr;
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    auto& list = technology->extrusion_specs;
    const long long count = (long long)list.size();
    // Unlike insertion, removal does not clamp. With three entries the valid range is -3 to 2;
    // with none, count is 0 and both -1 and 0 raise IndexError, so the erase below is never
    // reached on an empty list.
    if (index < -count || index >= count) {
        PyErr_SetString(PyExc_IndexError, "Index out of range.");
        return nullptr;
    }
    if (index < 0) index += count;
    // The pointer is copied out before the erase, which destroys the list's own. The specification
    // thus survives to be wrapped and returned.
    std::shared_ptr<ExtrusionSpec> spec = list[(size_t)index];
    list.erase(list.begin() + index);
    return get_extrusion_spec_object(spec);
}

// add_layer and add_port: sets the entry, replacing one of the same name.
struct AddNamed {
    // PyArg format of the two arguments; the part after the colon is the method name Python puts
    // in its messages.
    const char* format;
    // Two argument names and the null pointer that ends the list for the argument parser.
    const char* keywords[3];
    PyTypeObject* type;
    const char* type_error;
};

// `field` points to the map member to change, and `Spec` is deduced from it. The type in `method`
// must be the Python type of that same `Spec`, since `core_of<Spec>` relies on the type check made
// with it.
template <class Spec>
PyObject* add_named(PyObject* self, PyObject* args, PyObject* kwargs, const AddNamed& method,
                    std::map<std::string, std::shared_ptr<Spec>> Technology::*field) {
    const char* name = nullptr;
    PyObject* spec = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, method.format, (char**)method.keywords, &name, &spec))
        return nullptr;
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    if (!PyObject_TypeCheck(spec, method.type)) {
        PyErr_SetString(PyExc_TypeError, method.type_error);
        return nullptr;
    }
    if (!checked_core<Spec>(spec)) return nullptr;
    // Assignment through `operator[]` creates or replaces the entry, in contrast to
    // `parse_named_specs`, where the first of a repeated name stays. `name` points into the Python
    // string held by the arguments and is copied into the map key.
    return call_native([&]() -> PyObject* {
        ((*technology).*field)[name] = core_of<Spec>(spec);
        return Py_NewRef(self);
    });
}

// Works for either map, as erasing by name needs nothing from the specification type. An unknown
// name erases nothing and still returns `self`.
template <class Map>
PyObject* remove_named(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char* keyword,
                       Map Technology::*field) {
    // Built for each call because the keyword differs between the methods that use this function.
    const char* keywords[] = {keyword, nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &name)) return nullptr;
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    return call_native([&]() -> PyObject* {
        ((*technology).*field).erase(name);
        return Py_NewRef(self);
    });
}

// The table is static and constant, so it is built once. Its format, keywords, type and message
// describe the layer map passed along with it.
PyObject* technology_add_layer(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const AddNamed method{"sO:add_layer",
                                 {"layer_name", "layer_spec", nullptr},
                                 &layer_spec_type,
                                 "Argument 'layer_spec' must be an instance of LayerSpec."};
    return add_named(self, args, kwargs, method, &Technology::layers);
}

PyObject* technology_remove_layer(PyObject* self, PyObject* args, PyObject* kwargs) {
    return remove_named(self, args, kwargs, "s:remove_layer", "layer_name", &Technology::layers);
}

PyObject* technology_add_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const AddNamed method{"sO:add_port",
                                 {"port_name", "port_spec", nullptr},
                                 &port_spec_type,
                                 "Argument 'port_spec' must be an instance of PortSpec."};
    return add_named(self, args, kwargs, method, &Technology::ports);
}

PyObject* technology_remove_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    return remove_named(self, args, kwargs, "s:remove_port", "port_name", &Technology::ports);
}

// The two layer arguments of add_connection and remove_connection, names looked up in self.
bool connection_arguments(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, Layer& a, Layer& b) {
    static const char* keywords[] = {"layer1", "layer2", nullptr};
    PyObject *first = nullptr, *second = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &first, &second)) return false;
    // Tested before the layers are parsed, since names are resolved through `self`.
    if (!checked_core<Technology>(self)) return false;
    a = parse_layer_with_technology(first, self, "layer1", true);
    // The first layer's failure is checked on its own, so that the second is never parsed with an
    // exception pending.
    if (PyErr_Occurred()) return false;
    b = parse_layer_with_technology(second, self, "layer2", true);
    return !PyErr_Occurred();
}

PyObject* technology_add_connection(PyObject* self, PyObject* args, PyObject* kwargs) {
    Layer a, b;
    if (!connection_arguments(self, args, kwargs, "OO:add_connection", a, b)) return nullptr;
    LayerPair pair;
    // The check comes before any change, so a refused pair leaves both the connections and the
    // conductive flags untouched.
    if (!make_layer_pair(a, b, pair)) {
        PyErr_SetString(PyExc_ValueError, kSelfConnection);
        return nullptr;
    }
    // The pointer is read after both arguments have been converted and held by value while the set
    // and the layer specifications are changed. Adding a pair that is already present leaves the
    // set alone but marks the layers again.
    std::shared_ptr<Technology> technology = core_of<Technology>(self);
    return call_native([&]() -> PyObject* {
        technology->connected_layers.insert(pair);
        // Connected layers carry current.
        for (const auto& [name, spec] : technology->layers)
            if (spec && (spec->layer == a || spec->layer == b)) spec->conductive = true;
        return Py_NewRef(self);
    });
}

PyObject* technology_remove_connection(PyObject* self, PyObject* args, PyObject* kwargs) {
    Layer a, b;
    if (!connection_arguments(self, args, kwargs, "OO:remove_connection", a, b)) return nullptr;
    LayerPair pair;
    // A pair that cannot be formed, such as one layer twice, cannot be stored either, so it is
    // passed over without an error, as is an absent pair. Conductive flags set by `add_connection`
    // are left as they are.
    if (make_layer_pair(a, b, pair)) core_of<Technology>(self)->connected_layers.erase(pair);
    return Py_NewRef(self);
}

PyObject* technology_get_background_medium(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"classification", nullptr};
    const char* classification = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:get_background_medium", (char**)keywords, &classification))
        return nullptr;
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    return medium_for_classification(technology->background_media, classification);
}

PyObject* technology_extrusion_layers(PyObject* self, PyObject*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    return call_native([&]() -> PyObject* {
        // Each mask adds its layers to one set, so a layer used by several extrusions appears
        // once. Empty pointers and extrusions without a mask add nothing.
        std::unordered_set<Layer> layers;
        for (const auto& spec : technology->extrusion_specs)
            if (spec && spec->mask_spec) spec->mask_spec->get_layers(layers);
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set) return nullptr;
        for (const Layer& layer : layers) {
            Ref item = Ref::steal(layer_to_tuple(layer));
            // PySet_Add takes a reference of its own, so `item` is released at the end of each
            // turn whether or not the tuple was new.
            if (!item || PySet_Add(set.get(), item.get()) < 0) return nullptr;
        }
        return set.release();
    });
}

// ---- Text forms ----------------------------------------------------------------------------

PyObject* connections_list(const Technology& technology) {
    const CollectionPause pause;
    // PyList_New leaves the slots empty, and the loop must fill each of them before the list is
    // returned. The size is read from the set that the loop walks, so the two agree.
    Ref list = Ref::steal(PyList_New((Py_ssize_t)technology.connected_layers.size()));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& [a, b] : technology.connected_layers) {
        // Connections come out as numbers even if they were given by name: layers (1, 0) and (2,
        // 5) give ((1, 0), (2, 5)).
        PyObject* pair = Py_BuildValue("((II)(II))", a.layer, a.datatype, b.layer, b.datatype);
        if (!pair) return nullptr;
        // PyList_SET_ITEM takes over the reference to `pair`, so there is no release here.
        PyList_SET_ITEM(list.get(), i++, pair);
    }
    return list.release();
}

// The text that `method` of the package's view `view` (made from self) returns.
bool view_text(PyObject* self, PyObject* view, const char* method, std::string& out) {
    // The view is a callable from the Python package, so this runs Python code and may raise; the
    // same goes for the text call. A null `method` selects the plain `repr`.
    Ref table = Ref::steal(PyObject_CallOneArg(view, self));
    if (!table) return false;
    Ref text = Ref::steal(method ? PyObject_CallMethod(table.get(), method, nullptr) : PyObject_Repr(table.get()));
    if (!text) return false;
    // A method may return any object, so the type is tested before the text is read.
    if (!PyUnicode_Check(text.get())) {
        PyErr_Format(PyExc_TypeError, "Technology table text must be a string, not '%.100s'.",
                     Py_TYPE(text.get())->tp_name);
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!data) return false;
    // The bytes belong to the Python string, which is released on return, hence the copy.
    out.assign(data, (size_t)size);
    return true;
}

bool connections_text(const Technology& technology, std::string& out) {
    Ref list = Ref::steal(connections_list(technology));
    // A failed list leads to a null text and then to false, with the first exception still
    // pending. An empty set gives the text "[]".
    Ref text = Ref::steal(list ? PyObject_Repr(list.get()) : nullptr);
    const char* data = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (!data) return false;
    out = data;
    return true;
}

// A missing medium is shown as "None" rather than dereferenced.
std::string medium_text(const std::shared_ptr<Medium>& medium) {
    return medium ? medium->to_string(true) : std::string("None");
}

PyObject* technology_repr(PyObject* self) {
    std::shared_ptr<Technology> technology = held_technology(self);
    // `python_helpers` may be read only after the import has succeeded, so this test stands before
    // the first use of its tables.
    if (!technology || !import_python_helpers()) return nullptr;
    return call_native([&]() -> PyObject* {
        std::string layers, extrusions, ports, connections;
        // The chain stops at the first text that fails, leaving that exception as the one raised.
        // The views are given `self`, the Python object, while the connections are read from the
        // native one.
        if (!view_text(self, python_helpers.LayerTable, nullptr, layers) ||
            !view_text(self, python_helpers.ExtrusionTable, nullptr, extrusions) ||
            !view_text(self, python_helpers.PortSpecTable, nullptr, ports) ||
            !connections_text(*technology, connections))
            return nullptr;
        const MediumPair& media = technology->background_media;
        std::string text = "Name: " + technology->name + "\nVersion: " + technology->version + "\n\nLayers:\n" +
                           layers + "\n\nExtrusion Specs:\n" + extrusions + "\n\nPorts:\n" + ports +
                           "\n\nBackground medium:\n- Optical: " + medium_text(media.optical) +
                           "\n- Electrical: " + medium_text(media.get(kClassificationElectrical)) +
                           "\n\nConnected layers: " + connections;
        return text_to_str(text);
    });
}

PyObject* technology_repr_html(PyObject* self, PyObject*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology || !import_python_helpers()) return nullptr;
    return call_native([&]() -> PyObject* {
        std::string layers, extrusions, ports, connections;
        if (!view_text(self, python_helpers.LayerTable, "_repr_html_", layers) ||
            !view_text(self, python_helpers.ExtrusionTable, "_repr_html_", extrusions) ||
            !view_text(self, python_helpers.PortSpecTable, "_repr_html_", ports) ||
            !connections_text(*technology, connections))
            return nullptr;
        const MediumPair& media = technology->background_media;
        std::ostringstream out;
        // Names, versions, media and connections are plain text and are escaped, so a name like
        // "a<b" shows as written. The tables' texts are already HTML from `_repr_html_` and go in
        // as they are; escaping them would show their tags.
        out << "<div>Name: " << xml_escaped(technology->name)
            << "</div><div>Version: " << xml_escaped(technology->version) << "</div>";
        out << "<div><details><summary>Layers</summary>" << layers << "</details></div>";
        out << "<div><details><summary>Extrusion Specs</summary>" << extrusions << "</details></div>";
        out << "<div><details><summary>Ports</summary>" << ports << "</details></div>";
        out << "<div><details><summary>Background medium</summary><ul><li>Optical: "
            << xml_escaped(medium_text(media.optical))
            << "</li><li>Electrical: " << xml_escaped(medium_text(media.get(kClassificationElectrical)))
            << "</li></ul></details></div>";
        out << "<div>Connected layers: " << xml_escaped(connections) << "</div>";
        return text_to_str(out.str());
    });
}

// ---- Properties ----------------------------------------------------------------------------

template <std::string Technology::*Field>
PyObject* get_text(PyObject* self, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    // The member pointer is a template argument, so one function body serves the name, the version
    // and `_kro_id`.
    return technology ? text_to_str((*technology).*Field) : nullptr;
}

template <std::string Technology::*Field>
int set_text(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Technology> technology = held_technology(self);
    const char* attribute = static_cast<const char*>(closure);
    // A null `value` means the attribute is being deleted. That case must be turned away before
    // PyUnicode_Check, which would read through the pointer. `attribute` comes from the closure in
    // the table below and is used in the messages.
    if (!technology || refuse_attribute_deletion(value, attribute)) return -1;
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a string.", attribute);
        return -1;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (!text) return -1;
    // Assigning with the size keeps embedded null characters, which the `s` format of the
    // constructor rejects.
    return call_native_status([&]() -> int {
        ((*technology).*Field).assign(text, (size_t)size);
        return 0;
    });
}

// The package's live view of a collection.
PyObject* get_view(PyObject* self, PyObject* PythonHelpers::*view) {
    // The view is made anew at each read and gets the Python object, not the native pointer, so it
    // reaches the technology through `self`.
    if (!checked_core<Technology>(self) || !import_python_helpers()) return nullptr;
    return PyObject_CallOneArg(python_helpers.*view, self);
}

PyObject* get_layer_view(PyObject* self, void*) { return get_view(self, &PythonHelpers::LayerTable); }
PyObject* get_extrusion_view(PyObject* self, void*) { return get_view(self, &PythonHelpers::ExtrusionTable); }
PyObject* get_port_view(PyObject* self, void*) { return get_view(self, &PythonHelpers::PortSpecTable); }

// Builds the plain dict behind `_layers` and `_ports`. It is new at each read, so adding or
// removing its keys does not alter the technology. Keys follow the order of the `std::map`, sorted
// by name, and not the order in which they were added.
template <class Spec>
PyObject* named_specs_dict(const std::map<std::string, std::shared_ptr<Spec>>& specs,
                           PyObject* (*wrap)(const std::shared_ptr<Spec>&)) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, spec] : specs) {
        Ref key = Ref::steal(text_to_str(name));
        Ref value = Ref::steal(wrap(spec));
        // PyDict_SetItem takes its own references, so `key` and `value` release theirs at the end
        // of each turn.
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* get_layers(PyObject* self, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    return call_native([&]() { return named_specs_dict(technology->layers, get_layer_spec_object); });
}

// Replaces the whole map or, on failure, leaves it unchanged. Stored connections hold layer
// numbers rather than names, so they are not touched when the names here change.
int set_layers(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology || refuse_attribute_deletion(value, static_cast<const char*>(closure))) return -1;
    return call_native_status([&]() -> int { return parse_layers(value, technology->layers) ? 0 : -1; });
}

PyObject* get_ports(PyObject* self, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    return call_native([&]() { return named_specs_dict(technology->ports, get_port_spec_object); });
}

int set_ports(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology || refuse_attribute_deletion(value, static_cast<const char*>(closure))) return -1;
    return call_native_status([&]() -> int { return parse_ports(value, technology->ports) ? 0 : -1; });
}

PyObject* get_extrusion_specs(PyObject* self, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    return call_native([&]() -> PyObject* {
        const CollectionPause pause;
        const auto& specs = technology->extrusion_specs;
        // As in `connections_list`, the slots start empty and the list is returned only once each
        // is filled. Leaving early just drops the partly filled list.
        Ref list = Ref::steal(PyList_New((Py_ssize_t)specs.size()));
        if (!list) return nullptr;
        for (size_t i = 0; i < specs.size(); ++i) {
            PyObject* item = get_extrusion_spec_object(specs[i]);
            if (!item) return nullptr;
            PyList_SET_ITEM(list.get(), (Py_ssize_t)i, item);
        }
        return list.release();
    });
}

// Replaces the list as a whole, in the order of the iterable. Both `extrusion_specs` and
// `_extrusion_specs` assign through this function.
int set_extrusion_specs(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology || refuse_attribute_deletion(value, static_cast<const char*>(closure))) return -1;
    return call_native_status(
        [&]() -> int { return parse_extrusion_specs(value, technology->extrusion_specs) ? 0 : -1; });
}

PyObject* get_connected_layers(PyObject* self, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return nullptr;
    return call_native([&]() { return connections_list(*technology); });
}

int set_connected_layers(PyObject* self, PyObject* value, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return -1;
    return call_native_status([&]() -> int {
        // Deleting this attribute clears the connections, whereas `layers`, `ports` and
        // `extrusion_specs` refuse deletion.
        if (!value) {
            technology->connected_layers.clear();
            return 0;
        }
        // Names are looked up in the layers the technology has at this moment. Code that sets both
        // attributes has to set the layers first.
        return parse_connections(value, *technology, technology->connected_layers) ? 0 : -1;
    });
}

// False means that a warning filter turned the warning into an exception. The callers must then
// return failure without reading or changing anything.
bool warn_connections_alias() {
    return PyErr_WarnEx(PyExc_RuntimeWarning,
                        "'Technology.connections' is deprecated; use 'Technology.connected_layers' instead.", 1) == 0;
}

PyObject* get_connections(PyObject* self, void* closure) {
    if (!warn_connections_alias()) return nullptr;
    return get_connected_layers(self, closure);
}

int set_connections(PyObject* self, PyObject* value, void* closure) {
    if (!warn_connections_alias()) return -1;
    return set_connected_layers(self, value, closure);
}

PyObject* get_background_medium(PyObject* self, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    return technology ? medium_pair_to_object(technology->background_media) : nullptr;
}

int set_background_medium(PyObject* self, PyObject* value, void*) {
    std::shared_ptr<Technology> technology = held_technology(self);
    if (!technology) return -1;
    return call_native_status([&]() -> int {
        // Parsed into a local pair and moved in only after the error check, so a bad value leaves
        // the former media in place.
        MediumPair media = parse_medium_pair(value, "background_medium", true);
        if (PyErr_Occurred()) return -1;
        technology->background_media = std::move(media);
        return 0;
    });
}

const char* const kLayersDoc = "dict[str, LayerSpec]: Layer definitions for this technology.";
const char* const kPortsDoc = "dict[str, PortSpec]: Port specifications for this technology.";
// The public attributes read as live views of the tables (the package's LayerTable, ExtrusionTable and
// PortSpecTable), which write changes back to the technology.
const char* const kLayerViewDoc =
    "LayerTable: Layer definitions for this technology, a live view: changing it changes the technology.\n\n"
    "Set from: Mapping[str, LayerSpec].";
// The text before "Set from" gives the type that reading returns, and the text after it what
// assignment accepts; the two differ for the attributes with a view.
const char* const kPortViewDoc =
    "PortSpecTable: Port specifications for this technology, a live view: changing it changes the "
    "technology.\n\nSet from: Mapping[str, PortSpec].";

// The last column is the closure. The setters for text, layers, ports and extrusions read it as
// the attribute name for their messages, so it must match the first column. Public and underscored
// names share a setter and differ in reading: the former give a live view, the latter a plain
// container.
PyGetSetDef technology_getset[] = {
    RINDLE_BASE_GETSETS(Technology),
    {"_kro_id", get_text<&Technology::kro_id>, set_text<&Technology::kro_id>, "str: KRO identifier.", (void*)"_kro_id"},
    {"name", get_text<&Technology::name>, set_text<&Technology::name>, "str: Technology name.", (void*)"name"},
    {"version", get_text<&Technology::version>, set_text<&Technology::version>, "str: Technology version.",
     (void*)"version"},
    {"layers", get_layer_view, set_layers, kLayerViewDoc, (void*)"layers"},
    {"_layers", get_layers, set_layers, kLayersDoc, (void*)"_layers"},
    {"extrusion_specs", get_extrusion_view, set_extrusion_specs,
     "ExtrusionTable: Extrusion specifications for this technology, a live view: changing it changes the "
     "technology.\n\nSet from: Iterable[ExtrusionSpec].",
     (void*)"extrusion_specs"},
    {"_extrusion_specs", get_extrusion_specs, set_extrusion_specs, "Extrusion specifications for this technology.",
     (void*)"_extrusion_specs"},
    {"ports", get_port_view, set_ports, kPortViewDoc, (void*)"ports"},
    {"_ports", get_ports, set_ports, kPortsDoc, (void*)"_ports"},
    {"connected_layers", get_connected_layers, set_connected_layers,
     "list[tuple[tuple[int, int], tuple[int, int]]]: Layer pairs whose geometry connects across layers. Extraction "
     "treats the layers of each pair as conductive.",
     nullptr},
    {"connections", get_connections, set_connections, "Deprecated alias for connected_layers.", nullptr},
    {"background_medium", get_background_medium, set_background_medium,
     "MediumType | dict[Literal['optical', 'electrical'], MediumType]: Background medium.", nullptr},
    RINDLE_PARAMETRIC_GETSETS("str: Function used to update a parametric technology.",
                              "dict[str, Any]: Keyword arguments used to update a parametric technology.",
                              "list[RandomVariable]: Random variables associated to this technology's parameters."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The cast through `void (*)(void)` lets functions with and without keyword arguments share one
// table without a warning about mismatched types. It also hides mistakes: the flags must match the
// function's real parameters, as the compiler no longer checks them.
#define METHOD(name, function, flags, doc) \
    { name, (PyCFunction)(void (*)(void))function, flags, doc }

// Each docstring starts with a signature ended by "--" and a blank line, the form from which
// Python takes `__text_signature__`. Defaults are written there a second time, so a change in a
// function's argument parsing has to be repeated here.
PyMethodDef technology_methods[] = {
    METHOD(
        "copy", technology_copy, METH_VARARGS | METH_KEYWORDS,
        "copy($self, deep=False)\n--\n\nCreate a copy of this technology.\n\nArgs:\n    deep: If set, a deep copy "
        "is returned, with copies of every layer, extrusion and port specification.\n\nReturns:\n    Technology: New "
        "Technology object."),
    METHOD("__copy__", technology_shallow_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."),
    METHOD("__deepcopy__", technology_deepcopy, METH_VARARGS | METH_KEYWORDS,
           "__deepcopy__($self, memo=None)\n--\n\nDeep copy."),
    METHOD("insert_extrusion_spec", technology_insert_extrusion_spec, METH_VARARGS | METH_KEYWORDS,
           "insert_extrusion_spec($self, index, extrusion_spec)\n--\n\nInsert an extrusion specification before the "
           "given position.\n\nArgs:\n    index (int): Position of the new specification (as in list.insert).\n    "
           "extrusion_spec (ExtrusionSpec): Extrusion specification to insert.\n\nReturns:\n    This technology."),
    METHOD("pop_extrusion_spec", technology_pop_extrusion_spec, METH_VARARGS | METH_KEYWORDS,
           "pop_extrusion_spec($self, index=-1)\n--\n\nRemove an extrusion specification.\n\nArgs:\n    index (int): "
           "Position of the specification to remove.\n\nReturns:\n    ExtrusionSpec: The removed ExtrusionSpec."),
    METHOD("add_layer", technology_add_layer, METH_VARARGS | METH_KEYWORDS,
           "add_layer($self, layer_name, layer_spec)\n--\n\nAdd a layer specification, replacing one of the same "
           "name.\n\nArgs:\n    layer_name (str): Name of the layer.\n    layer_spec (LayerSpec): Layer "
           "specification.\n\nReturns:\n"
           "    This technology."),
    METHOD("remove_layer", technology_remove_layer, METH_VARARGS | METH_KEYWORDS,
           "remove_layer($self, layer_name)\n--\n\nRemove a layer specification if present.\n\nArgs:\n    "
           "layer_name (str): Name of the layer.\n\nReturns:\n    This technology."),
    METHOD("add_port", technology_add_port, METH_VARARGS | METH_KEYWORDS,
           "add_port($self, port_name, port_spec)\n--\n\nAdd a port specification, replacing one of the same "
           "name.\n\nArgs:\n    port_name (str): Name of the port specification.\n    port_spec (PortSpec): Port "
           "specification.\n\n"
           "Returns:\n    This technology."),
    METHOD(
        "remove_port", technology_remove_port, METH_VARARGS | METH_KEYWORDS,
        "remove_port($self, port_name)\n--\n\nRemove a port specification if present.\n\nArgs:\n    port_name (str): "
        "Name of the port specification.\n\nReturns:\n    This technology."),
    METHOD("add_connection", technology_add_connection, METH_VARARGS | METH_KEYWORDS,
           "add_connection($self, layer1, layer2)\n--\n\nConnect the geometry of two layers electrically. Both "
           "layers are marked conductive.\n\nArgs:\n    layer1 (tuple[int, int] | str): Layer tuple or layer name.\n   "
           " layer2 (tuple[int, int] | str): Layer tuple "
           "or layer name.\n\nReturns:\n    This technology."),
    METHOD("remove_connection", technology_remove_connection, METH_VARARGS | METH_KEYWORDS,
           "remove_connection($self, layer1, layer2)\n--\n\nRemove the connection between two layers if present.\n\n"
           "Args:\n    layer1 (tuple[int, int] | str): Layer tuple or layer name.\n    layer2 (tuple[int, int] | str): "
           "Layer tuple or layer name.\n\nReturns:\n    "
           "This technology."),
    METHOD("get_background_medium", technology_get_background_medium, METH_VARARGS | METH_KEYWORDS,
           "get_background_medium($self, classification)\n--\n\nBackground medium for a frequency "
           "classification.\n\nArgs:\n    classification: One of 'optical' or 'electrical'.\n\nReturns:\n    Medium "
           "object."),
    METHOD("update", technology_update, METH_VARARGS | METH_KEYWORDS,
           "update($self, *args, **kwargs)\n--\n\nUpdate this technology in place by calling its parametric function "
           "again.\n\nThe stored keyword arguments, updated by the given ones, are passed to the registered "
           "function; the result's contents replace this technology's, and the specification objects that keep "
           "their names carry the new contents.\n\nArgs:\n    *args: Positional arguments for the function.\n    "
           "**kwargs: Keyword arguments that replace stored ones.\n\nReturns:\n    This technology."),
    METHOD("extrusion_layers", technology_extrusion_layers, METH_NOARGS,
           "extrusion_layers($self)\n--\n\nLayers used by the extrusion specifications.\n\nReturns:\n    "
           "set[tuple[int, int]]: Set of "
           "(layer, datatype) tuples."),
    METHOD("_repr_html_", technology_repr_html, METH_NOARGS, "_repr_html_($self)\n--\n\nHTML representation."),
    {nullptr, nullptr, 0, nullptr},
};

#undef METHOD

// Completes the static type object. The slots are assigned after `init_wrapper_type`, so the
// values given here are the ones that stand.
void setup(PyTypeObject& type) {
    init_wrapper_type<Technology>(
        type, "tessarindle.Technology",
        "Technology(name, version, layers, extrusion_specs, ports, background_medium, connected_layers=(), *, "
        "connections=None)\n--\n\n"
        "Fabrication technology: layers, extrusion rules, port cross-sections, electrical layer connections and "
        "background media.\n\nArgs:\n    name (str): Technology name.\n    version (str): Technology version.\n    "
        "layers (Mapping[str, LayerSpec]): "
        "Dictionary of LayerSpec by name.\n    extrusion_specs (Iterable[ExtrusionSpec]): Iterable of ExtrusionSpec, "
        "extruded in order.\n    "
        "ports (Mapping[str, PortSpec]): Dictionary of PortSpec by name.\n    background_medium: Medium, or dictionary "
        "of media under "
        "'optical' and 'electrical'.\n    connected_layers (Iterable[tuple[tuple[int, int] | str, tuple[int, int] | "
        "str]]): Iterable of layer pairs (tuples or layer names) whose "
        "geometry connects electrically.\n    connections: Deprecated alias for 'connected_layers'.");
    type.tp_init = technology_init;
    type.tp_methods = technology_methods;
    type.tp_getset = technology_getset;
    type.tp_richcompare = wrapper_richcompare<Technology>;
    type.tp_repr = technology_repr;
}

// A static object, so it is constructed when the library is loaded. It takes the address of the
// type and the `setup` function; the type itself need not be filled in at that point.
TypeRegistration<Technology> registration(
    {.order = 27, .attribute = "Technology", .type = &technology_type, .setup = setup, .kind = ObjectKind::Technology});

// Gives the member function the plain signature that `layer_name_lookup` needs. The result tells
// whether the name was found.
bool lookup_layer_name(const Technology& technology, const std::string& name, Layer& out) {
    return technology.find_layer(name, out);
}

// Hands technologies to the configuration and to the layer converters.
struct HookInstaller {
    // Runs during static initialisation through the `hook_installer` object below, without any
    // explicit call. The lambda captures nothing, so it can serve as a plain function.
    HookInstaller() {
        technology_hooks.to_python = get_technology_object;
        technology_hooks.from_python = technology_from_python;
        technology_hooks.to_text = [](const Technology& technology) { return technology.to_string(false); };
        layer_name_lookup = lookup_layer_name;
    }
} hook_installer;

}  // namespace

}  // namespace rindle::py
