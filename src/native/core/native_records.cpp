// Object-file record of Native values: the record head, then the value's own byte form.
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/native.h"
#include "core/native_json.h"
#include "core/properties.h"
#include "core/tsr_stream.h"

namespace rindle {

namespace {

// The type header goes first because native_from_tsr reads it before handing the stream to the
// value. The result is that of write_tsr, which the base Native answers with false.
bool native_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Native>& native, ErrorHandler& error) {
    stream.write_type_header(out, *native, 0, error);
    return native->write_tsr(out, stream, error);
}

// Null when the header is refused, when no prototype is configured, or when the prototype cannot
// read the value.
std::shared_ptr<Native> native_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Native, 0, properties, error)) return nullptr;
    if (!config.prototypes.native) return nullptr;
    auto native = config.prototypes.native->read_tsr(stream, error);
    // The properties come with the header, before the value exists, so they are attached only once
    // it does.
    if (native) native->properties = properties;
    return native;
}

RecordRegistration<Native> records({.kind = ObjectKind::Native,
                                    .to_tsr = native_to_tsr,
                                    .from_tsr = native_from_tsr,
                                    .to_json = native_to_json,
                                    .from_json = native_from_json});

}  // namespace

}  // namespace rindle
