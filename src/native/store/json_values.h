#pragma once
// Small readers and writers shared by every JSON record.
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "core/layer.h"
#include "core/object_kind.h"

namespace rindle {

// A yes-or-no field: only the JSON integers 0 and 1; anything else throws
// std::runtime_error "Expected integer 0 or 1.".
bool json_to_flag(const nlohmann::json& value);

// A layer as the pair [layer number, datatype]; `out` is replaced.
void layer_to_json(nlohmann::json& out, const Layer& layer);

// Numbers of a record, read without undefined conversions: only JSON numbers are accepted
// (a boolean or any other type throws), reals are truncated toward zero and must fit.
int64_t json_to_int64(const nlohmann::json& value);
uint64_t json_to_uint64(const nlohmann::json& value);
double json_to_double(const nlohmann::json& value);

// The one-byte kind tag of a JSON number: an integer keeps its low 8 bits,
// a real is truncated toward zero first.
int json_to_kind(const nlohmann::json& value);
// The kind tag under a record's "type" (throws when missing or not a number).
int record_kind(const nlohmann::json& record);

// The text of a JSON library exception without its "[json.exception.<kind>.<id>] " prefix;
// any other exception's own text.
std::string json_error_text(const std::exception& error);

// Compact text: no whitespace, object members in key order, non-ASCII kept as UTF-8,
// invalid UTF-8 dropped, non-finite numbers written as null.
std::string compact_json_text(const nlohmann::json& value);

}  // namespace rindle
