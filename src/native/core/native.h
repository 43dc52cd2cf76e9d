#pragma once
// An arbitrary parameter value (kind 5); the Python-backed form is PyNative.
#include <iosfwd>
#include <memory>

#include "core/base_type.h"
#include "core/error_handler.h"

namespace rindle {

class TsrStream;

class Native : public BaseType {
public:
    Native() : BaseType(ObjectKind::Native) {}
    ~Native() override = default;

    // The value's byte form inside an object-file record; false when it cannot be written.
    virtual bool write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) { return false; }
    // A new value read at the stream's input position (called on a prototype); null on failure.
    virtual std::shared_ptr<Native> read_tsr(TsrStream& stream, ErrorHandler& error) { return nullptr; }
};

}  // namespace rindle
