#pragma once
// Small readers and writers shared by every JSON record.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/object_kind.h"
#include "core/vector.h"

namespace rindle {

// A yes-or-no field: only the JSON integers 0 and 1; anything else throws
// std::runtime_error "Expected integer 0 or 1.".
bool json_to_flag(const nlohmann::json& value);

// A layer as the pair [layer number, datatype]; `out` is replaced.
void layer_to_json(nlohmann::json& out, const Layer& layer);

// A point as [x, y] and back (elements 0 and 1 as int64; further elements are ignored).
nlohmann::json vector2i_to_json(const Vector2i& point);
Vector2i vector2i_from_json(const nlohmann::json& value);
Vector2d vector2d_from_json(const nlohmann::json& value);
// A point list as the flat array [x0, y0, x1, y1, ...].
nlohmann::json vector2i_list_to_json(const std::vector<Vector2i>& points);
// A flat array taken in pairs (a trailing unpaired number is ignored), or an array of [x, y]
// pairs when the first element is an array; anything else, or an empty array, gives no points.
void vector2i_list_from_json(const nlohmann::json& value, std::vector<Vector2i>& points);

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
// The first check of every record reader: true when the record's kind is `expected`, else
// records "Expected type '<expected>', found '<kind>'." and gives false.
bool check_record_kind(const nlohmann::json& record, ObjectKind expected, ErrorHandler& error);

// The text of a JSON library exception without its "[json.exception.<kind>.<id>] " prefix;
// any other exception's own text.
std::string json_error_text(const std::exception& error);

// Compact text: no whitespace, object members in key order, non-ASCII kept as UTF-8,
// invalid UTF-8 dropped, non-finite numbers written as null.
std::string compact_json_text(const nlohmann::json& value);

}  // namespace rindle
