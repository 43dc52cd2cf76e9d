/*
 * Pins down how JSON values turn into flags, kinds and numbers, and how layers and whole values
 * are written. A value of the wrong type throws std::runtime_error, as does a number out of range
 * for the 64-bit readers, while the kind reader wraps integers to their low byte.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_values.h"

using nlohmann::json;

TEST(JsonToFlag, OnlyTheIntegersZeroAndOne) {
    EXPECT_FALSE(rindle::json_to_flag(json(0)));
    EXPECT_TRUE(rindle::json_to_flag(json(1)));
    // The library keeps signed and unsigned integers as different types, so both have to be
    // accepted.
    EXPECT_FALSE(rindle::json_to_flag(json(uint64_t(0))));
    EXPECT_TRUE(rindle::json_to_flag(json(uint64_t(1))));
    for (const json& value : {json(-1), json(2), json(true), json(false), json(0.0), json(1.0), json("1"), json(),
                              json::array({1}), json::object()}) {
        // Catching by hand lets the test check the message as well as the exception type.
        try {
            rindle::json_to_flag(value);
            ADD_FAILURE() << value.dump();
        } catch (const std::runtime_error& error) { EXPECT_STREQ(error.what(), "Expected integer 0 or 1."); }
    }
}

TEST(LayerToJson, PairOfUnsignedIntegers) {
    // The old string shows that the writer replaces the whole value.
    json out = "replaced";
    rindle::layer_to_json(out, rindle::Layer{1, 0});
    EXPECT_EQ(out.dump(), "[1,0]");
    rindle::layer_to_json(out, rindle::Layer{4294967295u, 4294967295u});
    EXPECT_EQ(out.dump(), "[4294967295,4294967295]");
}

TEST(JsonToKind, LowByteOfIntegersAndTruncatedReals) {
    EXPECT_EQ(rindle::json_to_kind(json(5)), 5);
    // 261 is 256 + 5 and keeps 5; likewise -255 is -256 + 1 and gives 1.
    EXPECT_EQ(rindle::json_to_kind(json(261)), 5);
    EXPECT_EQ(rindle::json_to_kind(json(5.9)), 5);
    EXPECT_EQ(rindle::json_to_kind(json(-255)), 1);
    EXPECT_EQ(rindle::json_to_kind(json(1e300)), 0);
    EXPECT_EQ(rindle::json_to_kind(json(uint64_t(18446744073709551615ull))), 255);
    EXPECT_THROW(rindle::json_to_kind(json(true)), std::runtime_error);
    EXPECT_THROW(rindle::json_to_kind(json("5")), std::runtime_error);
}

TEST(JsonNumbers, RangeChecksInsteadOfUndefinedConversions) {
    EXPECT_EQ(rindle::json_to_int64(json(-2.9)), -2);
    EXPECT_EQ(rindle::json_to_int64(json(-9223372036854775807LL - 1)), -9223372036854775807LL - 1);
    // 1e19 lies above the largest int64, about 9.22e18.
    EXPECT_THROW(rindle::json_to_int64(json(1e19)), std::runtime_error);
    EXPECT_THROW(rindle::json_to_uint64(json(-1.0)), std::runtime_error);
    EXPECT_THROW(rindle::json_to_double(json(false)), std::runtime_error);
    EXPECT_EQ(rindle::json_to_double(json(3)), 3.0);
}

TEST(JsonErrorText, LibraryPrefixRemoved) {
    try {
        // The library puts a bracketed exception name and number before its message; only the text
        // after it is expected.
        json::object().at("key");
        ADD_FAILURE();
    } catch (const std::exception& error) { EXPECT_EQ(rindle::json_error_text(error), "key 'key' not found"); }
    EXPECT_EQ(rindle::json_error_text(std::runtime_error("plain")), "plain");
}

TEST(CompactJsonText, NoSpacesSortedKeysInvalidUtf8DroppedNonFiniteNull) {
    // The literal is split because the escape \xff would otherwise take the following b as another
    // hex digit.
    json value = {{"b", std::string("a\xff"
                                    "b")},
                  {"a", {1.0, std::numeric_limits<double>::quiet_NaN()}}};
    EXPECT_EQ(rindle::compact_json_text(value), "{\"a\":[1.0,null],\"b\":\"ab\"}");
}

TEST(CompactJsonText, DeepValuesWrittenWithoutRecursionReadTheSame) {
    // Deeper than the part handed to the library whole: the outer levels are written here.
    json deep = {{"leaf", {std::string("x\xff\"y"), -0.0, 2.5e300, std::numeric_limits<double>::infinity()}}};
    // Each pass adds two levels, an array around an object or another array, so the value ends
    // about 600 levels deep.
    for (int level = 0; level < 300; ++level) {
        json wrapper = json::array({level, json::object(), json::array()});
        wrapper.push_back(level % 2 ? json{{"k\n\xc3\xa9", deep}, {"a", nullptr}} : json::array({deep, "s"}));
        deep = std::move(wrapper);
    }
    const std::string expected = deep.dump(-1, ' ', false, json::error_handler_t::ignore);
    EXPECT_EQ(rindle::compact_json_text(deep), expected);
    // The last pass is odd, so element 3 is an object and the walk starts from the other container
    // type.
    EXPECT_EQ(rindle::compact_json_text(deep[3]), deep[3].dump(-1, ' ', false, json::error_handler_t::ignore));
}
