#pragma once
// Status record of one native operation: warnings and at most one error.
#include <string>
#include <vector>

namespace rindle {

struct ErrorHandler {
    int level = 0;  // 0 nothing, 1 warnings only, 2 an error
    std::string message;
    std::vector<std::string> warnings;
    // For an error that is the system's refusal of a file (set_file_error): the errno value and
    // the file's path; 0 and empty for every other error.
    int system_error = 0;
    std::string file_path;

    // The first error wins; later errors are ignored.
    void set_error(std::string text);
    // The error of a file the system would not open, make or read, for the reason `number` (an
    // errno value; 0, an unknown reason, is taken as EIO): "<the system's text>: '<path>'".
    void set_file_error(int number, std::string path);
    // Level 1 records a distinct warning (ignored once an error is recorded);
    // any other level raises the record's level when it is higher.
    void report(int new_level, std::string text);
    void warn(std::string text) { report(1, std::move(text)); }
    bool has_error() const { return level >= 2; }
};

}  // namespace rindle
