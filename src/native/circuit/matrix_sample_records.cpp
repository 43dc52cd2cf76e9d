/*
 * Moves frequencies and samples keyed by name pairs to and from a binary stream and JSON. The two
 * binary functions must keep the same field order. The binary reader replaces the frequencies,
 * while the JSON readers append to what the containers already hold.
 */
#include "circuit/matrix_sample_records.h"

#include <nlohmann/json.hpp>

#include "core/json_values.h"
#include "core/tsr_stream.h"

namespace rindle {

// Each element must hold one sample per frequency: the reader takes the length from the frequency
// count, so another length would shift everything after it.
void write_tsr_samples(std::ostream& out, const std::vector<double>& frequencies, const NamedSampleMap& elements) {
    write_tsr_uint(out, frequencies.size());
    for (double frequency : frequencies) write_tsr_double(out, frequency);
    write_tsr_uint(out, elements.size());
    for (const auto& [key, samples] : elements) {
        write_tsr_string(out, key.first);
        write_tsr_string(out, key.second);
        for (const auto& sample : samples) {
            write_tsr_double(out, sample.real());
            write_tsr_double(out, sample.imag());
        }
    }
}

void read_tsr_samples(TsrStream& stream, std::vector<double>& frequencies, NamedSampleMap& elements) {
    // The argument is the size of one frequency in bytes, so the count is checked before resize()
    // allocates.
    const uint64_t count = stream.read_count(8);
    frequencies.resize(count);
    for (double& frequency : frequencies) frequency = stream.read_double();
    // An element takes two string lengths and 16 bytes per sample at least.
    const uint64_t element_count = stream.read_count(2 + 16 * count);
    for (uint64_t e = 0; e < element_count; ++e) {
        std::pair<std::string, std::string> key;
        key.first = read_tsr_string(stream);
        key.second = read_tsr_string(stream);
        std::vector<std::complex<double>> samples(count);
        for (auto& sample : samples) {
            // Separate statements fix the order of the two reads.
            const double real = stream.read_double();
            const double imag = stream.read_double();
            sample = {real, imag};
        }
        elements[key] = std::move(samples);
    }
}

nlohmann::json elements_to_json(const NamedSampleMap& elements) {
    using nlohmann::json;
    json result = json::array();
    for (const auto& [key, samples] : elements) {
        json values = nullptr;
        if (!samples.empty()) {
            values = json::array();
            for (const auto& sample : samples) values.push_back({sample.real(), sample.imag()});
        }
        // This stays an array, not an object, because values is null or starts with a pair rather
        // than a string.
        result.push_back({{key.first, key.second}, std::move(values)});
    }
    return result;
}

void elements_from_json(const nlohmann::json& entries, NamedSampleMap& elements) {
    for (const auto& entry : entries) {
        const auto& key = entry.at(0);
        // The lookup creates the key even when its values are null, so an element without samples
        // is kept.
        auto& samples = elements[{key.at(0).get<std::string>(), key.at(1).get<std::string>()}];
        for (const auto& sample : entry.at(1))
            samples.emplace_back(json_to_double(sample.at(0)), json_to_double(sample.at(1)));
    }
}

void samples_from_json(const nlohmann::json& record, std::vector<double>& frequencies, NamedSampleMap& elements) {
    for (const auto& frequency : record.at("frequencies")) frequencies.push_back(json_to_double(frequency));
    elements_from_json(record.at("elements"), elements);
}

}  // namespace rindle
