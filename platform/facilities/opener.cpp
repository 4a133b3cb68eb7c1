#include "platform/facilities/opener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/facilities/call_args.hpp"
#include "platform/facilities/manifests.hpp"

namespace platform::facilities {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<std::string> refuse_url(std::string_view url) {
  const auto refused = [&](std::string_view why) {
    return fmt::format("refused to open {}: {}", json_text(url), why);
  };
  // Blanks and control characters have no place in an address and could confuse the handler.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return refused("the address holds blanks or control characters");
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon)))
    return refused("not an address; only http, https and mailto addresses are opened");
  const std::string scheme = lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto") return std::nullopt;
  if (scheme != "http" && scheme != "https")
    return refused("only http, https and mailto addresses are opened");
  if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' ||
      rest[2] == '#')
    return refused("the address has no host");
  return std::nullopt;
}

const acl::PluginManifest& Opener::manifest() const {
  return facilities::manifest("shell");
}

void Opener::handle(std::string_view command, Invoke& call) {
  if (command != "open")
    return call.responder.reject(
        fmt::format("{}: this facility only opens http, https and mailto addresses",
                    not_supported_text(key(), command)));
  auto url = string_arg(call, command, "path");
  if (!url) return call.responder.reject(url.error().message());
  if (auto why = refuse_url(*url)) return call.responder.reject(*why);
  if (auto r = call.app.open_url(*url); !r) return call.responder.reject(r.error().message());
  call.responder.resolve("null");
}

}  // namespace platform::facilities
