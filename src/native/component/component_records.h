#pragma once
// JSON records of components and references (component_json.cpp, reference_json.cpp); the
// records files of the two classes register them with their object-file records.
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"

namespace rindle {

class Store;
class Component;
class Reference;

nlohmann::json component_to_json(Store& store, const std::shared_ptr<Component>& component, ErrorHandler& error);
std::shared_ptr<Component> component_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);
nlohmann::json reference_to_json(Store& store, const std::shared_ptr<Reference>& reference, ErrorHandler& error);
std::shared_ptr<Reference> reference_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
