/*
 * Checks whether bytes are UTF-8 and renders text in the quoted, escaped form that the store's
 * messages use. Both are built on platform::text::decode_utf8, which returns 0 for bytes it cannot
 * decode.
 */
#include "src/settings/text.hpp"

#include <cstdint>
#include <cstring>

#include "platform/text/unicode.hpp"

namespace corvane {


bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Plain ASCII eight bytes at a time: settings files are mostly ASCII.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // The mask keeps the high bit of each of the eight bytes, so all zero means eight ASCII
      // bytes; memcpy reads them with no alignment requirement. Any other word falls through to
      // decoding one code point.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    char32_t cp = 0;
    std::size_t len = platform::text::decode_utf8(bytes.substr(i), cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = platform::text::decode_utf8(text.substr(i), cp);
    // An undecodable byte is written alone as uppercase hex, so 0xFF becomes \xFF, and decoding
    // resumes at the next byte.
    if (len == 0) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out.push_back(kUpperHex[b >> 4]);
      out.push_back(kUpperHex[b & 0xF]);
      ++i;
      continue;
    }
    if (cp > 0x20 && cp < 0x7F && cp != U'"' && cp != U'\\') {
      out.push_back(static_cast<char>(cp));
      ++i;
      continue;
    }
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (platform::text::is_grapheme_extend(cp) || !platform::text::is_printable(cp)) {
          out += "\\u{";
          bool started = false;
          for (int shift = 20; shift >= 0; shift -= 4) {
            unsigned digit = (cp >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
              out.push_back(kHex[digit]);
              started = true;
            }
          }
          out.push_back('}');
        } else {
          // Any other code point is copied as its original bytes.
          out.append(text, i, len);
        }
    }
    i += len;
  }
  out.push_back('"');
}

}  // namespace corvane
