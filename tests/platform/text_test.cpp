#include <gtest/gtest.h>

#include <string>

#include "platform/text/ascii.hpp"
#include "platform/text/unicode.hpp"

namespace platform::text {
namespace {

TEST(Utf8, DecodesOneSequenceOrMeasuresTheIllFormedPart) {
  const struct {
    std::string bytes;
    std::size_t length;  // 0: ill-formed
    char32_t code_point;
    std::size_t ill_formed;
  } cases[] = {
      {"a", 1, U'a', 0},
      {"\xC3\xA9", 2, U'é', 0},
      {"\xE2\x82\xAC", 3, U'€', 0},
      {"\xF0\x9F\x98\x80", 4, U'😀', 0},
      {"\xE0\xA0\x80", 3, 0x800, 0},         // lowest three-byte form
      {"\xED\x9F\xBF", 3, 0xD7FF, 0},        // just below the surrogates
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 0},  // the last code point
      {"\x80", 0, 0, 1},                     // a lone continuation byte
      {"\xC0\xAF", 0, 0, 1},                 // overlong: no lead byte takes it
      {"\xE0\x9F\xBF", 0, 0, 1},             // overlong three-byte form
      {"\xED\xA0\x80", 0, 0, 1},             // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},         // above U+10FFFF
      {"\xF5\x80", 0, 0, 1},
      {"\xE2\x82", 0, 0, 2},   // cut short by the end
      {"\xE2\x82x", 0, 0, 2},  // cut short by another character
      {"\xF0\x9F\x98", 0, 0, 3},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    std::size_t ill_formed = 0;
    EXPECT_EQ(decode_utf8(c.bytes, cp, &ill_formed), c.length) << c.bytes;
    if (c.length) {
      EXPECT_EQ(cp, c.code_point) << c.bytes;
    }
    EXPECT_EQ(ill_formed, c.ill_formed) << c.bytes;
  }
}

TEST(Utf8, ValidityHoldsWhereverTheBadByteStands) {
  // Runs of ASCII are checked eight bytes at a time: a bad byte in or after such a run counts.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    EXPECT_TRUE(is_valid_utf8(text));
    text[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    text.replace(at, 1, "é");
    EXPECT_TRUE(is_valid_utf8(text)) << at;
  }
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Ascii, TrimLowerAndScheme) {
  EXPECT_EQ(trim(" \t\r\n info \v\f"), "info");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("a b"), "a b");
  // Only ASCII letters change, whatever the locale; other bytes stay as they are.
  EXPECT_EQ(ascii_lower("HTTPS://Ex\xC3\x89\xC9"), "https://ex\xC3\x89\xC9");

  const std::pair<const char*, std::size_t> schemes[] = {
      {"https://x", 5}, {"a+b-c.d:", 7}, {"mailto:a@b", 6}, {"1http:", 0},
      {":x", 0},        {"ht tp:", 0},   {"http", 0},       {"", 0},
  };
  for (const auto& [address, length] : schemes)
    EXPECT_EQ(scheme_length(address), length) << address;
}

}  // namespace
}  // namespace platform::text
