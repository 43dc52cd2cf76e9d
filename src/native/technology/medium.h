#pragma once
// Material media: the abstract Medium (its Python-backed implementation holds an object of the
// simulation package) and the optical/electrical pair that extrusion rules and technologies hold.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class TsrStream;
class Store;

class Medium : public BaseType {
public:
    Medium() : BaseType(ObjectKind::Medium) {}
    ~Medium() override = default;

    // A new medium holding a copy of this one; empty on failure.
    virtual std::shared_ptr<Medium> copy(bool deep) const = 0;
    // Equality by stored form.
    virtual bool equals(const std::shared_ptr<Medium>& other) = 0;
    virtual uint64_t hash() = 0;
    // The medium's own JSON value; false on failure.
    virtual bool to_json(nlohmann::json& out) = 0;
    // The byte form; false when it is empty (the medium cannot be stored).
    virtual bool to_bytes(std::vector<uint8_t>& out) = 0;

    // Factories, called on the process-wide prototype; empty on failure.
    virtual std::shared_ptr<Medium> from_json(const nlohmann::json& value) const = 0;
    virtual std::shared_ptr<Medium> from_bytes(const std::vector<uint8_t>& bytes) const = 0;
    // Media of early object files: JSON text, or its CBOR encoding.
    virtual std::shared_ptr<Medium> from_cbor(const std::vector<uint8_t>& bytes) const = 0;
};

// The process-wide prototype whose factories rebuild stored media; null before start-up.
std::shared_ptr<Medium> medium_prototype();

constexpr unsigned kClassificationOptical = 0;
constexpr unsigned kClassificationElectrical = 1;

// The medium for optical and for electrical frequencies; the electrical one falls back to the
// optical one. The media are shared, never copied, except by deep_copy.
struct MediumPair {
    std::shared_ptr<Medium> optical;
    std::shared_ptr<Medium> electrical;

    size_t size() const { return (optical ? 1 : 0) + (electrical ? 1 : 0); }
    // 0 optical, 1 electrical (falling back to optical); empty for anything else.
    std::shared_ptr<Medium> get(unsigned classification) const;
    // Each set slot copied on its own; a failed copy leaves its slot empty.
    MediumPair deep_copy() const;
    std::string to_string(bool repr) const;

    // Inline record inside an owner's object-file record: flags, then the media locations.
    bool write_tsr(TsrStream& stream, std::ostream& out, ErrorHandler& error) const;
    bool read_tsr(TsrStream& stream, ErrorHandler& error);
    // {"optical": record or null, "electrical": record or null}.
    nlohmann::json to_json(Store& store, ErrorHandler& error) const;
    static MediumPair from_json(Store& store, const nlohmann::json& value, ErrorHandler& error);
};

bool operator==(const MediumPair& a, const MediumPair& b);
inline bool operator!=(const MediumPair& a, const MediumPair& b) { return !(a == b); }

// Records of a single medium in the object file and the JSON store.
bool medium_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Medium>& medium, ErrorHandler& error);
std::shared_ptr<Medium> medium_from_tsr(TsrStream& stream, ErrorHandler& error);
nlohmann::json medium_to_json(Store& store, const std::shared_ptr<Medium>& medium, ErrorHandler& error);
std::shared_ptr<Medium> medium_from_json(Store& store, const nlohmann::json& value, ErrorHandler& error);

}  // namespace rindle
