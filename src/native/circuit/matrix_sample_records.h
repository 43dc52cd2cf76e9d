#pragma once
// What the records of S matrices and terminal matrices share: the frequencies and the elements
// (a pair of names to one complex value per frequency), in both stores.
#include <complex>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace rindle {

class TsrStream;

using NamedSampleMap = std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>;

// Object file: the frequency count and frequencies, the element count, then per element its two
// names and one (real, imaginary) pair per frequency; no sample count is stored.
void write_tsr_samples(std::ostream& out, const std::vector<double>& frequencies, const NamedSampleMap& elements);
// The reverse; counts are checked against the bytes left, and a key read twice keeps the later
// values. Malformed data throws TsrFormatError.
void read_tsr_samples(TsrStream& stream, std::vector<double>& frequencies, NamedSampleMap& elements);

// JSON "elements": [[[first, second], [[real, imaginary], ...] or null], ...] in key order.
nlohmann::json elements_to_json(const NamedSampleMap& elements);
// Reads an "elements" array into the map; a key met twice collects the values of both entries,
// a null values array adds none.
void elements_from_json(const nlohmann::json& entries, NamedSampleMap& elements);
// Reads "frequencies" and "elements" of a record; a key met twice collects the values of both
// entries. A missing member or a value of the wrong type throws the JSON library's exception.
void samples_from_json(const nlohmann::json& record, std::vector<double>& frequencies, NamedSampleMap& elements);

}  // namespace rindle
