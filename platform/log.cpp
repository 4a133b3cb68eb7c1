/*
 * Keeps one process-wide filter, colour flag and capture hook behind a mutex, and turns each
 * record into one line on stderr. set_filter and init_from_env parse a comma-separated list of
 * directives into target and level pairs. enabled picks the level of the longest matching target
 * prefix and compares the record's level with it. write copies the hook and colour flag under the
 * lock, then runs the hook and writes without holding it. The header's log templates call enabled
 * before formatting, so a filtered record is never formatted.
 */
#include "platform/log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.hpp"
#include "platform/text/ascii.hpp"

namespace platform::log {
namespace {

struct Directive {
  std::string target;  // empty: every target
  int level;           // 0 = off
};

struct Config {
  // Before any set_filter or init_from_env call, every target logs at info, so error, warn and
  // info records pass.
  std::vector<Directive> directives{{"", static_cast<int>(Level::info)}};
  bool colour = false;
  Capture capture;
};

// Never destroyed: detached threads (the watcher, the notifier) may log until the process ends,
// also while static objects are destroyed at exit.
std::mutex& g_mutex = *new std::mutex;
Config& g_config = *new Config;

// Matching ignores case, so "Debug" parses like "debug". The numbers match Level's values, error 1
// to trace 5, and 0 means off; any other word gives nullopt.
std::optional<int> parse_level(std::string_view s) {
  const std::string l = platform::text::ascii_lower(s);
  if (l == "off") return 0;
  if (l == "error") return 1;
  if (l == "warn") return 2;
  if (l == "info") return 3;
  if (l == "debug") return 4;
  if (l == "trace") return 5;
  return std::nullopt;
}

std::vector<Directive> parse_directives(std::string_view text) {
  std::vector<Directive> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = platform::text::trim(text.substr(0, comma));
    // The last item has no comma, so npos takes the rest and empties text. For example, "a=debug,
    // ,info" yields {"a",4} and {"",3}; the blank item is skipped.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare level applies to every target; a bare name enables that target fully.
      if (auto lvl = parse_level(item))
        out.push_back({"", *lvl});
      else
        out.push_back({std::string(item), static_cast<int>(Level::trace)});
    } else if (auto lvl = parse_level(platform::text::trim(item.substr(eq + 1)))) {
      // An item whose level after '=' does not parse is dropped without notice.
      out.push_back({std::string(platform::text::trim(item.substr(0, eq))), *lvl});
    }
  }
  // An empty text, or one with only unparsable items, falls back to info for all targets; an
  // explicit "off" still yields {"",0}.
  if (out.empty()) out.push_back({"", static_cast<int>(Level::info)});
  return out;
}

bool target_matches(std::string_view target, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (!target.starts_with(prefix)) return false;
  // Matching works on whole "::" components: prefix "net" matches "net" and "net::tcp" but not
  // "network".
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

int level_for(const Config& c, std::string_view target) {
  int level = 0;
  size_t best = 0;
  bool found = false;
  for (const auto& d : c.directives) {
    // The longest matching prefix wins, and `>=` lets a later directive of equal length replace an
    // earlier one, so "debug,warn" ends at warn. With "info,net=debug,net::tcp=off", target
    // "net::udp" gets 4, "net::tcp" gets 0 and "db" gets 3. A target that matches nothing stays at
    // 0, which is off.
    if (target_matches(target, d.target) && (!found || d.target.size() >= best)) {
      level = d.level;
      best = d.target.size();
      found = true;
    }
  }
  return level;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "?";
}

void set_filter(std::string_view directives) {
  auto parsed = parse_directives(directives);
  std::lock_guard lock(g_mutex);
  g_config.directives = std::move(parsed);
}

void init_from_env(const char* filter_var, const char* style_var) {
  const char* filter = std::getenv(filter_var);
  // An unset variable means "info".
  set_filter(filter ? filter : "info");
  const char* style = std::getenv(style_var);
  std::string s = style ? style : "auto";
  // Any value other than "always" or "never" acts as "auto": colour only when stderr is a
  // terminal.
  bool colour = s == "always" || (s != "never" && isatty(STDERR_FILENO));
  std::lock_guard lock(g_mutex);
  g_config.colour = colour;
}

bool enabled(std::string_view target, Level level) {
  std::lock_guard lock(g_mutex);
  // Levels rise with verbosity, so a record passes when its value is at most the target's level;
  // level 0 lets nothing through.
  return static_cast<int>(level) <= level_for(g_config, target);
}

void set_capture(Capture capture) {
  std::lock_guard lock(g_mutex);
  g_config.capture = std::move(capture);
}

void write(std::string_view target, Level level, std::string_view message) {
  Capture capture;
  bool colour;
  {
    // Only copies are made under the lock. The hook then runs without the mutex held, so a slow
    // hook neither blocks other threads' logging nor set_capture.
    std::lock_guard lock(g_mutex);
    capture = g_config.capture;
    colour = g_config.colour;
  }
  if (capture) capture(level, target, message);

  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string_view paint;
  if (colour) {
    switch (level) {
      case Level::error:
        paint = "\x1b[31m";
        break;
      case Level::warn:
        paint = "\x1b[33m";
        break;
      case Level::info:
        paint = "\x1b[32m";
        break;
      // Debug and trace share one colour.
      default:
        paint = "\x1b[34m";
        break;
    }
  }
  // {:<5} pads the level name to five characters so messages line up. The reset sequence is
  // written only when a colour was set.
  auto line = fmt::format("[{} {}{:<5}{} {}] {}\n", clock::rfc3339(now, clock::UtcMark::z), paint,
                          level_name(level), colour ? "\x1b[0m" : "", target, message);
  // One write per line keeps lines from threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace platform::log
