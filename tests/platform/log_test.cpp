#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace platform::log {
namespace {

std::atomic<bool> g_logging{false};

// The watcher and the notifier run on detached threads that may log until the process ends,
// also while static objects are being destroyed at exit.
TEST(LogDeathTest, DetachedThreadMayLogWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_filter("off");
        std::thread([] {
          for (;;) {
            info("test", "still here");
            g_logging = true;
          }
        }).detach();
        while (!g_logging) std::this_thread::yield();
        // A use after free at exit can also deadlock the sanitizer's report: fail, not hang.
        alarm(20);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::log
