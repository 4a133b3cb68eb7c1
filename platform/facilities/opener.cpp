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

// Line and paragraph separators, bidirectional marks, embeddings, overrides and isolates.
bool is_layout_control(char32_t c) {
  return c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f || c == 0x061c ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Why `text` has no place in an address, or nothing: blanks, control characters, line
// separators and bidirectional controls could confuse the handler or make the address read as
// another one.
std::optional<std::string_view> refused_characters(std::string_view text) {
  const auto code_points = text::decode_utf8(text);
  if (!code_points) return "is not valid UTF-8";
  if (std::any_of(code_points->begin(), code_points->end(), is_blank_or_control))
    return "holds blanks or control characters";
  if (std::any_of(code_points->begin(), code_points->end(), is_layout_control))
    return "holds line separators or bidirectional controls";
  return std::nullopt;
}

// The host in the authority part of an address (after "//"), escapes not decoded: what is left
// once the user part and the port are taken off. Nothing for an unclosed IPv6 literal or one
// followed by something other than a port.
std::optional<std::string_view> host_of(std::string_view after_slashes) {
  std::string_view authority = after_slashes.substr(0, after_slashes.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    return host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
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
  if (auto why = refused_characters(url)) return refused(fmt::format("the address {}", *why));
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
  const auto host = rest.starts_with("//") ? host_of(rest.substr(2)) : std::nullopt;
  // The handler decodes the host's escapes: what they stand for meets the same refusals.
  const auto decoded = host ? text::percent_decode(*host) : std::nullopt;
  if (!decoded || decoded->empty()) return refused("the address has no host");
  if (auto why = refused_characters(*decoded))
    return refused(fmt::format("the decoded host {}", *why));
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
