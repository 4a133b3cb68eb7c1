// What the "app" scheme answers for an address: the embedded file with its content type, and
// the page policy on pages; 404 for anything else. Pure: any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/config.hpp"

namespace platform::gtk {

struct SchemeResponse {
  int status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;  // points into the assets or into constant text
};

// `csp` is the policy sent with pages; empty sends none.
SchemeResponse serve_app_uri(const Assets& assets, std::string_view csp, std::string_view method,
                             std::string_view uri);

}  // namespace platform::gtk
