/*
 * Converts module objects, Sorvex models and regular expression patterns to tagged JSON and back.
 * write_object_form asks native_object_form what a value is and hands it to one writer;
 * read_object_form chooses the reader by tag. Module objects go through the record functions of
 * their kind, which either fill an inline record or leave the object in the store and write only
 * its identifier. Records may hold values again, so both directions can recurse. Failures travel
 * as a pending Python exception or in error, depending on the step.
 */
#include "python/values/native_json_objects.h"

#include <vector>

#include "core/json_store.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/support/nesting_guard.h"
#include "python/support/registry.h"
#include "python/values/py_native.h"
#include "technology/medium.h"

namespace rindle::py {

namespace {

using nlohmann::json;

Ref unrecognized_object_form() { return Ref::steal(unrecognized_native_value()); }

// The record writers of the object's kind, or null with the failure reported. Records may hold
// values again, so the module object forms keep what stays on the stack during the record small.
[[gnu::noinline]] const RecordType* object_records(const TypeDescriptor& type, PyObject* value,
                                                   std::shared_ptr<BaseType>& core, ErrorHandler& error) {
    core = type.to_core(value);
    // An exception from to_core is passed on unchanged; only a null core without one gets the
    // message below.
    if (PyErr_Occurred()) return nullptr;
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return nullptr;
    }
    const RecordType* records = find_records(static_cast<int>(core->kind()));
    if (!records || !records->to_json) {
        // Goes to error, unlike the exceptions above; the caller returns kFailed for both.
        error.set_error("Objects of type '" + object_kind_name(core->kind()) + "' cannot be stored in JSON.");
        return nullptr;
    }
    return records;
}

// Kept out of line so that the rarely needed error path adds nothing to the frame of
// write_module_object, which stays on the stack while nested records are written.
[[gnu::noinline]] ObjectFormResult refuse_deep_object() {
    PyErr_SetString(PyExc_RecursionError, kValueTooDeep);
    return ObjectFormResult::kFailed;
}

// Components and technologies are stored once in the store and named by identifier.
[[gnu::noinline]] void write_reference(const std::shared_ptr<BaseType>& core, json& out, Store& store,
                                       ErrorHandler& error) {
    out = {{"id", store.add_record(core, false, error)}, {"type", "tessarindle_ref"}};
}

// Called once the record is complete, so the temporaries of this initializer list never occupy the
// stack during nested writes. The contents of data are moved out.
[[gnu::noinline]] void tag_inline_record(json& out, json& data) {
    out = {{"data", std::move(data)}, {"type", "tessarindle"}};
}

ObjectFormResult write_module_object(const TypeDescriptor& type, PyObject* value, json& out, Store& store,
                                     ErrorHandler& error) {
    std::shared_ptr<BaseType> core;
    const RecordType* records = object_records(type, value, core, error);
    if (!records) return ObjectFormResult::kFailed;
    // Entered before either kind of write, since a stored record can lead to further values just
    // as an inline one can.
    NestingGuard nesting;
    if (!nesting.entered()) return refuse_deep_object();
    if (records->by_reference) {
        write_reference(core, out, store, error);
    } else {
        json data;
        records->to_json(store, core, error, data);
        tag_inline_record(out, data);
    }
    // Also returned when add_record or to_json has put a failure into error, so the caller has to
    // look there too.
    return ObjectFormResult::kWritten;
}

[[gnu::noinline]] ObjectFormResult write_sorvex_object(PyObject* value, json& out) {
    SorvexBaseModel model(value);
    json form;
    if (!model.to_json(form)) {
        // to_json can return false without raising, which means an empty byte form. An exception
        // it did raise is kept as the more exact reason.
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_RuntimeError, "The byte form of %R is empty: it cannot be stored.", value);
        return ObjectFormResult::kFailed;
    }
    out = {{"type", "sorvex"}, {"value", std::move(form)}};
    return ObjectFormResult::kWritten;
}

// Stores the text and the flags side by side, because the text alone would not restore the same
// pattern; read_pattern needs both fields.
[[gnu::noinline]] ObjectFormResult write_pattern(PyObject* value, json& out) {
    std::string text;
    long long flags = 0;
    if (!pattern_parts(value, text, flags)) return ObjectFormResult::kFailed;
    out = {{"flags", static_cast<int64_t>(flags)}, {"pattern", std::move(text)}, {"type", "regex"}};
    return ObjectFormResult::kWritten;
}

// The Python object of a core object read from the store; RuntimeError when there is none.
Ref python_object(const std::shared_ptr<BaseType>& object) {
    if (!object) return unrecognized_object_form();
    // The result is a new reference that Ref takes over.
    PyObject* result = core_to_python(static_cast<uint8_t>(object->kind()), object);
    return result ? Ref::steal(result) : unrecognized_object_form();
}

// The record readers of an inline record's kind; null for kinds that are never inline
// (components and technologies are read by reference only).
[[gnu::noinline]] const RecordType* inline_records(const json& value, const json*& record) {
    // Points into value instead of copying the record, so value must outlive every use of it.
    record = &value.at("data");
    int kind = json_to_kind(record->at("type"));
    // The kind comes from stored data, so its range is checked before the lookup: 1 or
    // kLastObjectKind + 1 gives null without calling find_records.
    const RecordType* records = kind >= 2 && kind <= kLastObjectKind ? find_records(kind) : nullptr;
    return records && records->from_json && !records->by_reference ? records : nullptr;
}

[[gnu::noinline]] Ref refuse_deep_record(ErrorHandler& error) {
    error.set_error(kStoredValueTooDeep);
    return Ref();
}

Ref read_inline_object(const json& value, Store& store, ErrorHandler& error) {
    const json* record = nullptr;
    const RecordType* records = inline_records(value, record);
    // Null covers a kind out of range, one without a reader and one stored by reference; all end
    // in the same RuntimeError.
    if (!records) return unrecognized_object_form();
    NestingGuard nesting;
    if (!nesting.entered()) return refuse_deep_record(error);
    std::shared_ptr<BaseType> object = records->from_json(store, *record, error);
    // Tested here because python_object would answer null with its general RuntimeError, hiding
    // what the record reader reported.
    if (!object) return Ref();
    return python_object(object);
}

[[gnu::noinline]] Ref read_referenced_object(const json& value, Store& store, ErrorHandler& error) {
    std::string id = value.at("id").get<std::string>();
    ObjectKind kind = store.stored_kind(id, error);
    // Only the two kinds stored by reference are accepted, so an identifier that names any other
    // record is refused before it is read.
    if (kind != ObjectKind::Component && kind != ObjectKind::Technology) return unrecognized_object_form();
    const RecordType* records = find_records(static_cast<int>(kind));
    if (!records || !records->from_json) return unrecognized_object_form();
    // Held in a local variable because get_record receives a pointer into it, which must stay
    // valid for the whole call.
    std::string description = object_kind_name(kind);
    std::shared_ptr<BaseType> object = store.get_record(records, id, true, description.c_str(), error);
    // An object built earlier under this identifier may be of another kind.
    if (!object || object->kind() != kind) return Ref();
    return python_object(object);
}

[[gnu::noinline]] Ref read_sorvex_object(const json& value) {
    auto prototype = medium_prototype();
    if (!prototype) return unrecognized_object_form();
    std::shared_ptr<Medium> medium = prototype->from_json(value.at("value"));
    // The prototype's from_json returns a general Medium, so the cast confirms that a Sorvex model
    // came out. A pending exception is kept; without one the general RuntimeError is raised.
    if (!medium || !dynamic_cast<SorvexBaseModel*>(medium.get()))
        return PyErr_Occurred() ? Ref() : unrecognized_object_form();
    PyObject* object = get_sorvex_base_model_object(medium, true);
    return object ? Ref::steal(object) : unrecognized_object_form();
}

[[gnu::noinline]] Ref read_pattern(const json& value) {
    std::string text = value.at("pattern").get<std::string>();
    int64_t flags = json_to_int64(value.at("flags"));
    // A null result is passed on as an empty Ref, without the general RuntimeError that the other
    // readers put in its place.
    return Ref::steal(compile_stored_pattern(text, flags));
}

}  // namespace

ObjectFormResult write_object_form(PyObject* value, json& out, Store& store, ErrorHandler& error) {
    NativeObjectForm form;
    // Dereferenced only for kModuleObject, so native_object_form must set it whenever it reports
    // that form.
    const TypeDescriptor* type = nullptr;
    if (!native_object_form(value, form, type)) return ObjectFormResult::kFailed;
    switch (form) {
        case NativeObjectForm::kModuleObject: return write_module_object(*type, value, out, store, error);
        case NativeObjectForm::kSorvex: return write_sorvex_object(value, out);
        case NativeObjectForm::kPattern: return write_pattern(value, out);
        case NativeObjectForm::kNotAnObject: break;
    }
    // Not a failure: write_value goes on to try the value as a sequence and then as a number.
    return ObjectFormResult::kNotAnObject;
}

Ref read_object_form(const std::string& tag, const json& value, Store& store, ErrorHandler& error, bool& handled) {
    // Set first so that an empty Ref from any reader below counts as a failed read, not as an
    // unknown tag. A tag added to a writer needs its own test here, and must differ from those
    // read_tagged tests earlier, such as "tuple", because they win.
    handled = true;
    if (tag == "tessarindle") return read_inline_object(value, store, error);
    if (tag == "tessarindle_ref") return read_referenced_object(value, store, error);
    if (tag == "sorvex") return read_sorvex_object(value);
    if (tag == "regex") return read_pattern(value);
    handled = false;
    return Ref();
}

}  // namespace rindle::py
