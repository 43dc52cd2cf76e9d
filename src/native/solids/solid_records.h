#pragma once
// Record pieces shared by the three solids' object-file readers.
#include <memory>
#include <string>

#include "core/tsr_stream.h"

namespace rindle {

// Reads a location and the object stored there, which must exist; null with the reason recorded.
template <class T>
std::shared_ptr<T> read_required_object(TsrStream& stream, const char* name, ErrorHandler& error) {
    const uint64_t location = stream.read_uint();
    auto object = stream.read_object<T>(location, true, name, error);
    if (!object && !error.has_error())
        error.set_error(std::string(name) + " not found in tsr stream: corrupted or invalid file.");
    return object;
}

}  // namespace rindle
