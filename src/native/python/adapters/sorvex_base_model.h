#pragma once
// The Medium that holds an object of the simulation package, with the object's byte form
// cached on first need: media compare, hash, copy and store through that byte form.
#include <cstdint>
#include <memory>
#include <vector>

#include "python/support/python.h"
#include "technology/medium.h"

namespace rindle::py {

class SorvexBaseModel : public Medium {
public:
    // The prototype: no object; only its factories are used.
    SorvexBaseModel() = default;
    // Each takes a new reference to `object`.
    explicit SorvexBaseModel(PyObject* object);
    SorvexBaseModel(PyObject* object, std::vector<uint8_t> bytes);
    SorvexBaseModel(PyObject* object, const uint8_t* data, size_t size);
    SorvexBaseModel(const SorvexBaseModel&) = delete;
    SorvexBaseModel& operator=(const SorvexBaseModel&) = delete;
    ~SorvexBaseModel() override;

    std::string to_string(bool repr) const override;
    std::shared_ptr<Medium> copy(bool deep) const override;
    bool equals(const std::shared_ptr<Medium>& other) override;
    uint64_t hash() override;
    bool to_json(nlohmann::json& out) override;
    bool to_bytes(std::vector<uint8_t>& out) override;
    std::shared_ptr<Medium> from_json(const nlohmann::json& value) const override;
    std::shared_ptr<Medium> from_bytes(const std::vector<uint8_t>& bytes) const override;
    std::shared_ptr<Medium> from_cbor(const std::vector<uint8_t>& bytes) const override;

    // Fills the byte form when it is empty; false with a Python exception pending on failure.
    bool ensure_bytes();
    // A new medium rebuilt by the package from a byte form; empty with an exception on failure.
    static std::shared_ptr<Medium> from_byte_form(const uint8_t* data, size_t size, bool keep_bytes);

    // The held package object (borrowed); null for the prototype.
    PyObject* object() const { return wrapper; }
    const std::vector<uint8_t>& byte_form() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

std::shared_ptr<SorvexBaseModel> make_sorvex_base_model(PyObject* object);

// 1 for a model of the package (an instance of its base model class), 0 for anything else
// (and for everything before the package is loaded), -1 with the class check's exception.
int is_sorvex_model(PyObject* object);

// The package object of a medium (borrowed, or a new reference); RuntimeError
// "Missing base model." when the medium is missing, of another kind or holds no object.
PyObject* get_sorvex_base_model_object(const std::shared_ptr<Medium>& medium, bool new_reference);

// material_library[material][variant] as a new reference; null with the lookup's exception,
// or TypeError "Material item is not a mapping object.".
PyObject* get_sorvex_material(const char* material, const char* variant);
// The package's Medium(permittivity=value) as a new reference.
PyObject* make_sorvex_medium(double permittivity);

}  // namespace rindle::py
