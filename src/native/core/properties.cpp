/*
 * Prints, compares, copies and extends the named value lists of a Properties object. Printing
 * descends from the entries to their lists, to single values and to the scalars inside arrays,
 * with one shared helper for the brackets at both levels. Entries live in an unordered map, so the
 * printed order of names is unspecified and equality looks names up instead of walking two maps
 * side by side.
 */
#include "core/properties.h"

#include <sstream>

#include "core/text_format.h"

namespace rindle {

namespace {

// An integer, real or string alternative of a value or scalar (a valueless one reads as 0).
template <class V>
void write_scalar(std::ostream& out, const V& value) {
    // std::get_if gives null for every alternative of a valueless variant, so without this case
    // nothing would be written after the name.
    if (value.valueless_by_exception()) {
        out << 0;
    } else if (auto i = std::get_if<int64_t>(&value)) {
        out << *i;
    } else if (auto d = std::get_if<double>(&value)) {
        out << *d;
    } else if (auto text = std::get_if<std::string>(&value)) {
        out << "b\"";
        write_c_escaped(out, *text);
        out << '"';
    }
}

// "[a, b, ...]", each item written by `write_item`.
template <class List, class WriteItem>
void write_bracketed(std::ostream& out, const List& list, WriteItem write_item) {
    out << '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out << ", ";
        write_item(out, list[i]);
    }
    out << ']';
}

// An array holds only scalars, so the nesting ends here and no recursion is needed.
void write_value(std::ostream& out, const PropertyValue& value) {
    auto array = std::get_if<PropertyArray>(&value);
    if (!array) return write_scalar(out, value);
    write_bracketed(out, *array, write_scalar<PropertyScalar>);
}

}  // namespace

std::string Properties::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Properties with " << entries.size() << (entries.size() == 1 ? " value" : " values");
        return out.str();
    }
    out << "Properties(";
    bool first = true;
    // The first entry opens the braces and later ones only add a comma: entries a = 1 and b = 2, 3
    // give Properties(**{"a": 1, "b": [2, 3]}), and no entries give Properties().
    for (const auto& [name, list] : entries) {
        out << (first ? "**{\"" : ", \"");
        first = false;
        write_c_escaped(out, name);
        out << "\": ";
        // A list of one value is written bare; an empty list still gets its brackets.
        if (list.size() == 1) write_value(out, list[0]);
        else write_bracketed(out, list, write_value);
    }
    if (!first) out << '}';
    out << ')';
    return out.str();
}

bool property_lists_equal(const PropertyList& a, const PropertyList& b) {
    // variant == compares the alternative first, then the content with == (so NaN != NaN and
    // int 1 != real 1.0), and arrays item by item the same way.
    return a == b;
}

bool Properties::operator==(const Properties& other) const {
    // With equal sizes, finding each name of one side in the other proves that both hold the same
    // names.
    if (entries.size() != other.entries.size()) return false;
    for (const auto& [name, list] : entries) {
        auto it = other.entries.find(name);
        if (it == other.entries.end() || !property_lists_equal(list, it->second)) return false;
    }
    return true;
}

// Only the entries and the table's load limit are taken over; properties attached to the source
// itself are not.
std::shared_ptr<Properties> clone_properties(const Properties& source) {
    auto copy = std::make_shared<Properties>();
    copy->entries = source.entries;
    copy->entries.max_load_factor(source.entries.max_load_factor());
    return copy;
}

void add_gds_property(std::shared_ptr<Properties>& slot, int64_t attribute, std::string value) {
    if (!slot) slot = std::make_shared<Properties>();
    PropertyArray pair{PropertyScalar(attribute), PropertyScalar(std::move(value))};
    // The pair is added as one array value, so (1, "a") followed by (2, "b") leaves a list of two
    // arrays. An existing object is changed in place, which every holder of the same pointer sees.
    slot->entries[kGdsPropertyName].emplace_back(std::move(pair));
}

}  // namespace rindle
