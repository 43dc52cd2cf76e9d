#pragma once
// An arbitrary parameter value (kind 5); the Python-backed form is PyNative.
#include <iosfwd>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class TsrStream;
class Store;

class Native : public BaseType {
public:
    Native() : BaseType(ObjectKind::Native) {}
    ~Native() override = default;

    // The value's byte form inside an object-file record; false when it cannot be written.
    virtual bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) { return false; }
    // A new value read at the stream's input position (called on a prototype); null on failure.
    virtual std::shared_ptr<Native> read_tsr(TsrStream& stream, ErrorHandler& error) { return nullptr; }
    // The value's tagged JSON form; false when it cannot be written.
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) const;
    // Called on the start-up prototype: a new value read from its JSON form, or null.
    virtual std::shared_ptr<Native> from_json(const nlohmann::json& value, Store& store, ErrorHandler& error) const;
};

}  // namespace rindle
