// Logger configured from the environment: a filter variable (default "info") and a style
// variable ("auto", "always", "never"). One line per record on stderr: time, level, target,
// message. Safe to call from any thread, until the process ends.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { error = 1, warn, info, debug, trace };

std::string_view level_name(Level level);

// Reads the two variables once; later calls replace the configuration.
void init_from_env(const char* filter_var, const char* style_var);
// Sets the filter directly: "info", "debug", "target=debug,info", "off".
void set_filter(std::string_view directives);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

// Tests: every record that passes the filter also goes to this function (empty to remove).
using Capture = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_capture(Capture capture);

template <class... A>
void log(std::string_view target, Level level, fmt::format_string<A...> f, A&&... args) {
  if (enabled(target, level)) write(target, level, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(target, Level::error, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(target, Level::warn, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(target, Level::info, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(target, Level::debug, f, std::forward<A>(args)...);
}

}  // namespace platform::log
