#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform::log {
namespace {

std::atomic<bool> g_logging{false};

TEST(LogFilter, DirectivesChooseALevelPerTarget) {
  const struct {
    const char* filter;
    const char* target;
    Level level;
    bool enabled;
  } cases[] = {
      // A bare level holds for every target; nothing or nothing usable means "info".
      {"info", "a", Level::info, true},
      {"info", "a", Level::debug, false},
      {"warn", "a", Level::info, false},
      {"warn", "a", Level::error, true},
      {"debug", "a::b", Level::debug, true},
      {"debug", "a", Level::trace, false},
      {"trace", "a", Level::trace, true},
      {"off", "a", Level::error, false},
      {"DEBUG", "a", Level::debug, true},
      {"", "a", Level::info, true},
      {"", "a", Level::debug, false},
      {",,", "a", Level::debug, false},
      {"loud", "a", Level::error, false},  // not a level: a target's name
      {"a=loud", "a", Level::debug, false},
      {"a=loud", "a", Level::info, true},
      // TARGET=LEVEL holds for the target and the modules below it ("::"), not for names that
      // merely begin the same way; the longest matching target wins, in any order.
      {"corvane_desktop_lib::watcher=debug,info", "corvane_desktop_lib::watcher", Level::debug,
       true},
      {"corvane_desktop_lib::watcher=debug,info", "corvane_desktop_lib::watcher::x", Level::debug,
       true},
      {"corvane_desktop_lib::watcher=debug,info", "corvane_desktop_lib::watchers", Level::debug,
       false},
      {"corvane_desktop_lib::watcher=debug,info", "corvane_desktop_lib::tray", Level::debug, false},
      {"corvane_desktop_lib::watcher=debug,info", "corvane_desktop_lib::tray", Level::info, true},
      {"info,platform::gtk=debug", "platform::gtk", Level::debug, true},
      {"platform=off,info", "platform::gtk", Level::error, false},
      {"platform=off,info", "corvane_desktop_lib", Level::info, true},
      {"a=debug,a::b=warn", "a::b", Level::info, false},
      {"a::b=warn,a=debug", "a::b", Level::info, false},
      {"a::b=warn,a=debug", "a::c", Level::debug, true},
      // A bare target's name enables all of it, and nothing else.
      {"platform::gtk", "platform::gtk", Level::trace, true},
      {"platform::gtk", "platform", Level::error, false},
      // Of two directives for one target, the later holds; blanks around parts do not count.
      {"info,debug", "a", Level::debug, true},
      {"debug,info", "a", Level::debug, false},
      {" warn , a = debug ", "a", Level::debug, true},
      {" warn , a = debug ", "b", Level::info, false},
  };
  for (const auto& c : cases) {
    set_filter(c.filter);
    EXPECT_EQ(enabled(c.target, c.level), c.enabled)
        << "filter \"" << c.filter << "\" target " << c.target << " " << level_name(c.level);
  }
  set_filter("info");
}

// Points stderr at `fd` while alive; the logger writes its lines to stderr.
class StderrTo {
 public:
  explicit StderrTo(int fd) : saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fd, STDERR_FILENO);
  }
  ~StderrTo() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

// One record at each level through the style variable, written to a pipe or to a terminal.
std::string styled_lines(const char* style, bool terminal) {
  const char* var = "CORVANE_TEST_LOG_STYLE";
  if (style)
    setenv(var, style, 1);
  else
    unsetenv(var);
  int in = -1, out = -1;
  if (terminal) {
    EXPECT_EQ(openpty(&in, &out, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(out, &t);
    cfmakeraw(&t);  // no "\r" added to line feeds
    tcsetattr(out, TCSANOW, &t);
  } else {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    in = p[0], out = p[1];
  }
  {
    StderrTo redirect(out);
    init_from_env("CORVANE_TEST_LOG_FILTER_UNSET", var);
    for (Level l : {Level::error, Level::warn, Level::info})
      write("t::x", l, std::string(level_name(l)) + " text");
    set_filter("trace");
    write("t::x", Level::debug, "DEBUG text");
    write("t::x", Level::trace, "TRACE text");
  }
  close(out);
  // Reads to the end: end of file on a pipe, EIO on a terminal once its last writer is gone.
  std::string text = read_all(in);
  close(in);
  unsetenv(var);
  setenv(var, "never", 1);
  init_from_env("CORVANE_TEST_LOG_FILTER_UNSET", var);
  unsetenv(var);
  return text;
}

// Drops the time stamp ("[2025-03-14T09:26:53Z ") of each line.
std::string without_times(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size() - 1;
    std::string line = text.substr(at, end + 1 - at);
    size_t space = line.find(' ');
    out += line.starts_with("[") && space != std::string::npos ? line.substr(space + 1) : line;
    at = end + 1;
  }
  return out;
}

TEST(LogStyle, ColoursLevelsWhenAskedOrOnATerminal) {
  const std::string plain =
      "ERROR t::x] ERROR text\n"
      "WARN  t::x] WARN text\n"
      "INFO  t::x] INFO text\n"
      "DEBUG t::x] DEBUG text\n"
      "TRACE t::x] TRACE text\n";
  const std::string coloured =
      "\x1b[31mERROR\x1b[0m t::x] ERROR text\n"
      "\x1b[33mWARN \x1b[0m t::x] WARN text\n"
      "\x1b[32mINFO \x1b[0m t::x] INFO text\n"
      "\x1b[34mDEBUG\x1b[0m t::x] DEBUG text\n"
      "\x1b[34mTRACE\x1b[0m t::x] TRACE text\n";
  const struct {
    const char* style;  // nothing: the variable is not set
    bool terminal;
    const std::string& want;
  } cases[] = {
      {"always", false, coloured}, {"never", true, plain},  {"auto", false, plain},
      {"auto", true, coloured},    {nullptr, false, plain}, {nullptr, true, coloured},
  };
  for (const auto& c : cases) {
    std::string text = styled_lines(c.style, c.terminal);
    EXPECT_EQ(without_times(text), c.want)
        << (c.style ? c.style : "(unset)") << (c.terminal ? " on a terminal" : " to a pipe");
  }
  set_filter("info");
}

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
