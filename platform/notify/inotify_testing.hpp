// Test-only access to an InotifyNotifier's insides; the agent and the platform never include it.
//
// Threads: as the notifier's own calls (see notifier.hpp).
#pragma once

#include <mutex>

#include "platform/notify/inotify.hpp"

namespace platform::notify {

class InotifyTesting {
 public:
  // While the returned lock is held the reader takes no reports, so the kernel queue fills up
  // and overflows for real.
  [[nodiscard]] static std::unique_lock<std::mutex> hold_reader(InotifyNotifier& n);
  // The inotify instance, for counting the kernel's watches in /proc/self/fdinfo.
  static int inotify_fd(const InotifyNotifier& n);
};

}  // namespace platform::notify
