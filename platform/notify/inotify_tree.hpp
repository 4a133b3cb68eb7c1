// The bookkeeping of the inotify notifier: the watched folders as a tree of watch descriptors,
// and the translation of inotify's records into changes (move cookies paired, a queue overflow
// answered by a resync, a watched path that moves away or comes back). It makes no system call
// itself: watches, listings and stats go through a `TreeSystem` (the kernel's in inotify.cpp, a
// fake in tests), and its owner feeds it the bytes of each read.
//
// Folders are walked by what they are, not by name: each is opened, watched through the open
// folder and listed from it, and kept only if it still sits in the folder that listed it, so a
// rename during the walk cannot put a watch on the wrong folder. A walk that loses its way
// because a folder above moved is finished under the new name once that move is read. One
// kernel watch can serve several users (a folder of the tree, a guard of a root's ancestors):
// it carries what each of them needs.
//
// Threads: none of its own; one thread at a time (the notifier holds its tree lock).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/notify/notifier.hpp"

namespace platform::notify {

// What the tree asks of the system. Failures are errno values.
class TreeSystem {
 public:
  struct Stat {
    dev_t dev = 0;
    ino_t ino = 0;
    bool is_dir = false;
  };
  struct Times {
    int64_t ctime_ns = 0;
    int64_t mtime_ns = 0;
    std::optional<int64_t> btime_ns;  // not every file system keeps it
  };
  enum class WithTimes { no, of_files };
  // An open folder: what it is, whatever it is named meanwhile.
  struct Dir {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  enum class Follow { no, yes };
  // One folder entry: its name, whether it is a folder (links are not followed), and, when asked
  // for and the entry is not a folder, its change and birth times (nullptr when not asked for or
  // when they cannot be read).
  using EntryFn = std::function<void(std::string_view name, bool is_dir, const Times* times)>;

  virtual ~TreeSystem() = default;
  // inotify_add_watch: the watch descriptor, or the errno.
  virtual std::expected<int, int> add_watch(const std::string& path, uint32_t mask) = 0;
  virtual void remove_watch(int wd) = 0;
  // Opens the folder `path` names; `Follow::no`: a link there is not followed. Closed by
  // `close_dir`.
  virtual std::expected<Dir, int> open_dir(const std::string& path, Follow follow) = 0;
  virtual void close_dir(const Dir& dir) = 0;
  // inotify_add_watch on the open folder itself, whatever its path names now; `path`, the one it
  // was opened by, serves only a system that cannot name an open folder.
  virtual std::expected<int, int> watch_dir(const Dir& dir, const std::string& path,
                                            uint32_t mask) = 0;
  // The folder that holds the open folder now.
  virtual std::expected<Stat, int> parent_of(const Dir& dir) = 0;
  // stat(2), links followed.
  virtual std::expected<Stat, int> stat(const std::string& path) = 0;
  // True when `path` itself is a symbolic link.
  virtual bool is_link(const std::string& path) = 0;
  // The change and modification times of `path`, links followed; nothing when they cannot be
  // read.
  virtual std::optional<Times> times(const std::string& path) = 0;
  // Calls `f` for each entry of the open folder but "." and "..", once per opening. Returns 0 or
  // the errno of reading it.
  virtual int list_dir(const Dir& dir, WithTimes times, const EntryFn& f) = 0;
};

class InotifyTree {
 public:
  // `repeat_window`: a close after a write repeats a change of its path reported less than this
  // long before (the debounce interval: that report is still queued, and goes out after the
  // close); later, the close is a change of its own.
  InotifyTree(TreeSystem& system, Clock::duration repeat_window);
  ~InotifyTree();
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Watches the absolute `path` and everything below it; nothing found now is reported. Fails
  // when the path itself cannot be watched; sub-folders that cannot be watched are errors.
  Result<> add_root(const std::string& path);

  // Translates the records of one read of the inotify instance. Changes are stamped `now`;
  // `drained_at_ns` is the wall-clock time before the last read that found the queue empty:
  // what an overflow lost happened after it.
  void feed(std::span<const char> records, Clock::time_point now, int64_t drained_at_ns);

  // The changes and errors met since the last call.
  struct Found {
    std::vector<Event> events;
    std::vector<Error> errors;
  };
  Found take();

  // The number of watches of the watched tree (not those on a root's ancestors).
  size_t watch_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::notify
