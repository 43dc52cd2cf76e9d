/*
 * Holds the update dictionaries of a reference as Python objects and copies, compares, resolves
 * and stores them for the core. Each member is an owned reference, or null when absent, and the
 * copying and storing code passes over absent ones. Values are written and read through PyNative,
 * and whatever is read back must be a dictionary. Resolving for one repetition instance turns keys
 * of the form (name, index) into plain names. The readers build a fresh result and use nothing of
 * the object they are called on, so the empty prototype put into the config is enough to call
 * them.
 */
#include "python/values/py_update_kwargs.h"

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/deep_copy_map.h"
#include "core/tsr_stream.h"
#include "python/adapters/deep_copy.h"
#include "python/support/interpreter_state.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/values/py_native.h"

namespace rindle::py {

// Indexed by UpdateMember: a new member needs its entry at the same position here and in
// kJsonKeys, or the last slot is a null pointer.
const char* const kUpdateMemberNames[kUpdateMemberCount] = {"technology_updates", "component_updates", "model_updates",
                                                            "s_matrix_kwargs", "time_stepper_kwargs"};

namespace {

using nlohmann::json;

// The member names of the JSON record, in member order.
const char* const kJsonKeys[kUpdateMemberCount] = {"technology", "component", "model", "s_matrix", "time_stepper"};

constexpr const char* kInvalidKeyWarning =
    "Invalid key for reference updates or kwargs dictionary: %R. Keys must be a string or a 2-tuple with string and "
    "integer.";
constexpr const char* kInstanceFailureWarning = "Fatal error creating instance updates and kwargs dictionaries.";

// The Python value read back through the native codecs; null when none was read.
PyObject* update_stored_value(const std::shared_ptr<Native>& native) {
    // The cast gives null for an empty pointer as well as for another kind of native, so callers
    // handle both as a failed read. The result is borrowed and valid only while the native lives.
    auto* held = dynamic_cast<PyNative*>(native.get());
    return held ? held->object() : nullptr;
}

// Python == that must give exactly True; a comparison that raises counts as unequal.
bool members_equal(PyObject* a, PyObject* b) {
    // Two absent members are equal; an absent one differs from any dictionary, even an empty one.
    if (!a || !b) return a == b;
    if (a == b) return true;
    PyObject* result = PyObject_RichCompare(a, b, Py_EQ);
    const bool equal = result == Py_True;
    Py_XDECREF(result);
    if (!result) PyErr_Clear();
    return equal;
}

int install_update_kwargs_prototype(PyObject*) {
    config.prototypes.update_kwargs = std::make_shared<PyUpdateKwargs>();
    return 0;
}

ModuleHookRegistration update_kwargs_prototype_hook(0, install_update_kwargs_prototype);

// Update dictionaries are stored as dictionaries; anything else read back is damage.
bool stored_dictionary(PyObject* value, const char* name) {
    if (PyDict_Check(value)) return true;
    PyErr_Format(PyExc_RuntimeError, "Stored '%s' is not a dictionary: invalid or corrupted file.", name);
    return false;
}

}  // namespace

// Null has two meanings here, so a caller must ask PyErr_Occurred to tell an empty dictionary from
// a wrong type, and no older exception may be pending on entry.
PyObject* check_update_dictionary(PyObject* value, const char* name) {
    if (!value || !PyDict_Check(value)) {
        PyErr_Format(PyExc_TypeError, "Value assigned to '%s' must be a dictionary.", name);
        return nullptr;
    }
    if (PyDict_GET_SIZE(value) == 0) return nullptr;
    Py_INCREF(value);
    return value;
}

// Entries are applied in dictionary order and a later one wins. With index 2, {"a": 1, ("a", 2):
// 5, ("b", 3): 7} gives {"a": 5}; were ("a", 2) listed before "a", the result would be {"a": 1}.
PyObject* instance_update_dictionary(PyObject* dictionary, uint64_t index) {
    if (!dictionary) return nullptr;
    Ref result = Ref::steal(PyDict_New());
    // A snapshot of the items: a warning may run code that changes the dictionary.
    Ref items = Ref::steal(result ? PyMapping_Items(dictionary) : nullptr);
    // Also covers a failed PyDict_New, since the items are requested only when the result exists.
    if (!items) {
        PyErr_Clear();
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        // A dict subclass can supply its own items(), so the shape of each item is not guaranteed.
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) continue;
        PyObject* key = PyTuple_GET_ITEM(item, 0);
        PyObject* value = PyTuple_GET_ITEM(item, 1);
        PyObject* target = nullptr;
        if (PyUnicode_Check(key)) {
            target = key;
        } else if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2 && PyUnicode_Check(PyTuple_GET_ITEM(key, 0)) &&
                   PyLong_Check(PyTuple_GET_ITEM(key, 1))) {
            // PyLong_Check accepts bool, so a key ("a", True) applies to index 1.
            const unsigned long long instance = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(key, 1));
            // A negative or oversized index never matches.
            if (instance == (unsigned long long)-1 && PyErr_Occurred()) {
                PyErr_Clear();
                continue;
            }
            if (instance != index) continue;
            target = PyTuple_GET_ITEM(key, 0);
        } else {
            // A filter that turns the warning into an error does not stop the resolution.
            if (PyErr_WarnFormat(PyExc_UserWarning, 1, kInvalidKeyWarning, key) < 0) PyErr_Clear();
            continue;
        }
        if (PyDict_SetItem(result.get(), target, value) < 0) {
            // One failed insertion abandons the whole dictionary, not just this entry.
            PyErr_Clear();
            if (PyErr_WarnEx(PyExc_UserWarning, kInstanceFailureWarning, 1) < 0) PyErr_Clear();
            return nullptr;
        }
    }
    // When no entry applies this is an empty dict, so the member stays present, unlike a null one.
    return result.release();
}

PyUpdateKwargs::PyUpdateKwargs(const std::array<PyObject*, kUpdateMemberCount>& values) {
    for (int i = 0; i < kUpdateMemberCount; ++i) set(i, values[i]);
}

PyUpdateKwargs::~PyUpdateKwargs() {
    for (PyObject*& member : members) {
        release_python_reference(member);
        member = nullptr;
    }
}

void PyUpdateKwargs::set(int member, PyObject* value) { replace_reference(members[member], value); }

std::shared_ptr<UpdateKwargs> PyUpdateKwargs::copy(bool deep, DeepCopyMap& map) const {
    // The shallow copy shares the same dictionary objects, so a change made in place shows in
    // both.
    if (!deep) return std::make_shared<PyUpdateKwargs>(members);
    auto result = std::make_shared<PyUpdateKwargs>();
    bool any = false;
    // Checked first so that copying an object without members needs no memo.
    for (PyObject* member : members) any = any || member;
    if (!any) return result;
    // One memo for the five values and the rest of the copy operation, so that what they share
    // with each other or with copied objects stays shared.
    Ref memo = Ref::steal(prepare_deepcopy_memo(map));
    if (!memo) return nullptr;
    for (int i = 0; i < kUpdateMemberCount; ++i) {
        if (!members[i]) continue;
        PyObject* copy = call_python_deepcopy(members[i], memo.get());
        // A copy returned with an exception pending counts as failed. The copies already stored
        // are released with the result.
        if (!copy || PyErr_Occurred()) {
            Py_XDECREF(copy);
            return nullptr;
        }
        // Stored directly because the copy is already a new reference; set() would take a second
        // one and leak it.
        result->members[i] = copy;
    }
    return result;
}

bool PyUpdateKwargs::equals(const std::shared_ptr<UpdateKwargs>& other_kwargs) const {
    // Null and any other implementation of UpdateKwargs both fail the cast and compare unequal.
    const auto* other = dynamic_cast<const PyUpdateKwargs*>(other_kwargs.get());
    if (!other) return false;
    if (other == this) return true;
    for (int i = 0; i < kUpdateMemberCount; ++i)
        if (!members_equal(members[i], other->members[i])) return false;
    return true;
}

std::shared_ptr<UpdateKwargs> PyUpdateKwargs::for_instance(uint64_t index) const {
    auto result = std::make_shared<PyUpdateKwargs>();
    for (int i = 0; i < kUpdateMemberCount; ++i) result->members[i] = instance_update_dictionary(members[i], index);
    // The caller receives a result in every case, and an exception left pending would surface in
    // some unrelated later call.
    if (PyErr_Occurred()) PyErr_Clear();
    return result;
}

bool PyUpdateKwargs::write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) const {
    // Bit i stands for member i: technology updates and s_matrix kwargs alone give 1 + 8 = 9. The
    // reader needs this byte before the values to know which ones follow.
    uint8_t presence = 0;
    for (int i = 0; i < kUpdateMemberCount; ++i)
        if (members[i]) presence |= uint8_t(1u << i);
    write_tsr_byte(out, presence);
    for (PyObject* member : members) {
        if (!member) continue;
        PyNative value(member);
        if (!value.write_tsr(out, stream, error)) return false;
    }
    return true;
}

std::shared_ptr<UpdateKwargs> PyUpdateKwargs::read_tsr(TsrStream& stream, ErrorHandler& error) const {
    auto result = std::make_shared<PyUpdateKwargs>();
    const uint8_t presence = stream.read_byte();
    for (int i = 0; i < kUpdateMemberCount; ++i) {
        if (!(presence & (1u << i))) continue;
        PyNative reader;
        // The read value holds the object; it must outlive the uses below.
        const std::shared_ptr<Native> native = reader.read_tsr(stream, error);
        PyObject* value = update_stored_value(native);
        if (!value || !stored_dictionary(value, kUpdateMemberNames[i])) return nullptr;
        // An empty dictionary leaves the member absent.
        result->members[i] = check_update_dictionary(value, kUpdateMemberNames[i]);
        // A null member is normal after an empty dictionary, so only a pending exception means
        // failure.
        if (PyErr_Occurred()) return nullptr;
    }
    return result;
}

bool PyUpdateKwargs::to_json(json& out, Store& store, ErrorHandler& error) const {
    json record = json::object();
    for (int i = 0; i < kUpdateMemberCount; ++i) {
        json value;  // null when absent
        if (members[i]) {
            PyNative native(members[i]);
            if (!native.to_json(value, store, error)) return false;
        }
        record[kJsonKeys[i]] = std::move(value);
    }
    // Assigned only once all members are converted, so a failure leaves the caller's value
    // untouched.
    out = std::move(record);
    return true;
}

std::shared_ptr<UpdateKwargs> PyUpdateKwargs::from_json(const json& record, Store& store, ErrorHandler& error) const {
    auto result = std::make_shared<PyUpdateKwargs>();
    for (int i = 0; i < kUpdateMemberCount; ++i) {
        // Records written before the time-stepper member existed do not have it.
        if (i == kTimeStepperKwargs && !record.contains(kJsonKeys[i])) continue;
        // Throws when one of the other keys is missing; a null value means absent.
        const json& value = record.at(kJsonKeys[i]);
        if (value.is_null()) continue;
        PyNative reader;
        const std::shared_ptr<Native> native = reader.from_json(value, store, error);
        PyObject* object = update_stored_value(native);
        if (!object || !stored_dictionary(object, kUpdateMemberNames[i])) return nullptr;
        // The native releases its object at the end of this pass, so the result takes its own
        // reference.
        result->set(i, object);
    }
    return result;
}

}  // namespace rindle::py
