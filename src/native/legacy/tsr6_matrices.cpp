// Legacy records of S matrices, pole-residue matrices and the time-domain models built on them.
#include <complex>
#include <new>
#include <stdexcept>

#include "circuit/s_matrix.h"
#include "fitting/pole_residue_matrix.h"
#include "legacy/tsr6_stream.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "timedomain/time_domain_model.h"

namespace rindle {

namespace {

constexpr uint64_t kComplexBytes = 16;

// Must stay two separate reads with the real part first, as it is stored. Passing both reads as
// arguments in parentheses would leave their order unspecified and could swap the two parts.
std::complex<double> read_complex(Tsr6Input& input) {
    const double real = input.read_double();
    return {real, input.read_double()};
}

// Reserves the whole length up front, so count has to come from a value already passed through
// read_count, as in the callers here. A count of 0 gives an empty vector.
ComplexVector read_complex_values(Tsr6Input& input, uint64_t count) {
    ComplexVector values;
    values.reserve(count);
    for (uint64_t i = 0; i < count; ++i) values.push_back(read_complex(input));
    return values;
}

ElementKey read_element_key(Tsr6Input& input) {
    ElementKey key;
    key.first = input.read_string();
    key.second = input.read_string();
    return key;
}

// Entries of (key pair, `values` complex values); a repeated pair replaces the earlier one.
void read_elements(Tsr6Input& input, uint64_t values, ElementMap& elements) {
    // Each entry holds two string lengths and its values.
    const uint64_t count = input.read_count(2 + kComplexBytes * values);
    for (uint64_t i = 0; i < count; ++i) {
        // The key gets its own statement because the right side of an assignment is evaluated
        // first: read inside the subscript, the strings would be taken after the values that
        // follow them.
        ElementKey key = read_element_key(input);
        elements[std::move(key)] = read_complex_values(input, values);
    }
}

// (name, flag, reference when the flag is set) entries: a clear flag keeps the name without a
// port. False when a set flag's port cannot be read.
template <class T>
bool read_port_entries(Tsr6Stream& stream, Tsr6Kind kind, std::map<std::string, std::shared_ptr<T>>& map,
                       ErrorHandler& error) {
    // An entry takes at least a string length and a flag byte, hence 2.
    const uint64_t count = stream.input.read_count(2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = stream.input.read_string();
        std::shared_ptr<T> port;
        if (stream.input.read_flag()) {
            port = stream.read_reference<T>(kind, error);
            // Gives up at the first unreadable port. Entries already stored stay in the map, but
            // the record readers here drop the whole matrix on false.
            if (!port) return false;
        }
        map[std::move(name)] = std::move(port);
    }
    return true;
}

// The two lists lie one after the other, so planar ports must be read before 3D ports. If the
// first list fails, the second is not read.
bool read_ports(Tsr6Stream& stream, PortMap& ports, Port3DMap& ports_3d, ErrorHandler& error) {
    return read_port_entries(stream, Tsr6Kind::Port, ports, error) &&
           read_port_entries(stream, Tsr6Kind::Port3D, ports_3d, error);
}

// The frequency list fixes the length of every element, so it has to be read first. With 3
// frequencies each element is a key pair and 3 complex values, at least 2 + 16 * 3 = 50 bytes.
// With none, elements keep their keys and empty value lists.
std::shared_ptr<BaseType> read_s_matrix(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    auto matrix = std::make_shared<SMatrix>();
    const uint64_t frequencies = input.read_count(8);
    matrix->frequencies.reserve(frequencies);
    for (uint64_t i = 0; i < frequencies; ++i) matrix->frequencies.push_back(input.read_double());
    read_elements(input, frequencies, matrix->elements);
    if (!read_ports(stream, matrix->ports, matrix->ports_3d, error)) return nullptr;
    read_tsr6_properties(*matrix, input, stream.version);
    return matrix;
}

// Works like read_s_matrix with the poles setting the element length, plus one for the constant
// term: 4 poles mean 5 values per element, at least 2 + 16 * 5 = 82 bytes.
std::shared_ptr<BaseType> read_pole_residue_matrix(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    auto matrix = std::make_shared<PoleResidueMatrix>();
    const uint64_t poles = input.read_count(kComplexBytes);
    matrix->poles = read_complex_values(input, poles);
    // Each element holds its residues and the constant term last.
    read_elements(input, poles + 1, matrix->residues);
    // Older records go straight from the residues to the ports; reading a delay count there would
    // consume port data. An entry is two string lengths and an 8-byte double.
    if (stream.version >= 6) {
        const uint64_t delays = input.read_count(2 + 8);
        for (uint64_t i = 0; i < delays; ++i) {
            ElementKey key = read_element_key(input);
            matrix->delays[std::move(key)] = input.read_double();
        }
    }
    if (!read_ports(stream, matrix->ports, matrix->ports_3d, error)) return nullptr;
    matrix->frequency_scaling = input.read_double();
    read_tsr6_properties(*matrix, input, stream.version);
    return matrix;
}

// The model is rebuilt from its matrix and time step; apart from the properties nothing else is
// stored for it. The matrix comes through the location table, so models that refer to one location
// share it.
std::shared_ptr<BaseType> read_time_domain_model(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    auto matrix = stream.read_reference<PoleResidueMatrix>(Tsr6Kind::PoleResidueMatrix, error);
    if (!matrix) return nullptr;
    const double time_step = input.read_double();
    // The stored step is checked against the matrix before the constructor uses either of them.
    if (!check_stored_time_step(*matrix, time_step, error)) return nullptr;
    std::shared_ptr<TimeDomainModel> model;
    try {
        // An allocation failure is turned into an ordinary read error here because read_object
        // catches Tsr6FormatError only.
        model = std::make_shared<TimeDomainModel>(std::move(matrix), time_step);
    } catch (const std::bad_alloc&) {
        error.set_error("Time-domain model delay lines too long: invalid or corrupted file.");
        return nullptr;
    }
    read_tsr6_properties(*model, input, stream.version);
    return model;
}

// Constructing these objects at static initialisation puts each reader into the dispatcher's
// table. The tag given here has to match the one used in references to such records.
Tsr6ReaderRegistration s_matrices(Tsr6Kind::SMatrix, read_s_matrix);
Tsr6ReaderRegistration pole_residue_matrices(Tsr6Kind::PoleResidueMatrix, read_pole_residue_matrix);
Tsr6ReaderRegistration time_domain_models(Tsr6Kind::TimeDomainModel, read_time_domain_model);

}  // namespace

}  // namespace rindle
