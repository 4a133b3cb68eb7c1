/*
 * Defines the settings page's capability as constant data and resolves it, together with the
 * platform's facility manifests and an empty file-access scope, into a shared read-only authority.
 * The capability record is built once on first use, while create_authority resolves afresh on each
 * call. A resolving error is passed on labelled "access control".
 */
#include "config/acl.hpp"

#include "platform/facilities/manifests.hpp"

namespace corvane {

const platform::acl::Capability& settings_page_capability() {
  // A function-local static, initialised once on the first call, so every caller shares one
  // record.
  static const platform::acl::Capability capability{
      .identifier = "settings-page",
      .windows = {"settings"},
      .webviews = {},
      .local = true,
      .remote_urls = {},
      .permissions =
          {
              "core:default",
              "core:window:allow-show",
              "core:window:allow-hide",
              "core:window:allow-set-focus",
              "core:window:allow-close",
              "core:event:allow-listen",
              "dialog:default",
              "dialog:allow-open",
              "fs:default",
              "shell:default",
              "autostart:default",
              "autostart:allow-enable",
              "autostart:allow-disable",
              "autostart:allow-is-enabled",
          },
  };
  return capability;
}

platform::Result<std::shared_ptr<const platform::acl::Authority>> create_authority(
    const platform::acl::Capability& capability) {
  const auto& manifests = platform::facilities::all_manifests();
  // An empty allow list: the file-access facility admits no path.
  std::map<std::string, platform::acl::Scope, std::less<>> global_scopes{
      {"fs", platform::acl::Scope{}}};
  auto resolved = platform::acl::resolve(manifests, {capability}, std::move(global_scopes));
  // Only a change to the constant data above can fail here: a fatal error of the context thread.
  if (!resolved) return std::unexpected(std::move(resolved.error()).context("access control"));
  // Set after resolving, on the record the authority is built from.
  resolved->has_app_acl = false;
  return std::make_shared<const platform::acl::Authority>(std::move(*resolved), manifests);
}

}  // namespace corvane
