/*
 * Checks how a status record settles on one outcome when warnings and errors reach it in different
 * orders. Each test fills a fresh record through its reporting calls and then reads its public
 * fields, where level 1 goes with a warning and level 2 with an error. The message stays with the
 * report that first reached the current level. File errors follow the same order rules and also
 * carry a system error number and a path.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/error_handler.h"

using rindle::ErrorHandler;

TEST(ErrorHandler, DistinctWarningsInOrder) {
    ErrorHandler record;
    record.warn("first");
    record.warn("second");
    // "second" lies between this repeat and the earlier "first", so comparing with the latest
    // warning alone would not be enough to drop it.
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

TEST(ErrorHandler, FileErrorsKeepTheSystemReasonAndThePath) {
    struct Case {
        const char* name;
        void (*record)(ErrorHandler&);
        std::string message;
        // Stays 0 when the error held is not a file error; a file error reported with number 0 is
        // expected as EIO.
        int system_error;
        std::string path;
    };
    const Case cases[] = {
        {"missing", [](ErrorHandler& e) { e.set_file_error(ENOENT, "in/x.gds"); },
         "No such file or directory: 'in/x.gds'", ENOENT, "in/x.gds"},
        {"unknown reason", [](ErrorHandler& e) { e.set_file_error(0, "x"); }, "Input/output error: 'x'", EIO, "x"},
        {"an error before wins",
         [](ErrorHandler& e) {
             e.set_error("broken");
             e.set_file_error(EACCES, "x");
         },
         "broken", 0, ""},
        {"the file error wins",
         [](ErrorHandler& e) {
             e.set_file_error(EACCES, "x");
             e.set_error("broken");
             e.report(2, "also broken");
         },
         "Permission denied: 'x'", EACCES, "x"},
        // A record whose error was taken back carries no file for the next error.
        {"retracted",
         [](ErrorHandler& e) {
             e.set_file_error(EACCES, "x");
             // Only the level is reset here, so the EACCES and "x" recorded before must not show
             // up beside "later".
             e.level = 0;
             e.set_error("later");
         },
         "later", 0, ""},
    };
    for (const Case& c : cases) {
        ErrorHandler record;
        c.record(record);
        EXPECT_EQ(record.level, 2) << c.name;
        EXPECT_EQ(record.message, c.message) << c.name;
        EXPECT_EQ(record.system_error, c.system_error) << c.name;
        EXPECT_EQ(record.file_path, c.path) << c.name;
    }
}
