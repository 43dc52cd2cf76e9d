#pragma once
// The configuration block of a JSON store (read back by python/config_json.h).
#include "store/json_store.h"

namespace rindle {

// Replaces `out` with the configuration's JSON form, adding the default technology to the
// store; false (out unchanged) when a dictionary cannot be converted.
bool config_to_json(nlohmann::json& out, Store& store, ErrorHandler& error);

}  // namespace rindle
