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

Ref unrecognized() { return Ref::steal(unrecognized_native_value()); }

ObjectFormResult write_module_object(const TypeDescriptor& type, PyObject* value, json& out, Store& store,
                                     ErrorHandler& error) {
    std::shared_ptr<BaseType> core = type.to_core(value);
    if (PyErr_Occurred()) return ObjectFormResult::kFailed;
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError, "Object not initialized.");
        return ObjectFormResult::kFailed;
    }
    const RecordType* records = find_records(static_cast<int>(core->kind()));
    if (!records || !records->to_json) {
        error.set_error("Objects of type '" + object_kind_name(core->kind()) + "' cannot be stored in JSON.");
        return ObjectFormResult::kFailed;
    }
    NestingGuard nesting;
    if (!nesting.entered()) {
        PyErr_SetString(PyExc_RecursionError, kValueTooDeep);
        return ObjectFormResult::kFailed;
    }
    // Components and technologies are stored once in the store and named by identifier.
    if (records->by_reference) {
        out = {{"id", store.add_record(core, false, error)}, {"type", "tessarindle_ref"}};
    } else {
        json data;
        records->to_json(store, core, error, data);
        out = {{"data", std::move(data)}, {"type", "tessarindle"}};
    }
    return ObjectFormResult::kWritten;
}

ObjectFormResult write_sorvex_object(PyObject* value, json& out) {
    SorvexBaseModel model(value);
    json form;
    if (!model.to_json(form)) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_RuntimeError, "The byte form of %R is empty: it cannot be stored.", value);
        return ObjectFormResult::kFailed;
    }
    out = {{"type", "sorvex"}, {"value", std::move(form)}};
    return ObjectFormResult::kWritten;
}

ObjectFormResult write_pattern(PyObject* value, json& out) {
    std::string text;
    long long flags = 0;
    if (!pattern_parts(value, text, flags)) return ObjectFormResult::kFailed;
    out = {{"flags", static_cast<int64_t>(flags)}, {"pattern", std::move(text)}, {"type", "regex"}};
    return ObjectFormResult::kWritten;
}

// The Python object of a core object read from the store; RuntimeError when there is none.
Ref python_object(const std::shared_ptr<BaseType>& object) {
    if (!object) return unrecognized();
    PyObject* result = core_to_python(static_cast<uint8_t>(object->kind()), object);
    return result ? Ref::steal(result) : unrecognized();
}

Ref read_inline_object(const json& value, Store& store, ErrorHandler& error) {
    const json& record = value.at("data");
    int kind = json_to_kind(record.at("type"));
    const RecordType* records = kind >= 2 && kind <= kLastObjectKind ? find_records(kind) : nullptr;
    // Components and technologies are never inline: they are read by reference only.
    if (!records || !records->from_json || records->by_reference) return unrecognized();
    NestingGuard nesting;
    if (!nesting.entered()) {
        error.set_error(kStoredValueTooDeep);
        return Ref();
    }
    std::shared_ptr<BaseType> object = records->from_json(store, record, error);
    if (!object) return Ref();
    return python_object(object);
}

Ref read_referenced_object(const json& value, Store& store, ErrorHandler& error) {
    std::string id = value.at("id").get<std::string>();
    ObjectKind kind = store.stored_kind(id, error);
    if (kind != ObjectKind::Component && kind != ObjectKind::Technology) return unrecognized();
    const RecordType* records = find_records(static_cast<int>(kind));
    if (!records || !records->from_json) return unrecognized();
    std::string description = object_kind_name(kind);
    std::shared_ptr<BaseType> object = store.get_record(records, id, true, description.c_str(), error);
    // An object built earlier under this identifier may be of another kind.
    if (!object || object->kind() != kind) return Ref();
    return python_object(object);
}

Ref read_sorvex_object(const json& value) {
    auto prototype = medium_prototype();
    if (!prototype) return unrecognized();
    std::shared_ptr<Medium> medium = prototype->from_json(value.at("value"));
    if (!medium || !dynamic_cast<SorvexBaseModel*>(medium.get())) return PyErr_Occurred() ? Ref() : unrecognized();
    PyObject* object = get_sorvex_base_model_object(medium, true);
    return object ? Ref::steal(object) : unrecognized();
}

Ref read_pattern(const json& value) {
    std::string text = value.at("pattern").get<std::string>();
    int64_t flags = json_to_int64(value.at("flags"));
    return Ref::steal(compile_stored_pattern(text, flags));
}

}  // namespace

ObjectFormResult write_object_form(PyObject* value, json& out, Store& store, ErrorHandler& error) {
    NativeObjectForm form;
    const TypeDescriptor* type = nullptr;
    if (!native_object_form(value, form, type)) return ObjectFormResult::kFailed;
    switch (form) {
        case NativeObjectForm::kModuleObject: return write_module_object(*type, value, out, store, error);
        case NativeObjectForm::kSorvex: return write_sorvex_object(value, out);
        case NativeObjectForm::kPattern: return write_pattern(value, out);
        case NativeObjectForm::kNotAnObject: break;
    }
    return ObjectFormResult::kNotAnObject;
}

Ref read_object_form(const std::string& tag, const json& value, Store& store, ErrorHandler& error, bool& handled) {
    handled = true;
    if (tag == "tessarindle") return read_inline_object(value, store, error);
    if (tag == "tessarindle_ref") return read_referenced_object(value, store, error);
    if (tag == "sorvex") return read_sorvex_object(value);
    if (tag == "regex") return read_pattern(value);
    handled = false;
    return Ref();
}

}  // namespace rindle::py
