// Access control of page calls: the allowed and denied maps of grants, the scopes and the check
// made for every call that needs a grant. Built once, read-only afterwards: any thread may read.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {
struct CallerOrigin;
}

namespace platform::acl {

// One permission of a facility: the commands it allows or denies, and scope entries.
struct Permission {
  std::string identifier;  // e.g. "allow-open"
  std::string description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::vector<nlohmann::json> scope_allow;
  std::vector<nlohmann::json> scope_deny;
};

// A named group of permissions of one facility (e.g. "default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// What a facility publishes: its permissions, its sets and its default set.
struct PluginManifest {
  std::string key;  // "dialog", "core:window", ...
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
  std::optional<PermissionSet> default_set;  // identifier "default"
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  bool operator==(const Scope&) const = default;
};

struct ExecutionContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url_pattern;  // remote only
  bool operator==(const ExecutionContext&) const = default;
};

struct Grant {
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  ExecutionContext context;
  std::optional<size_t> scope_id;
  bool operator==(const Grant&) const = default;
};

using CommandMap = std::map<std::string, std::vector<Grant>, std::less<>>;

// A capability: which permissions are granted to which windows and origins.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // "dialog:allow-open", "core:default", ...
};

struct Resolved {
  CommandMap allowed;
  CommandMap denied;
  std::map<size_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;
  bool has_app_acl = false;
};

// Resolves capabilities against the facilities' permission lists.
Result<Resolved> resolve(const std::vector<PluginManifest>& manifests,
                         const std::vector<Capability>& capabilities,
                         std::map<std::string, Scope, std::less<>> global_scopes);

class Authority {
 public:
  Authority(Resolved resolved, std::vector<PluginManifest> manifests);

  // Whether a call needs a grant: every "plugin:" name, and any name from a page that is not of
  // the application's own origin or when the application defines its own permissions.
  bool needs_grant(std::string_view command, const CallerOrigin& origin) const;
  // The grants that admit this call, or nothing when it is refused.
  std::optional<std::vector<const Grant*>> resolve_access(std::string_view command,
                                                          std::string_view window,
                                                          std::string_view webview,
                                                          const CallerOrigin& origin) const;
  const Scope* global_scope(std::string_view facility_key) const;
  const Resolved& resolved() const { return resolved_; }
  const std::vector<PluginManifest>& manifests() const { return manifests_; }

 private:
  Resolved resolved_;
  std::vector<PluginManifest> manifests_;
};

// Whole-text glob match over labels and addresses: "*" any run of characters, "?" one character,
// everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// "Command NAME not allowed by ACL"
std::string not_allowed_text(std::string_view command);

}  // namespace platform::acl
