// Object-file record (type version 0) and JSON record of SMatrix.
#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/matrix_sample_records.h"
#include "circuit/s_matrix.h"
#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/record_registry.h"
#include "core/tsr_stream.h"

namespace rindle {

namespace {

// Every element must hold one sample per frequency: the object-file record stores no sample
// counts, and every consumer indexes the samples by frequency.
bool check_sample_counts(const SMatrix& matrix, ErrorHandler& error) {
    // Stops at the first mismatch. An element with 3 values in a matrix of 4 frequencies is
    // reported with both numbers; a matrix without elements passes.
    for (const auto& [key, samples] : matrix.elements) {
        if (samples.size() != matrix.frequencies.size()) {
            error.set_error("S matrix element ('" + key.first + "', '" + key.second + "') has " +
                            std::to_string(samples.size()) + " values for " +
                            std::to_string(matrix.frequencies.size()) + " frequencies.");
            return false;
        }
    }
    return true;
}

// The counts are checked before the first write, so a matrix with uneven samples leaves nothing in
// the output. Header, samples and port maps must keep this order, because s_matrix_from_tsr reads
// them back in sequence.
bool s_matrix_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<SMatrix>& matrix,
                     ErrorHandler& error) {
    if (!check_sample_counts(*matrix, error)) return false;
    stream.write_type_header(out, *matrix, 0, error);
    write_tsr_samples(out, matrix->frequencies, matrix->elements);
    write_port_maps_tsr(stream, out, matrix->ports, matrix->ports_3d, error);
    return true;
}

// Mirrors s_matrix_to_tsr step by step, with the same type version 0. Only a failing header gives
// null here; trouble in the port maps is left in the error handler, and the matrix is still
// returned.
std::shared_ptr<SMatrix> s_matrix_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto matrix = std::make_shared<SMatrix>();
    if (!stream.read_type_header(ObjectKind::SMatrix, 0, matrix->properties, error)) return nullptr;
    read_tsr_samples(stream, matrix->frequencies, matrix->elements);
    read_port_maps_tsr(stream, matrix->ports, matrix->ports_3d, error, false);
    return matrix;
}

// Sample counts are not tested on this path; s_matrix_from_json tests them when the record is
// read.
nlohmann::json s_matrix_to_json(Store& store, const std::shared_ptr<SMatrix>& matrix, ErrorHandler& error) {
    return {{"type", static_cast<int>(ObjectKind::SMatrix)},
            {"type_version", "0.0"},
            {"frequencies", matrix->frequencies},
            {"elements", elements_to_json(matrix->elements)},
            {"ports", port_maps_to_json(store, matrix->ports, matrix->ports_3d, error)},
            {"properties", properties_member_to_json(store, *matrix, error)}};
}

// The kind is checked before any member is read, so a record of another type is turned away
// without being parsed as a matrix.
std::shared_ptr<SMatrix> s_matrix_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::SMatrix, error)) return nullptr;
    auto matrix = std::make_shared<SMatrix>();
    samples_from_json(record, matrix->frequencies, matrix->elements);
    // A record without "ports" makes at() throw an nlohmann exception instead of setting the error
    // handler.
    port_maps_from_json(store, record.at("ports"), matrix->ports, matrix->ports_3d, error);
    // A failing properties reader records its error; the matrix is returned all the same.
    properties_member_from_json(store, record, *matrix, error);
    // JSON arrays carry their own lengths, so an element may disagree with the frequency list.
    // This has to run after samples_from_json has filled both.
    if (!check_sample_counts(*matrix, error)) return nullptr;
    return matrix;
}

// This namespace-scope object is built during static initialization and hands over the four
// functions above. Designated initializers must follow the order in which the fields are declared.
RecordRegistration<SMatrix> records({.kind = ObjectKind::SMatrix,
                                     .to_tsr = s_matrix_to_tsr,
                                     .from_tsr = s_matrix_from_tsr,
                                     .to_json = s_matrix_to_json,
                                     .from_json = s_matrix_from_json});

}  // namespace

}  // namespace rindle
