/*
 * Formats numbers, lengths and byte strings as text. The micron functions convert from internal
 * units first and then go through format_double, so lengths and point coordinates are rounded
 * alike.
 */
#include "core/text_format.h"

#include <sstream>

#include "core/units.h"

namespace rindle {

std::string format_double(double value) {
    // A new stream for each call keeps a caller's precision or flags out of the result: 1234567.0
    // gives "1.23457e+06".
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string micron_length_text(int64_t units) { return format_double(from_internal(units)); }

std::string micron_point_text(const Vector2i& point) {
    const Vector2d um = to_microns(point);
    return "(" + format_double(um[0]) + ", " + format_double(um[1]) + ")";
}

void write_c_escaped(std::ostream& out, const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : text) {
        if (c == '"') {
            out << "\\\"";
        } else if (c == '\\') {
            out << "\\\\";
        } else if (c >= 0x20 && c <= 0x7E) {
            out << static_cast<char>(c);
        } else {
            // As c is unsigned, both indexes stay within 0 to 15; byte 0xE9 becomes \xe9.
            out << "\\x" << digits[c >> 4] << digits[c & 15];
        }
    }
}

std::string c_escaped(const std::string& text) {
    std::ostringstream out;
    write_c_escaped(out, text);
    return out.str();
}

}  // namespace rindle
