/*
 * Puts the handling of absent data in front of ParametricData's virtual methods, so that a host
 * object can pass a null pointer to any of these helpers. Writing calls the data itself; reading
 * calls the prototype kept in the config, which makes the new object. Absence is a value of its
 * own, the byte 0 or a JSON null, and reading it back succeeds with an empty pointer.
 */
#include "core/parametric_data.h"

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/tsr_stream.h"

namespace rindle {

bool parametric_data_equal(const std::shared_ptr<ParametricData>& a, const std::shared_ptr<ParametricData>& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    // An error raised while comparing stays in this local record, so the caller sees only
    // "unequal".
    ErrorHandler own;
    const bool equal = a->equals(b, own);
    return equal && !own.has_error();
}

bool parametric_data_to_tsr(std::ostream& out, TsrStream& stream, const std::shared_ptr<ParametricData>& data,
                            ErrorHandler& error) {
    write_tsr_byte(out, data ? 1 : 0);
    return !data || data->write_tsr(out, stream, error);
}

bool parametric_data_from_tsr(TsrStream& stream, std::shared_ptr<ParametricData>& out, ErrorHandler& error) {
    out.reset();
    // Any byte other than 0 announces a record, which starts right after it.
    if (stream.read_byte() == 0) return true;
    const auto& prototype = config.prototypes.parametric_data;
    if (!prototype) {
        error.set_error("Parametric data cannot be read without the Python module.");
        return false;
    }
    out = prototype->read_tsr(stream, error);
    // A failure that left no reason in the record (only a Python exception) still names its part.
    if (!out) error.set_error("Error in parametric data deserialization.");
    return out != nullptr;
}

bool parametric_data_to_json(nlohmann::json& out, Store& store, const std::shared_ptr<ParametricData>& data,
                             const char* failure_message, ErrorHandler& error) {
    if (!data) {
        out = nullptr;
        return true;
    }
    // Filled apart from `out`, which therefore keeps its old content when to_json fails halfway.
    nlohmann::json record;
    if (!data->to_json(record, store, error)) {
        error.set_error(failure_message);
        return false;
    }
    out = std::move(record);
    return true;
}

bool parametric_data_from_json(const nlohmann::json& value, Store& store, std::shared_ptr<ParametricData>& out,
                               const char* failure_message, ErrorHandler& error) {
    out.reset();
    if (value.is_null()) return true;
    const auto& prototype = config.prototypes.parametric_data;
    // Without a prototype `out` stays empty and the next line reports it like a failed read.
    if (prototype) out = prototype->from_json(value, store, error);
    if (!out) error.set_error(failure_message);
    return out != nullptr;
}

}  // namespace rindle
