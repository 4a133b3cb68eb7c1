// The application context: constant configuration handed whole to the platform when the
// application is built. Built once, read-only afterwards; safe to read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform {

namespace acl {
class Authority;
}

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the application, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool fullscreen = false, maximized = false;
  bool focus = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool shadow = true;
  bool content_protected = false;
};

// One embedded page file, served from the application's own origin.
struct Asset {
  std::string content_type;
  std::string_view bytes;  // constant data compiled into the program
  // Extra Content-Security-Policy sources for scripts (e.g. "'sha256-…'"); only pages get a policy.
  bool is_page = false;
};
// Keyed by absolute path, e.g. "/index.html".
struct Assets {
  std::map<std::string, Asset, std::less<>> files;
  std::vector<std::string> script_hashes;  // "'sha256-…'" of the scripts, added to script-src
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  bool operator==(const SemVer&) const = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  uint32_t width = 0, height = 0;
  std::span<const uint8_t> rgba;  // width * height * 4 bytes, not owned
};

// Checks that an icon's pixel buffer matches its size.
Result<> check_icon(const Icon& icon);

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool add_script_hashes = true;  // the platform adds the assets' script digests to script-src
  bool freeze_prototype = false;
  bool asset_protocol = false;
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = false;
  BuildConfig build;
  bool bundle_active = true;
  std::vector<std::string> bundle_icons;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  std::optional<Icon> default_window_icon;
  std::shared_ptr<const acl::Authority> authority;
  std::unique_ptr<const Assets> assets;
};

// The policy sent with a page: the configured policy with the scripts' digests added to script-src.
std::string page_csp(const SecurityConfig& security, const Assets& assets);

}  // namespace platform
