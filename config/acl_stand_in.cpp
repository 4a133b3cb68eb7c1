// Temporary stand-in until the page's grant lands: an authority that admits nothing.
// Delete this file when config/acl.cpp exists.
#include "config/acl.hpp"

namespace corvane {

std::shared_ptr<const platform::acl::Authority> create_authority() {
  return std::make_shared<const platform::acl::Authority>(platform::acl::Resolved{},
                                                          std::vector<platform::acl::PluginManifest>{});
}

}  // namespace corvane
