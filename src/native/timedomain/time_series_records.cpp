// Object-file record (type version 0) and JSON record of TimeSeries. A series without keys is
// stored with no rows in the object file (R = 0, no values) and read back as one zero row.
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "timedomain/time_series.h"

namespace rindle {

namespace {

constexpr uint8_t kTimeSeriesTsrVersion = 0;
constexpr const char* kInvalidData = "Invalid TimeSeries data.";
// A keyless series stores no values, so its length is not backed by bytes of the file; this
// bound keeps a damaged length from making a huge zero series (16 million samples, 256 MiB).
constexpr uint64_t kMaxKeylessLength = uint64_t(1) << 24;

// The signed time index of a stored double, truncated toward zero; out-of-range values and NaN
// are refused rather than converted with undefined results.
int64_t time_index_from_double(double value) {
    if (!(value > -9.3e18 && value < 9.3e18)) throw TsrFormatError("Invalid time index in tsr stream.");
    return static_cast<int64_t>(value);
}

bool time_series_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<TimeSeries>& series,
                        ErrorHandler& error) {
    stream.write_type_header(out, *series, kTimeSeriesTsrVersion, error);
    const bool keyless = series->keys().empty();
    write_tsr_uint(out, keyless ? 0 : series->rows());
    write_tsr_uint(out, series->length());
    if (!keyless) {
        for (const auto& value : series->values()) {
            write_tsr_double(out, value.real());
            write_tsr_double(out, value.imag());
        }
    }
    for (const auto& key : series->keys()) write_tsr_string(out, key);
    write_tsr_double(out, series->time_step);
    write_tsr_double(out, static_cast<double>(series->time_index));
    return true;
}

std::shared_ptr<TimeSeries> time_series_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::TimeSeries, kTimeSeriesTsrVersion, properties, error)) return nullptr;
    // Every row takes at least one byte (its key's length) and every element 16.
    const uint64_t rows = stream.read_count(1);
    const uint64_t length = stream.read_uint();
    if (rows == 0 ? length > kMaxKeylessLength : length > stream.bytes_left() / 16 / rows)
        throw TsrFormatError("Invalid item count in tsr stream: corrupted or invalid file.");
    std::vector<std::complex<double>> values;
    std::vector<std::string> keys;
    if (rows == 0) {
        values.assign(length, {});
    } else {
        values.resize(rows * length);
        for (auto& value : values) {
            const double real = stream.read_double();
            value = {real, stream.read_double()};
        }
        keys.reserve(rows);
        for (uint64_t r = 0; r < rows; ++r) keys.push_back(read_tsr_string(stream));
    }
    const double time_step = stream.read_double();
    const int64_t time_index = time_index_from_double(stream.read_double());
    auto series = std::make_shared<TimeSeries>(std::move(keys), std::move(values), length, time_index, time_step);
    series->properties = properties;
    return series;
}

nlohmann::json time_series_to_json(Store& store, const std::shared_ptr<TimeSeries>& series, ErrorHandler& error) {
    using nlohmann::json;
    json values = json::array();
    values.get_ref<json::array_t&>().reserve(2 * series->values().size());
    for (const auto& value : series->values()) {
        values.push_back(value.real());
        values.push_back(value.imag());
    }
    return {{"type", static_cast<int>(ObjectKind::TimeSeries)},
            {"type_version", "0.0"},
            {"shape", json::array({series->rows(), series->length(), 2})},
            {"values", std::move(values)},
            {"keys", series->keys()},
            {"time_step", series->time_step},
            {"time_index", series->time_index},
            {"properties", properties_member_to_json(store, *series, error)}};
}

std::shared_ptr<TimeSeries> time_series_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::TimeSeries, error)) return nullptr;
    auto keys = record.at("keys").get<std::vector<std::string>>();
    const double time_step = json_to_double(record.at("time_step"));
    const int64_t time_index = json_to_int64(record.at("time_index"));
    const nlohmann::json& numbers = record.at("values");
    if (!numbers.is_array()) throw std::runtime_error(kInvalidData);
    const nlohmann::json& shape = record.at("shape");
    const uint64_t rows = json_to_uint64(shape.at(0));
    const uint64_t length = json_to_uint64(shape.at(1));
    // A series without keys has one row.
    const bool rows_match = rows == keys.size() || (keys.empty() && rows == 1);
    if (rows == 0 || !rows_match || (length != 0 && rows > numbers.size() / 2 / length) ||
        numbers.size() != 2 * rows * length)
        throw std::runtime_error(kInvalidData);
    if (json_to_uint64(shape.at(2)) != 2) throw std::runtime_error(kInvalidData);
    std::vector<std::complex<double>> values(rows * length);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = {json_to_double(numbers[2 * i]), json_to_double(numbers[2 * i + 1])};
    auto series = std::make_shared<TimeSeries>(std::move(keys), std::move(values), length, time_index, time_step);
    if (!properties_member_from_json(store, record, *series, error)) return nullptr;
    return series;
}

RecordRegistration<TimeSeries> records({.kind = ObjectKind::TimeSeries,
                                        .to_tsr = time_series_to_tsr,
                                        .from_tsr = time_series_from_tsr,
                                        .to_json = time_series_to_json,
                                        .from_json = time_series_from_json});

}  // namespace

}  // namespace rindle
