/*
 * An operation's record moves from warnings to an error: the first warning supplies the message
 * until an error overwrites it, while the list of warnings stays.
 */
#include "core/error_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rindle {

void ErrorHandler::set_error(std::string text) {
    if (level == 2) return;
    level = 2;
    message = std::move(text);
    system_error = 0;
    file_path.clear();
}

void ErrorHandler::set_file_error(int number, std::string path) {
    if (level == 2) return;
    if (number == 0) number = EIO;
    set_error(std::string(std::strerror(number)) + ": '" + path + "'");
    // These two follow set_error because it clears both fields.
    system_error = number;
    file_path = std::move(path);
}

void ErrorHandler::report(int new_level, std::string text) {
    if (new_level == 1) {
        if (level == 2) return;
        if (std::find(warnings.begin(), warnings.end(), text) != warnings.end()) return;
        if (warnings.empty()) message = text;
        warnings.push_back(std::move(text));
        level = 1;
        return;
    }
    // An equal level changes nothing, so a second report at level 2 keeps the first text, while
    // level 3 would replace it.
    if (level < new_level) {
        level = new_level;
        message = std::move(text);
        system_error = 0;
        file_path.clear();
    }
}

}  // namespace rindle
