// A change as text, "kind/detail path", for readable expectations in the notifier's tests.
#pragma once

#include <string>

#include "platform/notify/notifier.hpp"

namespace platform::notify {

inline std::string event_text(const Event& e) {
  static const char* kinds[] = {"any", "access", "create", "modify", "remove", "other"};
  static const char* details[] = {"any",         "file",      "folder",      "data", "metadata",
                                  "rename_from", "rename_to", "close_write", "other"};
  return std::string(kinds[static_cast<int>(e.kind)]) + "/" + details[static_cast<int>(e.detail)] +
         " " + (e.paths.empty() ? "" : e.paths[0]);
}

}  // namespace platform::notify
