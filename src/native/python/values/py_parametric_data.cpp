/*
 * Keeps three optional Python references, a function name, keyword arguments and random variables,
 * and carries them through copying, comparison, the binary tsr form and JSON. Arbitrary Python
 * values go through PyNative in both formats, while random variables have a JSON route of their
 * own. The readers fill a fresh object, so the instance they are called on only selects the
 * implementation; the one put into the config serves that purpose. A null result or false means
 * failure, usually with a Python exception pending. In the binary form a leading flag byte tells
 * the reader which parts follow, so writer and reader must keep the same order.
 */
#include "python/values/py_parametric_data.h"

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/deep_copy_map.h"
#include "core/tsr_stream.h"
#include "python/adapters/deep_copy.h"
#include "python/support/convert.h"
#include "python/support/interpreter_state.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/values/native_compare.h"
#include "python/values/parametric_attributes.h"
#include "python/values/py_native.h"
#include "python/values/py_random_variable.h"

namespace rindle::py {

namespace {

using nlohmann::json;

// Bits of the leading byte in the binary form. They combine freely: a function and random
// variables without keyword arguments give 1 + 4 = 5.
enum ParametricFlags : uint8_t { kHasFunction = 1, kHasKwargs = 2, kHasRandomVariables = 4 };

// A value read back through the native codecs; null when none was read.
PyObject* parametric_stored_value(const std::shared_ptr<Native>& native) {
    // The cast also turns a null native, left by a failed read, into null. The callers do not
    // release the pointer they get; they keep the native in a local until the value has been taken
    // over.
    auto* held = dynamic_cast<PyNative*>(native.get());
    return held ? held->object() : nullptr;
}

// The elements of a "kwargs" or "random_variables" member: an array's elements, an object's
// member values, or a single other value.
template <class Visit>
bool for_each_element(const json& member, Visit visit) {
    // The walk stops at the first element the visitor refuses. For an object only the member
    // values are visited and the names are ignored.
    if (member.is_array() || member.is_object()) {
        for (const auto& element : member)
            if (!visit(element)) return false;
        return true;
    }
    return visit(member);
}

// Must agree with the number of visits for_each_element makes, because a list is allocated with
// this size and filled by index: [a, b] gives 2, a lone string gives 1.
size_t element_count(const json& member) { return member.is_array() || member.is_object() ? member.size() : 1; }

int install_parametric_data_prototype(PyObject*) {
    config.prototypes.parametric_data = std::make_shared<PyParametricData>();
    return 0;
}

ModuleHookRegistration parametric_data_prototype_hook(0, install_parametric_data_prototype);

}  // namespace

// The setters take references of their own, so callers keep theirs; copy relies on this when it
// passes pointers whose Ref holders end with the call.
PyParametricData::PyParametricData(PyObject* function_object, PyObject* kwargs_object, PyObject* variables) {
    set_function(function_object);
    set_kwargs(kwargs_object);
    set_random_variables(variables);
}

PyParametricData::~PyParametricData() {
    for (PyObject** slot : {&function, &kwargs, &random_variables}) {
        release_python_reference(*slot);
        *slot = nullptr;
    }
}

void PyParametricData::set_function(PyObject* object) { replace_reference(function, object); }
void PyParametricData::set_kwargs(PyObject* object) { replace_reference(kwargs, object); }
void PyParametricData::set_random_variables(PyObject* object) { replace_reference(random_variables, object); }

std::string PyParametricData::function_name() const {
    // An empty string stands for no function, for one that is not a str and for text that has no
    // UTF-8 form.
    if (!function || !PyUnicode_Check(function)) return std::string();
    const char* text = PyUnicode_AsUTF8(function);
    return text ? std::string(text) : std::string();
}

std::shared_ptr<ParametricData> PyParametricData::copy(bool deep, DeepCopyMap& map) const {
    // A shallow copy shares the three objects themselves, so a later change inside the keyword
    // dictionary shows in both.
    if (!deep) return std::make_shared<PyParametricData>(function, kwargs, random_variables);
    // One memo for both values (the caller's, or one prepared from the objects the core has
    // copied already), so that a value they share stays shared in the copy.
    Ref memo = Ref::steal(kwargs || random_variables ? prepare_deepcopy_memo(map) : nullptr);
    // A missing memo is a failure only when there was something to copy; with both values absent
    // none was asked for.
    if ((kwargs || random_variables) && !memo) return nullptr;
    Ref copies[2];
    // The function is left out because the copy shares it. An absent source leaves its entry in
    // copies null, so absent stays absent.
    PyObject* const sources[2] = {kwargs, random_variables};
    for (int i = 0; i < 2; ++i) {
        if (!sources[i]) continue;
        copies[i] = Ref::steal(call_python_deepcopy(sources[i], memo.get()));
        if (!copies[i] || PyErr_Occurred()) return nullptr;
    }
    return std::make_shared<PyParametricData>(function, copies[0].get(), copies[1].get());
}

bool PyParametricData::equals(const std::shared_ptr<ParametricData>& other_data, ErrorHandler& error) const {
    const auto* other = dynamic_cast<const PyParametricData*>(other_data.get());
    // Covers a null argument as well as another implementation of ParametricData.
    if (!other) return false;
    if (other == this) return true;
    // Keyword arguments compare by their stored bytes, so the order of the items counts.
    return python_objects_equal(function, other->function) && python_values_equal(kwargs, other->kwargs) &&
           python_objects_equal(random_variables, other->random_variables);
}

bool PyParametricData::write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) const {
    // Presence is decided by the pointer, not by content: an empty dictionary still sets its bit
    // and is stored as a dictionary with no items.
    write_tsr_byte(
        out, (function ? kHasFunction : 0) | (kwargs ? kHasKwargs : 0) | (random_variables ? kHasRandomVariables : 0));
    if (function) {
        std::string text;
        if (!PyUnicode_Check(function)) {
            PyErr_SetString(PyExc_TypeError, "'parametric_function' must be a string or None.");
            return false;
        }
        if (!str_text(function, text)) return false;
        // Cuts the text at its first NUL character, so "ab\0cd" is stored as "ab"; read_tsr
        // applies the same cut.
        write_tsr_string(out, text.substr(0, std::strlen(text.c_str())));
    }
    if (kwargs) {
        PyNative value(kwargs);
        if (!value.write_tsr(out, stream, error)) return false;
    }
    if (random_variables) {
        PyNative value(random_variables);
        if (!value.write_tsr(out, stream, error)) return false;
    }
    return true;
}

std::shared_ptr<ParametricData> PyParametricData::read_tsr(TsrStream& stream, ErrorHandler& error) const {
    auto result = std::make_shared<PyParametricData>();
    const uint8_t flags = stream.read_byte();
    if (flags & kHasFunction) {
        const std::string text = read_tsr_string(stream);
        result->function =
            PyUnicode_DecodeUTF8(text.c_str(), static_cast<Py_ssize_t>(std::strlen(text.c_str())), nullptr);
        if (!result->function) return nullptr;
    }
    if (flags & kHasKwargs) {
        PyNative reader;
        auto native = reader.read_tsr(stream, error);
        // Borrowed from native, which has to outlive the set_kwargs call below.
        PyObject* value = parametric_stored_value(native);
        if (!value) return nullptr;
        // A stored None is accepted and leaves the keyword arguments null; anything else that is
        // not a dictionary is refused.
        if (PyDict_Check(value)) {
            result->set_kwargs(value);
        } else if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError, "Value assigned to 'parametric_kwargs' must be a dictionary.");
            return nullptr;
        }
    }
    if (flags & kHasRandomVariables) {
        PyNative reader;
        auto native = reader.read_tsr(stream, error);
        PyObject* value = parametric_stored_value(native);
        if (!value) return nullptr;
        result->random_variables = random_variables_from_iterable(value);
        // The pending exception decides, not the pointer: null without an exception is accepted as
        // no variables.
        if (PyErr_Occurred()) return nullptr;
    }
    return result;
}

bool PyParametricData::to_json(json& out, Store& store, ErrorHandler& error) const {
    // Stays JSON null when the function is absent or not a str; the binary writer refuses the
    // latter instead.
    json function_value;
    if (function && PyUnicode_Check(function)) {
        std::string text;
        if (!str_text(function, text)) return false;
        function_value = std::move(text);
    }
    // An empty dictionary is written as an empty object so that it reads back as a dictionary:
    // an update after an import must find the keyword arguments it had before the export.
    json kwargs_value = kwargs && PyDict_Check(kwargs) && PyDict_GET_SIZE(kwargs) == 0 ? json::object() : json::array();
    if (kwargs && PyDict_Check(kwargs)) {
        // A snapshot: converting a value may run Python code that changes the dictionary.
        Ref items = Ref::steal(PyDict_Items(kwargs));
        if (!items) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            // Borrowed from the snapshot, which keeps key and value alive even if the dictionary
            // drops them during conversion.
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "'parametric_kwargs' keys must be str.");
                return false;
            }
            std::string key_text;
            if (!str_text(key, key_text)) return false;
            json item;
            PyNative native(PyTuple_GET_ITEM(pair, 1));
            if (!native.to_json(item, store, error)) return false;
            // Pairs in an array keep the order of the items: {"a": 1, "b": 2} becomes [["a", ...],
            // ["b", ...]], each second entry being the form PyNative gives the value.
            kwargs_value.push_back(json::array({std::move(key_text), std::move(item)}));
        }
    }
    // Absent variables and an empty sequence both end up as [], and from_json reads that back as
    // null.
    json variables_value = json::array();
    if (random_variables && PySequence_Check(random_variables)) {
        const Py_ssize_t count = PySequence_Size(random_variables);
        if (count < 0) return false;
        for (Py_ssize_t i = 0; i < count; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(random_variables, i));
            if (!item) return false;
            // Has to come before core_of, which treats the object as a random variable wrapper.
            // Subclasses pass.
            if (!PyObject_TypeCheck(item.get(), &random_variable_type)) {
                PyErr_SetString(PyExc_TypeError, "'random_variables' items must be RandomVariable instances.");
                return false;
            }
            const auto& variable = core_of<RandomVariable>(item.get());
            if (!variable) {
                PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
                return false;
            }
            variables_value.push_back(random_variable_to_json(store, variable, error));
            // The call returns JSON rather than a status, so a failure shows only as a pending
            // exception.
            if (PyErr_Occurred()) return false;
        }
    }
    // The output is first touched here, after every conversion has succeeded; an earlier false
    // leaves it as the caller passed it.
    out = json::object();
    out["function"] = std::move(function_value);
    out["kwargs"] = std::move(kwargs_value);
    out["random_variables"] = std::move(variables_value);
    return true;
}

std::shared_ptr<ParametricData> PyParametricData::from_json(const json& record, Store& store,
                                                            ErrorHandler& error) const {
    auto result = std::make_shared<PyParametricData>();
    // at() throws when a member is missing, and nothing here catches it; this holds for all three
    // members.
    const json& function_value = record.at("function");
    if (function_value.is_string()) {
        const std::string& text = function_value.get_ref<const std::string&>();
        result->function = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
        if (!result->function) return nullptr;
    }
    const json& kwargs_value = record.at("kwargs");
    // An empty object is an empty dictionary (see to_json); null and [] are no dictionary.
    if (kwargs_value.is_object() && kwargs_value.empty()) {
        result->kwargs = PyDict_New();
        if (!result->kwargs) return nullptr;
    } else if (!kwargs_value.is_null() && !(kwargs_value.is_array() && kwargs_value.empty())) {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        // Each element is a [key, value] pair. A repeated key keeps the last value, as
        // PyDict_SetItem overwrites.
        const bool read = for_each_element(kwargs_value, [&](const json& element) {
            const std::string key_text = element.at(0).get<std::string>();
            PyNative reader;
            auto native = reader.from_json(element.at(1), store, error);
            PyObject* value = parametric_stored_value(native);
            if (!value) return false;
            Ref key =
                Ref::steal(PyUnicode_DecodeUTF8(key_text.data(), static_cast<Py_ssize_t>(key_text.size()), nullptr));
            return key && PyDict_SetItem(dict.get(), key.get(), value) == 0;
        });
        if (!read) return nullptr;
        result->kwargs = dict.release();
    }
    const json& variables_value = record.at("random_variables");
    if (!variables_value.is_null() &&
        !((variables_value.is_array() || variables_value.is_object()) && variables_value.empty())) {
        // The slots start out null and are filled in order; the list is handed over only after a
        // complete walk, and otherwise the Ref frees it.
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(element_count(variables_value))));
        if (!list) return nullptr;
        Py_ssize_t index = 0;
        const bool read = for_each_element(variables_value, [&](const json& element) {
            auto variable = random_variable_from_json(store, element, error);
            if (!variable || !dynamic_cast<PyRandomVariable*>(variable.get())) return false;
            PyObject* wrapper = get_random_variable_object(variable);
            if (!wrapper) return false;
            // Takes over the reference to wrapper, so it is not released here.
            PyList_SET_ITEM(list.get(), index++, wrapper);
            return true;
        });
        if (!read) return nullptr;
        result->random_variables = list.release();
    }
    return result;
}

int store_init_kwargs(std::shared_ptr<ParametricData>& slot, PyObject* kwargs) {
    // Null for an empty slot and for data of another class; in both cases the slot gets a new
    // object and the old content is not carried over.
    auto data = std::dynamic_pointer_cast<PyParametricData>(slot);
    if (!data) {
        data = std::make_shared<PyParametricData>();
        slot = data;
    }
    // A function name that is already set is kept; "__init__" is only the default.
    if (!data->function) {
        Ref name = Ref::steal(PyUnicode_FromString("__init__"));
        if (!name) return -1;
        data->set_function(name.get());
    }
    if (kwargs) {
        // Stores the caller's dictionary itself, not a copy.
        data->set_kwargs(kwargs);
        return 0;
    }
    // A call without keywords arrives as null. An empty dictionary is stored for it, which both
    // formats bring back as a dictionary, whereas null would come back as absent.
    Ref empty = Ref::steal(PyDict_New());
    if (!empty) return -1;
    data->set_kwargs(empty.get());
    return 0;
}

}  // namespace rindle::py
