#include "core/native_json.h"

#include "core/config.h"
#include "core/json_store.h"

namespace rindle {

bool Native::to_json(nlohmann::json&, Store&, ErrorHandler&) const { return false; }

std::shared_ptr<Native> Native::from_json(const nlohmann::json&, Store&, ErrorHandler&) const { return nullptr; }

// A native record's value may hold records again: what stays on the stack while it is written or
// read is kept small, the record's wrapping and the reports are built apart (never inlined).
namespace {

[[gnu::noinline]] nlohmann::json native_record(nlohmann::json& data) {
    return {{"data", std::move(data)}, {"type", static_cast<int>(ObjectKind::Native)}, {"type_version", "0.0"}};
}

[[gnu::noinline]] nlohmann::json refuse_native(ErrorHandler& error) {
    error.set_error("Error in native object serialization.");
    return nullptr;
}

[[gnu::noinline]] const nlohmann::json* native_data(const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Native, error)) return nullptr;
    return &record.at("data");
}

[[gnu::noinline]] void report_unreadable_native(ErrorHandler& error) {
    error.set_error("Error in native object deserialization.");
}

}  // namespace

nlohmann::json native_to_json(Store& store, const std::shared_ptr<Native>& native, ErrorHandler& error) {
    nlohmann::json data;
    if (!native->to_json(data, store, error)) return refuse_native(error);
    return native_record(data);
}

std::shared_ptr<Native> native_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    const nlohmann::json* data = native_data(record, error);
    if (!data) return nullptr;
    const std::shared_ptr<Native>& prototype = config.prototypes.native;
    std::shared_ptr<Native> native = prototype ? prototype->from_json(*data, store, error) : nullptr;
    if (!native) report_unreadable_native(error);
    return native;
}

}  // namespace rindle
