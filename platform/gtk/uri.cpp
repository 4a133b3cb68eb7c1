/*
 * Matches addresses against the app origin without regard to case, builds window addresses,
 * extracts lower-cased origins, and decodes app paths for the scheme handler.
 */
#include "platform/gtk/uri.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/unicode.hpp"

namespace platform::gtk {

bool is_app_uri(std::string_view uri) {
  if (uri.size() < kAppOrigin.size()) return false;
  if (text::ascii_lower(uri.substr(0, kAppOrigin.size())) != kAppOrigin) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string window_address(std::string_view configured_url) {
  if (text::scheme_length(configured_url) > 0) return std::string(configured_url);
  while (!configured_url.empty() && configured_url.front() == '/') configured_url.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(configured_url);
}

std::string origin_of(std::string_view uri) {
  size_t n = text::scheme_length(uri);
  if (n == 0 || uri.substr(n, 3) != "://") return {};
  size_t start = n + 3;
  size_t end = uri.find_first_of("/?#", start);
  std::string_view authority = uri.substr(start, end == std::string_view::npos ? end : end - start);
  // User info is not part of an origin.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  return text::ascii_lower(uri.substr(0, n)) + "://" + text::ascii_lower(authority);
}

std::string app_path(std::string_view uri) {
  if (!is_app_uri(uri)) return {};
  std::string_view rest = uri.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  // No page file has a NUL in its name.
  auto path = text::percent_decode(rest);
  if (!path || path->find('\0') != std::string::npos) return {};
  return std::move(*path);
}

}  // namespace platform::gtk
