/*
 * Implements UTF-8 decoding and the character tests behind quoted text. The sequence decoder
 * checks each sequence against bounds set by its lead byte, and the whole-text decoder, the
 * validity check and the quoting code all step through text by the length it returns. Character
 * categories come from GLib's g_unichar_type, and the grapheme-extend test adds a sorted range
 * table searched by binary search.
 */
#include "platform/text/unicode.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace platform::text {
namespace {

// Other_Grapheme_Extend: spacing marks and a few letters that still extend a grapheme.
struct Range {
  char32_t first, last;
};
// Ranges are sorted by first and do not overlap; the upper_bound search in is_grapheme_extend
// relies on that order.
constexpr Range kOtherGraphemeExtend[] = {
    {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},
    {0x0BBE, 0x0BBE},   {0x0BD7, 0x0BD7},   {0x0CC2, 0x0CC2},   {0x0CD5, 0x0CD6},
    {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},   {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},
    {0x1B35, 0x1B35},   {0x200C, 0x200C},   {0x302E, 0x302F},   {0xFF9E, 0xFF9F},
    {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
    {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172},
    {0xE0020, 0xE007F},
};

}  // namespace

bool is_printable(char32_t c) {
  // Space is a space separator, which the switch rejects, so it is let through first.
  if (c == U' ') return true;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool is_grapheme_extend(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
      return true;
    default:
      break;
  }
  // upper_bound finds the first range that starts after c. Only the range before it can hold c,
  // and it does when c is not past that range's last.
  auto it = std::upper_bound(std::begin(kOtherGraphemeExtend), std::end(kOtherGraphemeExtend), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kOtherGraphemeExtend) && c <= std::prev(it)->last;
}

std::size_t decode_utf8(std::string_view bytes, char32_t& code_point, std::size_t* ill_formed) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Reads the first byte without a size check: callers pass a non-empty view.
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  // The lead byte fixes the length and the range of the second byte: no overlong forms, no
  // surrogates, nothing above U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // After E0 the second byte must be A0 to BF, which rules out overlong forms; after ED it must
    // be 80 to 9F, which rules out surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // After F0 the second byte must be 90 to BF, which rules out overlong forms; after F4 it must
    // be 80 to 8F, which keeps the result at or below U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Lone continuation bytes, C0, C1 and F5 to FF are ill-formed by themselves: one byte.
    if (ill_formed) *ill_formed = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A short input or an out-of-range byte at k makes the k bytes before it the ill-formed part;
    // E2 82 followed by 41 gives 2.
    if (k >= bytes.size() || p[k] < lo || p[k] > hi) {
      if (ill_formed) *ill_formed = k;
      return 0;
    }
    // For E2 82 AC, cp starts at 2, becomes (2<<6)|2 = 130, then (130<<6)|44 = 8364, which is
    // U+20AC.
    cp = (cp << 6) | (p[k] & 0x3F);
    // Only the second byte has a narrowed range; later bytes use the full continuation range.
    lo = 0x80, hi = 0xBF;
  }
  code_point = cp;
  return len;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Plain ASCII eight bytes at a time: settings files and paths are mostly ASCII.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // No byte has its high bit set, so all eight are ASCII. A word with any such byte falls back
      // to decoding one sequence from i, and the word check resumes after it.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    char32_t cp = 0;
    const std::size_t len = decode_utf8(bytes.substr(i), cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound on the number of code points.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = decode_utf8(text.substr(i), cp);
    if (len == 0) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

// U+00E9 becomes 0xC3 0xA9: 0xE9>>6 = 3 and 0xE9&0x3F = 0x29.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the percent sign, so "%4" at the end fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2*16+15 = 47. The result may hold any byte, NUL and bytes that are not UTF-8
    // included.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace platform::text
