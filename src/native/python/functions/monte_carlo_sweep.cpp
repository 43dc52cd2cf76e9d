// The module function s_matrix: Monte-Carlo sweeps of a component's S matrix over random
// variables that drive the keyword arguments of parametric components, technologies, models and
// per-reference updates.
#include "python/support/python.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/shared_snapshot.h"
#include "models/stratified_sampler.h"
#include "python/support/convert.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/component_update.h"
#include "python/types/s_matrix_type.h"
#include "python/types/technology_type.h"
#include "python/values/py_model.h"
#include "python/values/py_parametric_data.h"
#include "python/values/py_random_variable.h"

namespace rindle::py {

namespace {

using Variable = std::shared_ptr<PyRandomVariable>;
// Variables entered under one object by name; a later one of a name replaces the earlier.
struct NamedVariables {
    // A vector rather than a map, so the order of entry is kept; it fixes the order of the
    // coordinates and of the values in each sample's record.
    std::vector<std::pair<std::string, Variable>> items;
    // A replaced variable keeps the slot of the first one: entering a, b and then a again leaves
    // the new a in slot 0 and b in slot 1.
    void enter(const std::string& name, Variable variable) {
        for (auto& item : items)
            if (item.first == name) {
                item.second = std::move(variable);
                return;
            }
        items.emplace_back(name, std::move(variable));
    }
};
// Objects with variables, in the order they were first met.
template <class T>
struct VariableMap {
    // Keys are compared by pointer, so two objects with equal contents stay apart. The search is
    // linear.
    std::vector<std::pair<std::shared_ptr<T>, NamedVariables>> entries;
    // Adds an empty entry when the object is new. The reference points into the vector and may
    // dangle after the next insertion, so use it at once, as enter_under_parent does.
    NamedVariables& at(const std::shared_ptr<T>& object) {
        for (auto& entry : entries)
            if (entry.first == object) return entry.second;
        entries.emplace_back(object, NamedVariables());
        return entries.back().second;
    }
    // Unlike at(), this adds nothing. The pointer goes stale as soon as entries changes, which is
    // why plan_component_updates copies the variables out before it erases the entry.
    NamedVariables* find(const std::shared_ptr<T>& object) {
        for (auto& entry : entries)
            if (entry.first == object) return &entry.second;
        return nullptr;
    }
    // Does nothing for an absent object; build_plan relies on this when the walk has already taken
    // the entry out.
    void erase(const std::shared_ptr<T>& object) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first == object) {
                entries.erase(it);
                return;
            }
    }
};

// One '(ref_spec, updates)' argument after checking. It is kept only if at least one of its sets
// has a variable.
struct ReferenceUpdates {
    // An owned reference, later used as a key of the updates dictionary, so the tuple has to be
    // hashable.
    Ref ref_spec;
    std::vector<Variable> sets[3];  // technology, component and model updates
};
// The index here is also the index into ReferenceUpdates::sets, so the two orders must change
// together.
constexpr const char* kUpdateKeys[3] = {"technology_updates", "component_updates", "model_updates"};

// A component to re-create for each sample. An empty variable list means that it has no variables
// of its own but depends on a technology or child that changes.
struct PlanEntry {
    std::shared_ptr<Component> component;
    std::vector<Variable> variables;
};

// Gives null for an object that is not a random variable. The static cast relies on
// random_variable_core having recognised the object first.
std::shared_ptr<PyRandomVariable> variable_of(PyObject* object) {
    PyRandomVariable* core = random_variable_core(object);
    return core ? std::static_pointer_cast<PyRandomVariable>(core_of<RandomVariable>(object)) : nullptr;
}

// Fixed variables are still bound, applied and reported, but they take no coordinate in the sample
// points.
bool is_fixed(const Variable& v) { return v->variant == kVariantFixed; }

// An empty result can mean either no name or a failed UTF-8 conversion. The second leaves a Python
// exception set, so the caller has to check for one.
std::string variable_name(const Variable& v) {
    if (!v->name) return std::string();
    const char* text = PyUnicode_AsUTF8(v->name);
    return text ? std::string(text) : std::string();
}

// Returns a new reference in both cases, so the result can go to Ref::steal or straight into a
// tuple slot that takes ownership.
PyObject* value_or_none(const Variable& v) { return Py_NewRef(v->value ? v->value : Py_None); }

// Null when there is no data or when it is not the Python kind; callers test the result before
// using it.
std::shared_ptr<PyParametricData> parametric_of(const std::shared_ptr<ParametricData>& data) {
    return std::dynamic_pointer_cast<PyParametricData>(data);
}

// The sweep's state: what it started with and follows, the bindings and the saved arguments.
struct Sweep {
    // Derived from the frequencies; it selects which of the component's active models the sweep
    // runs.
    bool electrical = false;
    std::vector<double> frequencies;
    PyObject* component_function = nullptr;  // borrowed from the arguments
    PyObject* component_args = nullptr;      // a tuple (borrowed)
    PyObject* component_kwargs = nullptr;    // a dict or null (borrowed)
    // Whether a changed technology, or a re-created child, makes the component that uses it be
    // re-created too.
    bool chain_technology = true, chain_component = true;

    // The first_ objects never change after setup and serve as the keys in the variable maps, the
    // plan and the saved arguments. The others follow the component, which a component function
    // replaces with a new one; code that meets a first_ key must switch to the current object.
    std::shared_ptr<Component> first_component, component;
    std::shared_ptr<Technology> first_technology, technology;
    std::shared_ptr<Model> first_model, model;
    // Owned references. named_object hands out borrowed pointers to the current ones, so they must
    // outlive the binding step.
    Ref first_component_object, component_object, technology_object, model_object;

    // Emptied by build_plan as components move into the plan. The technology and model maps below
    // stay filled and are walked again for each sample.
    VariableMap<Component> component_variables;
    VariableMap<Technology> technology_variables;
    VariableMap<Model> model_variables;
    std::vector<ReferenceUpdates> reference_updates;
    // The distinct variables of all reference updates, so one that is listed in several places is
    // drawn and reported once.
    std::vector<Variable> update_variables;
    // The position in this list is the coordinate index in each sample point.
    std::vector<Variable> sampling;
    // Applied from front to back, so a child has to stand before the parents that are rebuilt from
    // it.
    std::vector<PlanEntry> plan;

    // The starting keyword arguments, keyed by the starting object. restore maps the first
    // technology, component and model to their current counterparts.
    std::vector<std::pair<std::shared_ptr<Technology>, Ref>> saved_technologies;
    std::vector<std::pair<std::shared_ptr<Component>, Ref>> saved_components;
    std::vector<std::pair<std::shared_ptr<Model>, Ref>> saved_models;
    // The column order of the returned records. It includes fixed variables and differs from the
    // order of sampling.
    std::vector<Variable> result_variables;
};

const char* classification_name(bool electrical) { return electrical ? "electrical" : "optical"; }

// Takes the current component's technology and active model again.
bool refresh_model(Sweep& s, const char* format) {
    s.technology = s.component->technology;
    s.model = s.component->active_model(s.electrical);
    if (!s.model) {
        // The format must hold exactly two %s, for the component's name and the classification, in
        // that order.
        PyErr_Format(PyExc_RuntimeError, format, s.component->name.c_str(), classification_name(s.electrical));
        return false;
    }
    return true;
}

// ---- Binding ------------------------------------------------------------------------------------

bool enter_under_parent(Sweep& s, const Variable& variable) {
    PyObject* parent = variable->parent;
    const std::string name = variable_name(variable);
    // variable_name signals a failed conversion only through the pending exception.
    if (PyErr_Occurred()) return false;
    // The kind of the parent picks the map. The key is the core object behind the Python object,
    // because plan and restore compare core pointers.
    if (parent && is_component_object(parent)) {
        std::shared_ptr<Component> component = held_component(parent);
        if (!component) return false;
        s.component_variables.at(component).enter(name, variable);
    } else if (parent && PyObject_TypeCheck(parent, &technology_type)) {
        s.technology_variables.at(core_of<Technology>(parent)).enter(name, variable);
    } else if (std::shared_ptr<Model> model = parent ? model_from_object(parent) : nullptr) {
        s.model_variables.at(model).enter(name, variable);
    } else {
        PyErr_Format(PyExc_TypeError, "The parent of random variable '%s' must be a Component, Technology or Model.",
                     name.c_str());
        return false;
    }
    return true;
}

bool parse_reference_updates(Sweep& s, PyObject* ref_spec, PyObject* updates) {
    if (!PyTuple_Check(ref_spec) || !PyDict_Check(updates)) {
        PyErr_SetString(PyExc_TypeError,
                        "In tuple '(ref_spec, updates)', 'ref_spec' must be a tuple, and 'updates' a dictionary.");
        return false;
    }
    // Filled set by set and stored at the end, so a malformed list leaves no partial record in
    // reference_updates.
    ReferenceUpdates record{Ref::borrow(ref_spec), {}};
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        // A borrowed reference. A missing key is fine and leaves that set empty.
        PyObject* value = PyDict_GetItemString(updates, kUpdateKeys[k]);
        if (!value) continue;
        if (!PySequence_Check(value)) {
            PyErr_Format(PyExc_TypeError, "'updates[\"%s\"]' be a sequence of 'RandomVariable' instances.",
                         kUpdateKeys[k]);
            return false;
        }
        const Py_ssize_t size = PySequence_Size(value);
        if (size < 0) return false;
        for (Py_ssize_t i = 0; i < size; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(value, i));
            if (!item) return false;
            Variable variable = variable_of(item.get());
            if (!variable) {
                PyErr_Format(PyExc_TypeError, "'updates[\"%s\"][%zd]' is not a 'RandomVariable' instance.",
                             kUpdateKeys[k], i);
                return false;
            }
            record.sets[k].push_back(variable);
            bool known = false;
            // Compared by identity, not by name. A variable listed under both 'technology_updates'
            // and 'model_updates' is put in two sets but enters update_variables once, so it takes
            // one coordinate and one result column.
            for (const Variable& v : s.update_variables) known = known || v == variable;
            if (!known) s.update_variables.push_back(variable);
            any = true;
        }
    }
    // With no variables at all, the record is dropped and its ref_spec gets no entry in the
    // updates given to the model.
    if (any) s.reference_updates.push_back(std::move(record));
    return true;
}

// The object a (parameter_name, object) tuple names: "component", "technology", "model" or one.
PyObject* named_object(Sweep& s, PyObject* object) {
    // The result is borrowed. Binding runs before the first sample, so the strings name the
    // starting objects; 'technology' gives None when the component has no technology.
    if (PyUnicode_Check(object)) {
        if (PyUnicode_CompareWithASCIIString(object, "component") == 0) return s.component_object.get();
        if (PyUnicode_CompareWithASCIIString(object, "technology") == 0) return s.technology_object.get();
        if (PyUnicode_CompareWithASCIIString(object, "model") == 0) return s.model_object.get();
        PyErr_SetString(PyExc_TypeError, "'object' string can only be 'component', 'model', or 'technology'.");
        return nullptr;
    }
    if (is_component_object(object) || PyObject_TypeCheck(object, &technology_type) || model_from_object(object))
        return object;
    PyErr_SetString(PyExc_TypeError,
                    "'object' must be a string or an instance of 'Technology', 'Component', or 'Model'.");
    return nullptr;
}

// Returns a borrowed list, or null when the object has none. It takes components, technologies and
// models alike, because all three carry parametric data.
PyObject* parametric_random_variables(PyObject* object) {
    std::shared_ptr<ParametricData> data;
    if (is_component_object(object)) {
        if (auto c = held_component(object)) data = c->parametric_data;
    } else if (PyObject_TypeCheck(object, &technology_type)) {
        if (auto t = core_of<Technology>(object)) data = t->parametric_data;
    } else if (auto m = model_from_object(object)) {
        data = m->parametric_data;
    }
    // Null means "no list" here, not an error, so an exception left by the lookups above must not
    // leak to the caller.
    PyErr_Clear();
    auto py = parametric_of(data);
    // Only a real list is accepted, because the callers read it with the unchecked PyList_GET_SIZE
    // and PyList_GET_ITEM macros.
    return py && py->random_variables && PyList_Check(py->random_variables) ? py->random_variables : nullptr;
}

constexpr char kArgumentForms[] =
    "Arguments must be RandomVariable instances or tuples of length 2 or 3 with '(parameter_name, object)', "
    "'(parameter_name, object, random_variable_kwargs)', or '(ref_spec, updates)'.";

// One random-variable argument: a variable with its parent set, or nothing for an update pair.
bool resolve_argument(Sweep& s, PyObject* argument, Variable& out) {
    // Stays empty for an updates pair, which tells bind_random_variables that there is nothing to
    // enter under a parent.
    out.reset();
    if (Variable variable = variable_of(argument)) {
        // A variable without a parent is taken to drive the swept component. The parent is set on
        // the caller's own object, not on a copy.
        if (!variable->parent || variable->parent == Py_None) variable->set_parent(s.component_object.get());
        out = variable;
        return true;
    }
    // Anything but a tuple counts as size 0 and so ends in the same error as a tuple of the wrong
    // length.
    const Py_ssize_t size = PyTuple_Check(argument) ? PyTuple_GET_SIZE(argument) : 0;
    if (size != 2 && size != 3) {
        PyErr_SetString(PyExc_TypeError, kArgumentForms);
        return false;
    }
    PyObject* first = PyTuple_GET_ITEM(argument, 0);
    // The type of the first element tells the forms apart: a string is a parameter name, anything
    // else is treated as a ref_spec and checked there.
    if (!PyUnicode_Check(first)) return parse_reference_updates(s, first, PyTuple_GET_ITEM(argument, 1));
    PyObject* object = named_object(s, PyTuple_GET_ITEM(argument, 1));
    if (!object) return false;
    if (size == 3) {
        auto variable = std::make_shared<PyRandomVariable>();
        // The name and the object become the positional arguments of the new variable; the third
        // tuple element supplies its keyword arguments, with None meaning no keywords.
        Ref args = Ref::steal(PyTuple_Pack(2, first, object));
        if (!args) return false;
        PyObject* kwargs = PyTuple_GET_ITEM(argument, 2);
        if (kwargs != Py_None && !PyDict_Check(kwargs)) {
            PyErr_SetString(PyExc_TypeError, kArgumentForms);
            return false;
        }
        if (variable->initialize(args.get(), kwargs == Py_None ? nullptr : kwargs) < 0) return false;
        out = variable;
        return true;
    }
    // The two-element form creates nothing: it finds, by name, a variable already listed in the
    // object's parametric data.
    if (PyObject* list = parametric_random_variables(object)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            Variable variable = variable_of(PyList_GET_ITEM(list, i));
            if (!variable || !variable->name) continue;
            // The comparison gives -1 on an exception, which must not be taken for a match.
            const int equal = PyObject_RichCompareBool(variable->name, first, Py_EQ);
            if (equal < 0) return false;
            if (equal) {
                // The parent decides under which object the variable is entered, so it is set to
                // the object that was searched.
                variable->set_parent(object);
                out = variable;
                return true;
            }
        }
    }
    PyErr_Format(PyExc_KeyError, "%S does not have a random variable '%U'.", object, first);
    return false;
}

bool bind_random_variables(Sweep& s, PyObject* args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    // Only the component and the frequencies were given, so the variables come from the parametric
    // data of the three starting objects. A single explicit argument turns this collection off
    // altogether.
    if (count == 2) {
        for (PyObject* object : {s.component_object.get(), s.technology_object.get(), s.model_object.get()}) {
            // The technology object is None when the component has no technology.
            if (!object || object == Py_None) continue;
            PyObject* list = parametric_random_variables(object);
            if (!list) continue;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
                Variable variable = variable_of(PyList_GET_ITEM(list, i));
                if (!variable) continue;
                // Must come before enter_under_parent, which chooses the map by the parent.
                variable->set_parent(object);
                if (!enter_under_parent(s, variable)) return false;
            }
        }
        return true;
    }
    for (Py_ssize_t i = 2; i < count; ++i) {
        Variable variable;
        if (!resolve_argument(s, PyTuple_GET_ITEM(args, i), variable)) return false;
        if (variable && !enter_under_parent(s, variable)) return false;
    }
    return true;
}

// Children first; true when the component is (or would need to be) re-created.
bool plan_component_updates(Sweep& s, const std::shared_ptr<Component>& component, PyObject* args,
                            std::unordered_set<const Component*>& visited, std::vector<PlanEntry>& plan) {
    // Counts one level of nesting per call. An error also returns false, so callers must check for
    // a pending exception before they trust the result.
    HierarchyDepthGuard depth;
    if (!depth.entered()) {
        PyErr_SetString(PyExc_RuntimeError, kHierarchyTooDeep);
        return false;
    }
    // Only the component's own technology counts here; technologies of its children reach it
    // through the children's results, if component chaining is on.
    bool needs = s.chain_technology && component->technology && s.technology_variables.find(component->technology);
    // Marked before the walk below, so a cyclic hierarchy is not walked again.
    visited.insert(component.get());
    // A copy: the walk below runs Python code (parametric functions, warnings) that may edit the list.
    const SharedSnapshot<Reference> references(component->references);
    for (const std::shared_ptr<Reference>& reference : references) {
        std::shared_ptr<Component> child = reference ? reference->component : nullptr;
        // A component that is referenced several times is walked once, which also keeps it from
        // being planned twice.
        if (!child || visited.count(child.get())) continue;
        // Children are updated without positional arguments in apply_sample, so they are compared
        // with an empty tuple here; only the root is compared with component_args.
        Ref empty = Ref::steal(PyTuple_New(0));
        const bool updated = plan_component_updates(s, child, empty.get(), visited, plan);
        if (PyErr_Occurred()) return false;
        // With component chaining off, the children are still walked and planned, but their
        // changes do not reach this component.
        if (updated && s.chain_component) needs = true;
    }
    // Variables of its own put the component in the plan regardless of the chain flags. The
    // children were added during the walk above, so they stand before it.
    if (NamedVariables* variables = s.component_variables.find(component)) {
        PlanEntry entry{component, {}};
        for (auto& item : variables->items) entry.variables.push_back(item.second);
        plan.push_back(std::move(entry));
        // Taking the entry out marks it as placed; build_plan repeats until none is left. The
        // pointer in 'variables' is not valid after this.
        s.component_variables.erase(component);
        return true;
    }
    if (!needs) return false;
    // There is no function to call again, so nothing is planned, but true still passes the change
    // up to the parents.
    if (!has_parametric_function(*component)) return true;
    // Planned with no variables: the update runs with its present arguments, only to pick up the
    // changed technology or children.
    if (parametric_component_unmodified(component, args)) {
        plan.push_back(PlanEntry{component, {}});
    } else {
        if (PyErr_Occurred()) return false;
        // A negative result means that the warning was turned into an exception, which the callers
        // find through PyErr_Occurred.
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                             "Component '%s' will not be updated because it has been modified after creation.",
                             component->name.c_str()) < 0)
            return false;
    }
    return true;
}

bool build_plan(Sweep& s) {
    // The sampled variables are gathered before the walk below, because the walk empties the
    // component map. The order is components, technologies, models, then reference updates, and it
    // ties each variable to a coordinate, so reordering it changes the outcome for a given seed.
    // With component variable a and technology variable b, sampling is [a, b] while the result
    // columns are [b, a].
    for (auto* map : {&s.component_variables.entries})
        for (auto& entry : *map)
            for (auto& item : entry.second.items)
                if (!is_fixed(item.second)) s.sampling.push_back(item.second);
    for (auto& entry : s.technology_variables.entries)
        for (auto& item : entry.second.items)
            if (!is_fixed(item.second)) s.sampling.push_back(item.second);
    for (auto& entry : s.model_variables.entries)
        for (auto& item : entry.second.items)
            if (!is_fixed(item.second)) s.sampling.push_back(item.second);
    for (const Variable& v : s.update_variables)
        if (!is_fixed(v)) s.sampling.push_back(v);

    // Shared by all the walks, so a stray component does not bring in again what the main walk has
    // seen.
    std::unordered_set<const Component*> visited;
    // The result is not needed, since the root has no parent to inform; errors show as a pending
    // exception.
    plan_component_updates(s, s.component, s.component_args, visited, s.plan);
    if (PyErr_Occurred()) return false;
    // What is left belongs to components that were not reached through the swept component's
    // references. They still have variables and must be planned.
    while (!s.component_variables.entries.empty()) {
        std::vector<PlanEntry> walk;
        Ref empty = Ref::steal(PyTuple_New(0));
        // Copied out of the map because the walk may erase that entry while the component is still
        // in use.
        std::shared_ptr<Component> stray = s.component_variables.entries.front().first;
        plan_component_updates(s, stray, empty.get(), visited, walk);
        if (PyErr_Occurred()) return false;
        // A component with variables that was visited already (a cycle) leaves its entry.
        s.component_variables.erase(stray);
        // Strays go to the front as a block, so they are updated before the swept component and
        // keep children first among themselves. With plan [A] and a stray X whose child Y is
        // planned as well, the walk gives [Y, X] and the plan becomes [Y, X, A].
        s.plan.insert(s.plan.begin(), walk.begin(), walk.end());
    }
    return true;
}

// ---- Updates ------------------------------------------------------------------------------------

// name -> value (None when it has none) for each variable.
bool fill_values(PyObject* dict, const std::vector<Variable>& variables) {
    // One dictionary serves all the updates of a sweep, so the names of the previous object have
    // to go first.
    PyDict_Clear(dict);
    for (const Variable& v : variables) {
        Ref value = Ref::steal(value_or_none(v));
        if (!v->name || PyDict_SetItem(dict, v->name, value.get()) < 0) return false;
    }
    return true;
}

// Returns the variables themselves in their order of entry, not their current values; fill_values
// reads those.
std::vector<Variable> values_of(const NamedVariables& named) {
    std::vector<Variable> out;
    for (const auto& item : named.items) out.push_back(item.second);
    return out;
}

// The new component replaces the current one only after all checks pass, so a failure leaves the
// sweep's component as it was. The technology and model are not touched here: callers must call
// refresh_model afterwards.
bool call_component_function(Sweep& s, PyObject* kwargs) {
    Ref result = Ref::steal(PyObject_Call(s.component_function, s.component_args, kwargs));
    if (!result) return false;
    if (!is_component_object(result.get())) {
        PyErr_SetString(PyExc_TypeError, "Return object from 'component' function must be a Component instance.");
        return false;
    }
    std::shared_ptr<Component> component = held_component(result.get());
    if (!component) return false;
    s.component = component;
    s.component_object = std::move(result);
    return true;
}

// Technologies are updated first, so the components re-created next are built on them. Models come
// last, because re-creating the swept component can change which model is active.
bool apply_sample(Sweep& s, PyObject* scratch) {
    Ref empty = Ref::steal(PyTuple_New(0));
    for (auto& [technology, named] : s.technology_variables.entries) {
        if (!fill_values(scratch, values_of(named))) return false;
        // The map is keyed by the starting technology, but a component function may have returned
        // a component with another one. s.technology is the technology as of the last
        // refresh_model.
        const std::shared_ptr<Technology>& target = technology == s.first_technology ? s.technology : technology;
        Ref object = Ref::steal(get_technology_object(target));
        if (!object) return false;
        Ref result = Ref::steal(technology_update(object.get(), empty.get(), scratch));
        if (!result) return false;
    }
    for (const PlanEntry& entry : s.plan) {
        if (!fill_values(scratch, entry.variables)) return false;
        // Compared with the starting component, since the plan was built from it and s.component
        // may be a later one.
        if (entry.component == s.first_component) {
            if (s.component_kwargs) {
                PyObject *key, *value;
                Py_ssize_t position = 0;
                // Fills in only the names that no variable has set. With component_kwargs
                // {"width": 1, "gap": 2} and a variable width at 1.1, the call gets width 1.1 and
                // gap 2.
                while (PyDict_Next(s.component_kwargs, &position, &key, &value))
                    if (PyDict_SetDefault(scratch, key, value) == nullptr) return false;
            }
            // A function is called again and yields a new component; otherwise the existing
            // component is updated through its own parametric function. Both get the same
            // positional arguments.
            if (s.component_function) {
                if (!call_component_function(s, scratch)) return false;
            } else {
                Ref result = Ref::steal(component_update(s.component_object.get(), s.component_args, scratch));
                if (!result) return false;
            }
            // The technology and active model must be read again before the model variables below
            // and the model start use them.
            if (!refresh_model(s, "Component '%s' has no active %s model after update.")) return false;
        } else {
            Ref object = Ref::steal(get_component_object(entry.component));
            if (!object) return false;
            // Components other than the swept one get just their own variables' values;
            // component_args and component_kwargs do not apply to them.
            Ref result = Ref::steal(component_update(object.get(), empty.get(), scratch));
            if (!result) return false;
        }
    }
    for (auto& [model, named] : s.model_variables.entries) {
        if (!fill_values(scratch, values_of(named))) return false;
        // By now s.model is the model of the re-created component, so variables bound to the
        // starting model act on the one that will run.
        Ref result = Ref::steal(update_python_model(model == s.first_model ? s.model : model, empty.get(), scratch));
        if (!result) return false;
    }
    return true;
}

// The objects back at their starting arguments; reset failures become warnings. False only when
// a warning is turned into an exception or the component function fails.
bool restore(Sweep& s) {
    // Goes through the objects in the order apply_sample uses, so components are rebuilt on
    // restored technologies and models are reset last.
    Ref empty = Ref::steal(PyTuple_New(0));
    for (auto& [technology, saved] : s.saved_technologies) {
        const std::shared_ptr<Technology>& target = technology == s.first_technology ? s.technology : technology;
        // Clears the keyword arguments of the last sample, so that the update starts from the
        // saved ones alone and keeps no name that was absent at the start.
        if (auto data = parametric_of(target->parametric_data)) {
            Ref fresh = Ref::steal(PyDict_New());
            data->set_kwargs(fresh.get());
        }
        Ref object = Ref::steal(get_technology_object(target));
        Ref result = object ? Ref::steal(technology_update(object.get(), empty.get(), saved.get())) : Ref();
        if (!result) {
            // The failure is reported as a warning below, and a warning must not be issued with an
            // exception still pending.
            PyErr_Clear();
            const std::string text = target->to_string(false);
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                 "Technology '%s' could not be reset after run. This can be caused by using positional "
                                 "arguments instead of keyword arguments when creating the parametric technology (used "
                                 "kwargs: %R).",
                                 text.c_str(), saved.get()) < 0)
                return false;
        }
    }
    for (auto& [component, saved] : s.saved_components) {
        // A component made by a function is restored by calling the function with the original
        // keyword arguments, without any variable's value. This gives a new component object; the
        // saved dictionary is not used. Null component_kwargs simply means a call without
        // keywords.
        if (component == s.first_component && s.component_function) {
            if (!call_component_function(s, s.component_kwargs)) return false;
            if (!refresh_model(s, "Component '%s' has no active %s model after update.")) return false;
            continue;
        }
        const std::shared_ptr<Component>& target = component == s.first_component ? s.component : component;
        if (auto data = parametric_of(target->parametric_data)) {
            Ref fresh = Ref::steal(PyDict_New());
            data->set_kwargs(fresh.get());
        }
        Ref object = Ref::steal(get_component_object(target));
        Ref result = object ? Ref::steal(component_update(object.get(), empty.get(), saved.get())) : Ref();
        if (!result) {
            PyErr_Clear();
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                 "Component '%s' could not be reset after run. This can be caused by using positional "
                                 "arguments instead of keyword arguments when creating the parametric component (used "
                                 "kwargs: %R).",
                                 target->name.c_str(), saved.get()) < 0)
                return false;
        }
    }
    for (auto& [model, saved] : s.saved_models) {
        const std::shared_ptr<Model>& target = model == s.first_model ? s.model : model;
        if (auto data = model_parametric_data(*target)) {
            Ref fresh = Ref::steal(PyDict_New());
            data->set_kwargs(fresh.get());
        }
        Ref result = Ref::steal(update_python_model(target, empty.get(), saved.get()));
        if (!result) {
            PyErr_Clear();
            // Fetched only to name the model in the warning; when there is no object, the text
            // shows None and the lookup's exception is dropped.
            Ref object = Ref::steal(get_any_model_object(target));
            PyErr_Clear();
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                 "Model '%S' could not be reset after run. This can be caused by using positional "
                                 "arguments instead of keyword arguments when creating the parametric model (used "
                                 "kwargs: %R).",
                                 object ? object.get() : Py_None, saved.get()) < 0)
                return false;
        }
    }
    return true;
}

// Saves a copy of the object's keyword arguments, giving it empty parametric data when it has none.
Ref saved_kwargs(std::shared_ptr<ParametricData>& data) {
    auto py = parametric_of(data);
    if (!py) {
        py = std::make_shared<PyParametricData>();
        // 'data' refers to the object's own field, so this attaches the new record to the object
        // and does not just change a local copy.
        data = py;
    }
    // The copy keeps later updates from changing the saved arguments. It is shallow: the values
    // themselves are shared. A null result means that the copy failed.
    if (py->kwargs && PyDict_Check(py->kwargs)) return Ref::steal(PyDict_Copy(py->kwargs));
    return Ref::steal(PyDict_New());
}

}  // namespace

namespace {

// Any 32-bit value is a valid seed, so failure is reported through 'ok' and not through the
// result.
uint32_t sweep_seed(PyObject* seed_object, bool& ok) {
    ok = true;
    if (!seed_object || seed_object == Py_None) {
        uint32_t seed = 0;
        std::ifstream device("/dev/urandom", std::ios::binary);
        device.read(reinterpret_cast<char*>(&seed), sizeof seed);
        // A short read also sets the stream's fail state, so a partly filled seed is rejected.
        if (!device) {
            PyErr_SetString(PyExc_RuntimeError, "Unable to read a random seed from /dev/urandom.");
            ok = false;
        }
        return seed;
    }
    // The low 32 bits, two's complement for negative values.
    const unsigned long long bits = PyLong_AsUnsignedLongLongMask(seed_object);
    // All ones is both the error value and the true mask of -1; only a pending exception tells
    // them apart.
    if (bits == (unsigned long long)-1 && PyErr_Occurred()) ok = false;
    // For example, 2^32 + 5 gives 5, the same as seed 5, and -1 gives 4294967295.
    return uint32_t(bits);
}

// The index in both vectors is the sample's index, which is also its index in the list of records.
struct Running {
    std::vector<Ref> runs;    // per sample, until it has finished
    std::vector<Ref> models;  // the model that started each run
    // The number of non-empty entries in runs; it must change together with them, as poll_runs
    // decides by it when to stop.
    size_t count = 0;
};

// Polls the runs in sample order until the condition of the caller no longer holds.
bool poll_runs(Running& running, PyObject* samples, bool show_progress, bool last, int64_t parallel_jobs) {
    int spinner = 0;
    // After the last sample this waits for every run. Before that it waits only while the limit is
    // reached, which leaves a free slot for the next start: with parallel_jobs 2, the second start
    // brings count to 2 and the loop ends once it is 1. With 0 there is no waiting until all
    // samples have started.
    while ((last && running.count > 0) || (parallel_jobs > 0 && int64_t(running.count) >= parallel_jobs)) {
        bool busy = false;
        for (size_t i = 0; i < running.runs.size(); ++i) {
            // Empty slots are samples that have finished or have not been started.
            if (!running.runs[i]) continue;
            std::string message;
            if (!read_model_status(running.runs[i].get(), false, &message, nullptr, nullptr, running.models[i].get()))
                return false;
            if (message == "success") {
                std::shared_ptr<SMatrix> matrix = get_runner_s_matrix(running.runs[i].get());
                if (!matrix) return false;
                PyObject* object = get_s_matrix_object(matrix);
                if (!object) return false;
                PyObject* record = PyList_GET_ITEM(samples, Py_ssize_t(i));
                // Puts the matrix in the last slot, which run_samples reserved. Writing into the
                // tuple is possible because the records have not been handed to the caller; the
                // tuple takes over the reference.
                PyTuple_SET_ITEM(record, PyTuple_GET_SIZE(record) - 1, object);
                // Emptying the slot releases the run and keeps it from being polled again.
                running.runs[i] = Ref();
                --running.count;
                if (show_progress) write_progress(("Sample " + std::to_string(i + 1) + " done.\n").c_str());
            } else if (message == "running") {
                busy = true;
            } else if (message == "error") {
                // An exception that is already set says more than the general one, so it is kept.
                if (!PyErr_Occurred()) raise_model_status_error("Model run resulted in error", running.runs[i].get());
                return false;
            } else {
                PyErr_Format(PyExc_RuntimeError,
                             "Model status 'message' must be one of 'success', 'error', or 'running' (found '%s').",
                             message.c_str());
                return false;
            }
        }
        // One wait per pass over all runs, not one per run. A false result ends the sweep.
        if (busy && !wait_for_runner(false, 0.0, spinner)) return false;
    }
    return true;
}

// The per-sample loop; false with the exception set.
bool run_samples(Sweep& s, const std::vector<std::vector<double>>& points, PyObject* samples, PyObject* model_kwargs,
                 PyObject* callback, PyObject* callback_args, bool show_progress, int64_t parallel_jobs) {
    Ref scratch = Ref::steal(PyDict_New());
    if (!scratch) return false;
    // Borrowed from model_kwargs, where s_matrix_function put it. Changing this dictionary in
    // place is what brings the new values to the next model start.
    PyObject* updates = PyDict_GetItemString(model_kwargs, "updates");
    Running running;
    // Sized for all samples up front, so sample i can use slot i directly and unstarted ones count
    // as empty.
    running.runs.resize(points.size());
    running.models.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        if (show_progress)
            write_progress(
                ("Starting sample " + std::to_string(i + 1) + " of " + std::to_string(points.size()) + "\xE2\x80\xA6\n")
                    .c_str());
        for (size_t k = 0; k < s.sampling.size(); ++k) {
            // Coordinate k belongs to sampling[k]; build_sample_points got its descriptions in the
            // same order. Fixed variables are not in the list and keep their value.
            Ref value = Ref::steal(s.sampling[k]->set_by_cdf(points[i][k]));
            if (!value) return false;
        }
        if (!apply_sample(s, scratch.get())) return false;
        // Called after the objects are updated but before the reference updates and the record
        // read the variables, so a value changed by the callback is seen by both.
        if (callback) {
            Ref result = Ref::steal(PyObject_Call(callback, callback_args, nullptr));
            if (!result) return false;
        }
        for (const ReferenceUpdates& record : s.reference_updates) {
            PyObject* entry = PyDict_GetItem(updates, record.ref_spec.get());
            if (!entry) return false;
            for (int k = 0; k < 3; ++k) {
                // An empty set has no dictionary in the entry, so there would be nothing to write
                // to.
                if (record.sets[k].empty()) continue;
                PyObject* set = PyDict_GetItemString(entry, kUpdateKeys[k]);
                for (const Variable& v : record.sets[k]) {
                    Ref value = Ref::steal(value_or_none(v));
                    if (!v->name || PyDict_SetItem(set, v->name, value.get()) < 0) return false;
                }
            }
        }
        // One slot per result variable and one more for the S matrix.
        Ref record = Ref::steal(PyTuple_New(Py_ssize_t(s.result_variables.size() + 1)));
        if (!record) return false;
        // The values are taken now, since the variables move on to the next sample while this run
        // may still be in progress.
        for (size_t k = 0; k < s.result_variables.size(); ++k)
            PyTuple_SET_ITEM(record.get(), Py_ssize_t(k), value_or_none(s.result_variables[k]));
        PyTuple_SET_ITEM(record.get(), Py_ssize_t(s.result_variables.size()), Py_NewRef(Py_None));
        // Stored before the model starts, because poll_runs looks the record up by the sample's
        // index. The list takes over the reference.
        PyList_SET_ITEM(samples, Py_ssize_t(i), record.release());

        // Uses the current component and model, which apply_sample may just have replaced.
        Ref run = Ref::steal(call_model_start(s.model, s.component, s.frequencies, model_kwargs));
        if (!run || PyErr_Occurred()) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Error starting S matrix computation.");
            return false;
        }
        running.runs[i] = std::move(run);
        // Held per run because s.model may be another object by the time this run is polled.
        running.models[i] = Ref::borrow(s.model->wrapper);
        ++running.count;
        // Polling after each start keeps to the limit; at the last sample it also waits for
        // everything that is left.
        if (!poll_runs(running, samples, show_progress, i + 1 == points.size(), parallel_jobs)) return false;
    }
    return true;
}

}  // namespace

// The order matters: parse the arguments, obtain the component, bind the variables, plan, save the
// arguments, make the points, then run and restore. Returns before run_samples need no restore,
// because no sample has been applied until then.
PyObject* s_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    // The positional arguments are checked by hand, since any number of random variables may
    // follow the first two.
    if (PyTuple_GET_SIZE(args) < 2) {
        PyErr_SetString(PyExc_TypeError,
                        "'s_matrix' expects at least 2 positional arguments: component and frequencies.");
        return nullptr;
    }
    Sweep s;
    s.frequencies = parse_real_sequence(PyTuple_GET_ITEM(args, 1), "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    // Must be known before refresh_model, which picks the active model by it.
    s.electrical = frequencies_are_electrical(s.frequencies);

    static const char* keywords[] = {"show_progress",
                                     "random_samples",
                                     "corner_samples",
                                     "corner_coverage",
                                     "random_seed",
                                     "parallel_jobs",
                                     "chain_technology_updates",
                                     "chain_component_updates",
                                     "component_args",
                                     "component_kwargs",
                                     "model_kwargs",
                                     "callback_fn",
                                     nullptr};
    // Plain ints, because the 'p' format writes an int and not a bool.
    int show_progress = 1, chain_technology = 1, chain_component = 1;
    long long random_samples = 0, corner_samples = 0, parallel_jobs = 0;
    double corner_coverage = 0.95;
    PyObject *seed_object = Py_None, *component_args = nullptr, *component_kwargs = nullptr;
    PyObject *model_kwargs_given = nullptr, *callback = nullptr;
    // Stands in for the positional arguments in the keyword parsing, and is the default of
    // component_args.
    Ref empty_args = Ref::steal(PyTuple_New(0));
    // '$' makes all that follows keyword-only. The format letters, the keyword list and the
    // pointers must stay in the same order.
    if (!PyArg_ParseTupleAndKeywords(empty_args.get(), kwargs, "|$pLLdOLppOOOO:s_matrix", (char**)keywords,
                                     &show_progress, &random_samples, &corner_samples, &corner_coverage, &seed_object,
                                     &parallel_jobs, &chain_technology, &chain_component, &component_args,
                                     &component_kwargs, &model_kwargs_given, &callback))
        return nullptr;
    // Written as a negated test so that NaN, for which both comparisons are false, is rejected
    // too.
    if (!(corner_coverage > 0 && corner_coverage < 1)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'corner_coverage' must be strictly between 0 and 1.");
        return nullptr;
    }
    if (!component_args) component_args = empty_args.get();
    if (!PyTuple_Check(component_args)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component_args' must be a tuple.");
        return nullptr;
    }
    if (component_kwargs && !PyDict_Check(component_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component_kwargs' must be a dict.");
        return nullptr;
    }
    if (model_kwargs_given && !PyDict_Check(model_kwargs_given)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'model_kwargs' must be a dict.");
        return nullptr;
    }
    if (callback == Py_None) callback = nullptr;
    if (callback && !PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'callback_fn' must be callable.");
        return nullptr;
    }
    if (seed_object != Py_None && !PyLong_Check(seed_object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'random_seed' must be an integer.");
        return nullptr;
    }
    // Set by sweep_seed; the sampler is made from whatever it returned and is dropped if this is
    // false.
    bool seeded = false;
    StratifiedSampler sampler(sweep_seed(seed_object, seeded));
    if (!seeded) return nullptr;
    // Borrowed pointers: the caller's arguments and empty_args live until this function returns.
    s.component_args = component_args;
    s.component_kwargs = component_kwargs;
    s.chain_technology = chain_technology != 0;
    s.chain_component = chain_component != 0;

    PyObject* component_argument = PyTuple_GET_ITEM(args, 0);
    if (is_component_object(component_argument)) {
        s.component_object = Ref::borrow(component_argument);
    } else if (PyCallable_Check(component_argument)) {
        // Kept so that apply_sample and restore can call it again; the call below makes the
        // starting component.
        s.component_function = component_argument;
        Ref result = Ref::steal(PyObject_Call(component_argument, component_args, component_kwargs));
        if (!result) return nullptr;
        if (!is_component_object(result.get())) {
            PyErr_SetString(PyExc_TypeError, "Return object from 'component' function must be a Component instance.");
            return nullptr;
        }
        s.component_object = std::move(result);
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'component' must be a Component instance or a callable that returns a Component "
                        "instance.");
        return nullptr;
    }
    s.component = held_component(s.component_object.get());
    if (!s.component) return nullptr;
    // From here on the first_ members identify the starting objects and are not changed again.
    s.first_component = s.component;
    s.first_component_object = s.component_object;
    if (!refresh_model(s, "Component '%s' has no active %s model.")) return nullptr;
    s.first_technology = s.technology;
    s.first_model = s.model;
    // None stands for a missing technology, so that a null Ref can be kept for a failed lookup.
    s.technology_object = s.technology ? Ref::steal(get_technology_object(s.technology)) : Ref::borrow(Py_None);
    if (!s.technology_object) return nullptr;
    s.model_object = Ref::steal(get_any_model_object(s.model));
    if (!s.model_object) {
        // Replaces whatever the lookup raised with one clear message.
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }

    // Planning needs the complete maps, so it runs only after all variables are bound.
    if (!bind_random_variables(s, args) || !build_plan(s)) return nullptr;

    // Fixes the order of the result columns: technologies, planned components, models, then
    // reference updates. The arguments are saved in the same pass, before any sample can change
    // them.
    for (auto& [technology, named] : s.technology_variables.entries) {
        s.saved_technologies.emplace_back(technology, saved_kwargs(technology->parametric_data));
        for (auto& item : named.items) s.result_variables.push_back(item.second);
    }
    // Components planned without variables are saved as well, since the sweep re-creates them too.
    for (const PlanEntry& entry : s.plan) {
        s.saved_components.emplace_back(entry.component, saved_kwargs(entry.component->parametric_data));
        for (const Variable& v : entry.variables) s.result_variables.push_back(v);
    }
    for (auto& [model, named] : s.model_variables.entries) {
        s.saved_models.emplace_back(model, saved_kwargs(model->parametric_data));
        for (auto& item : named.items) s.result_variables.push_back(item.second);
    }
    for (const Variable& v : s.update_variables) s.result_variables.push_back(v);
    for (const auto* list : {&s.saved_technologies})
        for (const auto& item : *list)
            if (!item.second) return nullptr;

    std::vector<SampledVariable> sampled;
    for (const Variable& v : s.sampling) {
        SampledVariable info;
        // Both flags stay false for variants that are neither normal nor discrete.
        info.normal = v->variant == kVariantNormal;
        info.discrete = v->variant == kVariantDiscrete;
        // The number of values to choose from: a tuple of three values gives count 3.
        if (info.discrete && v->value_spec && PyTuple_Check(v->value_spec))
            info.count = uint64_t(PyTuple_GET_SIZE(v->value_spec));
        sampled.push_back(info);
    }
    SamplePoints points;
    // The work uses plain C++ data only; what it needs from the Python objects was copied into
    // 'sampled' above.
    if (!run_native(
            [&] { points = build_sample_points(sampled, corner_samples, corner_coverage, random_samples, sampler); }))
        return nullptr;
    if (points.status == SamplePointStatus::TooManyVariables) {
        PyErr_Format(PyExc_OverflowError, "Number of random variables is above the maximum allowed: %zu.",
                     kMaxSampledVariables);
        return nullptr;
    }
    if (points.status == SamplePointStatus::TooManyCombinations) {
        PyErr_SetString(PyExc_OverflowError,
                        "Number of discrete variable combinations overflows the maximum integer size in this "
                        "platform. Please reduce the number of possible combinations.");
        return nullptr;
    }
    // The sweep goes on after this warning, unless warnings are set to raise exceptions.
    if (points.ignored_negative_random_samples &&
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     "Argument 'random_samples' ignored: negative value is only meaningful when all variables are "
                     "discrete.",
                     1) < 0)
        return nullptr;

    Ref variables = Ref::steal(PyList_New(Py_ssize_t(s.result_variables.size())));
    Ref samples = Ref::steal(PyList_New(Py_ssize_t(points.points.size())));
    if (!variables || !samples) return nullptr;
    // Same order as the values in each record, so variables[k] describes element k. The list takes
    // over each reference.
    for (size_t k = 0; k < s.result_variables.size(); ++k) {
        PyObject* object = get_random_variable_object(s.result_variables[k]);
        if (!object) return nullptr;
        PyList_SET_ITEM(variables.get(), Py_ssize_t(k), object);
    }
    // Slots not reached by a failed sweep hold None.
    for (size_t i = 0; i < points.points.size(); ++i) PyList_SET_ITEM(samples.get(), Py_ssize_t(i), Py_NewRef(Py_None));
    Ref callback_args;
    if (callback) {
        // Built once and passed to every call; the callback reads the current sample's values from
        // the same variable objects.
        Ref tuple = Ref::steal(PyList_AsTuple(variables.get()));
        if (!tuple) return nullptr;
        callback_args = Ref::steal(PyTuple_Pack(2, s.first_component_object.get(), tuple.get()));
        if (!callback_args) return nullptr;
    }
    // A copy, so that adding the 'updates' key does not change the caller's dictionary.
    Ref model_kwargs = Ref::steal(model_kwargs_given ? PyDict_Copy(model_kwargs_given) : PyDict_New());
    Ref updates = Ref::steal(PyDict_New());
    if (!model_kwargs || !updates || PyDict_SetItemString(model_kwargs.get(), "updates", updates.get()) < 0)
        return nullptr;
    // Lays out the nested dictionaries once, and run_samples then only overwrites the values. A
    // ref_spec ("wg",) with just model variables gives {("wg",): {"model_updates": {}}}.
    for (const ReferenceUpdates& record : s.reference_updates) {
        Ref entry = Ref::steal(PyDict_New());
        if (!entry || PyDict_SetItem(updates.get(), record.ref_spec.get(), entry.get()) < 0) return nullptr;
        for (int k = 0; k < 3; ++k) {
            if (record.sets[k].empty()) continue;
            Ref set = Ref::steal(PyDict_New());
            if (!set || PyDict_SetItemString(entry.get(), kUpdateKeys[k], set.get()) < 0) return nullptr;
        }
    }

    const bool ran = run_samples(s, points.points, samples.get(), model_kwargs.get(), callback, callback_args.get(),
                                 show_progress != 0, parallel_jobs);
    if (!ran) {
        // The objects go back to their starting arguments before the sweep's error is raised.
        PyObject *type, *value, *traceback;
        // The pending exception is set aside first, since restore calls Python code and tests for
        // errors of its own.
        PyErr_Fetch(&type, &value, &traceback);
        // A failure to restore is dropped here so that the caller sees the error that stopped the
        // sweep.
        if (!restore(s)) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return nullptr;
    }
    // When the reset raises after a complete sweep, the exception is passed on and the results are
    // not returned.
    if (!restore(s)) return nullptr;
    if (show_progress && !points.points.empty()) write_progress("All samples done!\n");
    // PyTuple_Pack takes its own references, so the two Refs can release theirs on return.
    return PyTuple_Pack(2, variables.get(), samples.get());
}

namespace {

// The stratified points of one seeded series, as an array (samples, dimensions): the sweep's
// random points without a sweep, for checks and benchmarks.
PyObject* stratified_sample_points(PyObject*, PyObject* args) {
    Py_ssize_t dimensions = 0;
    long long samples = 0;
    unsigned long seed = 0;
    // 'k' takes the seed without an overflow check; the sampler below uses its low 32 bits.
    if (!PyArg_ParseTuple(args, "nLk:_stratified_sample_points", &dimensions, &samples, &seed)) return nullptr;
    if (dimensions < 0 || samples < 0) {
        PyErr_SetString(PyExc_ValueError, "Dimensions and samples must not be negative.");
        return nullptr;
    }
    // One row per sample and one column per dimension. Zero for either is allowed and gives an
    // empty array.
    const npy_intp dims[2] = {npy_intp(samples), npy_intp(dimensions)};
    Ref array = Ref::steal(new_double_array(2, dims));
    if (!array) return nullptr;
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    // Inside run_native just the raw buffer is written and no Python object is touched; the Ref
    // outside keeps the array alive meanwhile.
    if (!run_native([&] {
            StratifiedSampler sampler{uint32_t(seed)};
            sampler.reset(size_t(dimensions), uint64_t(samples));
            for (long long i = 0; i < samples; ++i) {
                const std::vector<double>& point = sampler.next();
                // Row i starts at i * dimensions: with 3 dimensions, sample 2 is written from
                // element 6.
                std::copy(point.begin(), point.end(), data + i * dimensions);
            }
        }))
        return nullptr;
    return array.release();
}

// s_matrix takes a third parameter for keywords, so it is cast to the two-parameter type of the
// table; METH_KEYWORDS makes Python pass that third argument. The "--" line ends the signature
// part of each docstring.
const PyMethodDef monte_carlo_sweep_functions[] = {
    {"_stratified_sample_points", stratified_sample_points, METH_VARARGS,
     "_stratified_sample_points(dimensions, samples, seed, /)\n--\n\nInternal use."},
    {"s_matrix", (PyCFunction)(void (*)(void))s_matrix_function, METH_VARARGS | METH_KEYWORDS,
     "s_matrix(component, frequencies, /, *random_variables, show_progress=True, random_samples=0, corner_samples=0, "
     "corner_coverage=0.95, random_seed=None, parallel_jobs=0, chain_technology_updates=True, "
     "chain_component_updates=True, component_args=(), component_kwargs={}, model_kwargs={}, callback_fn=None)\n"
     "--\n\n"
     "Monte-Carlo sweep of a component's S matrix.\n\n"
     "For each sample point the random variables take values, the parametric objects they drive\n"
     "(technologies, components children first, models, and the per-reference updates passed to\n"
     "circuit models as ``model_kwargs['updates']``) are re-created, and the component's active\n"
     "model computes an S matrix. At the end every object is restored to its starting arguments.\n\n"
     "Args:\n"
     "    component (Component | Callable[..., Component]): A Component, or a callable returning one (called with "
     "``component_args`` and\n"
     "      ``component_kwargs``).\n"
     "    frequencies: Frequencies in Hz.\n"
     "    *random_variables: RandomVariable objects, or tuples ``(parameter_name, object)``,\n"
     "      ``(parameter_name, object, random_variable_kwargs)`` or ``(ref_spec, updates)``. Without\n"
     "      any, the variables listed in the parametric data of the component, its technology and\n"
     "      its active model are used.\n"
     "    show_progress: Print progress lines.\n"
     "    random_samples (int): Number of stratified random points (negative: every combination when all\n"
     "      variables are discrete).\n"
     "    corner_samples (int): Number of corner points (negative: all corners).\n"
     "    corner_coverage (float): Probability covered between the corners of normal variables.\n"
     "    random_seed (int): Seed of the random points (None for a random one).\n"
     "    parallel_jobs (int): Most model runs in flight (0 for no limit).\n"
     "    chain_technology_updates (bool): Re-create components whose technology is updated.\n"
     "    chain_component_updates (bool): Re-create components whose sub-components are updated.\n"
     "    component_args: Positional arguments of the component function or update.\n"
     "    component_kwargs (dict[str, Any]): Keyword arguments of the component function or update.\n"
     "    model_kwargs (dict[str, Any]): Keyword arguments of the model's ``start``.\n"
     "    callback_fn: Called as ``callback_fn(component, variables)`` after the updates of each sample.\n\n"
     "Returns:\n"
     "    tuple[list[RandomVariable], list[tuple]]: The variables, and per sample their values followed\n"
     "    by the S matrix."},
};

// An object at namespace scope, so the table is registered during static initialisation, without
// an explicit call here.
FunctionRegistration monte_carlo_sweep_registration(monte_carlo_sweep_functions);

}  // namespace

}  // namespace rindle::py
