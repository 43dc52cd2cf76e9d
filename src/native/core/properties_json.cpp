/*
 * Converts Properties to and from JSON records in which each value carries a "variant" tag beside
 * its "value". Writing nests entries, values and array items, and reading takes the same steps
 * back. A record of the wrong kind is reported through the error handler with a null result, while
 * malformed content inside a record throws, so callers must be ready for both. The two member
 * functions at the end add the case of a host object that has no properties.
 */
#include "core/properties_json.h"

#include <stdexcept>

#include "core/json_store.h"

namespace rindle {

namespace {

// Serves both PropertyScalar and PropertyValue, which share these three alternatives. The tag
// keeps integer and real apart whatever the number looks like: 5 becomes {"value": 5, "variant":
// "int64"}.
template <class Alternatives>
nlohmann::json scalar_to_json(const Alternatives& value) {
    nlohmann::json out = nlohmann::json::object();
    if (auto i = std::get_if<int64_t>(&value)) {
        out["variant"] = "int64";
        out["value"] = *i;
    } else if (auto d = std::get_if<double>(&value)) {
        out["variant"] = "double";
        out["value"] = *d;
    } else if (auto s = std::get_if<std::string>(&value)) {
        out["variant"] = "string";
        out["value"] = *s;
    } else {
        out = nullptr;  // a value that holds nothing
    }
    return out;
}

nlohmann::json value_to_json(const PropertyValue& value) {
    // Arrays must be caught before scalar_to_json, which knows no such alternative and would give
    // null. Each item gets a tag of its own, so an array may mix types.
    if (auto array = std::get_if<PropertyArray>(&value)) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& scalar : *array) items.push_back(scalar_to_json(scalar));
        return {{"value", std::move(items)}, {"variant", "array"}};
    }
    return scalar_to_json(value);
}

// "int64", "double" and "string"; any other variant is the integer 0.
PropertyScalar scalar_from_json(const nlohmann::json& item) {
    // Both members are fetched before the tag is looked at, so a missing "value" throws even for
    // an unknown variant. An "array" nested inside an array also ends as 0, since only
    // value_from_json knows that tag.
    const std::string variant = item.at("variant").get<std::string>();
    const nlohmann::json& value = item.at("value");
    if (variant == "int64") return json_to_int64(value);
    if (variant == "double") return json_to_double(value);
    if (variant == "string") return value.get<std::string>();
    return int64_t(0);
}

PropertyValue value_from_json(const nlohmann::json& item) {
    if (item.at("variant").get<std::string>() == "array") {
        const nlohmann::json& items = item.at("value");
        // Checked explicitly because a JSON object can be iterated as well, and its member values
        // would pass for items.
        if (!items.is_array()) throw std::runtime_error(std::string("type must be array, but is ") + items.type_name());
        PropertyArray array;
        array.reserve(items.size());
        for (const auto& scalar : items) array.push_back(scalar_from_json(scalar));
        return array;
    }
    PropertyScalar scalar = scalar_from_json(item);
    // The two variants are different types without a conversion between them, so the held
    // alternative is taken out and wrapped again.
    return std::visit([](auto&& v) -> PropertyValue { return v; }, std::move(scalar));
}

}  // namespace

// A null pointer gives a full record with an empty "data" array, not a JSON null;
// properties_member_to_json makes that distinction.
nlohmann::json properties_to_json(Store&, const std::shared_ptr<Properties>& properties, ErrorHandler&) {
    nlohmann::json entries = nlohmann::json::array();
    if (properties) {
        for (const auto& [name, list] : properties->entries) {
            nlohmann::json values = nlohmann::json::array();
            for (const auto& value : list) values.push_back(value_to_json(value));
            entries.push_back({{"name", name}, {"values", std::move(values)}});
        }
    }
    return {{"data", std::move(entries)}, {"type", static_cast<int>(ObjectKind::Properties)}, {"type_version", "0.0"}};
}

std::shared_ptr<Properties> properties_from_json(Store&, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Properties, error)) return nullptr;
    auto properties = std::make_shared<Properties>();
    for (const auto& entry : record.at("data")) {
        std::string name = entry.at("name").get<std::string>();
        const nlohmann::json& values = entry.at("values");
        if (!values.is_array())
            throw std::runtime_error(std::string("type must be array, but is ") + values.type_name());
        // Built completely before it is inserted, so an exception on a bad value leaves no partial
        // result: the new object is simply dropped.
        PropertyList list;
        list.reserve(values.size());
        for (const auto& value : values) list.push_back(value_from_json(value));
        properties->entries.emplace(std::move(name), std::move(list));  // a repeated name keeps its first list
    }
    return properties;
}

// A null here lets the reader tell an object without properties from one whose properties are
// empty.
nlohmann::json properties_member_to_json(Store& store, const BaseType& object, ErrorHandler& error) {
    if (!object.properties) return nullptr;
    return properties_to_json(store, object.properties, error);
}

// The "properties" member must be present, as at() throws otherwise. A JSON null succeeds and
// leaves the object's current properties as they are, while a record of the wrong kind resets them
// to null and gives false.
bool properties_member_from_json(Store& store, const nlohmann::json& record, BaseType& object, ErrorHandler& error) {
    const nlohmann::json& member = record.at("properties");
    if (member.is_null()) return true;
    object.properties = properties_from_json(store, member, error);
    return object.properties != nullptr;
}

}  // namespace rindle
