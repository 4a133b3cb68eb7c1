/*
 * Implements quiet-hours time parsing and the window test, and compiles the blocklist patterns
 * into one shared glob set.
 */
#include "src/watcher/filters.hpp"

#include <algorithm>

#include "platform/text/unicode.hpp"

namespace corvane {
namespace {

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // The check runs after every digit, while v still fits in 64 bits: "4294967296" is rejected at
    // its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// These are the code points Unicode lists as White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// True for an empty text or one of Unicode white space only. A text that is not UTF-8 is not
// blank: the matcher then rejects it.
bool is_blank(std::string_view s) {
  auto cps = platform::text::decode_utf8(s);
  return cps && std::all_of(cps->begin(), cps->end(), is_white_space);
}

}  // namespace

std::optional<uint32_t> parse_hhmm(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(colon + 1);
  auto hours = parse_u32(text.substr(0, colon));
  auto minutes = parse_u32(rest.substr(0, rest.find(':')));
  // "7:05" gives 425 and "07:30:59" gives 450, with its seconds ignored; "24:00", "7" and ":30"
  // give nothing.
  if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return std::nullopt;
  return *hours * 60 + *minutes;
}

bool in_quiet_hours(uint32_t start, uint32_t end, uint32_t now) {
  if (start <= end) return start <= now && now < end;
  // In a wrapping window with start 1320 (22:00) and end 480 (08:00), now 1400 and now 100 are
  // quiet, while now 600 is not.
  return now >= start || now < end;
}

platform::Result<Blocklist> compile_blocklist(const std::vector<std::string>& patterns) {
  std::vector<platform::glob::Pattern> compiled;
  for (const auto& p : patterns) {
    // Blank patterns are skipped rather than compiled.
    if (is_blank(p)) continue;
    auto c = platform::glob::Pattern::compile(p);
    if (!c) return std::unexpected(std::move(c.error()).context("invalid glob: " + p));
    compiled.push_back(std::move(*c));
  }
  auto set = platform::glob::GlobSet::build(compiled);
  if (!set) return std::unexpected(std::move(set.error()));
  // The set is shared as const, so every holder matches against the same immutable set.
  return std::make_shared<const platform::glob::GlobSet>(std::move(*set));
}

bool blocklist_matches(const platform::glob::GlobSet& blocklist, std::string_view path_text) {
  return blocklist.is_match(path_text);
}

}  // namespace corvane
