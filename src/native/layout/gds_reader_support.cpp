/*
 * Helps a GDSII reader with message text, tallies of warnings and ignored records, string and real
 * decoding, property lists and a grid test. Errors and tallied warnings pass through one
 * formatter, so both name the record and its byte offset alike. The tallies only gather while
 * records come in; nothing reaches the log until their report methods run, and these leave the
 * tallies unchanged. The other functions keep no state between calls, though the grid test reads
 * the global configuration.
 */
#include "layout/gds_reader_support.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/config.h"
#include "core/load_path.h"
#include "core/properties.h"
#include "layout/layout_warnings.h"

namespace rindle::layout {

std::string format_gds_record_message(const std::string& path, const GdsRecord& record, const char* context,
                                      const std::string& detail) {
    std::string text =
        path + ": " + gds_record_name(record.record_type) + " record at byte " + std::to_string(record.offset);
    if (context && *context) {
        text += " in ";
        text += context;
    }
    text += ": ";
    text += detail;
    return text;
}

void report_gds_record_error(ErrorHandler& status, const std::string& path, const GdsRecord& record,
                             const char* context, const std::string& detail) {
    if (status.has_error()) return;
    status.set_error(format_gds_record_message(path, record, context, detail));
}

void GdsWarningTally::add(const GdsRecord& record, const char* context, const char* text) {
    // The key is the text's content, so equal texts from different places in the code share one
    // entry.
    auto [entry, inserted] = entries.try_emplace(text);
    if (inserted) {
        entry->second.first.length = record.length;
        entry->second.first.record_type = record.record_type;
        entry->second.first.data_type = record.data_type;
        entry->second.first.offset = record.offset;
        // Only the pointer is kept, so the context string must live until report has run. Later
        // occurrences in another context do not change it.
        entry->second.context = context;
    }
    ++entry->second.count;
}

RINDLE_LOAD_PATH void GdsWarningTally::report(const std::string& path, WarningLog& log) const {
    for (const auto& [text, entry] : entries) {
        std::string message = format_gds_record_message(path, entry.first, entry.context, text);
        if (entry.count >= 2) message += " (" + std::to_string(entry.count) + " occurrences)";
        add_unique_warning(log, std::move(message));
    }
}

RINDLE_LOAD_PATH void GdsIgnoredRecords::report(WarningLog& log) const {
    // Without this an empty tally would log the bare heading.
    if (counts.empty()) return;
    std::string message = "ignored geometry-neutral GDSII records:";
    for (const auto& [record_type, count] : counts)
        message += " " + gds_record_name(record_type) + "=" + std::to_string(count);
    add_unique_warning(log, std::move(message));
}

RINDLE_LOAD_PATH std::string gds_string_from_payload(const uint8_t* payload, size_t size) {
    // The size is tested first, so an empty payload is not read. One NUL goes at most: "abc\0"
    // gives "abc", while "ab\0\0" keeps its first NUL.
    if (size > 0 && payload[size - 1] == 0) --size;
    return std::string(reinterpret_cast<const char*>(payload), size);
}

namespace {
// Up to this many pairs, one quadratic scan for earlier duplicates takes at most 120 comparisons.
constexpr size_t kFewPairs = 16;
}  // namespace

std::shared_ptr<Properties> make_gds_properties(std::vector<std::pair<int64_t, std::string>>& pairs) {
    std::shared_ptr<Properties> properties;
    if (pairs.empty()) return properties;
    // File order; a repeated attribute keeps its first place and takes its last value. An element
    // carries a few pairs: they are compared one by one, without tables, and their values are
    // moved into a list made once at its final length.
    if (pairs.size() <= kFewPairs) {
        size_t distinct = 0;
        for (size_t k = 0; k < pairs.size(); ++k) {
            bool earlier = false;
            for (size_t j = 0; j < k && !earlier; ++j) earlier = pairs[j].first == pairs[k].first;
            distinct += !earlier;
        }
        properties = std::make_shared<Properties>();
        PropertyList& list = properties->entries[kGdsPropertyName];
        list.reserve(distinct);
        // Pairs (1, a), (2, b), (1, c) give [1, c], [2, b]: the third is skipped as seen earlier,
        // and the first fetches its value from index 2.
        for (size_t k = 0; k < pairs.size(); ++k) {
            const int64_t attribute = pairs[k].first;
            bool earlier = false;
            for (size_t j = 0; j < k && !earlier; ++j) earlier = pairs[j].first == attribute;
            if (earlier) continue;
            size_t last = k;
            for (size_t j = k + 1; j < pairs.size(); ++j)
                if (pairs[j].first == attribute) last = j;
            // (An initializer list would copy the text.)
            PropertyArray pair;
            pair.reserve(2);
            pair.emplace_back(attribute);
            // Only the text is moved out. The attribute numbers stay in `pairs`, where later turns
            // of the loop still compare them.
            pair.emplace_back(std::move(pairs[last].second));
            list.emplace_back(std::move(pair));
        }
        return properties;
    }
    // Same result as above, through tables. `last` must be complete before the second pass, which
    // moves each attribute's final value out once, guarded by `seen`.
    std::unordered_map<int64_t, size_t> last;
    for (size_t k = 0; k < pairs.size(); ++k) last[pairs[k].first] = k;
    std::unordered_set<int64_t> seen;
    for (const auto& pair : pairs)
        if (seen.insert(pair.first).second)
            add_gds_property(properties, pair.first, std::move(pairs[last[pair.first]].second));
    return properties;
}

double rational_to_double(const ExactRational& value) {
    const long double numerator = value.numerator.convert_to<long double>();
    const long double denominator = value.denominator.convert_to<long double>();
    // Dividing before narrowing spares operands of more than 53 significant bits an early rounding
    // to double.
    return static_cast<double>(numerator / denominator);
}

double decode_gds_real_double(uint64_t pattern) {
    const uint64_t mantissa = pattern & ((uint64_t(1) << 56) - 1);
    // A zero mantissa means zero whatever the sign and exponent bits hold, and the result is
    // positive zero.
    if (mantissa == 0) return 0.0;
    const int exponent = static_cast<int>((pattern >> 56) & 0x7F) - 64;
    // The mantissa is a fraction over 2^56 and the exponent a power of 16, hence 4 bits a step.
    // For 0x4110000000000000 the mantissa is 2^52 and the exponent 1, giving 2^(52 + 4 - 56) = 1.
    const long double magnitude = std::ldexp(static_cast<long double>(mantissa), 4 * exponent - 56);
    return static_cast<double>((pattern >> 63) ? -magnitude : magnitude);
}

RINDLE_LOAD_PATH bool gds_unit_fits_grid(const ExactRational& unit, const ExactRational& internal) {
    (void)unit;  // internal = unit × 10^11 exactly
    const BigInt grid = config.grid;
    // Both must be positive: they form the divisor below, and the final comparison is multiplied
    // through by the denominator.
    if (grid <= 0 || internal.denominator <= 0) return false;
    // q = internal ÷ grid to the nearest integer, halves away from zero.
    const BigInt top = internal.numerator, bottom = internal.denominator * grid;
    BigInt q = abs(top) / bottom;
    // The remainder is doubled to avoid a fraction. With internal = 5/2 and grid 1, q starts at 2,
    // the remainder is 1, and 2 >= 2 raises q to 3.
    if (2 * (abs(top) - q * bottom) >= bottom) ++q;
    if (top < 0) q = -q;
    // A unit below half the grid rounds to 0 and is refused here, as is a negative one.
    if (q <= 0) return false;
    // |internal − q × grid| × 2^52 ≤ q × grid, over the common denominator.
    const BigInt t = q * grid;
    const BigInt difference = abs(internal.numerator - t * internal.denominator);
    // Integers throughout, so the tolerance is tested without rounding. For 5/2 against 3 the
    // difference is 1, and 2^52 <= 6 fails.
    return (difference << 52) <= t * internal.denominator;
}

}  // namespace rindle::layout
