#pragma once
// Number and string formatting shared by every text form.
#include <ostream>
#include <string>

namespace rindle {

// A double as a default output stream writes it (%g, 6 significant digits).
std::string format_double(double value);

// C escaping: quote and backslash escaped, printable ASCII kept, other bytes as \xhh.
void write_c_escaped(std::ostream& out, const std::string& text);
std::string c_escaped(const std::string& text);

}  // namespace rindle
