/*
 * Builds the application context from compiled-in constants: the settings window, content security
 * policy, build and bundle data, package metadata with the parsed version, the default icon and
 * the access-control authority, and then takes ownership of the given assets. Each check returns
 * early with an error, so no partly filled context is ever returned.
 */
#include "config/app_context.hpp"

#include "config/acl.hpp"
#include "config/icon.hpp"

namespace corvane {

platform::Result<platform::Context> create_app_context(platform::Assets assets) {
  platform::AppConfig config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;

  platform::WindowConfig window;
  window.label = kSettingsWindowLabel;
  window.url = "index.html";
  window.title = "Corvane Settings";
  window.width = 720;
  window.height = 640;
  // The smallest size the user can shrink the window to, below its opening size of 720 x 640.
  window.min_width = 640;
  window.min_height = 480;
  window.center = true;
  // The window is created hidden.
  window.visible = false;
  window.resizable = true;
  config.windows.push_back(window);

  config.security.csp =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
  config.security.add_script_hashes = true;
  config.with_global_api = false;

  config.build.dev_url = "http://localhost:1420/";
  config.build.frontend_dist = "../dist";
  // Checks the constant just set: a development address that is not an HTTP one on localhost turns
  // the whole start-up into an error.
  if (!config.build.dev_url.starts_with("http://localhost:"))
    return platform::fail("invalid development server address");

  config.bundle_active = true;
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico",
                         "icons/icon.icns"};

  auto version = platform::parse_semver(kVersion);
  // kVersion must parse as a semantic version, as "0.1.0" does; otherwise no context is built.
  if (!version) return platform::fail("invalid package version");

  platform::Context context;
  context.config = std::move(config);
  context.package = platform::PackageInfo{
      .name = kProductName,
      .version = *version,
      .authors = "kelvard",
      .description = "Corvane desktop agent — always-on personal-mode shell.",
      .package_name = "corvane-desktop",
  };
  // Sixteen pixels a side, RGBA, passed as a span over the constant array from config/icon.cpp.
  context.default_window_icon =
      platform::Icon{kIconSize, kIconSize, std::span<const uint8_t>(kDefaultWindowIcon)};
  auto authority = create_authority();
  // A resolving failure is passed on unchanged as this function's error.
  if (!authority) return std::unexpected(std::move(authority.error()));
  context.authority = std::move(*authority);
  context.assets = std::make_unique<const platform::Assets>(std::move(assets));
  return context;
}

platform::Result<platform::Context> context_thread(platform::Assets assets) {
  return create_app_context(std::move(assets));
}

}  // namespace corvane
