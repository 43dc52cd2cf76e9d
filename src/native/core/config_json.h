#pragma once
// The configuration block of a JSON store (read back by python/values/py_config_json.h).
#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"

namespace rindle {

class Store;

// Replaces `out` with the configuration's JSON form, adding the default technology to the
// store; false (out unchanged) when a dictionary cannot be converted.
bool config_to_json(nlohmann::json& out, Store& store, ErrorHandler& error);

}  // namespace rindle
