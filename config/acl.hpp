// The settings page's grant and the access-control authority built from it.
#pragma once

#include <memory>

#include "platform/acl/acl.hpp"

namespace corvane {

std::shared_ptr<const platform::acl::Authority> create_authority();

}  // namespace corvane
