// Reference.transformed_component and Reference.update: a stand-alone component of one instance,
// and the update dictionaries applied to the placed component's technology, the component itself
// (with the parametric components below it that share the technology) and its active model.
#include "python/support/python.h"

#include <string>
#include <unordered_set>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/shared_snapshot.h"
#include "component/transformed_component.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"
#include "python/types/component_update.h"
#include "python/types/reference_type.h"
#include "python/types/technology_type.h"
#include "python/values/py_model.h"
#include "python/values/py_parametric_data.h"
#include "python/values/py_update_kwargs.h"
#include "technology/technology.h"

namespace rindle::py {

namespace {

// The name and index are converted first and the reference is held next, so a wrong argument type
// is reported before an uninitialised reference. The component is then built in C++ and comes back
// through the same wrapper lookup as any other component.
PyObject* reference_transformed_component(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", "repetition_index", nullptr};
    const char* name = nullptr;
    long long index = 0;
    // The index is read as a signed number so that a negative one arrives as given and can be
    // refused below.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|L:transformed_component", (char**)keywords, &name, &index))
        return nullptr;
    std::shared_ptr<Reference> reference = held_reference(self);
    if (!reference) return nullptr;
    // This has to come before the cast to uint64_t, which would turn -1 into 18446744073709551615.
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "'repetition_index' cannot be negative.");
        return nullptr;
    }
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::shared_ptr<Component> made = transformed_component(*reference, name, (uint64_t)index, error);
        // A reported error goes first. A null result without one means that the reference places
        // no component, and it needs its own exception, since returning null to Python with none
        // set is an error in itself.
        if (report_error_handler(error)) return nullptr;
        if (!made) {
            PyErr_SetString(PyExc_RuntimeError, kReferenceWithoutComponent);
            return nullptr;
        }
        return get_component_object(made);
    });
}

// ---- update ----------------------------------------------------------------------------------

bool non_empty(PyObject* dictionary) { return dictionary && PyDict_Check(dictionary) && PyDict_GET_SIZE(dictionary); }

// Adds the items of `source` whose keys `target` lacks: what is merged first wins.
bool merge_missing(PyObject* target, PyObject* source) { return PyDict_Merge(target, source, 0) == 0; }

// A new dict of the items of `first`, then those of `second` whose keys it lacks (either null).
PyObject* merged_updates(PyObject* first, PyObject* second) {
    // Merging into a new dict leaves both inputs as they were. With first {"a": 1} and second
    // {"a": 2, "b": 3} the result is {"a": 1, "b": 3}. On failure Ref drops the partly filled
    // dict.
    Ref merged = Ref::steal(PyDict_New());
    if (!merged || (first && !merge_missing(merged.get(), first)) || (second && !merge_missing(merged.get(), second)))
        return nullptr;
    return merged.release();
}

// Per-model form (every key a str and every value a dict, an empty dictionary included): the
// entry of the active model, when present, is merged; otherwise the whole dictionary is.
bool merge_model_updates(PyObject* target, PyObject* updates, PyObject* model_name) {
    // PyDict_Merge also takes mappings that are not dicts, but the scan below works on dicts only,
    // so any other mapping is merged whole as flat keywords.
    if (!PyDict_Check(updates)) return merge_missing(target, updates);
    Py_ssize_t position = 0;
    PyObject *key, *value;
    bool per_model = true;
    // One item that breaks the pattern settles the form: {"n": 1.5} is flat because 1.5 is not a
    // dict. An empty dictionary never enters the loop, counts as per-model, has no entry and so
    // merges nothing.
    while (per_model && PyDict_Next(updates, &position, &key, &value))
        per_model = PyUnicode_Check(key) && PyDict_Check(value);
    if (!per_model) return merge_missing(target, updates);
    // Null means either a missing key or a failed lookup, and only PyErr_Occurred tells them
    // apart. A missing key is a success that merges nothing: {"A": {"n": 1}} leaves the target
    // unchanged while "B" is the active model.
    PyObject* entry = PyDict_GetItemWithError(updates, model_name);
    if (!entry) return !PyErr_Occurred();
    return merge_missing(target, entry);
}

// Appends (object, keyword dictionary) to the result list; both references are taken.
bool append_pair(PyObject* list, PyObject* object, PyObject* kwargs) {
    // Both references are taken before either is tested, so when one is null the other is still
    // released. Callers can therefore pass freshly made objects straight in, and a null one counts
    // as a failure whose exception is already set.
    Ref held_object = Ref::steal(object);
    Ref held_kwargs = Ref::steal(kwargs);
    if (!held_object || !held_kwargs) return false;
    Ref pair = Ref::steal(PyTuple_Pack(2, held_object.get(), held_kwargs.get()));
    return pair && PyList_Append(list, pair.get()) == 0;
}

// Returns a new reference to the stored dictionary itself, not to a copy, or to a new empty dict
// when the technology has no Python keyword data.
PyObject* technology_kwargs(const Technology& technology) {
    auto data = std::dynamic_pointer_cast<PyParametricData>(technology.parametric_data);
    if (data && data->kwargs) return Py_NewRef(data->kwargs);
    return PyDict_New();
}

// "Component '<name>' will not be updated because it has been modified after creation."; false
// when the warning was turned into an exception.
bool warn_modified(const Component& component) {
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "Component '%s' will not be updated because it has been modified after creation.",
                            component.name.c_str()) == 0;
}

// State of one chained rebuild. The pointers are borrowed from reference_update, which keeps their
// owners for the whole walk, and pairs go into the same result list as the other stages.
struct ChainedUpdate {
    const Technology* technology;
    PyObject* result;
    PyObject* no_arguments;
    // The two sets answer different questions. `walked` holds each placed component whose subtree
    // was entered, while `handled` holds just the parametric ones that use the technology, whether
    // they were then rebuilt or skipped with a warning.
    std::unordered_set<const Component*> handled;
    std::unordered_set<const Component*> walked;

    // Depth first: the components below are rebuilt before the components that place them.
    bool walk(const Component& component) {
        HierarchyDepthGuard depth;
        depth.require();
        // A copy: rebuilding runs Python code that may edit the list.
        const SharedSnapshot<Reference> references(component.references);
        for (const std::shared_ptr<Reference>& reference : references) {
            std::shared_ptr<Component> placed = reference ? reference->component : nullptr;
            if (!placed) continue;
            // The insert succeeds only the first time, so a component placed by two parents has
            // its subtree walked once, and a placement cycle cannot recurse for ever.
            if (walked.insert(placed.get()).second && !walk(*placed)) return false;
            // Technologies are compared by address, so an equal but separate technology object
            // does not count. The insert stands last because only components that pass the first
            // two tests belong in `handled`; one placed three times is rebuilt once.
            if (!has_parametric_function(*placed) || placed->technology.get() != technology ||
                !handled.insert(placed.get()).second)
                continue;
            // False covers both a modified component and a failed check. A pending exception ends
            // the walk, whereas a modified component costs a warning and the walk goes on with the
            // next reference.
            if (!parametric_component_unmodified(placed, no_arguments)) {
                if (PyErr_Occurred() || !warn_modified(*placed)) return false;
                continue;
            }
            Ref object = Ref::steal(get_component_object(placed));
            // The pair is recorded with an empty dictionary, since this rebuild changes no keyword
            // of the component.
            if (!object || !append_pair(result, Py_NewRef(object.get()), PyDict_New())) return false;
            Ref updated = Ref::steal(component_update(object.get(), no_arguments, nullptr));
            if (!updated) return false;
        }
        return true;
    }
};

// Runs three stages in order: technology, component, active model. Each adds its pairs to one list
// before it updates, so with chaining the list reads technology, components below from the bottom
// up, the component, then the model. A failing stage returns null and the list is dropped.
PyObject* reference_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"technology_updates",       "component_updates", "model_updates",
                                     "chain_technology_updates", "classification",    nullptr};
    PyObject *technology_updates = nullptr, *component_updates = nullptr, *model_updates = nullptr;
    int chain = 1;
    const char* classification = "optical";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOps:update", (char**)keywords, &technology_updates,
                                     &component_updates, &model_updates, &chain, &classification))
        return nullptr;
    const char* const names[] = {"technology_updates", "component_updates", "model_updates"};
    PyObject* const given[] = {technology_updates, component_updates, model_updates};
    for (int i = 0; i < 3; ++i) {
        // An omitted argument is still null and passes; an explicit None is not a dict and raises
        // TypeError.
        if (given[i] && !PyDict_Check(given[i])) {
            PyErr_Format(PyExc_TypeError, "Argument '%s' must be a dictionary.", names[i]);
            return nullptr;
        }
    }
    const std::string kind = classification;
    if (kind != "electrical" && kind != "optical") {
        PyErr_SetString(PyExc_ValueError, "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    std::shared_ptr<Reference> reference = held_reference(self);
    if (!reference) return nullptr;
    Ref result = Ref::steal(PyList_New(0));
    if (!result) return nullptr;
    std::shared_ptr<Component> component = reference->component;
    // A reference without a component has nothing to update and gives an empty list, not an error.
    if (!component) return result.release();

    // Held for the whole update: Python code below may replace the reference's dictionaries.
    std::shared_ptr<UpdateKwargs> held_kwargs = reference->update_kwargs;
    // The cast gives null when the reference has no update dictionaries or holds another kind of
    // UpdateKwargs; only the call's arguments count then. The stored pointers are borrowed from
    // held_kwargs.
    auto* stored = dynamic_cast<PyUpdateKwargs*>(held_kwargs.get());
    PyObject* stored_technology = stored ? stored->members[kTechnologyUpdates] : nullptr;
    PyObject* stored_component = stored ? stored->members[kComponentUpdates] : nullptr;
    PyObject* stored_model = stored ? stored->members[kModelUpdates] : nullptr;
    Ref no_arguments = Ref::steal(PyTuple_New(0));
    if (!no_arguments) return nullptr;

    return call_native([&]() -> PyObject* {
        bool technology_updated = false;
        // This copy of the pointer keeps the technology alive through the Python code below, so
        // the address that the walk compares against stays valid.
        std::shared_ptr<Technology> technology = component->technology;
        if ((non_empty(technology_updates) || non_empty(stored_technology)) && technology) {
            Ref object = Ref::steal(get_technology_object(technology));
            // The present keywords must be recorded before technology_update runs, as the list
            // reports the values from before the update.
            if (!object || !append_pair(result.get(), Py_NewRef(object.get()), technology_kwargs(*technology)))
                return nullptr;
            // The call's dictionary goes first, so its values win over those stored in the
            // reference.
            Ref merged = Ref::steal(merged_updates(technology_updates, stored_technology));
            if (!merged) return nullptr;
            Ref updated = Ref::steal(technology_update(object.get(), no_arguments.get(), merged.get()));
            if (!updated) return nullptr;
            technology_updated = true;
            // The walk covers what lies below the component; the component itself is left to the
            // next stage, after its parts are rebuilt.
            if (chain) {
                ChainedUpdate walk{technology.get(), result.get(), no_arguments.get(), {}, {}};
                if (!walk.walk(*component)) return nullptr;
            }
        }

        const bool given_component = non_empty(component_updates) || non_empty(stored_component);
        if (given_component || (chain && technology_updated && has_parametric_function(*component))) {
            bool skip = false;
            // Explicit updates are applied without this check. It guards only a rebuild caused by
            // chaining, where a component edited after creation is left alone with a warning and
            // the model stage still runs.
            if (!given_component && !parametric_component_unmodified(component, no_arguments.get())) {
                if (PyErr_Occurred() || !warn_modified(*component)) return nullptr;
                skip = true;
            }
            if (!skip) {
                Ref object = Ref::steal(get_component_object(component));
                if (!object ||
                    !append_pair(result.get(), Py_NewRef(object.get()), component_parametric_kwargs(*component)))
                    return nullptr;
                Ref merged = Ref::steal(merged_updates(component_updates, stored_component));
                if (!merged) return nullptr;
                Ref updated = Ref::steal(component_update(object.get(), no_arguments.get(), merged.get()));
                if (!updated) return nullptr;
            }
        }

        const bool electrical = kind == "electrical";
        // The name is read only now because the component update above may have changed which
        // model is active.
        Ref model_name = Ref::steal(PyUnicode_FromString(
            (electrical ? component->active_electrical_model_name : component->active_optical_model_name).c_str()));
        Ref merged = Ref::steal(model_name ? PyDict_New() : nullptr);
        // Each dictionary's form is judged on its own. With "M" active, {"a": 1} from the call and
        // {"M": {"a": 2, "b": 3}} from the reference merge to {"a": 1, "b": 3}.
        if (!merged || (model_updates && !merge_model_updates(merged.get(), model_updates, model_name.get())) ||
            (stored_model && !merge_model_updates(merged.get(), stored_model, model_name.get())))
            return nullptr;
        // Leaving here means that a component without an active model raises the error below only
        // when there are updates for it.
        if (PyDict_GET_SIZE(merged.get()) == 0) return result.release();
        // Only models implemented in Python are updated, through their own update method.
        const std::shared_ptr<Model> model = component->active_model(electrical);
        if (!model || !model->wrapper ||
            !(dynamic_cast<PyModel*>(model.get()) || dynamic_cast<PyLumpedModel*>(model.get()))) {
            PyErr_Format(PyExc_RuntimeError, "Component '%s' has no active model after update.",
                         component->name.c_str());
            return nullptr;
        }
        Ref object = Ref::borrow(model->wrapper);
        const auto data = model_parametric_data(*model);
        PyObject* model_kwargs = data && data->kwargs ? Py_NewRef(data->kwargs) : PyDict_New();
        if (!append_pair(result.get(), Py_NewRef(object.get()), model_kwargs)) return nullptr;
        Ref updated = Ref::steal(update_python_model(model, no_arguments.get(), merged.get()));
        if (!updated) return nullptr;
        return result.release();
    });
}

// Constructed at load time, this ties both methods to reference_type. The casts through void
// (*)(void) are needed because PyCFunction has two parameters while METH_KEYWORDS functions take
// three.
MethodRegistration reference_update_method_registration(
    &reference_type,
    {
        PyMethodDef{"transformed_component", (PyCFunction)(void (*)(void))reference_transformed_component,
                    METH_VARARGS | METH_KEYWORDS,
                    "transformed_component($self, name, repetition_index=0)\n--\n\nA new component holding the "
                    "referenced component's contents as one repetition instance of this reference places "
                    "them.\n\nArgs:\n"
                    "    name (str): Name of the new component.\n    repetition_index: Instance to use.\n\nReturns:\n"
                    "    New Component."},
        PyMethodDef{
            "update", (PyCFunction)(void (*)(void))reference_update, METH_VARARGS | METH_KEYWORDS,
            "update($self, technology_updates={}, component_updates={}, model_updates={}, "
            "chain_technology_updates=True, classification='optical')\n--\n\nApply this reference's update "
            "dictionaries, merged after the given ones, to the referenced component's technology, the "
            "component and its active model.\n\nArgs:\n    technology_updates (dict[str, Any]): Technology keyword "
            "arguments.\n    component_updates (dict[str, Any]): Component keyword arguments.\n    model_updates "
            "(dict[str, Any]): Model "
            "keyword arguments, flat or by model name.\n    chain_technology_updates (bool): After a technology "
            "update, rebuild the unmodified parametric components below that use the same technology.\n"
            "    classification: 'optical' or 'electrical' active model.\n\nReturns:\n    list[tuple[Any, "
            "dict[str, Any]]]: List of "
            "(updated object, keyword arguments before the update) tuples."},
    });

}  // namespace

}  // namespace rindle::py
