/*
 * Turns capabilities into maps from full command names to grants, then answers access questions
 * from those maps. `resolve` builds a `Resolver` over the facilities' manifests and, for each
 * permission string of each capability, calls `grant`. `grant` follows sets down to single
 * permissions and appends a grant per execution context to `allowed` or `denied`, or appends scope
 * entries. The first reference that fails stops resolution, and its error carries the capability's
 * identifier. `Authority` then holds the result read-only: a command listed in `denied` is refused
 * outright, otherwise only the allowed grants matching the caller's origin and labels admit it.
 */
#include "platform/acl/acl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "platform/app.hpp"

namespace platform::acl {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

// "core:window" names its commands "plugin:window|…"; every other key names them as it is.
std::string_view command_key(std::string_view manifest_key) {
  // For example, "core:window" becomes "window", so its commands are keyed "plugin:window|…".
  if (manifest_key.starts_with(kCorePrefix)) return manifest_key.substr(kCorePrefix.size());
  return manifest_key;
}

// "KEY:IDENT" → {KEY, IDENT}; the key itself may hold colons ("core:window:allow-show").
struct PermissionRef {
  std::string_view key;
  std::string_view identifier;
};
std::optional<PermissionRef> split_reference(std::string_view text) {
  // The split is at the last colon: "core:window:allow-show" gives key "core:window" and
  // identifier "allow-show". ":x" and "x:" give nothing.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return {};
  return PermissionRef{text.substr(0, colon), text.substr(colon + 1)};
}

class Resolver {
 public:
  explicit Resolver(const std::vector<PluginManifest>& manifests) {
    // The map's keys view the manifests' own strings, so the manifest vector must outlive the
    // resolver, as it does inside `resolve`. For a duplicate key, `emplace` keeps the first
    // manifest.
    for (const auto& m : manifests) by_key_.emplace(m.key, &m);
  }

  Result<> grant(const Capability& cap, std::string_view reference, Resolved& out) {
    const auto ref = split_reference(reference);
    // `visiting` is fresh for every top-level reference, so cycle detection never carries over
    // between permissions.
    std::set<std::string> visiting;
    return with_context(
        ref ? expand(cap, *ref, visiting, out)
            : fail(fmt::format("permission {} does not name a facility", reference)),
        fmt::format("capability {}", cap.identifier));
  }

 private:
  const PluginManifest* find(std::string_view key) const {
    const auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : it->second;
  }

  // Follows sets (which may name permissions of other facilities) down to permissions.
  Result<> expand(const Capability& cap, PermissionRef ref, std::set<std::string>& visiting,
                  Resolved& out) {
    // The full "key:identifier" text is used both in messages and as the cycle-detection entry.
    const std::string full = fmt::format("{}:{}", ref.key, ref.identifier);
    const PluginManifest* manifest = find(ref.key);
    if (!manifest) return fail(fmt::format("permission {}: unknown facility {}", full, ref.key));

    const PermissionSet* set = nullptr;
    if (ref.identifier == "default") {
      if (!manifest->default_set) return fail(fmt::format("permission {} not found", full));
      set = &*manifest->default_set;
    } else {
      // There is no break, so the last set with a matching identifier is the one used.
      for (const auto& s : manifest->sets)
        if (s.identifier == ref.identifier) set = &s;
    }
    // Sets are looked up before permissions, so a set shadows a permission with the same
    // identifier.
    if (set) {
      // `visiting` holds only the current chain and is erased after the set's entries. A set
      // reached twice through different branches is expanded twice. Only a set reached from inside
      // itself fails, as in A includes B and B includes A.
      if (!visiting.insert(full).second)
        return fail(fmt::format("permission set {} includes itself", full));
      for (const auto& entry : set->permissions) {
        // A plain identifier belongs to the set's own facility.
        PermissionRef inner{manifest->key, entry};
        if (entry.find(':') != std::string::npos) {
          const auto qualified = split_reference(entry);
          if (!qualified) return fail(fmt::format("permission {} is malformed", entry));
          inner = *qualified;
        }
        if (auto r = expand(cap, inner, visiting, out); !r) return r;
      }
      visiting.erase(full);
      return {};
    }

    for (const auto& p : manifest->permissions) {
      if (p.identifier != ref.identifier) continue;
      add_permission(cap, manifest->key, p, out);
      return {};
    }
    return fail(fmt::format("permission {} not found", full));
  }

  static void add_permission(const Capability& cap, std::string_view manifest_key,
                             const Permission& p, Resolved& out) {
    // Global scopes and command names both use this key ("window" for "core:window").
    const std::string_view key = command_key(manifest_key);
    const bool has_scope = !p.scope_allow.empty() || !p.scope_deny.empty();
    if (has_scope && p.allow_commands.empty() && p.deny_commands.empty()) {
      // A scope-only permission widens the facility's global scope.
      Scope& global = out.global_scopes[std::string(key)];
      global.allow.insert(global.allow.end(), p.scope_allow.begin(), p.scope_allow.end());
      global.deny.insert(global.deny.end(), p.scope_deny.begin(), p.scope_deny.end());
      return;
    }
    std::optional<size_t> scope_id;
    if (has_scope) {
      // `command_scopes` starts empty in `resolve` and grows only here, so ids run 0, 1, 2… Each
      // scoped permission granted gets its own id, even when the same permission is granted again.
      scope_id = out.command_scopes.size();
      out.command_scopes.emplace(*scope_id, Scope{p.scope_allow, p.scope_deny});
    }
    auto add = [&](CommandMap& map, const std::string& command) {
      // `operator[]` creates the entry even when no grant is pushed. For `denied`, that presence
      // alone refuses the command.
      auto& grants = map[fmt::format("{}{}|{}", kPluginPrefix, key, command)];
      // A local capability adds one grant with a local context, and each remote URL adds one more.
      if (cap.local)
        grants.push_back(Grant{cap.windows, cap.webviews, ExecutionContext{}, scope_id});
      for (const auto& url : cap.remote_urls)
        grants.push_back(Grant{cap.windows, cap.webviews,
                               ExecutionContext{ExecutionContext::Kind::remote, url}, scope_id});
    };
    for (const auto& c : p.allow_commands) add(out.allowed, c);
    for (const auto& c : p.deny_commands) add(out.denied, c);
  }

  std::map<std::string_view, const PluginManifest*, std::less<>> by_key_;
};

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear for the label patterns used here.
  size_t p = 0, t = 0;
  // `star` is the last '*' seen, and `resume` is the text position it has absorbed up to. On a
  // mismatch, that star absorbs one more character. For pattern "a*c" and text "abc": the '*'
  // first absorbs nothing, 'c' fails against 'b', then `t` moves to 2 and 'c' matches.
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<Resolved> resolve(const std::vector<PluginManifest>& manifests,
                         const std::vector<Capability>& capabilities,
                         std::map<std::string, Scope, std::less<>> global_scopes) {
  Resolved out;
  // Caller-given global scopes come first; scope-only permissions append to them.
  out.global_scopes = std::move(global_scopes);
  Resolver resolver(manifests);
  for (const auto& cap : capabilities)
    for (const auto& permission : cap.permissions)
      if (auto r = resolver.grant(cap, permission, out); !r) return std::unexpected(r.error());
  return out;
}

Authority::Authority(Resolved resolved, std::vector<PluginManifest> manifests)
    : resolved_(std::move(resolved)), manifests_(std::move(manifests)) {}

bool Authority::needs_grant(std::string_view command, const CallerOrigin& origin) const {
  if (command.starts_with(kPluginPrefix)) return true;
  // For example, a local page calling "greet" needs no grant while `has_app_acl` is false.
  return origin.kind != OriginKind::local || resolved_.has_app_acl;
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

bool grant_matches(const Grant& g, std::string_view window, std::string_view webview,
                   const CallerOrigin& origin) {
  if (g.context.kind == ExecutionContext::Kind::local) {
    if (origin.kind != OriginKind::local) return false;
  } else if (origin.kind != OriginKind::remote || !glob_match(g.context.url_pattern, origin.url)) {
    return false;
  }
  // A grant with empty label lists matches no caller.
  return any_match(g.webviews, webview) || any_match(g.windows, window);
}

}  // namespace

std::optional<std::vector<const Grant*>> Authority::resolve_access(
    std::string_view command, std::string_view window, std::string_view webview,
    const CallerOrigin& origin) const {
  // A denied command is refused whatever the caller's window or origin.
  if (resolved_.denied.contains(command)) return std::nullopt;
  const auto it = resolved_.allowed.find(command);
  if (it == resolved_.allowed.end()) return std::nullopt;
  std::vector<const Grant*> matching;
  for (const Grant& g : it->second)
    if (grant_matches(g, window, webview, origin)) matching.push_back(&g);
  if (matching.empty()) return std::nullopt;
  // The pointers point into `resolved_` and stay valid while the `Authority` lives.
  return matching;
}

const Scope* Authority::global_scope(std::string_view facility_key) const {
  const auto it = resolved_.global_scopes.find(facility_key);
  return it == resolved_.global_scopes.end() ? nullptr : &it->second;
}

std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace platform::acl
