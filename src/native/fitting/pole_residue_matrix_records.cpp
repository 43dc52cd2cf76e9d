// Object-file record (type version 0) and JSON record of PoleResidueMatrix.
#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/matrix_sample_records.h"
#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties_json.h"
#include "core/record_registry.h"
#include "core/tsr_stream.h"
#include "fitting/pole_residue_matrix.h"

namespace rindle {

namespace {

// Evaluation, the passivity test and the object-file record (which stores no residue counts)
// all rely on n + 1 values per element.
bool check_residue_lengths(const PoleResidueMatrix& matrix, ErrorHandler& error) {
    // The message names the first offending element, its length and the length the pole count
    // demands, such as 4 for 3 poles.
    const auto* bad = find_bad_residue_length(matrix);
    if (!bad) return true;
    error.set_error("residues['" + bad->first.first + "', '" + bad->first.second + "'] has length " +
                    std::to_string(bad->second.size()) + ", but " + std::to_string(matrix.poles.size() + 1) +
                    " expected.");
    return false;
}

// The field order is the format: poles, residues, delays, ports, scaling. The reader takes them
// back in exactly this order, so a change on one side needs the same change on the other.
bool pole_residue_matrix_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<PoleResidueMatrix>& matrix,
                                ErrorHandler& error) {
    // Checked before the first write, so a refused matrix leaves nothing in the output.
    if (!check_residue_lengths(*matrix, error)) return false;
    stream.write_type_header(out, *matrix, 0, error);
    // The pole count has to come before the residues, since the reader derives the length of every
    // residue vector from it.
    write_tsr_uint(out, matrix->poles.size());
    for (const auto& pole : matrix->poles) {
        write_tsr_double(out, pole.real());
        write_tsr_double(out, pole.imag());
    }
    write_tsr_uint(out, matrix->residues.size());
    for (const auto& [key, values] : matrix->residues) {
        write_tsr_string(out, key.first);
        write_tsr_string(out, key.second);
        for (const auto& value : values) {
            write_tsr_double(out, value.real());
            write_tsr_double(out, value.imag());
        }
    }
    // Written even when there are no delays, as a zero count, because the reader expects this
    // section in current streams.
    write_tsr_uint(out, matrix->delays.size());
    for (const auto& [key, delay] : matrix->delays) {
        write_tsr_string(out, key.first);
        write_tsr_string(out, key.second);
        write_tsr_double(out, delay);
    }
    write_port_maps_tsr(stream, out, matrix->ports, matrix->ports_3d, error);
    write_tsr_double(out, matrix->frequency_scaling);
    return true;
}

// Two separate statements fix the reading order, real part first, as the writer stores it.
std::complex<double> read_complex(TsrStream& stream) {
    const double real = stream.read_double();
    const double imag = stream.read_double();
    return {real, imag};
}

std::shared_ptr<PoleResidueMatrix> pole_residue_matrix_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto matrix = std::make_shared<PoleResidueMatrix>();
    if (!stream.read_type_header(ObjectKind::PoleResidueMatrix, 0, matrix->properties, error)) return nullptr;
    // Each pole takes 16 bytes, two doubles of 8.
    const uint64_t pole_count = stream.read_count(16);
    matrix->poles.reserve(pole_count);
    for (uint64_t k = 0; k < pole_count; ++k) matrix->poles.push_back(read_complex(stream));
    // An entry takes two string lengths and n + 1 values at least.
    const uint64_t entry_count = stream.read_count(2 + 16 * (pole_count + 1));
    for (uint64_t e = 0; e < entry_count; ++e) {
        ElementKey key;
        key.first = read_tsr_string(stream);
        key.second = read_tsr_string(stream);
        // Sized from the pole count, so every vector read here has the required length and needs
        // no later check.
        ComplexVector values(pole_count + 1);
        for (auto& value : values) value = read_complex(stream);
        // If a key occurs twice, the later entry replaces the earlier one.
        matrix->residues[key] = std::move(values);
    }
    // Streams up to version 5 have no delay section. Reading a count there would consume the port
    // data that follows, so the delays simply stay empty.
    if (stream.version > 5) {
        const uint64_t delay_count = stream.read_count(2 + 8);
        for (uint64_t d = 0; d < delay_count; ++d) {
            ElementKey key;
            key.first = read_tsr_string(stream);
            key.second = read_tsr_string(stream);
            // Unlike the residues above, emplace keeps the first delay when a key is repeated.
            matrix->delays.emplace(std::move(key), stream.read_double());
        }
    }
    read_port_maps_tsr(stream, matrix->ports, matrix->ports_3d, error, true);
    matrix->frequency_scaling = stream.read_double();
    return matrix;
}

nlohmann::json complex_pairs(const ComplexVector& values) {
    // Starts as an explicit array so that an empty vector becomes [] and not null, the value of a
    // default-constructed json.
    nlohmann::json result = nlohmann::json::array();
    // The braces build a two-element array, so -1+2i is stored as [-1.0, 2.0].
    for (const auto& value : values) result.push_back({value.real(), value.imag()});
    return result;
}

nlohmann::json pole_residue_matrix_to_json(Store& store, const std::shared_ptr<PoleResidueMatrix>& matrix,
                                           ErrorHandler& error) {
    using nlohmann::json;
    json delays = json::array();
    // Each delay becomes a nested array such as [["a", "b"], 1e-12]. JSON object keys must be
    // single strings, so a pair of names cannot serve as one; the reader picks the parts out by
    // position.
    for (const auto& [key, delay] : matrix->delays) delays.push_back({{key.first, key.second}, delay});
    return {{"type", static_cast<int>(ObjectKind::PoleResidueMatrix)},
            {"type_version", "0.0"},
            {"residues", elements_to_json(matrix->residues)},
            {"poles", complex_pairs(matrix->poles)},
            {"delays", std::move(delays)},
            {"ports", port_maps_to_json(store, matrix->ports, matrix->ports_3d, error)},
            {"frequency_scaling", matrix->frequency_scaling},
            {"properties", properties_member_to_json(store, *matrix, error)}};
}

// Members are fetched with at(), which throws when one is absent, so a record lacking poles or
// delays ends in an exception and not in a null result with a recorded error.
std::shared_ptr<PoleResidueMatrix> pole_residue_matrix_from_json(Store& store, const nlohmann::json& record,
                                                                 ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::PoleResidueMatrix, error)) return nullptr;
    auto matrix = std::make_shared<PoleResidueMatrix>();
    matrix->frequency_scaling = json_to_double(record.at("frequency_scaling"));
    elements_from_json(record.at("residues"), matrix->residues);
    for (const auto& pole : record.at("poles"))
        matrix->poles.emplace_back(json_to_double(pole.at(0)), json_to_double(pole.at(1)));
    // Unlike the object-file record, JSON carries each vector with its own length, so the lengths
    // can disagree with the poles. The test has to wait until both residues and poles are loaded.
    if (!check_residue_lengths(*matrix, error)) return nullptr;
    for (const auto& entry : record.at("delays")) {
        const auto& key = entry.at(0);
        // Assignment through the key means that the last of several delays for the same element
        // wins.
        matrix->delays[{key.at(0).get<std::string>(), key.at(1).get<std::string>()}] = json_to_double(entry.at(1));
    }
    port_maps_from_json(store, record.at("ports"), matrix->ports, matrix->ports_3d, error);
    // A failing properties reader records its error; the matrix is returned all the same.
    properties_member_from_json(store, record, *matrix, error);
    return matrix;
}

// The four functions have internal linkage, so this object is what hands them to the rest of the
// program. It is built during static initialisation, and its kind must match the one the readers
// check for.
RecordRegistration<PoleResidueMatrix> records({.kind = ObjectKind::PoleResidueMatrix,
                                               .to_tsr = pole_residue_matrix_to_tsr,
                                               .from_tsr = pole_residue_matrix_from_tsr,
                                               .to_json = pole_residue_matrix_to_json,
                                               .from_json = pole_residue_matrix_from_json});

}  // namespace

}  // namespace rindle
