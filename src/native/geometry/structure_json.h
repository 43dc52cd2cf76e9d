#pragma once
// JSON records of any 2D structure, for the records that hold shapes of every class.
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "geometry/structure.h"

namespace rindle {

class Store;

// The record of the structure's own class; null for a class without one.
nlohmann::json structure_to_json(Store& store, const std::shared_ptr<Structure>& structure, ErrorHandler& error);
// The stored kind tag chooses the class's reader; a kind that is no 2D structure records
// "Expected structure type, found '…'.".
std::shared_ptr<Structure> structure_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
