#include "platform/text/quoted.hpp"

#include "platform/text/unicode.hpp"

namespace platform::text {

// Hand-written: the escapes are exact message texts that no library writes in this form.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    // On failure only one byte is consumed, and decoding starts again at the next one; the bytes
    // C3 28 give \xC3 and then (.
    std::size_t len = decode_utf8(text.substr(i), cp);
    if (len == 0) {
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out.push_back(kUpperHex[b >> 4]);
      out.push_back(kUpperHex[b & 0xF]);
      ++i;
      continue;
    }
    // Printable ASCII other than space is copied as it is. Space goes to the default branch, where
    // is_printable keeps it literal.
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
        if (is_grapheme_extend(cp) || !is_printable(cp)) {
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
          // Other printable characters keep their original bytes.
          out.append(text, i, len);
        }
    }
    i += len;
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace platform::text
