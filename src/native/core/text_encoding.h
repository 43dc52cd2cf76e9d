#pragma once
// Byte-string encoders for stored text (Base64) and markup (XML escaping), and the UTF-8 check.
// C escaping for text forms lives in core/text_format.h (write_c_escaped).
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error_handler.h"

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

// The length of the well-formed UTF-8 sequence that `rest` starts with (1 for ASCII): no overlong
// form, no surrogate, nothing above U+10FFFF. When none starts there, minus the length of the
// longest part of one that does (at least 1). `rest` must not be empty.
ptrdiff_t utf8_sequence_at(std::string_view rest);

// Well-formed UTF-8 in the strict sense: no surrogates, nothing above U+10FFFF, no overlong forms,
// no missing continuation bytes. The empty string is valid.
bool is_strict_utf8(std::string_view text);

// Whether text read from a file that must hold UTF-8 text does; otherwise the file is damaged:
// "<what> is not valid UTF-8: invalid or corrupted file." is recorded.
bool check_stored_utf8(std::string_view text, const char* what, ErrorHandler& error);

// The text as a strict UTF-8 decoder that replaces what it cannot decode reads it, in UTF-8: each
// maximal part of an ill-formed sequence becomes one U+FFFD (the practice Unicode recommends and
// Python's "replace" follows). Well-formed text comes back as it stands.
std::string utf8_with_replacements(std::string_view text);

}  // namespace rindle
