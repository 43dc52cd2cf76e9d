#pragma once
// Byte-string encoders for stored text (Base64) and markup (XML escaping), and the UTF-8 check.
// C escaping for text forms lives in core/text_format.h (write_c_escaped).
#include <ostream>
#include <string>
#include <string_view>

namespace rindle {

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Lenient decoder: trailing '=' are dropped; a length of 1 mod 4 or any character outside
// '+'..'{' gives an empty result; other characters outside the alphabet decode as 0.
std::string base64_decode(std::string_view text);

// XML escaping of " & ' < >; control bytes other than tab, LF and CR are dropped;
// bytes from 0x80 (UTF-8) pass unchanged.
void xml_escape(std::ostream& out, std::string_view text);
std::string xml_escaped(std::string_view text);

// Well-formed UTF-8 in the strict sense: no surrogates, nothing above U+10FFFF, no overlong forms,
// no missing continuation bytes. The empty string is valid.
bool is_strict_utf8(std::string_view text);

}  // namespace rindle
