// The Linux notifier on inotify. Recursive: a folder that appears later (created or moved in)
// gets its watches at once and is scanned, so entries made in it before its watch existed are
// reported as created. The reader drains the kernel queue as fast as it fills. A queue overflow
// is reported as an error; the watch set is then re-synchronised with the tree, and what changed
// while reports were lost is reported. A watched path that is moved away or removed stops being
// watched (a warning says so) and is watched and scanned again once the path names an entry
// again: the watches on its ancestors tell when. The agent reaches it only through notifier.hpp.
// The bookkeeping is InotifyTree (inotify_tree.hpp); this class reads the kernel and debounces.
//
// Threads: see notifier.hpp. The reader thread blocks in poll() and the checker thread sleeps
// while nothing is queued, so an idle notifier makes no wake-ups.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/notify/debouncer.hpp"
#include "platform/notify/notifier.hpp"

namespace platform::notify {

class InotifyTree;

class InotifyNotifier final : public Notifier {
 public:
  static Result<std::unique_ptr<InotifyNotifier>> create(Options options, Sender<Batch> out);
  ~InotifyNotifier() override;

  Result<> watch(std::string_view path) override;

  // The number of watches of the watched tree (not those on a root's ancestors).
  size_t watch_count();

 private:
  friend class InotifyTesting;  // inotify_testing.hpp
  class Kernel;
  InotifyNotifier(Options options, Sender<Batch> out, int inotify_fd, int wake_fd);
  void read_loop();
  void check_loop();
  void deliver(std::vector<Event> events, std::vector<Error> errors);
  void add_locked(std::vector<Event>& events, std::vector<Error>& errors);  // queue_mutex_ held
  enum class Handover { wait, if_free };
  // Reader thread: queues what was read, or keeps it for later while the checker holds the queue.
  void hand_over(std::vector<Event> events, std::vector<Error> errors, Handover how);

  const Options options_;
  Sender<Batch> out_;
  const int fd_;
  const int wake_fd_;

  std::mutex tree_mutex_;
  std::unique_ptr<Kernel> kernel_;     // guarded by tree_mutex_
  std::unique_ptr<InotifyTree> tree_;  // guarded by tree_mutex_

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  Debouncer debouncer_;    // guarded by queue_mutex_
  bool stopping_ = false;  // guarded by queue_mutex_
  std::atomic<bool> stop_reading_{false};
  std::vector<Event> held_events_;  // reader thread only
  std::vector<Error> held_errors_;  // reader thread only

  std::thread reader_;
  std::thread checker_;
};

}  // namespace platform::notify
