#pragma once
// Status record of one native operation: warnings and at most one error.
#include <string>
#include <vector>

namespace rindle {

struct ErrorHandler {
    int level = 0;  // 0 nothing, 1 warnings only, 2 an error
    std::string message;
    std::vector<std::string> warnings;

    // The first error wins; later errors are ignored.
    void set_error(std::string text);
    // Level 1 records a distinct warning (ignored once an error is recorded);
    // any other level raises the record's level when it is higher.
    void report(int new_level, std::string text);
    void warn(std::string text) { report(1, std::move(text)); }
    bool has_error() const { return level >= 2; }
};

}  // namespace rindle
