// Object-file record (type version 0) and JSON record of the terminal matrices. They follow the
// S matrix records up to the elements; where those continue with ports, these have terminals.
#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/matrix_sample_records.h"
#include "circuit/terminal_matrix.h"
#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/record_registry.h"
#include "core/tsr_stream.h"
#include "ports/terminal.h"

namespace rindle {

namespace {

template <class Tag>
bool terminal_matrix_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<TerminalMatrix<Tag>>& matrix,
                            ErrorHandler& error) {
    stream.write_type_header(out, *matrix, 0, error);
    write_tsr_samples(out, matrix->frequencies, matrix->elements);
    write_tsr_uint(out, matrix->terminals.size());
    for (const auto& [name, terminal] : matrix->terminals) {
        write_tsr_string(out, name);
        write_tsr_uint(out, terminal ? stream.write_object(terminal, false, error) : 0);
    }
    return true;
}

template <class Tag>
std::shared_ptr<TerminalMatrix<Tag>> terminal_matrix_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto matrix = std::make_shared<TerminalMatrix<Tag>>();
    if (!stream.read_type_header(Tag::kind, 0, matrix->properties, error)) return nullptr;
    read_tsr_samples(stream, matrix->frequencies, matrix->elements);
    // A terminal takes a string length and a location at least.
    const uint64_t count = stream.read_count(2);
    for (uint64_t t = 0; t < count; ++t) {
        std::string name = read_tsr_string(stream);
        const uint64_t location = stream.read_uint();
        std::shared_ptr<Terminal> terminal;
        if (location != 0) {
            terminal = stream.read_object<Terminal>(location, false, "Terminal", error);
            // Null without an error: the object stored there is no terminal.
            if (!terminal && !error.has_error())
                error.set_error("Terminal not found in tsr stream: corrupted or invalid file.");
            if (!terminal) return nullptr;
        }
        matrix->terminals.emplace(std::move(name), std::move(terminal));
    }
    if (!matrix->check_elements(error)) return nullptr;
    return matrix;
}

template <class Tag>
nlohmann::json terminal_matrix_to_json(Store& store, const std::shared_ptr<TerminalMatrix<Tag>>& matrix,
                                       ErrorHandler& error) {
    using nlohmann::json;
    json terminals = json::array();
    for (const auto& [name, terminal] : matrix->terminals)
        terminals.push_back({name, terminal ? terminal_to_json(store, terminal, error) : json(nullptr)});
    return {{"type", static_cast<int>(Tag::kind)}, {"type_version", "0.0"},
            {"frequencies", matrix->frequencies},  {"elements", elements_to_json(matrix->elements)},
            {"terminals", std::move(terminals)},   {"properties", properties_member_to_json(store, *matrix, error)}};
}

template <class Tag>
std::shared_ptr<TerminalMatrix<Tag>> terminal_matrix_from_json(Store& store, const nlohmann::json& record,
                                                               ErrorHandler& error) {
    if (!check_record_kind(record, Tag::kind, error)) return nullptr;
    auto matrix = std::make_shared<TerminalMatrix<Tag>>();
    samples_from_json(record, matrix->frequencies, matrix->elements);
    for (const auto& entry : record.at("terminals")) {
        std::string name = entry.at(0).get<std::string>();
        const auto& terminal = entry.at(1);
        matrix->terminals[name] = terminal.is_null() ? nullptr : terminal_from_json(store, terminal, error);
    }
    // A failing properties reader records its error; the matrix is returned all the same.
    properties_member_from_json(store, record, *matrix, error);
    // The record must keep the constructor's invariant, on which inversion and the conversions rely.
    if (!matrix->check_elements(error)) return nullptr;
    return matrix;
}

template <class Tag>
Records<TerminalMatrix<Tag>> records_of() {
    return {.kind = Tag::kind,
            .to_tsr = terminal_matrix_to_tsr<Tag>,
            .from_tsr = terminal_matrix_from_tsr<Tag>,
            .to_json = terminal_matrix_to_json<Tag>,
            .from_json = terminal_matrix_from_json<Tag>};
}

RecordRegistration<ZMatrix> z_records(records_of<ZMatrixTag>());
RecordRegistration<YMatrix> y_records(records_of<YMatrixTag>());
RecordRegistration<MNAMatrix> mna_records(records_of<MNAMatrixTag>());

}  // namespace

}  // namespace rindle
