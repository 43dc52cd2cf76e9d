#include "core/text_encoding.h"

#include <cstdint>
#include <sstream>

namespace rindle {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Sextet of a character in '+'..'{'; characters of that range outside the alphabet are 0.
unsigned sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t)(unsigned char)bytes[i] << 16 | (uint32_t)(unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest) {
        uint32_t v = (uint32_t)(unsigned char)bytes[i] << 16;
        if (rest == 2) v |= (uint32_t)(unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    size_t length = text.size();
    if (length % 4 == 1) return {};
    for (unsigned char c : text)
        if (c < 0x2B || c > 0x7B) return {};
    std::string out;
    out.reserve(length / 4 * 3 + 2);
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t v = sextet(text[i]) << 18 | sextet(text[i + 1]) << 12 | sextet(text[i + 2]) << 6 | sextet(text[i + 3]);
        out += (char)(v >> 16);
        out += (char)((v >> 8) & 0xFF);
        out += (char)(v & 0xFF);
    }
    size_t rest = length - i;
    if (rest >= 2) {
        uint32_t v = sextet(text[i]) << 18 | sextet(text[i + 1]) << 12;
        if (rest == 3) v |= sextet(text[i + 2]) << 6;
        out += (char)(v >> 16);
        if (rest == 3) out += (char)((v >> 8) & 0xFF);
    }
    return out;
}

void xml_escape(std::ostream& out, std::string_view text) {
    for (unsigned char c : text) {
        switch (c) {
            case '"': out << "&quot;"; break;
            case '&': out << "&amp;"; break;
            case '\'': out << "&apos;"; break;
            case '<': out << "&lt;"; break;
            case '>': out << "&gt;"; break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out << static_cast<char>(c);
        }
    }
}

std::string xml_escaped(std::string_view text) {
    std::ostringstream out;
    xml_escape(out, text);
    return out.str();
}

bool is_strict_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code, smallest;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07, smallest = 0x10000;
        } else {
            return false;  // a stray continuation byte or 0xF8 and above
        }
        if (n - i - 1 < extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace rindle
