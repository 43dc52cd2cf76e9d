#pragma once
// Boolean operations in JSON records: the one-character texts "+", "*", "-" and "^".
#include <nlohmann/json_fwd.hpp>

namespace rindle {

// An unknown code is written as "+".
void operation_to_json(nlohmann::json& out, int operation);
// Any value other than the four texts reads as union.
void operation_from_json(const nlohmann::json& value, int& operation);

}  // namespace rindle
