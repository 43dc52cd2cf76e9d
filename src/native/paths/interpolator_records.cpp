// Object-file record (type version 2) and JSON record of Interpolator.
//
// Version history of the object-file record: version 0 has no dimension count (one parameter),
// no parameter names and no extrapolation byte; version 1 adds the dimension count and the
// names; version 2 adds the extrapolation byte.
#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "paths/interpolator.h"

namespace rindle {

namespace {

// The entries of a JSON value: an array's elements, an object's members, nothing for null,
// and the value itself for anything else.
template <class F>
void for_each_entry(const nlohmann::json& value, F f) {
    // The JSON library gives an object's members here as bare values, without their keys.
    for (const auto& entry : value) f(entry);
}

}  // namespace

// The record has no field names or lengths, so a field added to the writer also needs a higher
// version here and a version test at the same place in the reader.
constexpr uint8_t kInterpolatorTsrVersion = 2;

// The order of the writes is the format: interpolator_from_tsr reads the fields back in exactly
// this sequence.
bool interpolator_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Interpolator>& interpolator,
                         ErrorHandler& error) {
    const Interpolator& table = *interpolator;
    stream.write_type_header(out, table, kInterpolatorTsrVersion, error);
    // The coordinates have no count of their own; the reader derives it from these two. With 3
    // samples and 2 dims, 6 doubles follow.
    write_tsr_uint(out, (uint64_t)table.samples);
    write_tsr_uint(out, (uint64_t)table.dims);
    for (double coordinate : table.x) write_tsr_double(out, coordinate);
    write_tsr_uint(out, table.y.size());
    for (const auto& variable : table.y) {
        // The flag tells the reader whether one or two doubles follow per sample. The number of
        // values is not written, so each variable must hold exactly table.samples of them. For 3
        // samples a real variable takes 1 + 3 * 8 = 25 bytes and a complex one 49.
        write_tsr_byte(out, variable.is_real ? 1 : 0);
        for (const auto& value : variable.values) {
            write_tsr_double(out, value.real());
            if (!variable.is_real) write_tsr_double(out, value.imag());
        }
    }
    write_tsr_uint(out, table.parameter_names.size());
    for (const auto& name : table.parameter_names) write_tsr_string(out, name);
    // Each code is narrowed to one byte, so only codes from 0 to 255 come back unchanged.
    write_tsr_byte(out, (uint8_t)table.method);
    write_tsr_byte(out, (uint8_t)table.coords);
    write_tsr_byte(out, (uint8_t)table.extrapolation);
    write_tsr_byte(out, table.scalar_value ? 1 : 0);
    return true;
}

// Rebuilds a table from any version up to the current one, filling in what older records lack.
// Failed checks set the error and return null, so a partly filled table never leaves this
// function. The samples keep their stored order, as write_evaluator_samples does its own sorting.
std::shared_ptr<Interpolator> interpolator_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Interpolator, kInterpolatorTsrVersion, properties, error)) return nullptr;
    uint8_t version = stream.type_versions[static_cast<size_t>(ObjectKind::Interpolator)];
    auto table = std::make_shared<Interpolator>();
    uint64_t samples = stream.read_uint();
    uint64_t dims = version >= 1 ? stream.read_uint() : 1;
    // Every coordinate takes 8 bytes, so the counts must fit in what is left.
    if (dims == 0 ? samples != 0 : samples > stream.bytes_left() / 8 / dims) {
        // dims is compared with 0 before it serves as a divisor, and dividing the bytes left
        // avoids the product samples * dims * 8, which could wrap around. With 100 bytes left and
        // dims 2, at most 100 / 8 / 2 = 6 samples pass.
        error.set_error(dims == 0 ? "Invalid 'Interpolator' dimension."
                                  : "Invalid item count in tsr stream: corrupted or invalid file.");
        return nullptr;
    }
    table->resize_samples((int64_t)dims, (int64_t)samples);
    for (double& coordinate : table->x) coordinate = stream.read_double();
    // Each variable takes its flag byte and at least 8 bytes per sample.
    uint64_t variables = stream.read_count(1 + 8 * samples);
    // The size 1 + 8 * samples given to read_count cannot wrap around, because the check on the
    // coordinates has already kept 8 * samples within the bytes that were left.
    table->y.resize(variables);
    for (auto& variable : table->y) {
        variable.is_real = stream.read_byte() != 0;
        variable.values.resize(samples);
        for (auto& value : variable.values) {
            double re = stream.read_double();
            // A real variable has no imaginary parts in the stream; reading one would shift every
            // field after it.
            double im = variable.is_real ? 0.0 : stream.read_double();
            value = {re, im};
        }
    }
    // In a version 0 record the method byte follows the values directly, so a count read there
    // would swallow it.
    if (version >= 1) {
        uint64_t names = stream.read_count(1);  // a name takes at least its length byte
        if (names != 0 && names != dims) {
            error.set_error("parameter_names size must match the number of dimensions in x.");
            return nullptr;
        }
        table->parameter_names.reserve(names);
        for (uint64_t i = 0; i < names; ++i) table->parameter_names.push_back(read_tsr_string(stream));
    }
    table->method = stream.read_byte();
    table->coords = stream.read_byte();
    // Before version 2 the next byte is already the scalar flag, so nothing is read and the table
    // gets kInterpolatorExtrapolate.
    table->extrapolation = version >= 2 ? int32_t{stream.read_byte()} : int32_t{kInterpolatorExtrapolate};
    table->scalar_value = stream.read_byte() != 0;
    table->properties = properties;
    return table;
}

// Sample and dimension counts are not stored as members: interpolator_from_json takes them from
// the shape of "x". The type version here is separate from kInterpolatorTsrVersion.
nlohmann::json interpolator_to_json(Store& store, const std::shared_ptr<Interpolator>& interpolator,
                                    ErrorHandler& error) {
    const Interpolator& table = *interpolator;
    nlohmann::json record = {{"type", static_cast<int>(ObjectKind::Interpolator)},
                             {"type_version", "0.0"},
                             {"scalar_value", table.scalar_value ? 1 : 0}};
    // Indexing with a new key adds a null member, which the call then fills through the reference.
    interpolator_method_to_json(record["method"], table.method);
    interpolator_coords_to_json(record["coords"], table.coords);
    interpolator_extrapolation_to_json(record["extrapolation"], table.extrapolation);
    record["parameter_names"] = table.parameter_names;
    nlohmann::json x = nlohmann::json::array();
    for (int64_t s = 0; s < table.samples; ++s) {
        // A sample is a list even with one parameter, so the coordinate 2.5 is written as [2.5].
        nlohmann::json sample = nlohmann::json::array();
        for (int64_t d = 0; d < table.dims; ++d) sample.push_back(table.coordinate(s, d));
        x.push_back(std::move(sample));
    }
    record["x"] = std::move(x);
    nlohmann::json y = nlohmann::json::array();
    for (const auto& variable : table.y) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& value : variable.values) {
            // No flag is stored for real variables; the reader recognises them by their bare
            // numbers, while a complex value is a pair such as [1.0, -2.0].
            if (variable.is_real) values.push_back(value.real());
            else values.push_back({value.real(), value.imag()});
        }
        y.push_back(std::move(values));
    }
    record["y"] = std::move(y);
    record["properties"] = properties_member_to_json(store, table, error);
    return record;
}

// Failures come out in two ways: wrong shapes set the error and return null, while at() throws the
// JSON library's exception when a member is missing.
std::shared_ptr<Interpolator> interpolator_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Interpolator, error)) return nullptr;
    auto table = std::make_shared<Interpolator>();
    table->scalar_value = json_to_flag(record.at("scalar_value"));
    interpolator_method_from_json(record.at("method"), table->method);
    interpolator_coords_from_json(record.at("coords"), table->coords);
    interpolator_extrapolation_from_json(record.at("extrapolation"), table->extrapolation);

    const nlohmann::json& x = record.at("x");
    table->samples = (int64_t)x.size();
    // A return inside the lambda ends only the current entry, not the loop, so valid makes the
    // remaining entries pass without effect after a failure. first marks the sample that fixes
    // dims for the others.
    bool first = true;
    bool valid = true;
    for_each_entry(x, [&](const nlohmann::json& sample) {
        if (!valid) return;
        if (first) {
            first = false;
            bool container = sample.is_array() || sample.is_object();
            if (sample.is_null() || (container && sample.empty())) {
                error.set_error("Invalid 'Interpolator' dimension.");
                valid = false;
                return;
            }
            // The size of a bare number is 1, so [1, 2, 3] reads as three samples of one
            // parameter, just like [[1], [2], [3]].
            table->dims = (int64_t)sample.size();
            table->x.reserve((size_t)(table->dims * table->samples));
        } else if ((int64_t)sample.size() != table->dims) {
            error.set_error("All 'Interpolator' samples must have the same dimension.");
            valid = false;
            return;
        }
        // Coordinates are laid out row after row: [[1, 2], [3, 4]] gives x = 1, 2, 3, 4, with
        // coordinate d of sample s at s * dims + d.
        for_each_entry(sample,
                       [&](const nlohmann::json& coordinate) { table->x.push_back(json_to_double(coordinate)); });
    });
    if (!valid) return nullptr;

    const nlohmann::json& y = record.at("y");
    table->y.reserve(y.size());
    for_each_entry(y, [&](const nlohmann::json& element) {
        if (!valid) return;
        if ((int64_t)element.size() != table->samples) {
            error.set_error("Size of 'Interpolator' values must match the number of samples.");
            valid = false;
            return;
        }
        InterpolatorValues variable;
        // The first entry alone decides for the whole variable: a number makes it real, anything
        // else complex. An empty list counts as complex.
        variable.is_real = !element.empty() && element.begin()->is_number();
        variable.values.reserve(element.size());
        for_each_entry(element, [&](const nlohmann::json& entry) {
            // A complex entry needs elements 0 and 1, real part first; at() throws if one is
            // absent.
            if (variable.is_real) variable.values.emplace_back(json_to_double(entry), 0.0);
            else variable.values.emplace_back(json_to_double(entry.at(0)), json_to_double(entry.at(1)));
        });
        table->y.push_back(std::move(variable));
    });
    if (!valid) return nullptr;

    table->parameter_names = record.at("parameter_names").get<std::vector<std::string>>();
    // The same rule as in the object file: either no names or one for each dimension.
    if (!table->parameter_names.empty() && (int64_t)table->parameter_names.size() != table->dims) {
        error.set_error("parameter_names size must match the number of parameters in x.");
        return nullptr;
    }
    if (!properties_member_from_json(store, record, *table, error)) return nullptr;
    return table;
}

namespace {

// Constructed with the program's static objects, this hands over the four converters together with
// their kind. Designated initializers must follow the order in which the fields are declared.
RecordRegistration<Interpolator> records({.kind = ObjectKind::Interpolator,
                                          .to_tsr = interpolator_to_tsr,
                                          .from_tsr = interpolator_from_tsr,
                                          .to_json = interpolator_to_json,
                                          .from_json = interpolator_from_json});

}  // namespace

}  // namespace rindle
