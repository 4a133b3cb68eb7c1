// The settings page's grant: which facility commands it may call, from which window and origin,
// and the access-control authority built from it. Constant data; any thread.
#pragma once

#include <memory>

#include "platform/acl/acl.hpp"

namespace corvane {

// The one capability: window "settings", pages of the application's own origin only.
const platform::acl::Capability& settings_page_capability();

// The authority over the platform's permission lists and the capability above: an empty global
// file-access scope and no permissions for the application's own commands.
// Fails only if the constant data stops resolving (a fatal error of the context thread).
platform::Result<std::shared_ptr<const platform::acl::Authority>> create_authority(
    const platform::acl::Capability& capability = settings_page_capability());

}  // namespace corvane
