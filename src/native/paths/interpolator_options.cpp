/*
 * Translates the three interpolator options between integer codes, names and JSON strings. Each
 * option has one table of code and name pairs, and the public functions only choose a table and
 * pass it to a shared helper. The first row of a table doubles as the default for JSON in both
 * directions, so row order matters. The plain name functions have no default: they report an
 * unknown input with an empty string or false.
 */
#include "paths/interpolator_options.h"

#include <span>
#include <utility>

#include <nlohmann/json.hpp>

namespace rindle {

namespace {

using OptionTable = std::span<const std::pair<int32_t, const char*>>;

OptionTable method_table() {
    // The array is static because the returned span only points at it; a local array would be gone
    // after the return.
    static const std::pair<int32_t, const char*> table[] = {
        {kInterpolatorLinear, "linear"},
        {kInterpolatorBarycentric, "barycentric"},
        {kInterpolatorCubicSpline, "cubicspline"},
        {kInterpolatorPchip, "pchip"},
        {kInterpolatorAkima, "akima"},
        {kInterpolatorMakima, "makima"},
    };
    return table;
}

OptionTable coords_table() {
    static const std::pair<int32_t, const char*> table[] = {
        {kInterpolatorRealImag, "real_imag"},
        {kInterpolatorMagPhase, "mag_phase"},
    };
    return table;
}

OptionTable extrapolation_table() {
    static const std::pair<int32_t, const char*> table[] = {
        {kInterpolatorExtrapolate, "extrapolate"},
        {kInterpolatorConstant, "constant"},
    };
    return table;
}

const char* find_name(OptionTable table, int32_t code) {
    for (const auto& [c, name] : table)
        if (c == code) return name;
    return nullptr;
}

// Matching is exact and case-sensitive. When nothing matches, code keeps its previous value, which
// from_json depends on.
bool find_code(OptionTable table, const std::string& name, int32_t& code) {
    for (const auto& [c, n] : table)
        if (name == n) {
            code = c;
            return true;
        }
    return false;
}

void to_json(OptionTable table, nlohmann::json& value, int32_t code) {
    const char* name = find_name(table, code);
    // A code without a row is written as the first name, so an unknown method code becomes
    // "linear" and the JSON still holds a usable string.
    value = name ? name : table.front().second;
}

void from_json(OptionTable table, const nlohmann::json& value, int32_t& code) {
    // The default is set before any test, so a null, a number or an unknown name all end with the
    // first row's code and no error. The type test must precede get_ref, which throws for a value
    // that is not a string.
    code = table.front().first;
    if (!value.is_string()) return;
    find_code(table, value.get_ref<const std::string&>(), code);
}

std::string name_or_empty(OptionTable table, int32_t code) {
    const char* name = find_name(table, code);
    // A std::string must not be built from a null pointer, so an unknown code becomes an empty
    // string.
    return name ? name : "";
}

}  // namespace

std::string interpolator_method_name(int32_t code) { return name_or_empty(method_table(), code); }
std::string interpolator_coords_name(int32_t code) { return name_or_empty(coords_table(), code); }
std::string interpolator_extrapolation_name(int32_t code) { return name_or_empty(extrapolation_table(), code); }

bool interpolator_method_from_name(const std::string& name, int32_t& code) {
    return find_code(method_table(), name, code);
}
bool interpolator_coords_from_name(const std::string& name, int32_t& code) {
    return find_code(coords_table(), name, code);
}
bool interpolator_extrapolation_from_name(const std::string& name, int32_t& code) {
    return find_code(extrapolation_table(), name, code);
}

void interpolator_method_to_json(nlohmann::json& value, int32_t code) { to_json(method_table(), value, code); }
void interpolator_coords_to_json(nlohmann::json& value, int32_t code) { to_json(coords_table(), value, code); }
void interpolator_extrapolation_to_json(nlohmann::json& value, int32_t code) {
    to_json(extrapolation_table(), value, code);
}
// Unlike interpolator_method_from_name, this gives the caller no sign that the default replaced an
// unknown name.
void interpolator_method_from_json(const nlohmann::json& value, int32_t& code) {
    from_json(method_table(), value, code);
}
void interpolator_coords_from_json(const nlohmann::json& value, int32_t& code) {
    from_json(coords_table(), value, code);
}
void interpolator_extrapolation_from_json(const nlohmann::json& value, int32_t& code) {
    from_json(extrapolation_table(), value, code);
}

}  // namespace rindle
