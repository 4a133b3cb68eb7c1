// Temporary stand-in until the access-control authority and the core facilities land: refuses
// every call that needs a grant. Delete this file when acl.cpp and the facilities exist.
#include "platform/acl/acl.hpp"
#include "platform/app.hpp"
#include "platform/facilities/core.hpp"

namespace platform::acl {
Authority::Authority(Resolved resolved, std::vector<PluginManifest> manifests)
    : resolved_(std::move(resolved)), manifests_(std::move(manifests)) {}
bool Authority::needs_grant(std::string_view command, const CallerOrigin& origin) const {
  return command.starts_with("plugin:") || origin.kind != OriginKind::local;
}
std::optional<std::vector<const Grant*>> Authority::resolve_access(std::string_view,
                                                                   std::string_view,
                                                                   std::string_view,
                                                                   const CallerOrigin&) const {
  return std::nullopt;
}
std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}
}  // namespace platform::acl

namespace platform::facilities {
std::vector<std::unique_ptr<Facility>> core_facilities() { return {}; }
}  // namespace platform::facilities
