// UTF-8 decoding and the Unicode character facts that escaped message texts need (which
// characters stand unescaped). Pure functions over the system's Unicode tables: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (never empty) and its code
// point, or 0 when the bytes there are not UTF-8 (overlong forms and surrogates included); then
// `ill_formed`, when given, gets the length of the maximal ill-formed part there (1 to 3 bytes),
// the part that one U+FFFD replaces.
std::size_t decode_utf8(std::string_view bytes, char32_t& code_point,
                        std::size_t* ill_formed = nullptr);
// The code points of a whole text, or nothing when it is not UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);
bool is_valid_utf8(std::string_view bytes);
// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);
// The value of one hexadecimal digit, or -1.
int hex_value(char c);
// Percent escapes ("%41") decoded to their bytes; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

// False for control, format, surrogate, private-use and unassigned code points and for every
// separator except the ASCII space.
bool is_printable(char32_t c);
// Combining marks and the few other characters that extend the grapheme before them.
bool is_grapheme_extend(char32_t c);

}  // namespace platform::text
