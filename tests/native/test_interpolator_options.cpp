/*
 * Checks the conversions between the integer codes of interpolator options and their names in
 * JSON. Method codes 0 to 5 survive a write and a read, while an unrecognised value or code falls
 * back to the first entry without an exception.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "paths/interpolator_options.h"

using nlohmann::json;
using namespace rindle;

TEST(InterpolatorOptions, NamesRoundTrip) {
    for (int32_t code = 0; code <= 5; ++code) {
        json value;
        interpolator_method_to_json(value, code);
        // Starting from -1, which is no valid code, shows that the reader really sets its output.
        int32_t back = -1;
        interpolator_method_from_json(value, back);
        EXPECT_EQ(back, code);
    }
    json value;
    interpolator_method_to_json(value, kInterpolatorPchip);
    EXPECT_EQ(value, "pchip");
    int32_t code = 0;
    interpolator_method_from_json(json("makima"), code);
    EXPECT_EQ(code, kInterpolatorMakima);
    interpolator_coords_from_json(json("mag_phase"), code);
    EXPECT_EQ(code, kInterpolatorMagPhase);
    interpolator_extrapolation_from_json(json("constant"), code);
    EXPECT_EQ(code, kInterpolatorConstant);
}

TEST(InterpolatorOptions, UnknownValuesReadAsFirstEntry) {
    // Names match by exact case and only as strings: the number 2 reads as 0, not as code 2.
    for (const json& value : {json("Linear"), json("spline"), json(2), json(nullptr), json::array({"pchip"})}) {
        int32_t code = 4;
        interpolator_method_from_json(value, code);
        EXPECT_EQ(code, 0) << value.dump();
    }
    int32_t code = 1;
    interpolator_extrapolation_from_json(json("clamp"), code);
    EXPECT_EQ(code, 0);
    code = 1;
    interpolator_coords_from_json(json("MAG_PHASE"), code);
    EXPECT_EQ(code, 0);
}

TEST(InterpolatorOptions, UnknownCodesWriteFirstName) {
    json value;
    interpolator_method_to_json(value, 9);
    EXPECT_EQ(value, "linear");
    interpolator_coords_to_json(value, -1);
    EXPECT_EQ(value, "real_imag");
    interpolator_extrapolation_to_json(value, 7);
    EXPECT_EQ(value, "extrapolate");
    // Unlike the writer, which falls back to "linear", the name lookup answers an unknown code
    // with empty text.
    EXPECT_EQ(interpolator_method_name(9), "");
    EXPECT_EQ(interpolator_coords_name(1), "mag_phase");
}
