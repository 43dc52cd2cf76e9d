// Object-file record (type version 0) and JSON record of TimeDomainModel: the pole-residue
// matrix, the time step and the running state (pole states and delay-line contents), so that a
// model read back continues where the stored one stopped. The object file refers to the matrix
// (stored once however many models share it); the JSON record embeds a copy of it.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "timedomain/time_domain_model.h"

namespace rindle {

namespace {

using nlohmann::json;
using Complex = std::complex<double>;

// Given to both the header writer and the header reader, so the two directions share one number.
constexpr uint8_t kTimeDomainModelTsrVersion = 0;

// Writes the count first, then the real and imaginary part of each value, the layout read_values()
// expects.
void write_values(std::ostream& out, const std::vector<Complex>& values) {
    write_tsr_uint(out, values.size());
    for (const auto& value : values) {
        write_tsr_double(out, value.real());
        write_tsr_double(out, value.imag());
    }
}

// Reads what write_values() wrote. The 16 is the size of one entry, two doubles of eight bytes, as
// the argument of read_count() is the least an entry takes.
std::vector<Complex> read_values(TsrStream& stream) {
    std::vector<Complex> values(stream.read_count(16));
    for (auto& value : values) {
        const double real = stream.read_double();
        value = {real, stream.read_double()};
    }
    return values;
}

// Field order is the format: header, matrix location, time step, counted state entries, counted
// output entries. The reader follows the same sequence with no field names to guide it, so a
// change here needs the same change there. A matrix location that cannot be written ends the
// record with false.
bool time_domain_model_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<TimeDomainModel>& model,
                              ErrorHandler& error) {
    stream.write_type_header(out, *model, kTimeDomainModelTsrVersion, error);
    if (!stream.write_location(out, model->pole_residue_matrix(), error)) return false;
    write_tsr_double(out, model->time_step());
    const auto state = model->state_map();
    write_tsr_uint(out, state.size());
    for (const auto& [key, values] : state) {
        write_tsr_string(out, key);
        write_values(out, values);
    }
    const auto output = model->output_map();
    write_tsr_uint(out, output.size());
    for (const auto& [pair, values] : output) {
        write_tsr_string(out, pair.first);
        write_tsr_string(out, pair.second);
        write_values(out, values);
    }
    return true;
}

// Reads the fields in the order time_domain_model_to_tsr() wrote them and returns null as soon as
// the header, the matrix or the time step is rejected.
std::shared_ptr<TimeDomainModel> time_domain_model_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::TimeDomainModel, kTimeDomainModelTsrVersion, properties, error))
        return nullptr;
    auto matrix = stream.read_object<PoleResidueMatrix>(stream.read_uint(), true, "PoleResidueMatrix", error);
    if (!matrix) return nullptr;
    const double time_step = stream.read_double();
    // Has to precede construction, because the constructor sizes the delay lines from the matrix's
    // delays and this time step.
    if (!check_stored_time_step(*matrix, time_step, error)) return nullptr;
    TimeDomainModel::StateMap state;
    // An entry takes a key length and a value count at least.
    const uint64_t state_count = stream.read_count(2);
    for (uint64_t i = 0; i < state_count; ++i) {
        std::string key = read_tsr_string(stream);
        // The key is read in its own statement because it comes before its values in the stream. A
        // repeated key replaces the earlier entry.
        state[std::move(key)] = read_values(stream);
    }
    // An output entry takes at least three items: two key lengths and a value count.
    const uint64_t output_count = stream.read_count(3);
    TimeDomainModel::OutputMap output;
    for (uint64_t i = 0; i < output_count; ++i) {
        std::string input_key = read_tsr_string(stream);
        std::string output_key = read_tsr_string(stream);
        output[{std::move(input_key), std::move(output_key)}] = read_values(stream);
    }
    // The constructor applies the time step before it loads the two maps, so the delay lines
    // already have their lengths when the stored samples arrive.
    auto model = std::make_shared<TimeDomainModel>(std::move(matrix), time_step, state, output);
    model->properties = properties;
    return model;
}

// Gives an array of [real, imaginary] pairs; 1+2i becomes [1.0, 2.0], and an empty vector becomes
// an empty array.
json values_to_json(const std::vector<Complex>& values) {
    json result = json::array();
    for (const auto& value : values) result.push_back({value.real(), value.imag()});
    return result;
}

// Reverses values_to_json(), adding to whatever the vector already holds. get_ref() throws when
// the JSON value is not an array, and at() throws when a pair has fewer than two elements.
void append_values(const json& pairs, std::vector<Complex>& values) {
    for (const auto& pair : pairs.get_ref<const json::array_t&>())
        values.emplace_back(json_to_double(pair.at(0)), json_to_double(pair.at(1)));
}

// Builds the matrix part through the record functions registered for its kind, so the matrix
// format is defined in one place. State and output become arrays of [key, values] entries rather
// than objects, since an output key is a pair of strings and cannot be a JSON member name.
json time_domain_model_to_json(Store& store, const std::shared_ptr<TimeDomainModel>& model, ErrorHandler& error) {
    json matrix;
    const RecordType* matrix_records = find_records(static_cast<int>(ObjectKind::PoleResidueMatrix));
    matrix_records->to_json(store, model->pole_residue_matrix(), error, matrix);
    json state = json::array();
    for (const auto& [key, values] : model->state_map()) state.push_back({key, values_to_json(values)});
    json output = json::array();
    // Each entry stays an array: nlohmann::json makes an object of a braced list only if every
    // element is a two-element array starting with a string, and the values array starts with a
    // number pair or is empty.
    for (const auto& [pair, values] : model->output_map())
        output.push_back({{pair.first, pair.second}, values_to_json(values)});
    return {{"type", static_cast<int>(ObjectKind::TimeDomainModel)},
            {"type_version", "0.0"},
            {"pole_residue_matrix", std::move(matrix)},
            {"state", std::move(state)},
            {"output", std::move(output)},
            {"time_step", model->time_step()},
            {"properties", properties_member_to_json(store, *model, error)}};
}

// Rebuilds the matrix first, then the maps, then the model. Rejected content gives null, while a
// missing member makes at() throw.
std::shared_ptr<TimeDomainModel> time_domain_model_from_json(Store& store, const json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::TimeDomainModel, error)) return nullptr;
    const RecordType* matrix_records = find_records(static_cast<int>(ObjectKind::PoleResidueMatrix));
    // The cast gives null both when the matrix could not be read and when the result is of another
    // type, so one test covers both.
    auto matrix = std::dynamic_pointer_cast<PoleResidueMatrix>(
        matrix_records->from_json(store, record.at("pole_residue_matrix"), error));
    if (!matrix) return nullptr;
    TimeDomainModel::StateMap state;
    // Indexing creates the map entry even when its value list is empty, so a key with no values
    // still reaches restore_state() and becomes active.
    for (const auto& entry : record.at("state").get_ref<const json::array_t&>())
        append_values(entry.at(1), state[entry.at(0).get<std::string>()]);
    TimeDomainModel::OutputMap output;
    for (const auto& entry : record.at("output").get_ref<const json::array_t&>()) {
        const json& pair = entry.at(0);
        append_values(entry.at(1), output[{pair.at(0).get<std::string>(), pair.at(1).get<std::string>()}]);
    }
    const double time_step = json_to_double(record.at("time_step"));
    if (!check_stored_time_step(*matrix, time_step, error)) return nullptr;
    auto model = std::make_shared<TimeDomainModel>(std::move(matrix), time_step, state, output);
    // Properties are attached to the finished model; if they fail to load, the model is dropped
    // and the caller gets null.
    if (!properties_member_from_json(store, record, *model, error)) return nullptr;
    return model;
}

// A namespace-scope object: its constructor receives the four functions during static
// initialisation, so no explicit call is needed to register them.
RecordRegistration<TimeDomainModel> records({.kind = ObjectKind::TimeDomainModel,
                                             .to_tsr = time_domain_model_to_tsr,
                                             .from_tsr = time_domain_model_from_tsr,
                                             .to_json = time_domain_model_to_json,
                                             .from_json = time_domain_model_from_json});

}  // namespace

}  // namespace rindle
