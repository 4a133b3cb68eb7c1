// The permission lists of the facilities this platform provides: for each facility its
// permissions (one allow- and one deny- permission per command, plus bundles), its sets and its
// default set. Constant data, built once on first use; any thread may read it.
#pragma once

#include <string_view>
#include <vector>

#include "platform/acl/acl.hpp"

namespace platform::facilities {

// All fourteen lists: "autostart", "core", the nine "core:*" lists, "dialog", "fs", "shell".
const std::vector<acl::PluginManifest>& all_manifests();

// The list published under `key`, or an error naming a key that has none.
Result<const acl::PluginManifest*> manifest(std::string_view key);

}  // namespace platform::facilities
