// OASIS export of hierarchies that Python cannot build (reference cycles), and the reading of
// any layout file into a receiver.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unordered_map>

#include "component/component.h"
#include "component/reference.h"
#include "geometry/rectangle.h"
#include "layout/gds_layout_writer.h"
#include "layout/layout_events.h"
#include "layout/layout_formats.h"
#include "layout/oasis_reader.h"
#include "layout/oasis_writer.h"
#include "counting_layout_sink.h"

using namespace rindle;
using namespace rindle::layout;
using rindle::layout::testing::CountingSink;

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

TEST(OasisReader, AnyLayoutFileReachesAReceiver) {
    auto leaf = std::make_shared<Component>("LEAF");
    leaf->structures[Layer{1, 0}].push_back(std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{100000, 50000}, 0.0));
    auto top = std::make_shared<Component>("TOP");
    top->references.push_back(place(leaf));
    const auto directory = std::filesystem::temp_directory_path();
    const std::string oas = (directory / "oasis_sink_test.oas").string();
    const std::string gds = (directory / "oasis_sink_test.gds").string();
    ErrorHandler error;
    ASSERT_TRUE(write_oas_layout(oas, {top}, true, 9, nullptr, {}, error)) << error.message;
    ASSERT_TRUE(write_gds_layout(gds, {top}, true, 0, "LIB", {}, error)) << error.message;
    for (const std::string& path : {oas, gds}) {
        CountingSink sink;
        std::shared_ptr<Properties> library;
        ErrorHandler status;
        ASSERT_TRUE(read_layout_to_sink(path, sink, library, status)) << status.message;
        EXPECT_EQ(sink.cells, (std::vector<std::string>{"TOP", "LEAF"}));
        EXPECT_EQ(sink.targets, std::vector<std::string>{"LEAF"});
        EXPECT_EQ(sink.polygons, 1);
        EXPECT_NEAR(sink.scale.numerator.convert_to<double>() / sink.scale.denominator.convert_to<double>(), 100.0,
                    1e-9);
        // Only the OASIS reader closes with the three final calls.
        const int closing = path == oas ? 1 : 0;
        EXPECT_EQ(sink.resolve_calls, closing);
        EXPECT_EQ(sink.finish_calls, closing);
        EXPECT_EQ(sink.property_calls, 2 * closing);
    }
    CountingSink sink;
    std::shared_ptr<Properties> library;
    ErrorHandler status;
    EXPECT_FALSE(read_layout_to_sink((directory / "missing_oasis_sink_test.oas").string(), sink, library, status));
    EXPECT_NE(status.message.find("layout file "), std::string::npos);
    std::filesystem::remove(oas);
    std::filesystem::remove(gds);
}
