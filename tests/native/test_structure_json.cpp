/*
 * Checks the conversion of structures to JSON records and back, where the number under "type"
 * picks the class that is read. Records go straight from the writing call to the reading call, so
 * the store only serves as an argument and holds no objects. Problems arrive in the ErrorHandler,
 * except a missing key, which throws.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/json_store.h"
#include "geometry/circle.h"
#include "geometry/rectangle.h"
#include "geometry/structure_json.h"

namespace {

using namespace rindle;
using nlohmann::json;

std::shared_ptr<Store> empty_reader(ErrorHandler& error) {
    return std::make_shared<Store>(
        std::make_shared<std::stringstream>(R"({"config":{},"data":{},"properties":null,"top_content":[],"type":1})"),
        Store::kRead, error);
}

TEST(StructureJson, DispatchesOnTheStoredKind) {
    ErrorHandler error;
    auto store = empty_reader(error);
    // Negative and unequal values make swapped or dropped fields show in the comparison below.
    auto circle = std::make_shared<Circle>(Vector2i{300, 200}, Vector2i{0, 0}, Vector2i{5, -5}, Vector2d{0, 0}, 0.0, 0);
    json record = structure_to_json(*store, circle, error);
    EXPECT_EQ(record.at("type"), 13);
    auto read = std::dynamic_pointer_cast<Circle>(structure_from_json(*store, record, error));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(*read == *circle);
    auto rectangle = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{10, 20}, 0.0);
    auto read_rectangle = structure_from_json(*store, structure_to_json(*store, rectangle, error), error);
    EXPECT_EQ(read_rectangle->kind(), ObjectKind::Rectangle);
    EXPECT_EQ(error.level, 0);
    EXPECT_TRUE(structure_to_json(*store, nullptr, error).is_null());
}

TEST(StructureJson, RefusesKindsThatAreNoStructure) {
    // 19 and 11 are known kinds but not structures; 200 has no name, so the quotes stay empty.
    const std::pair<int, const char*> cases[] = {
        {19, "Expected structure type, found 'Label'."},
        {200, "Expected structure type, found ''."},
        {11, "Expected structure type, found 'Technology'."},
    };
    for (const auto& [kind, message] : cases) {
        // A fresh handler for each case keeps an earlier message from satisfying a later check.
        ErrorHandler error;
        auto store = empty_reader(error);
        EXPECT_EQ(structure_from_json(*store, json{{"type", kind}}, error), nullptr);
        EXPECT_EQ(error.message, message);
    }
    ErrorHandler error;
    auto store = empty_reader(error);
    // Without "type" there is no kind to report, and the JSON library's own exception reaches the
    // caller.
    EXPECT_THROW(structure_from_json(*store, json{{"kind", 12}}, error), json::out_of_range);
}

}  // namespace
