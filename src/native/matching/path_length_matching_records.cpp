// Object-file (type version 0) and JSON records of PathLengthMatching.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "matching/path_length_matching.h"

namespace rindle {

namespace {

// An objective of 3 or more has no name in the table, so it is written under the name of value 0.
// Only the JSON text is adjusted like this; the binary writer puts out the byte as it stands.
std::string objective_to_json(uint8_t objective) { return match_objective_name(objective < 3 ? objective : 0); }
std::string bends_to_json(uint8_t bends) { return bend_contract_name(bends < 3 ? bends : 0); }

// The first row's value for anything outside the table (also for a value that is no string).
uint8_t enum_from_json(const nlohmann::json& value, int (*from_name)(const std::string&)) {
    if (!value.is_string()) return 0;
    const int found = from_name(value.get<std::string>());
    // Without this test the -1 of an unknown name would turn into 255 in the uint8_t.
    return found < 0 ? 0 : uint8_t(found);
}

// get_ref reads the array in place and throws a type error when the value is not an array, so a
// wrong type does not pass for an empty list. An empty array gives an empty vector.
std::vector<double> reals_from_json(const nlohmann::json& value) {
    std::vector<double> out;
    for (const auto& item : value.get_ref<const nlohmann::json::array_t&>()) out.push_back(json_to_double(item));
    return out;
}

// The record is returned even if the interpolator or the properties reported a problem, so the
// caller has to look at `error` before using it. A request without an index gets a JSON null under
// "index", which the reader takes as "no interpolator".
nlohmann::json path_length_matching_to_json(Store& store, const std::shared_ptr<PathLengthMatching>& request,
                                            ErrorHandler& error) {
    return {{"type", static_cast<int>(ObjectKind::PathLengthMatching)},
            {"type_version", "0.0"},
            {"nets", request->nets},
            {"target", request->target},
            {"offsets", request->offsets},
            {"objective", objective_to_json(request->objective)},
            {"index", request->index ? interpolator_to_json(store, request->index, error) : nlohmann::json()},
            {"frequency", request->frequency},
            {"tolerance", request->tolerance},
            {"bends", bends_to_json(request->bends)},
            {"min_gap", request->min_gap},
            {"strict", request->strict},
            {"properties", properties_member_to_json(store, *request, error)}};
}

// Failure has two forms here. A wrong kind, an unreadable index or unreadable properties give
// nullptr, while an absent key or a value of the wrong type throws from at(), get_ref or get.
std::shared_ptr<PathLengthMatching> path_length_matching_from_json(Store& store, const nlohmann::json& record,
                                                                   ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::PathLengthMatching, error)) return nullptr;
    auto request = std::make_shared<PathLengthMatching>();
    for (const auto& item : record.at("nets").get_ref<const nlohmann::json::array_t&>())
        request->nets.push_back(json_to_int64(item));
    request->target = reals_from_json(record.at("target"));
    request->offsets = reals_from_json(record.at("offsets"));
    request->objective = enum_from_json(record.at("objective"), match_objective_from_name);
    request->frequency = json_to_double(record.at("frequency"));
    request->tolerance = json_to_double(record.at("tolerance"));
    request->bends = enum_from_json(record.at("bends"), bend_contract_from_name);
    request->min_gap = json_to_double(record.at("min_gap"));
    request->strict = record.at("strict").get<bool>();
    const auto& index = record.at("index");
    if (!index.is_null()) {
        request->index = interpolator_from_json(store, index, error);
        // An index that is present but cannot be loaded drops the whole request; going on would
        // hand back a request that looks as if it had been stored without an index.
        if (!request->index) return nullptr;
    }
    if (!properties_member_from_json(store, record, *request, error)) return nullptr;
    return request;
}

// The count goes first because read_reals sizes its vector from it. An empty vector is written as
// the count 0 alone.
void write_reals(std::ostream& out, const std::vector<double>& values) {
    write_tsr_uint(out, values.size());
    for (double v : values) write_tsr_double(out, v);
}

// The binary record has no field names, so the order of these writes is the format.
// path_length_matching_from_tsr has to read the same fields with the matching calls in the same
// order, and a change here needs the same change there.
bool path_length_matching_to_tsr(TsrStream& stream, std::ostream& out,
                                 const std::shared_ptr<PathLengthMatching>& request, ErrorHandler& error) {
    stream.write_type_header(out, *request, 0, error);
    write_tsr_uint(out, request->nets.size());
    for (int64_t net : request->nets) write_tsr_int(out, net);
    write_reals(out, request->target);
    write_reals(out, request->offsets);
    write_tsr_byte(out, request->objective);
    // This byte tells the reader whether a location follows. Without an index it is 0 and the
    // frequency comes next.
    write_tsr_byte(out, request->index ? 1 : 0);
    // On failure the header and the fields before the index are already in `out`, so the caller
    // must not treat what was written as a record.
    if (request->index && !stream.write_location(out, request->index, error)) return false;
    write_tsr_double(out, request->frequency);
    write_tsr_double(out, request->tolerance);
    write_tsr_byte(out, request->bends);
    write_tsr_double(out, request->min_gap);
    write_tsr_byte(out, request->strict ? 1 : 0);
    return true;
}

// Counts are checked against the bytes left (each value takes at least one, a real eight).
std::vector<double> read_reals(TsrStream& stream) {
    std::vector<double> values(stream.read_count(8));
    for (double& v : values) v = stream.read_double();
    return values;
}

// Reads the fields in the order in which path_length_matching_to_tsr writes them. The properties
// arrive with the type header, before the request exists, so they are held in a local and attached
// at the end.
std::shared_ptr<PathLengthMatching> path_length_matching_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::PathLengthMatching, 0, properties, error)) return nullptr;
    auto request = std::make_shared<PathLengthMatching>();
    request->nets.resize(stream.read_count(1));
    for (int64_t& net : request->nets) net = stream.read_int();
    request->target = read_reals(stream);
    request->offsets = read_reals(stream);
    request->objective = stream.read_byte();
    // The location may be read only when the flag is set; otherwise the next bytes belong to the
    // frequency and every later field would shift.
    if (stream.read_byte() != 0) {
        const uint64_t location = stream.read_uint();
        request->index = stream.read_object<Interpolator>(location, true, "Interpolator", error);
        if (!request->index) {
            // An error already set by read_object is kept, as it is closer to the cause; this
            // general message fills in only when there is none.
            if (!error.has_error()) error.set_error("Interpolator not found in tsr stream: corrupted or invalid file.");
            return nullptr;
        }
    }
    request->frequency = stream.read_double();
    request->tolerance = stream.read_double();
    request->bends = stream.read_byte();
    request->min_gap = stream.read_double();
    request->strict = stream.read_byte() != 0;
    request->properties = properties;
    return request;
}

// The functions above have internal linkage, so other files reach them through this registration,
// which runs while the namespace-scope objects are initialized.
RecordRegistration<PathLengthMatching> records({.kind = ObjectKind::PathLengthMatching,
                                                .to_tsr = path_length_matching_to_tsr,
                                                .from_tsr = path_length_matching_from_tsr,
                                                .to_json = path_length_matching_to_json,
                                                .from_json = path_length_matching_from_json});

}  // namespace

}  // namespace rindle
