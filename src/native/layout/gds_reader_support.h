#pragma once
// What the GDSII reader needs around the geometry: its message form, the tally of tolerant
// defects and of ignored records, string payloads, element properties, the conversion of exact
// reals to doubles and the test of the file's database unit against the configured grid.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error_handler.h"
#include "layout/exact_rational.h"
#include "layout/gds_records.h"

namespace rindle {
class Properties;
}

namespace rindle::layout {

struct WarningLog;

// "<path>: <RECORD> record at byte <offset>[ in <context>]: <detail>".
std::string format_gds_record_message(const std::string& path, const GdsRecord& record, const char* context,
                                      const std::string& detail);
// Records the message as the error unless an error is recorded already.
void report_gds_record_error(ErrorHandler& status, const std::string& path, const GdsRecord& record,
                             const char* context, const std::string& detail);

// Tolerant defects by text (byte order): their count and their first occurrence.
struct GdsWarningTally {
    struct Entry {
        uint64_t count = 0;
        GdsRecord first;  // header only, no payload
        const char* context = "";
    };
    std::map<std::string, Entry> entries;

    void add(const GdsRecord& record, const char* context, const char* text);
    // Each text once, in text order, positioned at its first occurrence, with " (N occurrences)"
    // when it occurred more than once.
    void report(const std::string& path, WarningLog& log) const;
};

// Ignored geometry-neutral records by type, in ascending type order.
struct GdsIgnoredRecords {
    std::map<uint8_t, uint64_t> counts;

    void count(uint8_t record_type) { ++counts[record_type]; }
    // "ignored geometry-neutral GDSII records: NAME=count ...", when any was counted.
    void report(WarningLog& log) const;
};

// The payload without one final NUL byte.
std::string gds_string_from_payload(const uint8_t* payload, size_t size);

// "S_GDS_PROPERTY" with one [attribute, value] list per attribute, in the order of each
// attribute's first occurrence, with the value of its last; null without pairs. The values taken
// are moved out of `pairs`.
std::shared_ptr<Properties> make_gds_properties(std::vector<std::pair<int64_t, std::string>>& pairs);

// Numerator and denominator in extended precision, divided there, rounded to double.
double rational_to_double(const ExactRational& value);

// A GDSII real as rational_to_double gives its exact value, without forming the fraction: its at
// most 56 significant bits times a power of two are exact in extended precision, rounded to
// double once. Every pattern has its value (see decode_gds_real).
double decode_gds_real_double(uint64_t pattern);

// True when the database unit (metres, `unit`; internal units, `internal` = unit × 10^11) lies
// within a relative 2^-52 of a positive whole multiple of config.grid.
bool gds_unit_fits_grid(const ExactRational& unit, const ExactRational& internal);

}  // namespace rindle::layout
