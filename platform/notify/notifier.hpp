// A recursive file-system change notifier with debouncing. Each change is stamped when the
// system reports it and handed over in a batch, over a channel, at the first check at which it is
// at least `timeout` old; the errors met since the previous check follow as a batch of their own.
// The delivery rules are those of `Debouncer` (debouncer.hpp).
//
// Threads: a notifier owns two threads (one reads the system's reports, one runs the checks and
// sends the batches). `watch` may be called from any one thread at a time. Destroying the
// notifier stops both threads and drops its sending end of the channel.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/channel.hpp"
#include "platform/error.hpp"

namespace platform::notify {

using Clock = std::chrono::steady_clock;

enum class Kind { any, access, create, modify, remove, other };

// What kind of create, modify, remove or access a change is.
enum class Detail { any, file, folder, data, metadata, rename_from, rename_to, close_write, other };

struct Event {
  Kind kind = Kind::any;
  Detail detail = Detail::any;
  // The first path is the entry the change is about.
  std::vector<std::string> paths;
  Clock::time_point time;  // when the notifier received the system's report

  bool operator==(const Event&) const = default;
};

// Either the changes released at one check, in time-stamp order, or the errors gathered since
// the previous check. Never empty.
using Batch = std::variant<std::vector<Event>, std::vector<Error>>;

struct Options {
  std::chrono::milliseconds timeout{3000};
  // The interval between checks; a quarter of `timeout` when not given.
  std::optional<std::chrono::milliseconds> tick;

  std::chrono::milliseconds tick_or_default() const { return tick ? *tick : timeout / 4; }
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Starts watching `path` and everything below it. Paths of its changes are `path` made
  // absolute by `absolute_path`, followed by the entry's path relative to it. Fails when the
  // path itself cannot be watched; a sub-folder that cannot be watched is reported in an error
  // batch and watching goes on.
  virtual Result<> watch(std::string_view path) = 0;
};

// The system's notifier (inotify on Linux).
Result<std::unique_ptr<Notifier>> create_debounced(Options options, Sender<Batch> out);

// `path` made absolute against the current folder, lexically: nothing resolved or removed.
std::string absolute_path(std::string_view path);

}  // namespace platform::notify
