/*
 * Links InotifyTree to the kernel and to the debouncer through two threads. create opens a
 * nonblocking inotify instance and an eventfd, then starts both threads. The reader polls both
 * descriptors, drains inotify records into the tree under tree_mutex_, and hands what the tree
 * found to the debouncer under queue_mutex_. The checker sleeps until the debouncer's next check,
 * then sends the released events and errors as separate batches, without holding the lock. Kernel
 * supplies the tree's TreeSystem calls. The destructor stops the threads through a flag, the
 * condition variable and the eventfd before it closes the descriptors.
 */
#include "platform/notify/inotify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "platform/notify/inotify_testing.hpp"
#include "platform/notify/inotify_tree.hpp"

namespace platform::notify {
namespace {

// The record getdents64 fills in; glibc declares no type for it.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  // Names run past the end of this struct, so they are read in place from the buffer and never
  // through this field.
  char d_name[1];
};

int64_t realtime_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Wall-clock nanoseconds, comparable with the statx times from ns_of; the reader's drained_at
  // uses this scale.
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int64_t ns_of(const statx_timestamp& t) {
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

// The tree's system calls on one inotify instance.
class InotifyNotifier::Kernel final : public TreeSystem {
 public:
  explicit Kernel(int fd) : fd_(fd) {}

  std::expected<int, int> add_watch(const std::string& path, uint32_t mask) override {
    int wd = inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) return std::unexpected(errno);
    return wd;
  }

  void remove_watch(int wd) override { inotify_rm_watch(fd_, wd); }

  std::expected<Stat, int> stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    // stat follows links, so a link to a folder reports is_dir true.
    return Stat{st.st_dev, st.st_ino, S_ISDIR(st.st_mode)};
  }

  bool is_link(const std::string& path) override {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  std::optional<Times> times(const std::string& path) override {
    struct statx st;
    // AT_STATX_DONT_SYNC accepts cached attributes instead of asking a remote file system. Birth
    // time is left unset here.
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_CTIME | STATX_MTIME, &st) != 0)
      return std::nullopt;
    return Times{ns_of(st.stx_ctime), ns_of(st.stx_mtime), std::nullopt};
  }

  std::expected<Dir, int> open_dir(const std::string& path, Follow follow) override {
    // With Follow::no, a link at the path fails with ELOOP instead of opening its target.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::no ? O_NOFOLLOW : 0);
    int dfd = open(path.c_str(), flags);
    if (dfd < 0) return std::unexpected(errno);
    struct stat st;
    // dev and ino come from the open descriptor, so they describe what was opened even if the path
    // changed afterwards.
    if (fstat(dfd, &st) != 0) {
      int err = errno;
      close(dfd);
      return std::unexpected(err);
    }
    return Dir{dfd, st.st_dev, st.st_ino};
  }

  void close_dir(const Dir& dir) override { close(dir.fd); }

  // Through /proc, which names the open folder itself: a folder renamed, and its name taken by
  // another, between the open and the watch still gets the watch.
  std::expected<int, int> watch_dir(const Dir& dir, const std::string& path,
                                    uint32_t mask) override {
    if (has_proc_fds_) {
      char self[40];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir.fd);
      // IN_DONT_FOLLOW is removed because the /proc entry is itself a link that must be followed
      // to reach the folder.
      int wd = inotify_add_watch(fd_, self, mask & ~IN_DONT_FOLLOW);
      if (wd < 0) return std::unexpected(errno);
      return wd;
    }
    return add_watch(path, mask);
  }

  std::expected<Stat, int> parent_of(const Dir& dir) override {
    struct stat st;
    // ".." looked up from the open folder gives its parent now, even after a rename.
    if (fstatat(dir.fd, "..", &st, 0) != 0) return std::unexpected(errno);
    return Stat{st.st_dev, st.st_ino, S_ISDIR(st.st_mode)};
  }

  // One reused buffer and no stat per entry unless times are asked for: the walk of a large
  // tree is mostly these calls.
  int list_dir(const Dir& dir, WithTimes with_times, const EntryFn& f) override {
    int dfd = dir.fd;
    // 64 KiB is allocated at the first listing and then reused.
    if (dents_.empty()) dents_.resize(64 * 1024);
    int err = 0;
    for (;;) {
      // Each call continues from the descriptor's position until 0 marks the end. An error stops
      // the listing and is returned after the entries already passed to f.
      long n = syscall(SYS_getdents64, dfd, dents_.data(), dents_.size());
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      for (long off = 0; off < n;) {
        linux_dirent64 ent;
        // The header is copied out to avoid misaligned reads; the name is NUL-terminated inside
        // the record.
        std::memcpy(&ent, dents_.data() + off, offsetof(linux_dirent64, d_name));
        std::string_view name(dents_.data() + off + offsetof(linux_dirent64, d_name));
        // d_reclen includes the record's padding, so adding it reaches the next record.
        off += ent.d_reclen;
        if (name == "." || name == "..") continue;
        bool is_dir = ent.d_type == DT_DIR;
        // Some file systems leave d_type unknown. A link is not followed, and a failed lookup
        // counts the entry as not a folder.
        if (ent.d_type == DT_UNKNOWN) {
          struct stat st;
          std::string n0(name);
          is_dir = fstatat(dfd, n0.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (with_times == WithTimes::no || is_dir) {
          f(name, is_dir, nullptr);
          continue;
        }
        struct statx st;
        std::string n0(name);
        if (statx(dfd, n0.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                  STATX_CTIME | STATX_BTIME, &st) != 0) {
          f(name, is_dir, nullptr);
          continue;
        }
        Times times{ns_of(st.stx_ctime), 0, std::nullopt};
        // Birth time is set only when the file system supplies it; otherwise it stays nullopt.
        if (st.stx_mask & STATX_BTIME) times.btime_ns = ns_of(st.stx_btime);
        f(name, is_dir, &times);
      }
    }
    return err;
  }

 private:
  const int fd_;
  const bool has_proc_fds_ = access("/proc/self/fd", X_OK) == 0;
  std::vector<char> dents_;  // the folder-listing buffer
};

InotifyNotifier::InotifyNotifier(Options options, Sender<Batch> out, int inotify_fd, int wake_fd)
    : options_(options),
      out_(std::move(out)),
      fd_(inotify_fd),
      wake_fd_(wake_fd),
      kernel_(std::make_unique<Kernel>(inotify_fd)),
      tree_(std::make_unique<InotifyTree>(*kernel_, options.timeout)),
      debouncer_(options.timeout, options.tick_or_default(), Clock::now()) {}

Result<std::unique_ptr<InotifyNotifier>> InotifyNotifier::create(Options options,
                                                                 Sender<Batch> out) {
  // Both intervals are checked before any descriptor is made; the debouncer divides by the tick.
  if (options.timeout.count() <= 0 || options.tick_or_default().count() <= 0)
    return fail("the debounce interval and the check interval must be positive");
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno).context("create an inotify instance"));
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    close(fd);
    return std::unexpected(os_error(err).context("create an eventfd"));
  }
  // The debouncer's grid starts at construction time.
  std::unique_ptr<InotifyNotifier> n(new InotifyNotifier(options, std::move(out), fd, wake));
  try {
    // The threads hold a raw pointer; the destructor joins both before any member goes.
    n->reader_ = std::thread([p = n.get()] {
      pthread_setname_np(pthread_self(), "notify-reader");  // for ps, top and the benchmarks
      p->read_loop();
    });
    n->checker_ = std::thread([p = n.get()] {
      pthread_setname_np(pthread_self(), "notify-checker");
      p->check_loop();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(os_error(e.code().value()).context("start the notifier's threads"));
  }
  return n;
}

InotifyNotifier::~InotifyNotifier() {
  stop_reading_ = true;
  {
    std::lock_guard lock(queue_mutex_);
    // stopping_ is set under queue_mutex_, so the checker cannot miss the notify between its check
    // and its wait. The eventfd write wakes the reader's poll.
    stopping_ = true;
  }
  queue_changed_.notify_all();
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  if (checker_.joinable()) checker_.join();
  // The descriptors are closed only after both joins, so no thread uses a closed or reused
  // descriptor.
  close(fd_);
  close(wake_fd_);
}

Result<> InotifyNotifier::watch(std::string_view path) {
  std::string abs = absolute_path(path);
  std::vector<Error> errors;
  {
    std::lock_guard lock(tree_mutex_);
    auto r = tree_->add_root(abs);
    if (!r) return r;
    errors = tree_->take().errors;
  }
  // Errors from the walk reach the debouncer only after the tree lock is released; the two mutexes
  // are never held together.
  deliver({}, std::move(errors));
  return {};
}

size_t InotifyNotifier::watch_count() {
  std::lock_guard lock(tree_mutex_);
  return tree_->watch_count();
}

std::unique_lock<std::mutex> InotifyTesting::hold_reader(InotifyNotifier& n) {
  return std::unique_lock<std::mutex>(n.tree_mutex_);
}

int InotifyTesting::inotify_fd(const InotifyNotifier& n) {
  return n.fd_;
}

void InotifyNotifier::deliver(std::vector<Event> events, std::vector<Error> errors) {
  std::lock_guard lock(queue_mutex_);
  add_locked(events, errors);
}

void InotifyNotifier::add_locked(std::vector<Event>& events, std::vector<Error>& errors) {
  if (events.empty() && errors.empty()) return;
  bool was_idle = debouncer_.empty();
  for (auto& e : events) debouncer_.add(std::move(e));
  for (auto& e : errors) debouncer_.add_error(std::move(e));
  // The checker sleeps while idle; otherwise it already waits for the oldest change.
  if (was_idle || !errors.empty()) queue_changed_.notify_one();
  events.clear();
  errors.clear();
}

void InotifyNotifier::hand_over(std::vector<Event> events, std::vector<Error> errors,
                                Handover how) {
  // Items held from earlier reads come first, so the order is kept.
  std::move(events.begin(), events.end(), std::back_inserter(held_events_));
  std::move(errors.begin(), errors.end(), std::back_inserter(held_errors_));
  if (held_events_.empty() && held_errors_.empty()) return;
  std::unique_lock lock(queue_mutex_, std::defer_lock);
  if (how == Handover::wait)
    lock.lock();
  else if (!lock.try_lock())
    return;  // the checker is at work: read on, hand them over after the next read
  add_locked(held_events_, held_errors_);
}

void InotifyNotifier::read_loop() {
  struct alignas(inotify_event) Buffer {
    char data[64 * 1024];
  };
  auto buf = std::make_unique<Buffer>();
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  // Wall-clock time taken before the last read that found the queue empty; the tree's resync looks
  // back from it.
  int64_t drained_at = realtime_ns();
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      deliver({}, {os_error(errno).context("wait for file-system changes")});
      return;
    }
    if (fds[1].revents) return;
    // Drain the queue without pausing, and without waiting on the checker: a burst must never
    // find it full.
    for (;;) {
      if (stop_reading_.load(std::memory_order_relaxed)) return;
      // Taken before the read, so on EAGAIN it marks a time no later than the moment the queue was
      // empty.
      int64_t before = realtime_ns();
      ssize_t n = read(fd_, buf->data, sizeof buf->data);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          drained_at = before;
          // Once the queue is drained, held items are handed over even if that means waiting on
          // the checker, so nothing stays held while poll sleeps.
          hand_over({}, {}, Handover::wait);
          break;
        }
        deliver({}, {os_error(errno).context("read file-system changes")});
        return;
      }
      InotifyTree::Found found;
      {
        std::lock_guard lock(tree_mutex_);
        // drained_at refers to the previous empty read, not this one.
        tree_->feed({buf->data, static_cast<size_t>(n)}, Clock::now(), drained_at);
        found = tree_->take();
      }
      hand_over(std::move(found.events), std::move(found.errors), Handover::if_free);
    }
  }
}

void InotifyNotifier::check_loop() {
  std::unique_lock lock(queue_mutex_);
  while (!stopping_) {
    auto next = debouncer_.next_check();
    if (!next) {
      // There is no deadline here: only add_locked or the destructor wakes the checker.
      queue_changed_.wait(lock);  // idle: no periodic wake-ups
      continue;
    }
    auto now = Clock::now();
    if (now < *next) {
      queue_changed_.wait_until(lock, *next);
      continue;
    }
    auto released = debouncer_.check(now);
    // The lock is released during sending, so the reader can hand over changes while the receiver
    // is slow.
    lock.unlock();
    if (!released.events.empty()) out_.send(Batch(std::move(released.events)));
    if (!released.errors.empty()) out_.send(Batch(std::move(released.errors)));
    lock.lock();
  }
}

Result<std::unique_ptr<Notifier>> create_debounced(Options options, Sender<Batch> out) {
  auto n = InotifyNotifier::create(options, std::move(out));
  if (!n) return std::unexpected(std::move(n.error()));
  return std::unique_ptr<Notifier>(std::move(*n));
}

std::string absolute_path(std::string_view path) {
  // Relative paths resolve against the current directory, and an empty path means that directory
  // itself. If the directory cannot be read, the path is returned unchanged; ".." is not resolved.
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::string(path);
  return path.empty() ? cwd.string() : (cwd / path).string();
}

}  // namespace platform::notify
