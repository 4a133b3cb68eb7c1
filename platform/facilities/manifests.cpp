/*
 * Builds the permission lists of every facility once, from the tables in build_all, and serves
 * them by key. build turns each Table into a PluginManifest: an allow- and a deny- permission for
 * each command, then the extra bundles, then a "default" set. all_manifests keeps the result in a
 * function-local static, so manifest hands out pointers that stay valid for the rest of the
 * program.
 */
#include "platform/facilities/manifests.hpp"

#include <fmt/format.h>

#include <string>

namespace platform::facilities {

namespace {

using acl::Permission;
using acl::PermissionSet;
using acl::PluginManifest;

// One facility as a table: every command gets an "allow-…" and a "deny-…" permission. The default
// set holds the allow- permissions of `default_commands`, then the bundles named in
// `default_bundles`, then the default sets of `default_of` (other facilities).
struct Table {
  std::string_view key;
  // Fills in the default set's description, as in "Default permissions of dialogs.".
  std::string_view what;
  std::vector<std::string_view> commands = {};
  std::vector<std::string_view> default_commands = {};
  std::vector<Permission> bundles = {};
  std::vector<std::string_view> default_bundles = {};
  // Facility keys whose default sets are included by name, each written as "KEY:default".
  std::vector<std::string_view> default_of = {};
};

// Identifiers use dashes where commands use underscores, so "read_text_file" becomes
// "read-text-file".
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

std::string allow(std::string_view command) {
  return "allow-" + kebab(command);
}

PluginManifest build(const Table& t) {
  PluginManifest m;
  m.key = std::string(t.key);
  for (const auto c : t.commands) {
    // The command goes in the first command list of the allow- permission and the second of the
    // deny- permission; the other fields stay empty. Per command the order is allow then deny, so
    // "listen" gives allow-listen and then deny-listen.
    m.permissions.push_back(Permission{
        allow(c), fmt::format("Allows the {} command.", c), {std::string(c)}, {}, {}, {}});
    m.permissions.push_back(Permission{"deny-" + kebab(c),
                                       fmt::format("Denies the {} command.", c),
                                       {},
                                       {std::string(c)},
                                       {},
                                       {}});
  }
  // Bundles come after all the per-command permissions, in table order.
  for (const auto& b : t.bundles) m.permissions.push_back(b);
  PermissionSet def{"default", fmt::format("Default permissions of {}.", t.what), {}};
  for (const auto c : t.default_commands) def.permissions.push_back(allow(c));
  // Bundle ids enter the set as written, without the allow- prefix.
  for (const auto b : t.default_bundles) def.permissions.emplace_back(b);
  // Example: the "core" table's "core:app" becomes "core:app:default".
  for (const auto k : t.default_of) def.permissions.push_back(fmt::format("{}:default", k));
  m.default_set = std::move(def);
  return m;
}

// The command lists here only name permissions; whether a facility carries a command out is
// decided in its own handle.
std::vector<PluginManifest> build_all() {
  // clang-format off
  const std::vector<std::string_view> app_default = {
      "bundle_type", "identifier", "name", "platform_version", "register_listener",
      "remove_listener", "supports_multiple_windows", "version"};
  const std::vector<std::string_view> event_cmds = {"listen", "unlisten", "emit", "emit_to"};
  const std::vector<std::string_view> image_cmds = {"new", "from_bytes", "from_path", "rgba", "size"};
  const std::vector<std::string_view> menu_cmds = {
      "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"};
  const std::vector<std::string_view> path_cmds = {
      "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"};
  const std::vector<std::string_view> tray_cmds = {
      "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
  const std::vector<std::string_view> webview_default = {
      "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
  const std::vector<std::string_view> webview_other = {
      "create_webview", "create_webview_window", "webview_close", "set_webview_size",
      "set_webview_position", "set_webview_focus", "set_webview_zoom",
      "set_webview_background_color", "clear_all_browsing_data", "reparent", "print"};
  const std::vector<std::string_view> window_default = {
      "activity_name", "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
  // Showing, hiding, focusing and closing are granted one by one; moving, resizing and
  // retitling are never part of a default set.
  const std::vector<std::string_view> window_other = {
      "show", "hide", "set_focus", "close", "create", "destroy", "center", "minimize",
      "unminimize", "maximize", "unmaximize", "toggle_maximize", "set_size", "set_min_size",
      "set_max_size", "set_position", "set_title", "set_resizable", "set_fullscreen",
      "set_always_on_top", "set_decorations", "set_skip_taskbar", "set_icon", "set_enabled",
      "start_dragging", "request_user_attention"};
  const std::vector<std::string_view> fs_cmds = {
      "exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "stat", "lstat", "write_file", "write_text_file", "copy_file",
      "rename", "remove", "truncate", "create", "open", "watch", "unwatch"};
  // clang-format on

  auto join = [](std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  // A bundle grants several entries at once, listed in its first command list; in fs these include
  // scope permission names.
  auto bundle = [](std::string id, std::string text, std::vector<std::string> commands) {
    return Permission{std::move(id), std::move(text), std::move(commands), {}, {}, {}};
  };
  auto scope = [](std::string id, std::string text, nlohmann::json entry) {
    return Permission{std::move(id), std::move(text), {}, {}, {std::move(entry)}, {}};
  };

  // clang-format off
  const std::vector<Table> tables = {
      {.key = "autostart", .what = "start at login",
       .commands = {"enable", "disable", "is_enabled"},
       .default_commands = {"enable", "disable", "is_enabled"}},
      {.key = "core", .what = "the core facilities",
       .default_of = {"core:app", "core:event", "core:image", "core:menu", "core:path",
                      "core:resources", "core:tray", "core:webview", "core:window"}},
      {.key = "core:app", .what = "application information",
       .commands = join(app_default, {"app_show", "app_hide", "default_window_icon",
                                      "set_app_theme"}),
       .default_commands = app_default},
      {.key = "core:event", .what = "the event bus",
       .commands = event_cmds, .default_commands = event_cmds},
      {.key = "core:image", .what = "images",
       .commands = image_cmds, .default_commands = image_cmds},
      {.key = "core:menu", .what = "menus",
       .commands = menu_cmds, .default_commands = menu_cmds},
      {.key = "core:path", .what = "paths",
       .commands = path_cmds, .default_commands = path_cmds},
      {.key = "core:resources", .what = "resources",
       .commands = {"close"}, .default_commands = {"close"}},
      {.key = "core:tray", .what = "the tray",
       .commands = tray_cmds, .default_commands = tray_cmds},
      {.key = "core:webview", .what = "web views",
       .commands = join(webview_default, webview_other), .default_commands = webview_default},
      {.key = "core:window", .what = "windows",
       .commands = join(window_default, window_other), .default_commands = window_default},
      {.key = "dialog", .what = "dialogs",
       .commands = {"open", "save", "message", "ask", "confirm"},
       .default_commands = {"message", "open", "save"}},
      {.key = "fs", .what = "file access",
       .commands = fs_cmds,
       .bundles = {
           // The "scope-…" names these bundles list are scope identifiers, not commands.
           bundle("create-app-dirs", "Allows creating folders in the application's own folders.",
                  {"mkdir", "scope-app-index"}),
           bundle("read-app-dirs", "Allows reading the application's own folders recursively.",
                  {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                   "read_text_file_lines_next", "scope-app-recursive"}),
           // Scope-only permissions: granted on their own they widen the global fs scope.
           scope("scope-app-index", "Scope: the application's own folders, not below.",
                 {{"path", "$APPCONFIG/*"}}),
           scope("scope-app-recursive", "Scope: the application's own folders and below.",
                 {{"path", "$APPCONFIG/**"}}),
       },
       .default_bundles = {"create-app-dirs", "read-app-dirs"}},
      {.key = "shell", .what = "opening with the default handler",
       .commands = {"open", "execute", "spawn", "kill", "stdin_write"},
       .default_commands = {"open"}},
  };
  // clang-format on

  std::vector<PluginManifest> out;
  // One manifest per table, in table order. The fourteen keys are distinct, so each key matches
  // exactly one manifest.
  out.reserve(tables.size());
  for (const auto& t : tables) out.push_back(build(t));
  return out;
}

}  // namespace

const std::vector<acl::PluginManifest>& all_manifests() {
  // Built on the first call. A function-local static is initialised once, even when first calls
  // race, and is never rebuilt.
  static const std::vector<acl::PluginManifest> manifests = build_all();
  return manifests;
}

Result<const acl::PluginManifest*> manifest(std::string_view key) {
  // A linear search over the fourteen manifests. Example: "core:window" matches, and "window"
  // alone does not.
  for (const auto& m : all_manifests())
    if (m.key == key) return &m;
  // The error names the key asked for, as in "no permission list for facility window".
  return fail(fmt::format("no permission list for facility {}", key));
}

}  // namespace platform::facilities
