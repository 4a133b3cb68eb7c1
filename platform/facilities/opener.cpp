#include "platform/facilities/opener.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/facilities/call_args.hpp"
#include "platform/facilities/manifests.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/unicode.hpp"

namespace platform::facilities {

namespace {

bool is_blank_or_control(char32_t c) {
  return c <= 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Line and paragraph separators, bidirectional embeddings, overrides and isolates.
bool is_layout_control(char32_t c) {
  return c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Whether the authority part of an address (after "//") names a host: not empty once the user
// part and the port are taken off, and, escapes decoded, neither blanks nor control characters.
bool has_host(std::string_view after_slashes) {
  std::string_view authority = after_slashes.substr(0, after_slashes.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    host = host.substr(1, close - 1);
  } else if (const size_t port = host.find(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  const auto decoded = text::percent_decode(host);
  if (!decoded || decoded->empty()) return false;
  return std::none_of(decoded->begin(), decoded->end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// The first header field of a mailto address that a mail client must not be handed (an
// attachment, a reply-to, ...), or nothing.
std::optional<std::string> refused_mail_field(std::string_view address) {
  const size_t query = address.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view fields = address.substr(query + 1);
  while (!fields.empty()) {
    const size_t amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    fields = amp == std::string_view::npos ? std::string_view{} : fields.substr(amp + 1);
    if (field.empty()) continue;
    const std::string_view raw_name = field.substr(0, field.find('='));
    // Clients decode the name before they read it: "%61ttach" is "attach".
    const auto name = text::percent_decode(raw_name);
    if (!name) return std::string(raw_name);
    const std::string key = text::ascii_lower(*name);
    if (key != "to" && key != "cc" && key != "bcc" && key != "subject" && key != "body")
      return *name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refuse_url(std::string_view url) {
  const auto refused = [&](std::string_view why) {
    return fmt::format("refused to open {}: {}", json_text(url), why);
  };
  // Blanks, control characters, line separators and bidirectional controls have no place in an
  // address: they could confuse the handler or make the address read as another one.
  const auto code_points = text::decode_utf8(url);
  if (!code_points) return refused("the address is not valid UTF-8");
  if (std::any_of(code_points->begin(), code_points->end(), is_blank_or_control))
    return refused("the address holds blanks or control characters");
  if (std::any_of(code_points->begin(), code_points->end(), is_layout_control))
    return refused("the address holds line separators or bidirectional controls");
  const size_t colon = text::scheme_length(url);
  if (colon == 0)
    return refused("not an address; only http, https and mailto addresses are opened");
  const std::string scheme = text::ascii_lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto") {
    if (auto field = refused_mail_field(rest))
      return refused(fmt::format(
          "a mail address may only carry the fields to, cc, bcc, subject and body, not {}",
          json_text(*field)));
    return std::nullopt;
  }
  if (scheme != "http" && scheme != "https")
    return refused("only http, https and mailto addresses are opened");
  if (!rest.starts_with("//") || !has_host(rest.substr(2)))
    return refused("the address has no host");
  return std::nullopt;
}

Result<const acl::PluginManifest*> Opener::manifest() const {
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
