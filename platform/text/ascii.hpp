// ASCII text helpers that do not depend on the process locale. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Without the leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim(std::string_view text);
// ASCII letters in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Length of the scheme that begins an address ("https" of "https://host/"): a letter, then
// letters, digits, "+", "-" or ".", up to the first ":". 0 when the address has none.
std::size_t scheme_length(std::string_view address);

}  // namespace platform::text
