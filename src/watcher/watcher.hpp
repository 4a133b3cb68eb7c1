// The folder watcher: one detached thread that watches the configured folder and turns each
// change that passes the filters (paused, quiet hours, hidden name, blocklist, outside the folder)
// into a "corvane://watch-event" to every page and an "activity" flag in the shared state.
//
// Threads: `spawn_watcher` runs on the main thread. `Watcher`, `run_watcher` and
// `watcher_thread` run on the watcher thread; a `Watcher` is used by one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/channel.hpp"
#include "platform/notify/notifier.hpp"
#include "src/state.hpp"
#include "src/watcher/filters.hpp"

namespace corvane {

inline constexpr int WATCH_DEBOUNCE_MS = 3000;
inline constexpr std::string_view kWatchEventName = "corvane://watch-event";
inline constexpr std::string_view kWatcherTarget = "corvane_desktop_lib::watcher";

struct WatchEvent {
  std::string path;
  std::string kind;  // "create", "modify" or "remove"
  std::string at;    // RFC 3339, UTC, "+00:00"

  bool operator==(const WatchEvent&) const = default;
};

// Compact JSON, keys in field order.
std::string watch_event_json(const WatchEvent& event);
// "2025-03-14T09:26:53.589+00:00": a fraction of 3, 6 or 9 digits, as the time needs, none on a
// whole second.
std::string format_at(std::chrono::system_clock::time_point time);
// The path as UTF-8 text, every ill-formed part replaced by U+FFFD.
std::string path_text(std::string_view path);
// The last component is valid UTF-8 and begins with ".".
bool is_hidden(std::string_view path);

// A folder path split into components, to test whether paths lie inside it: component by
// component, names case-sensitive, repeated separators, a trailing separator and "." components
// not counting. The folder itself counts as inside.
class FolderPrefix {
 public:
  explicit FolderPrefix(std::string_view folder);
  bool contains(std::string_view path) const;

 private:
  std::vector<std::string> parts_;  // owned, so that copies and moves stand alone
};

// What the watcher needs from outside, so that tests can script it.
struct WatcherEnv {
  using NotifierFactory =
      std::function<platform::Result<std::unique_ptr<platform::notify::Notifier>>(
          platform::notify::Options, platform::Sender<platform::notify::Batch>)>;
  NotifierFactory make_notifier = platform::notify::create_debounced;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

class Watcher {
 public:
  // Reads the settings, compiles the start blocklist, creates the notifier and starts the watch.
  // Null when there is nothing to watch (already logged); an error ends the thread.
  static platform::Result<std::unique_ptr<Watcher>> start(platform::AppHandle app,
                                                          std::shared_ptr<AppState> state,
                                                          WatcherEnv env = {});

  // Filters and reports one batch.
  void handle(const platform::notify::Batch& batch);
  // Handles batches until the notifier stops for good, then releases it.
  void run();

 private:
  Watcher(platform::AppHandle app, std::shared_ptr<AppState> state, WatcherEnv env);
  void handle_changes(const std::vector<platform::notify::Event>& events);

  platform::AppHandle app_;
  std::shared_ptr<AppState> state_;
  WatcherEnv env_;
  std::vector<std::string> start_patterns_;
  Blocklist start_blocklist_;
  // Compared against the folder made absolute as the notifier makes it, so that a relative
  // `watched_dir` still reports its changes.
  std::optional<FolderPrefix> folder_;
  platform::Receiver<platform::notify::Batch> batches_;
  std::unique_ptr<platform::notify::Notifier> notifier_;
};

// The watcher's main routine: success at a quiet end, or the error that ended its start.
platform::Result<> run_watcher(platform::AppHandle app, std::shared_ptr<AppState> state,
                               WatcherEnv env = {});
// The thread's body: runs the watcher once and logs the error that ended it.
void watcher_thread(platform::AppHandle app, std::shared_ptr<AppState> state, WatcherEnv env = {});
// Starts the detached watcher thread; fails with "failed to spawn thread" and the system's text.
platform::Result<> spawn_watcher(platform::AppHandle app, std::shared_ptr<AppState> state);

}  // namespace corvane
