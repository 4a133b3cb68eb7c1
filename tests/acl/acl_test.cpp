/*
 * Tests the access-control layer end to end. Permission lists (manifests) and capabilities go into
 * `platform::acl::resolve`, which yields a `Resolved` map of command names to grants plus scopes.
 * An `Authority` wraps that result and answers `needs_grant` and `resolve_access` for a command,
 * window label, web-view label and caller origin. The settings page's real grant is checked
 * against a hand-written table. A small two-facility fixture exercises permission sets, bundles
 * across facilities, scopes, remote origins, denials and bad references.
 */
#include "platform/acl/acl.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/acl.hpp"
#include "platform/app.hpp"
#include "platform/facilities/manifests.hpp"

namespace {

using platform::CallerOrigin;
using platform::OriginKind;
using platform::acl::Capability;
using platform::acl::ExecutionContext;
using platform::acl::Grant;
using platform::acl::Permission;
using platform::acl::PermissionSet;
using platform::acl::PluginManifest;
using platform::acl::Scope;

// The page's allowed commands as the grant must yield them, written out independently of the
// permission lists that produce them.
std::set<std::string> expected_allowed_names() {
  // Keyed by the short facility name, so "core:window" commands appear under "window". The counts
  // are app 8, autostart 3, dialog 3, event 4, fs 9, image 5, menu 22, path 8, resources 1, shell
  // 1, tray 12, webview 4 and window 32, which total the 112 checked below.
  const std::vector<std::pair<std::string, std::vector<std::string>>> by_key = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "platform_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "show",
        "theme",
        "title"}},
  };
  // A set, so the comparison ignores order, and a name listed twice would count once.
  std::set<std::string> out;
  // Each pair becomes "plugin:<key>|<command>"; for example "fs" and "exists" give
  // "plugin:fs|exists".
  for (const auto& [key, commands] : by_key)
    for (const auto& c : commands) out.insert("plugin:" + key + "|" + c);
  return out;
}

TEST(SettingsPageGrant, ResolvesToExactlyTheAllowedMap) {
  // `create_authority` returns a result; `value()` makes the test fail outright if the shipped
  // grant no longer resolves.
  const auto authority = corvane::create_authority().value();
  const auto& r = authority->resolved();

  std::set<std::string> names;
  size_t grants = 0;
  std::set<std::string> doubles;
  // Every grant must equal this one: window "settings", no web-view patterns, a default (local)
  // context and no scope id.
  const Grant settings_local{{"settings"}, {}, ExecutionContext{}, std::nullopt};
  // Walks the whole allowed map, collecting names, counting grants and noting which names were
  // granted twice.
  for (const auto& [name, list] : r.allowed) {
    names.insert(name);
    grants += list.size();
    if (list.size() == 2) doubles.insert(name);
    // No name may carry more than two grants, since two separate permissions in the grant can
    // reach the same command.
    EXPECT_LE(list.size(), 2u) << name;
    for (const auto& g : list) EXPECT_EQ(g, settings_local) << name;
  }
  const auto expected = expected_allowed_names();
  EXPECT_EQ(expected.size(), 112u);
  EXPECT_EQ(names, expected);
  // 117 is the 112 names plus one extra grant for each of the five names listed below.
  EXPECT_EQ(grants, 117u);
  EXPECT_EQ(doubles, (std::set<std::string>{"plugin:autostart|disable", "plugin:autostart|enable",
                                            "plugin:autostart|is_enabled", "plugin:dialog|open",
                                            "plugin:event|listen"}));

  EXPECT_TRUE(r.denied.empty());
  EXPECT_TRUE(r.command_scopes.empty());
  // Only the fs facility has a global scope, and it is empty; shell has none at all.
  ASSERT_EQ(r.global_scopes.size(), 1u);
  ASSERT_NE(authority->global_scope("fs"), nullptr);
  EXPECT_EQ(*authority->global_scope("fs"), Scope{});
  EXPECT_EQ(authority->global_scope("shell"), nullptr);
  // With no application ACL, the app's own commands skip the grant check for local pages, as shown
  // at the end of the next test.
  EXPECT_FALSE(r.has_app_acl);
  // Fourteen permission lists, the same fourteen keys checked in PermissionLists below.
  EXPECT_EQ(authority->manifests().size(), 14u);
}

TEST(SettingsPageGrant, AdmitsAndRefusesCalls) {
  const auto authority = corvane::create_authority().value();
  const CallerOrigin local{OriginKind::local, "app://localhost/index.html"};
  const CallerOrigin remote{OriginKind::remote, "https://example.com/"};
  struct Case {
    std::string command;
    std::string window;
    CallerOrigin origin;
    bool admitted;
  };
  // Rows probe exactness. The window label must match in full ("settings2" and "" fail), a remote
  // origin is refused, and case or a trailing space changes the name. The long key "core:window"
  // is not a command prefix, and an unknown facility is refused.
  const std::vector<Case> cases = {
      {"plugin:dialog|open", "settings", local, true},  // two grants: admitted like one
      {"plugin:event|listen", "settings", local, true},
      {"plugin:window|show", "settings", local, true},
      {"plugin:window|is_visible", "settings", local, true},
      {"plugin:fs|read_file", "settings", local, true},
      {"plugin:shell|open", "settings", local, true},
      {"plugin:autostart|is_enabled", "settings", local, true},
      {"plugin:fs|write_text_file", "settings", local, false},
      {"plugin:shell|execute", "settings", local, false},
      {"plugin:window|set_size", "settings", local, false},
      {"plugin:webview|create_webview", "settings", local, false},
      {"plugin:dialog|open", "other", local, false},
      {"plugin:dialog|open", "settings2", local, false},
      {"plugin:dialog|open", "", local, false},
      {"plugin:dialog|open", "settings", remote, false},
      {"plugin:dialog|Open", "settings", local, false},
      {"plugin:Dialog|open", "settings", local, false},
      {"plugin:dialog|open ", "settings", local, false},
      {"plugin:core:window|show", "settings", local, false},
      {"plugin:nothing|open", "settings", local, false},
      {"pause", "settings", remote, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window);
    // Every plugin command needs a grant whatever its origin. The app's own "pause" needs one too
    // when it comes from a remote page.
    EXPECT_TRUE(authority->needs_grant(c.command, c.origin));
    const auto grants = authority->resolve_access(c.command, c.window, "", c.origin);
    // `resolve_access` returns the matching grants, or nothing when the call is refused.
    EXPECT_EQ(grants.has_value(), c.admitted);
    if (grants) {
      EXPECT_FALSE(grants->empty());
      // The settings grant carries no command scope, so no matching grant points into
      // `command_scopes`.
      for (const Grant* g : *grants) EXPECT_FALSE(g->scope_id.has_value());
    }
  }
  // The application's own commands need no grant from its own pages.
  for (const char* own : {"get_settings", "save_settings", "pause", "Pause", "no_such"})
    EXPECT_FALSE(authority->needs_grant(own, local)) << own;
  // The refusal text the command layer sends back, also seen in commands_test.
  EXPECT_EQ(platform::acl::not_allowed_text("plugin:fs|write_text_file"),
            "Command plugin:fs|write_text_file not allowed by ACL");
}

// Globs match the whole text and are case-sensitive. "*" takes any run, including an empty one,
// and "?" takes exactly one character. For "a*bc" against "abcbc", the first "bc" after "a" is not
// at the end, so the star must stretch over "bc" to match the trailing "bc".
TEST(LabelGlob, WholeTextMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"settings", "settings", true},
      {"settings", "Settings", false},
      {"settings", "settings2", false},
      {"settings", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"main-*", "main-1", true},
      {"main-*", "main-", true},
      {"main-*", "main", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*bc", "abcbc", true},
      {"?", "a", true},
      {"?", "", false},
      {"w?n", "win", true},
      {"https://*.example.com/*", "https://a.example.com/x", true},
      {"https://*.example.com/*", "http://a.example.com/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::acl::glob_match(c.pattern, c.text), c.match)
        << c.pattern << " vs " << c.text;
}

// A small platform: one facility with commands a, b, c, a bundle, a set and a scoped permission.
std::vector<PluginManifest> fixture_manifests() {
  // Facility "demo" holds commands a, b and c.
  PluginManifest demo;
  demo.key = "demo";
  // Fields as used here: name, description, allowed commands, denied commands, scope allow entries
  // and scope deny entries.
  demo.permissions = {
      Permission{"allow-a", "", {"a"}, {}, {}, {}},
      Permission{"allow-b", "", {"b"}, {}, {}, {}},
      Permission{"deny-b", "", {}, {"b"}, {}, {}},
      Permission{"allow-c-scoped", "", {"c"}, {}, {nlohmann::json("x")}, {}},
      Permission{"scope-root", "", {}, {}, {nlohmann::json("/root")}, {nlohmann::json("/x")}},
  };
  // "ab" bundles two permissions. "loop" names itself, for the self-inclusion error below.
  demo.sets = {PermissionSet{"ab", "", {"allow-a", "allow-b"}},
               PermissionSet{"loop", "", {"demo:loop"}}};
  demo.default_set = PermissionSet{"default", "", {"allow-a"}};
  PluginManifest core;
  // A "core:" key whose commands are named by the short part, "thing".
  core.key = "core:thing";
  core.permissions = {Permission{"allow-x", "", {"x"}, {}, {}, {}}};
  // This default set reaches into the other facility through "demo:ab".
  core.default_set = PermissionSet{"default", "", {"allow-x", "demo:ab"}};
  return {demo, core};
}

Capability capability(std::vector<std::string> permissions) {
  // A capability named "c" that applies to window "main" and carries the given permission names.
  return Capability{"c", {"main"}, {}, true, {}, std::move(permissions)};
}

TEST(Resolve, SetsBundlesScopesAndOrigins) {
  const auto manifests = fixture_manifests();
  // "core:thing:default" expands to allow-x plus demo's a and b. "allow-c-scoped" adds c with a
  // scope. "scope-root" adds a scope and no command.
  Capability cap = capability({"core:thing:default", "demo:allow-c-scoped", "demo:scope-root"});
  cap.webviews = {"panel-*"};
  cap.remote_urls = {"https://trusted.example/*"};
  // The third argument is left empty here and in every other call in this file.
  auto r = platform::acl::resolve(manifests, {cap}, {});
  ASSERT_TRUE(r.has_value()) << r.error().chain();

  // "core:thing" commands are named by the short key; sets reach into other facilities.
  std::set<std::string> names;
  for (const auto& [n, _] : r->allowed) names.insert(n);
  EXPECT_EQ(names, (std::set<std::string>{"plugin:thing|x", "plugin:demo|a", "plugin:demo|b",
                                          "plugin:demo|c"}));
  // Local plus one remote address: two grants per permission.
  EXPECT_EQ(r->allowed.at("plugin:demo|a").size(), 2u);
  ASSERT_EQ(r->command_scopes.size(), 1u);
  // `scope_id` 0 indexes the single entry in `command_scopes`, which holds allow entry "x".
  EXPECT_EQ(r->allowed.at("plugin:demo|c")[0].scope_id, 0u);
  EXPECT_EQ(r->command_scopes.at(0).allow, std::vector<nlohmann::json>{"x"});
  // A scope-only permission lands in the facility's global scope.
  EXPECT_EQ(r->global_scopes.at("demo"),
            (Scope{{nlohmann::json("/root")}, {nlohmann::json("/x")}}));

  const platform::acl::Authority authority(std::move(*r), manifests);
  const CallerOrigin local{OriginKind::local, "app://localhost/"};
  const CallerOrigin trusted{OriginKind::remote, "https://trusted.example/page"};
  const CallerOrigin other{OriginKind::remote, "https://evil.example/page"};
  EXPECT_TRUE(authority.resolve_access("plugin:demo|a", "main", "", local));
  EXPECT_TRUE(authority.resolve_access("plugin:demo|a", "main", "", trusted));
  EXPECT_FALSE(authority.resolve_access("plugin:demo|a", "main", "", other));
  // The web-view pattern admits a call from another window.
  EXPECT_TRUE(authority.resolve_access("plugin:demo|a", "side", "panel-1", local));
  EXPECT_FALSE(authority.resolve_access("plugin:demo|a", "side", "tab-1", local));
  const auto both = authority.resolve_access("plugin:demo|a", "main", "", trusted);
  ASSERT_TRUE(both);
  // Of the two grants for a, a remote caller matches only the remote one.
  EXPECT_EQ(both->size(), 1u);  // only the remote grant matches a remote page
  EXPECT_EQ((*both)[0]->context.kind, ExecutionContext::Kind::remote);
}

TEST(Resolve, DeniedNameIsRefusedDespiteAGrant) {
  auto r =
      platform::acl::resolve(fixture_manifests(), {capability({"demo:ab", "demo:deny-b"})}, {});
  ASSERT_TRUE(r.has_value());
  // The authority is built with no manifests; the resolved map alone decides these calls.
  const platform::acl::Authority authority(std::move(*r), {});
  const CallerOrigin local{};
  EXPECT_TRUE(authority.resolve_access("plugin:demo|a", "main", "", local));
  // A denial of b outweighs its grant.
  EXPECT_FALSE(authority.resolve_access("plugin:demo|b", "main", "", local));
}

TEST(Resolve, BadReferencesAreErrors) {
  struct Case {
    std::string permission;
    std::string error;
  };
  // Rows cover a name with no facility part, an empty part after the colon, an unknown facility,
  // an unknown permission and a set that includes itself. The error chain begins with the
  // capability name.
  const std::vector<Case> cases = {
      {"allow-a", "capability c: permission allow-a does not name a facility"},
      {"demo:", "capability c: permission demo: does not name a facility"},
      {"nope:default", "capability c: permission nope:default: unknown facility nope"},
      {"demo:allow-z", "capability c: permission demo:allow-z not found"},
      {"demo:loop", "capability c: permission set demo:loop includes itself"},
  };
  for (const auto& c : cases) {
    const auto r = platform::acl::resolve(fixture_manifests(), {capability({c.permission})}, {});
    ASSERT_FALSE(r.has_value()) << c.permission;
    EXPECT_EQ(r.error().chain(), c.error);
  }
}

TEST(Authority, OwnPermissionsFlagMakesOwnCommandsNeedAGrant) {
  platform::acl::Resolved r;
  // Setting `has_app_acl` makes the app's own commands go through grants too. The allowed map is
  // empty, so "pause" is refused.
  r.has_app_acl = true;
  const platform::acl::Authority authority(std::move(r), {});
  EXPECT_TRUE(authority.needs_grant("pause", CallerOrigin{}));
  EXPECT_FALSE(authority.resolve_access("pause", "main", "", CallerOrigin{}));
}

}  // namespace

namespace {

TEST(PermissionLists, FourteenListsAndTheRefusedCommandsExistAsPermissions) {
  const auto& manifests = platform::facilities::all_manifests();
  std::vector<std::string> keys;
  for (const auto& m : manifests) keys.push_back(m.key);
  // The built-in lists come back in this exact order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image",
                                      "core:menu", "core:path", "core:resources", "core:tray",
                                      "core:webview", "core:window", "dialog", "fs", "shell"}));

  // Permission names are kebab-case, while commands are snake_case under the short key. For
  // example, "core:window:allow-set-size" becomes "plugin:window|set_size".
  const std::pair<std::string, std::string> cases[] = {
      {"fs:allow-write-text-file", "plugin:fs|write_text_file"},
      {"shell:allow-execute", "plugin:shell|execute"},
      {"core:window:allow-set-size", "plugin:window|set_size"},
      {"core:webview:allow-create-webview", "plugin:webview|create_webview"},
  };
  for (const auto& [permission, name] : cases) {
    const auto r = platform::acl::resolve(manifests, {capability({permission})}, {});
    ASSERT_TRUE(r.has_value()) << permission;
    // Each of these permissions grants exactly one command.
    ASSERT_EQ(r->allowed.size(), 1u) << permission;
    EXPECT_EQ(r->allowed.begin()->first, name);
  }
  // Asking for a list that does not exist is an error value with this text.
  const auto unknown = platform::facilities::manifest("core:nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no permission list for facility core:nothing");
}

// A constant that stops resolving is an error value for the context thread's fatal path, never
// an exception on that thread.
TEST(SettingsPageGrant, AGrantThatNoLongerResolvesIsAnError) {
  // Copies the shipped capability and adds a permission that cannot resolve.
  auto broken = corvane::settings_page_capability();
  broken.permissions.push_back("nothing:default");
  const auto authority = corvane::create_authority(broken);
  ASSERT_FALSE(authority);
  // The top-level message is just "access control"; the cause, naming the bad permission, is
  // further down the chain.
  EXPECT_EQ(authority.error().message(), "access control");
  EXPECT_NE(authority.error().chain().find("nothing:default"), std::string::npos)
      << authority.error().chain();
}

}  // namespace
