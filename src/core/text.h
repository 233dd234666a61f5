#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers that both the XML layer and the backends need.
namespace portwright {

// What DecodeUtf8At returns for a byte sequence that is not UTF-8.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at text[pos] and advances pos past it. For a sequence that is not
// UTF-8 (overlong, surrogate, above U+10FFFF, cut short) returns kNotUtf8 and advances past the
// longest prefix that could have started a valid sequence, at least one byte.
char32_t DecodeUtf8At(std::string_view text, std::size_t& pos);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string Utf8Repaired(std::string_view text);

// Text as XML character data: &, <, >, " and ' become entities, tab, line feed and carriage
// return character references. Throws Failure (invalid argument) naming `what` for a
// character that XML 1.0 cannot carry.
std::string EscapeXmlCharacterData(std::string_view text, std::string_view what);

}  // namespace portwright
