#include <gtest/gtest.h>

#include "core/error_handler.h"

using rindle::ErrorHandler;

TEST(ErrorHandler, DistinctWarningsInOrder) {
    ErrorHandler record;
    record.warn("first");
    record.warn("second");
    record.warn("first");
    record.warn("first");
    EXPECT_EQ(record.level, 1);
    EXPECT_EQ(record.message, "first");
    EXPECT_EQ(record.warnings, (std::vector<std::string>{"first", "second"}));
}

TEST(ErrorHandler, FirstErrorWinsAndWarningsAfterAreDropped) {
    ErrorHandler record;
    record.warn("careful");
    record.set_error("broken");
    record.set_error("also broken");
    record.report(2, "third");
    record.warn("late warning");
    EXPECT_EQ(record.level, 2);
    EXPECT_EQ(record.message, "broken");
    EXPECT_EQ(record.warnings, (std::vector<std::string>{"careful"}));
}

TEST(ErrorHandler, ReportRaisesLevelOnlyUpward) {
    ErrorHandler record;
    record.report(2, "error");
    record.report(1, "warning");
    EXPECT_EQ(record.message, "error");
    EXPECT_TRUE(record.warnings.empty());
}
