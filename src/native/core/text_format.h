#pragma once
// Number and string formatting shared by every text form.
#include <cstdint>
#include <ostream>
#include <string>

#include "core/vector.h"

namespace rindle {

// A double as a default output stream writes it (%g, 6 significant digits).
std::string format_double(double value);

// An internal length as um text (n / 1e5 written like format_double).
std::string micron_length_text(int64_t units);

// "(x, y)": an internal-unit point in um (n * 1e-5 per coordinate).
std::string micron_point_text(const Vector2i& point);

// C escaping: quote and backslash escaped, printable ASCII kept, other bytes as \xhh.
void write_c_escaped(std::ostream& out, const std::string& text);
std::string c_escaped(const std::string& text);

}  // namespace rindle
