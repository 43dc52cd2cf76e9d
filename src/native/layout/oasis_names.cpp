// OASIS strings, name tables with their forward references, and PROPERTY records: values are kept
// with tokens and placeholders while the file is read and get their final texts after END.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

#include "layout/layout_stream.h"
#include "layout/oasis_codecs.h"
#include "layout/oasis_input.h"
#include "layout/oasis_reader.h"

namespace rindle::layout {

// ---- name tables ----

bool OasNameTable::insert(bool implicit, uint64_t reference, std::string value, NameResolution& resolution,
                          ErrorHandler& status) {
    // Mode 0 means that the table has no record yet. The first record fixes it to 1 (implicit) or
    // 2 (explicit), and a later record of the other form ends the read with an error.
    const int record_mode = implicit ? 1 : 2;
    if (mode != 0 && mode != record_mode) {
        status.set_error(name + " table mixes implicit and explicit records");
        return false;
    }
    mode = record_mode;
    // The new entry is counted before it is stored, so from here on count includes it. The caller
    // that numbers implicit records takes count as the reference before calling: the first gets 0,
    // the second 1.
    if (++count > kOasTableBound) {
        status.set_error(name + " table exceeds the configured entry bound");
        return false;
    }
    if (find(reference)) {
        status.set_error(name + " table repeats reference " + std::to_string(reference));
        return false;
    }
    if (distinct_values) {
        // A small table is searched; a larger one looks its values up (the index is made when
        // the table outgrows the search).
        bool repeated = false;
        if (count <= kSearchedValues) {
            for (const std::string& listed_value : listed) repeated = repeated || listed_value == value;
            for (const auto& [other_reference, other_value] : others) repeated = repeated || other_value == value;
        } else {
            // True for exactly one insert, the first that outgrows the search. The index takes in
            // all earlier values here. The new value joins it further down, once it has passed the
            // check, or it would find itself and be refused.
            if (count == kSearchedValues + 1) {
                for (uint64_t i = 0; i < listed.size(); ++i) values.emplace(listed[i], i);
                for (const auto& [other_reference, other_value] : others) values.emplace(other_value, other_reference);
            }
            repeated = values.count(value) != 0;
        }
        if (repeated) {
            status.set_error(name + " table assigns one value to multiple references");
            return false;
        }
    }
    // Listed holds the unbroken run from reference 0 and others holds the rest. With references 2,
    // 0, 1, 3 in that order, 0 and 1 go to listed, 2 goes to others, and so does 3, because listed
    // has only two entries by then.
    const std::string* stored;
    if (reference == listed.size()) stored = &listed.emplace_back(std::move(value));
    else stored = &others.emplace(reference, std::move(value)).first->second;
    // The value was moved into its container above, so the index has to be fed from the stored
    // string and not from the parameter.
    if (distinct_values && count > kSearchedValues) values.emplace(*stored, reference);
    // A placeholder under this reference means the name was used before its record came. Its final
    // text goes into the resolution map; the placeholder itself stays, because names and
    // properties already read carry it.
    if (!placeholders.empty()) {
        const auto placeholder = placeholders.find(reference);
        if (placeholder != placeholders.end()) resolution[placeholder->second] = *stored;
    }
    return true;
}

// Gives the text that stands for a reference at this point of the read. A reference first used
// before its entry keeps its placeholder for good, even after the entry arrives, so all uses
// through here carry one spelling and are resolved alike. A reference whose entry came first gives
// the entry itself.
const std::string& OasNameTable::resolve_reference(uint64_t reference, uint64_t& name_counter) {
    if (!placeholders.empty()) {
        // A placeholder stays for the whole read: the memo keeps where it is.
        if (const std::string* const* recent = recent_placeholders.find(reference)) return **recent;
        const auto placeholder = placeholders.find(reference);
        if (placeholder != placeholders.end()) {
            recent_placeholders.remember(reference, &placeholder->second);
            return placeholder->second;
        }
    }
    if (const std::string* value = find(reference)) return *value;
    // "TESSARINDLE_OAS_<table>_<counter>_<reference>", made in one buffer.
    constexpr std::string_view kPrefix = "TESSARINDLE_OAS_";
    // to_chars writes no terminator, so the end pointers it returns carry the lengths from here
    // on. Its result needs no error check, because 24 characters always hold a 64-bit value.
    char counter[24], index[24];  // (20 digits at most)
    // The caller's counter moves on with each placeholder made, which keeps placeholders of
    // different tables apart. With counter 7, reference 12 and a table named T, the text is
    // TESSARINDLE_OAS_T_7_12.
    char* counter_end = std::to_chars(counter, counter + sizeof counter, name_counter++).ptr;
    char* index_end = std::to_chars(index, index + sizeof index, reference).ptr;
    std::string made;
    made.reserve(kPrefix.size() + name.size() + 2 + static_cast<size_t>(counter_end - counter) +
                 static_cast<size_t>(index_end - index));
    made.append(kPrefix)
        .append(name)
        .append(1, '_')
        .append(counter, counter_end)
        .append(1, '_')
        .append(index, index_end);
    return placeholders.emplace(reference, std::move(made)).first->second;
}

// Placeholders are not removed when their entry arrives, so each one has to be looked up again
// here. The result means something only when no more name records can come.
bool OasNameTable::check_references_defined(ErrorHandler& status) const {
    // The smallest reference without an entry is reported (the table's own order changes from
    // run to run).
    bool undefined = false;
    uint64_t first = 0;
    // The comparison comes before the lookup, so once an undefined reference is known, only
    // smaller ones are searched for.
    for (const auto& [reference, placeholder] : placeholders)
        if ((!undefined || reference < first) && !find(reference)) {
            undefined = true;
            first = reference;
        }
    if (undefined) status.set_error(name + " reference " + std::to_string(first) + " has no name-table entry");
    return !undefined;
}

// ---- strings and name records ----

bool OasReader::read_string(InputStream& input, char kind, std::string& out, const char* label) {
    // The kind sets the rules: 'n' must be non-empty with bytes 0x21 to 0x7E, 'a' takes 0x20 to
    // 0x7E and may be empty, 'b' takes all bytes, and 't' is held to the range of 'a' but only
    // counts a breach.
    if (!read_oas_bytes(input, out, kOasMaxStringBytes, status_, label)) return false;
    // The total runs over the whole read and includes strings that are thrown away later, such as
    // layer names. It is tested before it is raised, so string_bytes_ never passes the bound.
    if (string_bytes_ + out.size() > kOasAggregateStringBound) {
        status_.set_error("OASIS strings exceed the configured aggregate byte bound");
        return false;
    }
    string_bytes_ += out.size();
    if (kind == 'n' && out.empty()) {
        status_.set_error(std::string(label) + " is an empty n-string");
        return false;
    }
    if (kind == 'b') return true;
    // Whether any byte lies outside [low, 0x7E], in one pass without a branch a byte.
    const unsigned char low = kind == 'n' ? 0x21 : 0x20;
    bool outside = false;
    for (unsigned char c : out) outside |= static_cast<unsigned char>(c - low) > 0x7E - low;
    if (!outside) return true;
    if (kind == 't') {
        // Text strings keep every byte (multi-line notes are common); the file is counted once
        // for the warning at END.
        ++unprintable_texts_;
        return true;
    }
    status_.set_error(std::string(label) + " contains an invalid character");
    return false;
}

// Reads one interval only to move the input past it and to check its form; the bounds are dropped.
// Type 0 has no bound, types 1 to 3 have one, and type 4 has two, which may be equal but not
// reversed.
bool OasReader::parse_layername_interval(InputStream& input) {
    uint64_t type = 0;
    if (!read_oas_unsigned(input, type, status_, "OASIS LAYERNAME interval type")) return false;
    if (type > 4) {
        status_.set_error("OASIS LAYERNAME interval type exceeds 4");
        return false;
    }
    uint64_t first = 0, second = 0;
    if (type >= 1 && !read_oas_unsigned(input, first, status_, "OASIS LAYERNAME interval bound")) return false;
    if (type == 4) {
        if (!read_oas_unsigned(input, second, status_, "OASIS LAYERNAME interval bound")) return false;
        if (second < first) {
            status_.set_error("OASIS LAYERNAME bounded interval is reversed");
            return false;
        }
    }
    return true;
}

// Handles every kind of name record. Each successful path ends in hold_record, so that PROPERTY
// records that follow have something to attach to, even where the name itself is ignored.
bool OasReader::parse_name(InputStream& input, const OasRecordContext& context) {
    const uint64_t id = context.record_id;
    if (id == 11 || id == 12) {
        std::string name;
        if (!read_string(input, 'n', name, "OASIS LAYERNAME string") || !parse_layername_interval(input) ||
            !parse_layername_interval(input))
            return fail_record(context);
        add_unique_warning(sink_.warnings, "LAYERNAME metadata was ignored");
        // A LAYERNAME record with bad contents has failed by now, although nothing of a good one
        // is kept.
        return hold_record(context, PendingKind::name_metadata);
    }
    // For record 30 the reference stays at the table's count, its implicit number; record 31
    // overwrites it with the one it carries.
    if (id == 30 || id == 31) {
        uint64_t attribute = 0, reference = xnames_.count;
        std::string text;
        if (!read_oas_unsigned(input, attribute, status_, "OASIS XNAME attribute") ||
            !read_string(input, 'b', text, "OASIS XNAME string") ||
            (id == 31 && !read_oas_unsigned(input, reference, status_, "OASIS XNAME reference")))
            return fail_record(context);
        // Attribute and text form one table value. The zero byte marks where the digits end, so
        // attribute 1 with text "2x" and attribute 12 with text "x" stay different.
        std::string value = std::to_string(attribute);
        value.push_back('\0');
        value += text;
        if (!xnames_.insert(id == 30, reference, std::move(value), resolution_, status_)) return fail_record(context);
        add_unique_warning(sink_.warnings, "XNAME metadata was ignored");
        return hold_record(context, PendingKind::name_metadata);
    }
    OasNameTable* tables[] = {&cellnames_, &textstrings_, &propnames_, &propstrings_};
    static const char kKinds[] = {'n', 't', 'n', 'b'};
    static const char* const kLabels[] = {"OASIS CELLNAME string", "OASIS TEXTSTRING string", "OASIS PROPNAME string",
                                          "OASIS PROPSTRING string"};
    // Records come in pairs, the odd id implicit and the even one explicit: 3 and 4 give 0, 5 and
    // 6 give 1, 7 and 8 give 2, 9 and 10 give 3. The four arrays share this order, and the index
    // is in range only for ids 3 to 10.
    const uint64_t which = (id - 3) / 2;
    OasNameTable& table = *tables[which];
    const bool implicit = id % 2 == 1;
    std::string value;
    uint64_t reference = table.count;
    if (!read_string(input, kKinds[which], value, kLabels[which]) ||
        (!implicit && !read_oas_unsigned(input, reference, status_, "OASIS name reference")))
        return fail_record(context);
    // A cell name is also kept with the properties its record gets (the table's copy stays as read).
    std::string cell_name;
    // The copy has to be taken before the insert, which moves value away.
    if (which == 0) cell_name = value;
    if (!table.insert(implicit, reference, std::move(value), resolution_, status_)) return fail_record(context);
    if (which != 0) return hold_record(context, PendingKind::name_metadata);
    // The entry is made now and takes its properties once they are known.
    const size_t entry = cellname_properties_.size();
    // The held record is known by its index, not by a pointer, so it still finds its entry after
    // the vector has grown.
    cellname_properties_.push_back(CellNameProperties{std::move(cell_name), nullptr, record_ordinal_++});
    return hold_record(context, PendingKind::cell_name, entry);
}

// ---- properties ----

std::string OasReader::property_string_token(const std::string& text) {
    // Equal texts share one token, so a string repeated over many properties is held in full by
    // the two maps while the properties carry the token. resolve_properties puts the text back.
    const auto found = property_tokens_.find(text);
    if (found != property_tokens_.end()) return found->second;
    std::string token = "TESSARINDLE_OAS_PROPERTY_STRING_" + std::to_string(name_counter_++);
    property_tokens_.emplace(text, token);
    resolution_[token] = text;
    return token;
}

// Types 0 and 1 are integers, 2 and 3 reciprocals, 4 and 5 ratios, 6 a 4-byte float and 7 an
// 8-byte double. All go through one exact fraction, which is turned into a double only at the end.
bool OasReader::read_property_real(InputStream& input, uint64_t type, double& out) {
    BigInt numerator, denominator = 1;
    uint64_t n = 0, d = 0;
    if (type <= 1) {
        if (!read_oas_unsigned(input, n, status_, "OASIS property integer real")) return false;
        numerator = n;
    } else if (type <= 3) {
        if (!read_oas_unsigned(input, d, status_, "OASIS property reciprocal real")) return false;
        if (d == 0) {
            status_.set_error("OASIS property reciprocal has a zero denominator");
            return false;
        }
        numerator = 1;
        denominator = d;
    } else if (type <= 5) {
        if (!read_oas_unsigned(input, n, status_, "OASIS property ratio numerator") ||
            !read_oas_unsigned(input, d, status_, "OASIS property ratio denominator"))
            return false;
        if (d == 0) {
            status_.set_error("OASIS property ratio has a zero denominator");
            return false;
        }
        numerator = n;
        denominator = d;
    } else {
        // Taken before the read moves the input on, so it is the offset of the value's first byte.
        const uint64_t start = input.offset;
        const int width = type == 6 ? 4 : 8;
        uint8_t bytes[8];
        if (!input.read_exact(bytes, width, status_, type == 6 ? "OASIS property float" : "OASIS property double"))
            return false;
        uint64_t bits = 0;
        // The bytes are stored lowest first, so the loop starts from the last one: 00 00 80 3F
        // becomes 0x3F800000, which is 1.0 as a float.
        for (int i = width - 1; i >= 0; --i) bits = (bits << 8) | bytes[i];
        ExactRational value;
        if (!(type == 6 ? ieee_bits_to_rational(bits, 8, 23, value, status_, start)
                        : ieee_bits_to_rational(bits, 11, 52, value, status_, start)))
            return false;
        numerator = value.numerator;
        denominator = value.denominator;
    }
    // For types 0 to 5 the odd type is the negative form: type 5 with 3 and 4 gives -0.75, and
    // type 3 with 8 gives -0.125. Floats and doubles carry their own sign.
    if (type <= 5 && type % 2 == 1) numerator = -numerator;
    ExactRational exact;
    if (!make_rational(numerator, denominator, exact, status_, "OASIS property real")) return false;
    out = static_cast<double>(exact.numerator.convert_to<long double>() / exact.denominator.convert_to<long double>());
    if (!std::isfinite(out)) {
        status_.set_error("OASIS property real is not finite in the supported representation");
        return false;
    }
    return true;
}

// Turns one encoded value into a double, a 64-bit integer or a string. Strings come out as tokens
// or placeholders, never as their own text, until resolve_properties runs.
bool OasReader::read_property_value(InputStream& input, PropertyScalar& value,
                                    std::vector<std::pair<uint64_t, int>>& uses) {
    uint64_t type = 0;
    if (!read_oas_unsigned(input, type, status_, "OASIS property value type")) return false;
    if (type > 15) {
        status_.set_error("property value type exceeds 15");
        return false;
    }
    if (type <= 7) {
        double real = 0;
        if (!read_property_real(input, type, real)) return false;
        value = real;
    } else if (type == 8) {
        uint64_t n = 0;
        if (!read_oas_unsigned(input, n, status_, "OASIS unsigned property value")) return false;
        // Integers are kept signed, so 9223372036854775807 is the largest value that passes; a
        // larger one is refused rather than turned negative by the cast.
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            status_.set_error("unsigned property value exceeds INT64_MAX");
            return false;
        }
        value = static_cast<int64_t>(n);
    } else if (type == 9) {
        int64_t n = 0;
        if (!read_oas_signed(input, n, status_, "OASIS signed property value")) return false;
        value = n;
    } else if (type <= 12) {
        std::string text;
        if (!read_string(input, type == 10 ? 'a' : type == 11 ? 'b' : 'n', text, "OASIS property string")) return false;
        value = property_string_token(text);
    } else {
        uint64_t reference = 0;
        if (!read_oas_unsigned(input, reference, status_, "OASIS PROPSTRING reference")) return false;
        // The entry may not exist yet, so whether its characters suit the type is checked in
        // resolve_properties, from this list of uses. Types 13, 14 and 15 ask for the same kinds
        // as the inline types 10, 11 and 12.
        uses.emplace_back(reference, static_cast<int>(type));
        const std::string* entry = propstrings_.find(reference);
        value = entry ? property_string_token(*entry) : propstrings_.resolve_reference(reference, name_counter_);
    }
    return true;
}

// Reads one property, from the record or from the modal name and value list, and adds it both to
// the object of the held record and to the log from which resolve_properties rebuilds that object.
bool OasReader::parse_property(InputStream& input, const OasRecordContext& context) {
    const auto refuse = [&](const char* detail) {
        report_record_error(context, detail);
        return false;
    };
    if (!pending_) return refuse("PROPERTY has no associable preceding record");
    if (++property_records_ > kOasPropertyBound) return refuse("property count exceeds the configured bound");
    std::string name;
    std::vector<PropertyScalar>& values = property_scratch_;
    // The scratch list is shared by all PROPERTY records and still holds the previous one's
    // moved-from values.
    values.clear();
    if (context.record_id == 29) {
        if (!require_modal(modal_.last_property_name.defined, "last-property-name") ||
            !require_modal(modal_.last_value_list.defined, "last-value-list"))
            return fail_record(context);
        name = modal_.last_property_name.value;
        values = modal_.last_value_list.value;
    } else {
        // In the info byte 0x04 says the record names the property, with 0x02 choosing a reference
        // over an inline string; 0x08 reuses the last values; the top four bits are the value
        // count, 15 meaning that a count follows. So 0x26 is a name by reference with two values.
        uint8_t info = 0;
        if (!read_oas_byte(input, info, status_, "OASIS info byte")) return fail_record(context);
        if (info & 0x04) {
            if (info & 0x02) {
                uint64_t reference = 0;
                if (!read_oas_unsigned(input, reference, status_, "OASIS PROPNAME reference"))
                    return fail_record(context);
                name = propnames_.resolve_reference(reference, name_counter_);
            } else if (!read_string(input, 'n', name, "OASIS property name")) {
                return fail_record(context);
            }
        } else {
            if (!require_modal(modal_.last_property_name.defined, "last-property-name")) return fail_record(context);
            name = modal_.last_property_name.value;
        }
        const uint64_t uuuu = info >> 4;
        if (info & 0x08) {
            if (uuuu != 0) return refuse("PROPERTY value reuse has a nonzero UUUU field");
            if (!require_modal(modal_.last_value_list.defined, "last-value-list")) return fail_record(context);
            values = modal_.last_value_list.value;
        } else {
            uint64_t count = uuuu;
            if (uuuu == 15 && !read_oas_unsigned(input, count, status_, "OASIS property value count"))
                return fail_record(context);
            // Subtracting on the right keeps a huge count from overflowing a sum. property_values_
            // never passes the bound, so the difference cannot wrap.
            if (count > kOasPropertyBound - property_values_)
                return refuse("property values exceed the configured bound");
            // Each value takes at least one byte: room grows with what is read.
            values.reserve(std::min<uint64_t>(count, 1024));
            for (uint64_t i = 0; i < count; ++i) {
                PropertyScalar value;
                if (!read_property_value(input, value, propstring_uses_)) return fail_record(context);
                values.push_back(std::move(value));
            }
        }
        // Assigned: the modal name keeps its storage.
        modal_.last_property_name.value = name;
        // Reached for every record but 29, including one that reused the name or the values, so
        // the pair a later record 29 repeats is that of the latest property.
        modal_.last_property_name.defined = true;
        // Assigned, not set: the modal list keeps its storage for the next record.
        modal_.last_value_list.value = values;
        modal_.last_value_list.defined = true;
    }
    // Reused lists reach this point without a check. They count in full each time, because each
    // use stores its own copy: a list of 1000 values used three times counts 3000.
    if (values.size() > kOasPropertyBound - property_values_)
        return refuse("property values exceed the configured bound");
    property_values_ += values.size();
    // The object is made with the record's first property, so a record without properties has
    // none. The log position kept with it marks where its properties begin; they run up to the
    // start of the next object.
    if (!pending_properties_) {
        pending_properties_ = std::make_shared<Properties>();
        created_properties_.push_back(CreatedProperties{pending_properties_, property_log_.size()});
    }
    PropertyValue stored;
    // A single value is stored bare, while none or several become an array, so a property without
    // values holds an empty array. Moving out of the scratch list does no harm to the modal list,
    // which has its own copy.
    if (values.size() == 1) {
        std::visit([&](auto& v) { stored = std::move(v); }, values[0]);
    } else {
        stored = PropertyArray(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
    // The log takes copies, and must do so before the next line moves both name and value into the
    // object.
    property_log_.emplace_back(name, stored);
    pending_properties_->entries[std::move(name)].push_back(std::move(stored));
    return true;
}

// Checks every PROPSTRING use against the finished table, then puts the final texts into the
// property objects in place, so whoever shares an object sees them. It moves values out of the log
// and so can run only once.
bool OasReader::resolve_properties() {
    for (const auto& [reference, type] : propstring_uses_) {
        const std::string* entry = propstrings_.find(reference);
        if (!entry) {
            status_.set_error("PROPSTRING reference " + std::to_string(reference) + " has no name-table entry");
            return false;
        }
        // A b-string may hold any bytes, so for type 14 it is enough that the entry exists.
        if (type == 14) continue;
        if (type == 15 && entry->empty()) {
            status_.set_error("PROPSTRING used as an n-string is empty");
            return false;
        }
        const unsigned char low = type == 13 ? 0x20 : 0x21;
        for (unsigned char c : *entry)
            if (c < low || c > 0x7E) {
                status_.set_error("PROPSTRING contains invalid characters for its reference type");
                return false;
            }
    }
    using LogEntry = std::pair<std::string, PropertyValue>;
    // Calls visit on the name and on every string value of a log entry; true when one did.
    const auto any_text = [](LogEntry& entry, const auto& visit) {
        // The results are joined with |=, which does not stop at the first hit. The resolving
        // visitor relies on this, since every text of the entry has to be replaced.
        bool hit = visit(entry.first);
        if (auto* text = std::get_if<std::string>(&entry.second)) hit |= visit(*text);
        else if (auto* items = std::get_if<PropertyArray>(&entry.second))
            for (PropertyScalar& item : *items)
                if (auto* text = std::get_if<std::string>(&item)) hit |= visit(*text);
        return hit;
    };
    const auto resolves = [&](std::string& text) { return resolution_.count(text) != 0; };
    // Each use of a name-table string gets its own copy of it.
    bool charged = true;
    const auto resolve = [&](std::string& text) {
        const auto found = resolution_.find(text);
        if (found == resolution_.end()) return true;
        // The budget is charged before the copy is made. Once a charge fails, charged stays false
        // and no further text is charged or replaced; the loop below then gives up.
        charged = charged && sink_.budget.take(1, found->second.size(), status_);
        if (charged) text = found->second;
        return true;
    };
    for (size_t index = 0; index < created_properties_.size(); ++index) {
        Properties& properties = *created_properties_[index].properties;
        // Each object's log entries end where the next object's begin. With starts 0, 3 and 4 and
        // six entries in the log, the ranges are 0 to 2, 3 alone, and 4 to 5.
        LogEntry* const begin = property_log_.data() + created_properties_[index].log_begin;
        LogEntry* const end =
            property_log_.data() +
            (index + 1 < created_properties_.size() ? created_properties_[index + 1].log_begin : property_log_.size());
        // An object of one name whose texts stay as they are holds what the rebuild would give.
        if (properties.entries.size() == 1 &&
            (resolution_.empty() || std::none_of(begin, end, [&](LogEntry& e) { return any_text(e, resolves); })))
            continue;
        // Rebuilt from the log because two keys can turn into one: a placeholder that resolves to
        // "A" beside an inline "A" must end as one entry, its values in the order they were read.
        properties.entries.clear();
        for (LogEntry* entry = begin; entry != end; ++entry) {
            any_text(*entry, resolve);
            if (!charged) return false;
            properties.entries[entry->first].push_back(std::move(entry->second));
        }
    }
    return true;
}

}  // namespace rindle::layout
