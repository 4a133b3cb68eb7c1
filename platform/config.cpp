/*
 * Parses semantic version strings and builds the Content-Security-Policy sent with a page. The
 * policy is the configured one, with the assets' script digests merged into script-src. The file
 * also checks that an icon's pixel buffer matches its stated size. The functions share no state.
 */
#include "platform/config.hpp"

#include <charconv>
#include <string_view>

#include "platform/text/ascii.hpp"

namespace platform {

namespace {
// Accepts only plain decimal digits that fit a uint64_t, with no leading zero: "0" passes and "01"
// fails. The end check rejects trailing text such as "1a".
std::optional<uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The name runs up to the first whitespace, so "script-src 'self'" gives "script-src".
std::string_view directive_name(std::string_view directive) {
  auto end = directive.find_first_of(" \t\r\n\f");
  return directive.substr(0, end);
}

}  // namespace

// Build data after the first '+' is cut off first, then the pre-release after the first '-'. So
// "1.2.3-rc.1+b-7" gives build "b-7" and pre "rc.1".
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string page_csp(const SecurityConfig& security, const Assets& assets) {
  std::vector<std::string> directives;
  std::string_view rest = security.csp;
  // Items are trimmed and empty ones dropped, so "default-src 'self';; " yields one directive.
  while (!rest.empty()) {
    auto semi = rest.find(';');
    auto item = text::trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    if (!item.empty()) directives.emplace_back(item);
  }
  // A blank policy sends none, and no digests are added.
  if (directives.empty()) return {};

  if (security.add_script_hashes) {
    std::string hashes;
    for (const auto& h : assets.script_hashes) hashes += " " + h;
    // A second script-src directive would be ignored by the browser, so digests join an
    // existing one.
    bool merged = false;
    for (auto& d : directives) {
      // Matched case-insensitively; only the first script-src directive receives the digests.
      if (text::ascii_lower(directive_name(d)) == "script-src") {
        d += hashes;
        merged = true;
        break;
      }
    }
    // With no script-src directive, one allowing 'self' is added, even when there are no digests.
    if (!merged) directives.push_back("script-src 'self'" + hashes);
  }

  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

Result<> check_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0) return fail("invalid icon: empty");
  if (icon.width > 4096 || icon.height > 4096) return fail("invalid icon: too large");
  // The product is computed in size_t so it cannot wrap; a 2x3 icon needs 24 bytes.
  if (icon.rgba.size() != size_t{icon.width} * icon.height * 4)
    return fail("invalid icon: " + std::to_string(icon.rgba.size()) + " bytes for " +
                std::to_string(icon.width) + "x" + std::to_string(icon.height) + " pixels");
  return {};
}

}  // namespace platform
