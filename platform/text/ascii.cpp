/*
 * Locale-free ASCII helpers: letters and digits are tested against explicit ranges, so results
 * never depend on the process locale.
 */
#include "platform/text/ascii.hpp"

namespace platform::text {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Some byte is not white space here, so find_last_not_of succeeds; for example, "  ab " gives
  // first 2, last 3 and length 2.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t scheme_length(std::string_view address) {
  if (address.empty() || !is_alpha(address[0])) return 0;
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    // The first byte must be a letter, so a length that comes back is at least 1; "a+b:x" gives 3.
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace platform::text
