// Address rules of the GTK backend: what counts as the application's own origin, and how a
// window's configured page becomes an address. Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::gtk {

// Pages of the application are served under this origin by the "app" scheme.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Whether an address lies on the application's own origin ("app://localhost", then "/", "?",
// "#" or nothing). Anything else, including other hosts, ports or user info, is foreign.
bool is_app_uri(std::string_view uri);

// "index.html" and "/index.html" become "app://localhost/index.html"; an address that already
// has a scheme is kept as it is.
std::string window_address(std::string_view configured_url);

// "scheme://host[:port]" of an absolute address, lower-cased; empty when it has none.
std::string origin_of(std::string_view uri);

// The path of an app address with percent escapes decoded; empty when the address is not on
// the application's origin or its escapes are invalid.
std::string app_path(std::string_view uri);

}  // namespace platform::gtk
