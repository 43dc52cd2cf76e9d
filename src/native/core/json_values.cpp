/*
 * Converts between JSON values and the numbers, points, layers and kind tags of the core, and
 * makes compact JSON text. Values that do not fit are mostly refused with an exception, which
 * callers can turn into a message with json_error_text(). Whole numbers of the other signedness
 * wrap, while reals are cut toward zero and checked against the range. Text is made by the library
 * for shallow values and by a walk with its own stack for deep ones, so that nesting cannot
 * exhaust the call stack.
 */
#include "core/json_values.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace rindle {

namespace {

[[noreturn]] void throw_not_number(const nlohmann::json& value) {
    throw std::runtime_error(std::string("type must be number, but is ") + value.type_name());
}

// A real truncated toward zero, checked against [low, high).
double checked_truncation(double real, double low, double high) {
    // The condition is negated so that NaN, for which both comparisons are false, is refused too.
    // With low = 0, -0.5 is cut to zero and passes, while -1.0 is refused.
    double whole = std::trunc(real);
    if (!(whole >= low && whole < high)) throw std::runtime_error("Number out of range.");
    return whole;
}

}  // namespace

// Takes only whole numbers: true, false and 1.0 are refused, as the library does not count them as
// integers.
bool json_to_flag(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // A negative integer reads as a number of at least 2^63, so it is refused too.
        uint64_t number =
            value.is_number_unsigned() ? value.get<uint64_t>() : static_cast<uint64_t>(value.get<int64_t>());
        if (number == 0) return false;
        if (number == 1) return true;
    }
    throw std::runtime_error("Expected integer 0 or 1.");
}

void layer_to_json(nlohmann::json& out, const Layer& layer) {
    out = nlohmann::json::array({layer.layer, layer.datatype});
}

nlohmann::json vector2i_to_json(const Vector2i& point) {
    return nlohmann::json::array({static_cast<int64_t>(point[0]), static_cast<int64_t>(point[1])});
}

// Fewer than two elements, or a value that is not an array, make at() throw; elements after the
// second are ignored.
Vector2i vector2i_from_json(const nlohmann::json& value) {
    return Vector2i{json_to_int64(value.at(0)), json_to_int64(value.at(1))};
}

Vector2d vector2d_from_json(const nlohmann::json& value) {
    return Vector2d{json_to_double(value.at(0)), json_to_double(value.at(1))};
}

// Writes the coordinates in one flat list: (1,2) and (3,4) become [1,2,3,4].
nlohmann::json vector2i_list_to_json(const std::vector<Vector2i>& points) {
    nlohmann::json flat = nlohmann::json::array();
    flat.get_ref<nlohmann::json::array_t&>().reserve(2 * points.size());
    for (const Vector2i& point : points) {
        flat.push_back(static_cast<int64_t>(point[0]));
        flat.push_back(static_cast<int64_t>(point[1]));
    }
    return flat;
}

// Reads the flat list and also a list of pairs; the first element decides which of them it is.
// Anything but an array gives no points. An odd last number is dropped, so [1,2,3] gives only
// (1,2).
void vector2i_list_from_json(const nlohmann::json& value, std::vector<Vector2i>& points) {
    points.clear();
    if (!value.is_array() || value.empty()) return;
    if (value.front().is_array()) {
        points.reserve(value.size());
        for (const auto& pair : value) points.push_back(vector2i_from_json(pair));
        return;
    }
    points.reserve(value.size() / 2);
    for (size_t i = 0; i + 1 < value.size(); i += 2)
        points.push_back(Vector2i{json_to_int64(value[i]), json_to_int64(value[i + 1])});
}

int64_t json_to_int64(const nlohmann::json& value) {
    // Asked first because is_number_integer() is true for unsigned values as well. Values from
    // 2^63 up wrap: 18446744073709551615 becomes -1.
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return value.get<int64_t>();
    // The upper bound is 2^63 itself, excluded, because a double holds it exactly but cannot hold
    // the largest int64_t.
    if (value.is_number_float())
        return static_cast<int64_t>(
            checked_truncation(value.get<double>(), -9223372036854775808.0, 9223372036854775808.0));
    throw_not_number(value);
}

uint64_t json_to_uint64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    // A negative integer wraps, -1 to 2^64 - 1, whereas the real -1.0 is out of range below.
    if (value.is_number_integer()) return static_cast<uint64_t>(value.get<int64_t>());
    if (value.is_number_float())
        return static_cast<uint64_t>(checked_truncation(value.get<double>(), 0.0, 18446744073709551616.0));
    throw_not_number(value);
}

double json_to_double(const nlohmann::json& value) {
    if (!value.is_number()) throw_not_number(value);
    return value.get<double>();
}

// Keeps the low eight bits: 258 gives 2 and -1 gives 255, as a whole number or as a real.
int json_to_kind(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return static_cast<int>(value.get<uint64_t>() & 0xFF);
    if (value.is_number_integer()) return static_cast<int>(static_cast<uint64_t>(value.get<int64_t>()) & 0xFF);
    if (value.is_number_float()) {
        double real = value.get<double>();
        if (!std::isfinite(real)) throw std::runtime_error("Number out of range.");
        // fmod brings the value between -255 and 255 first, so the cast to int cannot overflow
        // however large the real is.
        return static_cast<int>(std::fmod(std::trunc(real), 256.0)) & 0xFF;
    }
    throw_not_number(value);
}

int record_kind(const nlohmann::json& record) { return json_to_kind(record.at("type")); }

// A different kind is recorded in `error`; a record without "type" throws instead.
bool check_record_kind(const nlohmann::json& record, ObjectKind expected, ErrorHandler& error) {
    int kind = record_kind(record);
    if (kind == static_cast<int>(expected)) return true;
    error.set_error(type_mismatch_message(expected, kind));
    return false;
}

// Cuts the library's tag from the front: "[json.exception.type_error.302] type must be number"
// becomes "type must be number". Other messages stay whole.
std::string json_error_text(const std::exception& error) {
    std::string text = error.what();
    if (text.rfind("[json.exception.", 0) == 0) {
        size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

namespace {

using nlohmann::json;

// Bytes that are not valid UTF-8 are left out of the text; the library's default would throw on
// them.
std::string library_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::ignore); }

// The library's writer enters itself once per level of arrays and objects. Values nested no
// deeper than this are handed to it whole; deeper ones are walked below without recursion.
constexpr size_t kDirectDepth = 32;

// Counts containers, not scalars: [[1]] is within a limit of 2 but not of 1. The list of pending
// items takes the place of recursion, which a deep value could drive too far.
bool nested_at_most(const json& value, size_t limit) {
    std::vector<std::pair<const json*, size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        if (depth >= limit) return false;
        for (const auto& child : *item) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

// The same text as the library's compact writer: the containers are opened, separated and
// closed here, every shallow part (keys and scalars included) is written by the library.
std::string deep_json_text(const json& value) {
    struct Open {
        const json* container;
        json::const_iterator next;
    };
    std::string out;
    std::vector<Open> open;
    auto enter = [&](const json& item) {
        if (nested_at_most(item, kDirectDepth)) {
            out += library_text(item);
            return;
        }
        out += item.is_object() ? '{' : '[';
        open.push_back({&item, item.cbegin()});
    };
    enter(value);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (top.next != top.container->cbegin()) out += ',';
        // Moved on before the child is entered, so that the walk goes on with the next sibling
        // once the child is closed.
        const json::const_iterator item = top.next++;
        if (top.container->is_object()) {
            out += library_text(json(item.key()));
            out += ':';
        }
        enter(*item);  // may add to `open`: `top` is not used after this
    }
    return out;
}

}  // namespace

std::string compact_json_text(const nlohmann::json& value) {
    return nested_at_most(value, kDirectDepth) ? library_text(value) : deep_json_text(value);
}

}  // namespace rindle
