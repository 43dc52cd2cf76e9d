// The layout-format table: every row recognises the files its own writer makes (and no other row
// claims them), reads them into a receiver, and is chosen for writing by its endings; content of no
// format is refused with the positioned error.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "component/component.h"
#include "geometry/rectangle.h"
#include "layout/layout_formats.h"
#include "layout/layout_stream.h"
#include "counting_layout_sink.h"
#include "file_bytes.h"

using namespace rindle;
using namespace rindle::layout;
using rindle::layout::testing::CountingSink;

namespace {

// Runs content through a real file and returns the message that detection leaves, so callers can
// compare the exact text. Every call reuses one fixed file name, overwriting it and removing it at
// the end.
std::string detection_error(const std::string& content) {
    const auto path = std::filesystem::temp_directory_path() / "layout_formats_unknown.bin";
    // Passing the size explicitly keeps embedded zero bytes and lets an empty string produce an
    // empty file.
    rindle::testing::write_file_bytes(path, content.data(), content.size());
    ErrorHandler status;
    FileInputStream stream(path.string(), status);
    // Starts at a real format so that the check for None below proves a failed detection resets
    // the output.
    LayoutFormat format = LayoutFormat::Gds;
    EXPECT_FALSE(detect_layout_format(stream, format, status));
    EXPECT_EQ(format, LayoutFormat::None);
    std::filesystem::remove(path);
    return status.message;
}

}  // namespace

TEST(LayoutFormats, EachFormatRecognisesAndReadsWhatItsWriterMakes) {
    auto top = std::make_shared<Component>("TOP");
    top->structures[Layer{1, 0}].push_back(std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{100000, 50000}, 0.0));
    const auto directory = std::filesystem::temp_directory_path();
    std::set<std::string> names;
    for (const LayoutFormatEntry& entry : layout_formats()) {
        SCOPED_TRACE(entry.name);
        // insert() reports false for a name already in the set, so duplicate names in the table
        // fail here.
        EXPECT_TRUE(names.insert(entry.name).second);
        // Comparing addresses requires the lookup to return the table's own row, not an equal
        // copy.
        EXPECT_EQ(layout_format_entry(entry.format), &entry);
        // The name has no file ending, for example layout_formats_OASIS, so reading it back has to
        // go by content.
        const std::string path = (directory / (std::string("layout_formats_") + entry.name)).string();
        ErrorHandler error;
        ASSERT_TRUE(entry.write(path, {top}, LayoutWriteOptions{}, {}, error)) << error.message;

        FileInputStream stream(path, error);
        LayoutFormat format = LayoutFormat::None;
        ASSERT_TRUE(detect_layout_format(stream, format, error)) << error.message;
        EXPECT_EQ(format, entry.format);
        // Detection must only look ahead: a reader that follows on the same stream needs to start
        // at byte 0.
        EXPECT_EQ(stream.offset, 0u);
        // No other row claims the file.
        const uint8_t* ahead = nullptr;
        uint64_t available = 0;
        // A file shorter than kSignatureBytes gives fewer bytes, so the head is sized by
        // available.
        ASSERT_TRUE(stream.peek(kSignatureBytes, ahead, available, error));
        const std::vector<uint8_t> head(ahead, ahead + available);
        for (const LayoutFormatEntry& other : layout_formats())
            EXPECT_EQ(other.signature(head.data(), head.size()) == Signature::match, &other == &entry) << other.name;

        CountingSink sink;
        std::shared_ptr<Properties> library;
        ASSERT_TRUE(read_layout_to_sink(path, sink, library, error)) << error.message;
        EXPECT_EQ(sink.cells, std::vector<std::string>{"TOP"});
        EXPECT_EQ(sink.polygons, 1);
        std::filesystem::remove(path);
    }
    // Pins the exact set of rows; adding a format to the table means extending this set.
    EXPECT_EQ(names, (std::set<std::string>{"GDSII", "OASIS"}));
    EXPECT_EQ(layout_format_entry(LayoutFormat::None), nullptr);
}

TEST(LayoutFormats, ContentOfNoFormatIsRefused) {
    EXPECT_EQ(detection_error(""), "layout format at byte 0: unrecognized content signature");
    EXPECT_EQ(detection_error("<?xml version='1.0'?>"), "layout format at byte 0: unrecognized content signature");
    // Without the length 3 the literal would end at its first zero byte and merely repeat the
    // empty case.
    EXPECT_EQ(detection_error(std::string("\x00\x06\x00", 3)),
              "layout format at byte 0: unrecognized content signature");
    // A proper prefix of the OASIS magic gets its own message instead of the general one.
    EXPECT_EQ(detection_error("%SEMI-OAS"), "layout format at byte 0: truncated OASIS magic");
    EXPECT_EQ(detection_error("\x1F\x8B\x08"), "layout format at byte 0: gzip input is not supported yet");
    CountingSink sink;
    std::shared_ptr<Properties> library;
    ErrorHandler status;
    const auto missing = std::filesystem::temp_directory_path() / "layout_formats_missing.gds";
    // A file that cannot be opened is reported through the system error and path, and the sink
    // receives no cells.
    EXPECT_FALSE(read_layout_to_sink(missing.string(), sink, library, status));
    EXPECT_EQ(status.system_error, ENOENT) << status.message;
    EXPECT_EQ(status.file_path, missing.string());
    EXPECT_TRUE(sink.cells.empty());
}

TEST(LayoutFormats, FileEndingsChooseTheWriter) {
    // OASIS needs a final .oas or .oasis in all lower or all upper case; everything else here
    // falls back to GDSII, including the mixed-case .Oas, a bare oas without the dot and the empty
    // name. In chip.oas.gds only the last ending counts.
    const struct {
        const char* name;
        const char* format;
    } cases[] = {
        {"chip.oas", "OASIS"}, {"chip.OAS", "OASIS"},  {"dir.gds/chip.oasis", "OASIS"}, {"chip.OASIS", "OASIS"},
        {"chip.gds", "GDSII"}, {"chip.Oas", "GDSII"},  {"chip.oas.gds", "GDSII"},       {"oas", "GDSII"},
        {"", "GDSII"},         {"chip.gds2", "GDSII"},
    };
    for (const auto& c : cases) EXPECT_STREQ(layout_format_for_file_name(c.name).name, c.format) << c.name;
    // Each listed ending must lead back to its own row, so two rows cannot share one.
    for (const LayoutFormatEntry& entry : layout_formats())
        for (const char* ending : entry.endings)
            EXPECT_EQ(&layout_format_for_file_name(std::string("x") + ending), &entry) << ending;
}
