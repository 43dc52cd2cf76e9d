#pragma once
// Option codes of an Interpolator and their names (Python strings and JSON strings).
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace rindle {

enum InterpolatorMethod : int32_t {
    kInterpolatorLinear = 0,
    kInterpolatorBarycentric = 1,
    kInterpolatorCubicSpline = 2,
    kInterpolatorPchip = 3,
    kInterpolatorAkima = 4,
    kInterpolatorMakima = 5,
};

enum InterpolatorCoords : int32_t {
    kInterpolatorRealImag = 0,
    kInterpolatorMagPhase = 1,
};

enum InterpolatorExtrapolation : int32_t {
    kInterpolatorExtrapolate = 0,
    kInterpolatorConstant = 1,
};

// The name of a code, or the empty text for a code outside its table (text forms, Python).
std::string interpolator_method_name(int32_t code);
std::string interpolator_coords_name(int32_t code);
std::string interpolator_extrapolation_name(int32_t code);

// The code of a name; false when the name is not in the table (Python arguments).
bool interpolator_method_from_name(const std::string& name, int32_t& code);
bool interpolator_coords_from_name(const std::string& name, int32_t& code);
bool interpolator_extrapolation_from_name(const std::string& name, int32_t& code);

// JSON: a code outside its table writes the table's first name; a value that is not one of
// the names reads as code 0. Neither direction fails.
void interpolator_method_to_json(nlohmann::json& value, int32_t code);
void interpolator_coords_to_json(nlohmann::json& value, int32_t code);
void interpolator_extrapolation_to_json(nlohmann::json& value, int32_t code);
void interpolator_method_from_json(const nlohmann::json& value, int32_t& code);
void interpolator_coords_from_json(const nlohmann::json& value, int32_t& code);
void interpolator_extrapolation_from_json(const nlohmann::json& value, int32_t& code);

}  // namespace rindle
