#pragma once
// JSON record of Properties, and the "properties" member that every record carries.
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"
#include "core/properties.h"

namespace rindle {

class Store;

nlohmann::json properties_to_json(Store& store, const std::shared_ptr<Properties>& properties, ErrorHandler& error);
// Null after recording "Expected type 'Properties', found '…'."; the JSON library's
// exceptions (missing member, wrong JSON type) pass to the caller.
std::shared_ptr<Properties> properties_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

// The "properties" member of an object's record: the record, or null without properties.
nlohmann::json properties_member_to_json(Store& store, const BaseType& object, ErrorHandler& error);
// Reads the required "properties" member into the object; false when it did not read.
bool properties_member_from_json(Store& store, const nlohmann::json& record, BaseType& object, ErrorHandler& error);

}  // namespace rindle
