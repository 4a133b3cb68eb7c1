#include "platform/error.hpp"

#include <cstring>

namespace platform {

std::string Error::chain() const {
  std::string out;
  for (const auto& t : chain_) {
    if (!out.empty()) out += ": ";
    out += t;
  }
  return out;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, not always in buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace platform
