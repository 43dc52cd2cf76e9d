// OASIS export of hierarchies that Python cannot build: reference cycles.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unordered_map>

#include "component/component.h"
#include "component/reference.h"
#include "layout/oasis_writer.h"

using namespace rindle;
using namespace rindle::layout;

namespace {

std::shared_ptr<Reference> place(const std::shared_ptr<Component>& target, uint32_t rows = 1) {
    auto reference = std::make_shared<Reference>(target, Vector2i{0, 0}, 0.0, 1.0, false);
    reference->repetition.rows = rows;
    return reference;
}

}  // namespace

TEST(OasisWriter, ReferenceCyclesAreRefusedBeforeTheFileExists) {
    auto a = std::make_shared<Component>("A");
    auto b = std::make_shared<Component>("B");
    a->references.push_back(place(b));
    b->references.push_back(place(a));
    const std::string path = (std::filesystem::temp_directory_path() / "oasis_cycle_test.oas").string();
    std::filesystem::remove(path);
    ErrorHandler error;
    EXPECT_FALSE(write_oas_layout(path, {a}, true, 0, nullptr, {}, error));
    EXPECT_TRUE(error.message == "OASIS export does not support reference cycles involving component 'A'" ||
                error.message == "OASIS export does not support reference cycles involving component 'B'")
        << error.message;
    EXPECT_FALSE(std::filesystem::exists(path));

    // A placement without rows places nothing and closes no cycle.
    b->references[0] = place(a, 0);
    ExportMap map;
    std::unordered_map<const Component*, int> states;
    EXPECT_EQ(find_oas_reference_cycle(*a, map, states), nullptr);
    auto c = std::make_shared<Component>("C");
    c->references.push_back(place(c));
    states.clear();
    EXPECT_EQ(find_oas_reference_cycle(*c, map, states), c.get());
}
