#pragma once
// JSON record of a Native value: {"data": the value's tagged form, "type": 5, "type_version": "0.0"}.
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/native.h"

namespace rindle {

nlohmann::json native_to_json(Store& store, const std::shared_ptr<Native>& native, ErrorHandler& error);
std::shared_ptr<Native> native_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
