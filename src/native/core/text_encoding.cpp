/*
 * Converts byte strings to and from Base64, escapes them for XML and checks or repairs UTF-8. The
 * UTF-8 functions rest on utf8_sequence_at, whose signed result steers their loops: a positive
 * value is the length of a good sequence to step over, a negative one the size of the bad part to
 * reject or replace. It is never zero, so those loops always move forward.
 */
#include "core/text_encoding.h"

#include <cstddef>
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
        // Each byte goes through unsigned char first: where char is signed, a byte such as 0xFF
        // would spread ones over the upper bits and push the index past the alphabet. "Man" gives
        // 0x4D616E, sextets 19, 22, 5 and 46, so "TWFu".
        uint32_t v = (uint32_t)(unsigned char)bytes[i] << 16 | (uint32_t)(unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest) {
        // One or two bytes left over sit at the top of the 24 bits with zeros below: "M" gives
        // 0x4D0000, sextets 19 and 16, then two pads, so "TQ==".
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
    // A single character left over carries 6 bits, too few for a byte.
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
        // Two characters hold 12 bits and yield one byte, three hold 18 and yield two; the spare
        // low bits are dropped. "TQ" gives 0x4D0000 and so "M".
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
                // The loop variable is unsigned so that bytes from 0x80 pass this comparison; as
                // negative chars they would be dropped.
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out << static_cast<char>(c);
        }
    }
}

std::string xml_escaped(std::string_view text) {
    std::ostringstream out;
    xml_escape(out, text);
    return out.str();
}

ptrdiff_t utf8_sequence_at(std::string_view rest) {
    const auto* s = reinterpret_cast<const unsigned char*>(rest.data());
    const unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    size_t extra;
    // Only the second byte has lead-dependent limits: after E0 and F0 the raised low bound shuts
    // out overlong forms, after ED the lowered high bound shuts out surrogates, and after F4 it
    // keeps the value within U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (size_t k = 1; k <= extra; ++k) {
        // The size test comes first, so a sequence cut off by the end of the text is not read past
        // it. E2 82 at the end fails at k = 2 and returns -2; E0 80 fails at k = 1 and returns -1,
        // leaving 80 to be judged by itself.
        const bool fits = k < rest.size() && (k == 1 ? s[k] >= low && s[k] <= high : (s[k] & 0xC0) == 0x80);
        if (!fits) return -static_cast<ptrdiff_t>(k);
    }
    return static_cast<ptrdiff_t>(extra + 1);
}

bool is_strict_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const ptrdiff_t length = utf8_sequence_at(text.substr(i));
        if (length < 0) return false;
        i += static_cast<size_t>(length);
    }
    return true;
}

bool check_stored_utf8(std::string_view text, const char* what, ErrorHandler& error) {
    if (is_strict_utf8(text)) return true;
    error.set_error(std::string(what) + " is not valid UTF-8: invalid or corrupted file.");
    return false;
}

std::string utf8_with_replacements(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const ptrdiff_t length = utf8_sequence_at(text.substr(i));
        if (length > 0) {
            out.append(text.data() + i, static_cast<size_t>(length));
            i += static_cast<size_t>(length);
        } else {
            // These three bytes are U+FFFD in UTF-8. A bad part of one byte therefore grows, and
            // the output can exceed the space reserved above.
            out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(-length);
        }
    }
    return out;
}

}  // namespace rindle
