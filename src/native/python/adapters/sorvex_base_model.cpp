/*
 * Presents a Python model object as a native medium. The wrapper field holds a strong reference to
 * the object, and bytes_ caches its byte form, which a Python helper makes on first need.
 * Equality, hashing and storage work on those bytes, so they call ensure_bytes first; empty bytes
 * mean the form has not been made or cannot be. Reading runs the other way: JSON, CBOR and raw
 * bytes all end in from_byte_form, where a helper rebuilds the object. These paths call into
 * Python, so the interpreter lock must be held.
 */
#include "python/adapters/sorvex_base_model.h"

#include <cctype>
#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/hash_combine.h"
#include "core/text_encoding.h"
#include "python/adapters/sorvex_objects.h"
#include "python/support/interpreter_state.h"
#include "python/support/native_call.h"
#include "python/support/python_helpers.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// One pointer stands for the whole set of helpers, so the import runs only while it is null.
bool load_helpers() { return python_helpers.sorvex_to_str || import_python_helpers(); }

// Null for an empty pointer as well as for a medium of another class.
const SorvexBaseModel* as_sorvex(const std::shared_ptr<Medium>& medium) {
    return dynamic_cast<const SorvexBaseModel*>(medium.get());
}

// Stored media are rebuilt through this prototype.
int install_medium_prototype(PyObject*) {
    // An instance without an object is enough, because the from_ methods read no state of the
    // instance they are called on.
    config.prototypes.medium = std::make_shared<SorvexBaseModel>();
    return 0;
}

ModuleHookRegistration prototype_hook(0, install_medium_prototype);

// Package objects stored as values travel as medium records and come back as the package object.
std::shared_ptr<BaseType> sorvex_model_core(PyObject* object) { return make_sorvex_base_model(object); }

PyObject* sorvex_model_object(PyTypeObject*, const std::shared_ptr<BaseType>& object) {
    return get_sorvex_base_model_object(std::dynamic_pointer_cast<Medium>(object), true);
}

TypeRegistration<> sorvex_values({.kind = ObjectKind::Medium,
                                  .to_core = sorvex_model_core,
                                  .to_python = sorvex_model_object,
                                  .matches = is_sorvex_model});

}  // namespace

// The argument is borrowed and the instance takes its own reference; null is allowed.
SorvexBaseModel::SorvexBaseModel(PyObject* object) {
    Py_XINCREF(object);
    wrapper = object;
}

SorvexBaseModel::SorvexBaseModel(PyObject* object, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    Py_XINCREF(object);
    wrapper = object;
}

SorvexBaseModel::SorvexBaseModel(PyObject* object, const uint8_t* data, size_t size) {
    // Null or empty input leaves bytes_ empty, which ensure_bytes takes as not made yet.
    if (data && size) bytes_.assign(data, data + size);
    Py_XINCREF(object);
    wrapper = object;
}

SorvexBaseModel::~SorvexBaseModel() {
    release_python_reference(wrapper);
    // The base destructor runs after this one and must not find the released pointer.
    wrapper = nullptr;
}

// Bytes once made are kept, so a later change to the Python object does not reach equality, hash
// or storage.
bool SorvexBaseModel::ensure_bytes() {
    if (!bytes_.empty()) return true;
    if (!load_helpers()) return false;
    if (!wrapper) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid sorvex base model: no object.");
        return false;
    }
    Ref result = Ref::steal(PyObject_CallOneArg(python_helpers.sorvex_to_bytes, wrapper));
    if (!result || PyErr_Occurred()) return false;
    if (!PyBytes_Check(result.get())) {
        PyErr_SetString(PyExc_TypeError, "The byte form of a sorvex object must be a bytes object.");
        return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(result.get()));
    bytes_.assign(data, data + PyBytes_GET_SIZE(result.get()));
    return true;
}

std::string SorvexBaseModel::to_string(bool) const {
    if (!wrapper) return "<null>";
    // Text forms must not disturb an exception that is already pending.
    PendingException pending;
    std::string text;
    Ref result;
    if (load_helpers()) result = Ref::steal(PyObject_CallOneArg(python_helpers.sorvex_to_str, wrapper));
    if (!result || !PyUnicode_Check(result.get())) {
        // The helper's failure has to be cleared first, since PyObject_Repr must not run with an
        // exception set.
        PyErr_Clear();
        result = Ref::steal(PyObject_Repr(wrapper));
    }
    Py_ssize_t size = 0;
    // Taking the size keeps text after an embedded NUL. Text that cannot be encoded as UTF-8, such
    // as a lone surrogate, gives null and so the fixed text.
    const char* data = result ? PyUnicode_AsUTF8AndSize(result.get(), &size) : nullptr;
    if (data) text.assign(data, (size_t)size);
    else text = "<sorvex object>";
    return text;
}

std::shared_ptr<Medium> SorvexBaseModel::copy(bool deep) const {
    // Here null comes without an exception, unlike a failed call of the object's copy method.
    if (!wrapper) return nullptr;
    Ref copied = Ref::steal(PyObject_CallMethod(wrapper, "copy", "O", deep ? Py_True : Py_False));
    if (!copied || PyErr_Occurred()) return nullptr;
    // A source whose byte form cannot be made gives a copy that computes its own later.
    if (!const_cast<SorvexBaseModel*>(this)->ensure_bytes()) PyErr_Clear();
    // The copy starts with the source's bytes and need not compute them again. The constructor
    // takes its own reference, so the one held by copied can go.
    return std::make_shared<SorvexBaseModel>(copied.get(), bytes_);
}

bool SorvexBaseModel::equals(const std::shared_ptr<Medium>& other) {
    auto* model = dynamic_cast<SorvexBaseModel*>(other.get());
    if (!model) return false;
    if (model == this) return true;
    if (ensure_bytes() && model->ensure_bytes()) return bytes_ == model->bytes_;
    // Objects without a byte form (not storable) still compare by their own equality, rather
    // than as equal empty forms.
    PyErr_Clear();
    // Two instances without an object are equal; an instance with one never equals an instance
    // without.
    if (!wrapper || !model->wrapper) return !wrapper && !model->wrapper;
    const int equal = PyObject_RichCompareBool(wrapper, model->wrapper, Py_EQ);
    // A comparison that raises counts as unequal.
    if (equal < 0) PyErr_Clear();
    return equal > 0;
}

uint64_t SorvexBaseModel::hash() {
    // Without a byte form the loop does not run and the hash is 0, so such objects collide and
    // equals has to tell them apart.
    if (!ensure_bytes()) PyErr_Clear();
    uint64_t seed = 0;
    for (uint8_t byte : bytes_) seed = hash_combine(seed, byte);
    return seed;
}

bool SorvexBaseModel::to_json(nlohmann::json& out) {
    ensure_bytes();
    if (PyErr_Occurred() || bytes_.empty()) return false;
    try {
        // Two leading zero bytes mark JSON text: the bytes 0, 0, '{', '}' come out as an empty
        // JSON object. Other forms become a base64 string, and from_json tells the two apart by
        // whether the value is a string.
        if (bytes_.size() >= 2 && bytes_[0] == 0 && bytes_[1] == 0)
            out = nlohmann::json::parse(bytes_.begin() + 2, bytes_.end());
        else out = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
    } catch (const std::exception& error) {
        set_native_exception(error);
        return false;
    }
    return true;
}

// False means there is no byte form; out is then empty, and the exception from making it may still
// be pending.
bool SorvexBaseModel::to_bytes(std::vector<uint8_t>& out) {
    ensure_bytes();
    out = bytes_;
    return !out.empty();
}

std::shared_ptr<Medium> SorvexBaseModel::from_json(const nlohmann::json& value) const {
    try {
        if (value.is_string()) {
            std::string bytes = base64_decode(value.get_ref<const std::string&>());
            return from_byte_form(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
        }
        // Restores the two-byte mark that to_json strips. The dumped text may differ from the
        // helper's in key order or spacing, and equality compares bytes, so they are not kept and
        // the object makes its own later.
        std::string bytes(2, '\0');
        // The ignore handler drops invalid UTF-8 where the default would throw.
        bytes += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
        return from_byte_form(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
    } catch (const std::exception& error) {
        set_native_exception(error);
        return nullptr;
    }
}

// The stored bytes are kept as the cached form, so writing the medium again gives the same bytes.
std::shared_ptr<Medium> SorvexBaseModel::from_bytes(const std::vector<uint8_t>& bytes) const {
    return from_byte_form(bytes.data(), bytes.size(), true);
}

std::shared_ptr<Medium> SorvexBaseModel::from_cbor(const std::vector<uint8_t>& bytes) const {
    try {
        // The input may be JSON text instead of CBOR. A leading '{' decides it: in CBOR that byte
        // (0x7B) opens a long text string, while maps start at 0xA0, so a CBOR map is not mistaken
        // for text. Empty input goes to the CBOR reader, whose exception is reported below.
        size_t first = 0;
        while (first < bytes.size() && std::isspace(bytes[first])) ++first;
        nlohmann::json value =
            first < bytes.size() && bytes[first] == '{'
                ? nlohmann::json::parse(bytes.begin(), bytes.end())
                : nlohmann::json::from_cbor(bytes, true, true, nlohmann::json::cbor_tag_handler_t::error);
        return from_json(value);
    } catch (const std::exception& error) {
        set_native_exception(error);
        return nullptr;
    }
}

std::shared_ptr<Medium> SorvexBaseModel::from_byte_form(const uint8_t* data, size_t size, bool keep_bytes) {
    if (!load_helpers()) return nullptr;
    Ref argument = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), (Py_ssize_t)size));
    if (!argument) return nullptr;
    Ref object = Ref::steal(PyObject_CallOneArg(python_helpers.sorvex_from_bytes, argument.get()));
    if (!object || PyErr_Occurred()) return nullptr;
    // Keeping the input saves a later call to sorvex_to_bytes; otherwise bytes_ starts empty and
    // ensure_bytes asks the object.
    if (keep_bytes) return std::make_shared<SorvexBaseModel>(object.get(), data, size);
    return std::make_shared<SorvexBaseModel>(object.get());
}

std::shared_ptr<SorvexBaseModel> make_sorvex_base_model(PyObject* object) {
    return std::make_shared<SorvexBaseModel>(object);
}

// Without new_reference the result is borrowed and valid only while the medium keeps its object.
PyObject* get_sorvex_base_model_object(const std::shared_ptr<Medium>& medium, bool new_reference) {
    const SorvexBaseModel* model = as_sorvex(medium);
    if (!model || !model->object()) {
        PyErr_SetString(PyExc_RuntimeError, "Missing base model.");
        return nullptr;
    }
    if (new_reference) Py_INCREF(model->object());
    return model->object();
}

// Looks up the material first and the variant inside it, returning a new reference. A failed
// lookup leaves its exception pending, but an unloaded library gives null without one.
PyObject* get_sorvex_material(const char* material, const char* variant) {
    if (!sorvex.py_material_library) return nullptr;
    Ref item = Ref::steal(PyMapping_GetItemString(sorvex.py_material_library, material));
    if (!item) return nullptr;
    if (!PyMapping_Check(item.get())) {
        PyErr_SetString(PyExc_TypeError, "Material item is not a mapping object.");
        return nullptr;
    }
    return PyMapping_GetItemString(item.get(), variant);
}

PyObject* make_sorvex_medium(double permittivity) {
    Ref kwargs = Ref::steal(Py_BuildValue("{sd}", "permittivity", permittivity));
    if (!kwargs) return nullptr;
    // PyObject_Call needs a tuple even without positional arguments, hence the shared empty one.
    return PyObject_Call(sorvex.py_medium, sorvex.py_empty_tuple, kwargs.get());
}

// Returns 1, 0, or -1 with an exception pending, so callers must test for a negative value before
// using it as a truth value. Until the base class is loaded no object counts as a model.
int is_sorvex_model(PyObject* object) {
    return sorvex.py_base_model ? PyObject_IsInstance(object, sorvex.py_base_model) : 0;
}

}  // namespace rindle::py
