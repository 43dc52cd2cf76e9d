// Object-file record of Properties (type version 1).
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"

namespace rindle {

namespace {

// These values are the tag bytes in stored files, so renumbering them would make existing records
// read as other types. The writers here never emit kEmpty, which reads back as the integer 0.
enum PropertyTag : uint8_t { kEmpty = 0, kInteger = 1, kReal = 2, kString = 3, kArray = 4 };

void write_scalar(std::ostream& out, const PropertyScalar& value) {
    if (auto i = std::get_if<int64_t>(&value)) {
        write_tsr_byte(out, kInteger);
        write_tsr_int(out, *i);
    } else if (auto d = std::get_if<double>(&value)) {
        write_tsr_byte(out, kReal);
        write_tsr_double(out, *d);
    } else {
        write_tsr_byte(out, kString);
        write_tsr_string(out, std::get<std::string>(value));
    }
}

// An array is a tag, a count and then its scalars, each with a tag of its own: {5, 2.5} is written
// as 4, 2, 1, 5, 2, 2.5. Any other value is a lone tagged scalar without a count.
void write_value(std::ostream& out, const PropertyValue& value) {
    if (auto array = std::get_if<PropertyArray>(&value)) {
        write_tsr_byte(out, kArray);
        write_tsr_uint(out, array->size());
        for (const auto& scalar : *array) write_scalar(out, scalar);
    } else if (auto i = std::get_if<int64_t>(&value)) {
        write_scalar(out, *i);
    } else if (auto d = std::get_if<double>(&value)) {
        write_scalar(out, *d);
    } else {
        write_scalar(out, std::get<std::string>(value));
    }
}

// Unknown tags stand for the integer 0 and carry no payload.
PropertyScalar read_scalar(TsrStream& stream, uint8_t tag) {
    switch (tag) {
        case kInteger: return stream.read_int();
        case kReal: return stream.read_double();
        case kString: return read_tsr_string(stream);
        default: return int64_t(0);
    }
}

PropertyValue read_value(TsrStream& stream) {
    uint8_t tag = stream.read_byte();
    if (tag != kArray) {
        // The tag byte is already consumed, so read_scalar takes it as an argument and reads only
        // the payload.
        PropertyScalar scalar = read_scalar(stream, tag);
        return std::visit([](auto&& v) -> PropertyValue { return v; }, scalar);
    }
    PropertyArray array;
    // The argument is the least size of an element in bytes: a tag with no payload takes one.
    uint64_t count = stream.read_count(1);
    array.reserve(count);
    // Arrays do not nest: a tag of 4 in here falls to the default of read_scalar, gives the
    // integer 0, and the byte after it is taken as the next tag.
    for (uint64_t i = 0; i < count; ++i) array.push_back(read_scalar(stream, stream.read_byte()));
    return array;
}

// The pointer must not be null, as it is dereferenced at once. After the header come the entry
// count and, for each entry, its name, value count and values; properties_from_tsr reads in this
// same order, so the two must change together.
bool properties_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Properties>& properties,
                       ErrorHandler& error) {
    stream.write_type_header(out, *properties, 1, error);
    write_tsr_uint(out, properties->entries.size());
    for (const auto& [name, list] : properties->entries) {
        write_tsr_string(out, name);
        write_tsr_uint(out, list.size());
        for (const auto& value : list) write_value(out, value);
    }
    return true;
}

std::shared_ptr<Properties> properties_from_tsr(TsrStream& stream, ErrorHandler& error) {
    // A Properties object can carry properties itself; those that come with the header are
    // attached to the result below.
    std::shared_ptr<Properties> own_properties;
    if (!stream.read_type_header(ObjectKind::Properties, 1, own_properties, error)) return nullptr;
    // Each entry takes at least two bytes: its name length and its value count.
    uint64_t entry_count = stream.read_count(2);
    // An empty record still gives an object, so a location shared by several heads reads
    // back every time; record heads drop empty properties (see read_type_header).
    auto result = std::make_shared<Properties>();
    result->properties = own_properties;
    for (uint64_t i = 0; i < entry_count; ++i) {
        std::string name = read_tsr_string(stream);
        uint64_t value_count = stream.read_count(1);
        PropertyList list;
        list.reserve(value_count);
        for (uint64_t j = 0; j < value_count; ++j) list.push_back(read_value(stream));
        result->entries.emplace(std::move(name), std::move(list));  // a repeated name keeps its first list
    }
    return result;
}

// Constructing this object at static initialization enters the functions in the registry, under
// the class key and the kind.
RecordRegistration<Properties> records({.kind = ObjectKind::Properties,
                                        .to_tsr = properties_to_tsr,
                                        .from_tsr = properties_from_tsr,
                                        .to_json = properties_to_json,
                                        .from_json = properties_from_json});

}  // namespace

}  // namespace rindle
