#include "platform/notify/inotify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace platform::notify {
namespace {

// The record getdents64 fills in; glibc declares no type for it.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

constexpr uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                             IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                             IN_EXCL_UNLINK;
// The reader's pause between reads while reports keep coming.
constexpr int kGatherMs = 10;
// Sub-folders only; links are not followed, so a link cannot lead the walk in circles.
constexpr uint32_t kFolderMask = kEvents | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string join(std::string_view base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out += base;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The range of texts of every path strictly below `dir`.
std::pair<std::string, std::string> below(const std::string& dir) {
  std::string lo = dir;
  if (lo.empty() || lo.back() != '/') lo += '/';
  std::string hi = lo;
  hi.back() = '/' + 1;
  return {lo, hi};
}

enum class Walk {
  initial,   // the tree as it is when watching starts: nothing is reported
  appeared,  // a folder created or moved in: everything found in it is reported as created
  resync,    // after an overflow: folders not watched yet, and their entries, are reported
};

}  // namespace

// The watched folders as a tree of watch descriptors, and the translation of inotify's reports
// into changes. Guarded by the notifier's tree mutex.
struct InotifyNotifier::Tree {
  struct Node {
    int parent = -1;     // -1 for a root
    std::string name;    // a root: its absolute path
    uint32_t slot = 0;   // index in the parent's children
    bool is_dir = true;  // only a root can be a file
    std::vector<int> children;
  };
  struct Move {
    uint32_t cookie;
    int from_parent;
    std::string from_name;
  };
  // Failures of one walk, one entry per errno: reported once, with a count, not per folder.
  struct Failures {
    std::map<int, std::pair<std::string, size_t>> by_errno;
    void add(int err, const std::string& what) {
      auto [it, fresh] = by_errno.try_emplace(err, what, 0);
      ++it->second.second;
    }
  };

  explicit Tree(int fd) : fd(fd) {}

  const int fd;
  std::unordered_map<int, Node> nodes;
  std::vector<Move> moves;        // folder moves seen leaving a watched folder, not yet resolved
  std::set<std::string> written;  // paths modified since their last close-write
  std::vector<char> dents;        // the folder-listing buffer
  Clock::time_point now;
  std::vector<Event> events;
  std::vector<Error> errors;

  std::string path_of(int wd) const {
    std::vector<const std::string*> parts;
    for (int w = wd; w != -1;) {
      auto it = nodes.find(w);
      if (it == nodes.end()) break;
      parts.push_back(&it->second.name);
      w = it->second.parent;
    }
    if (parts.empty()) return {};
    std::string out = *parts.back();
    for (size_t i = parts.size() - 1; i-- > 0;) out = join(out, *parts[i]);
    return out;
  }

  void emit(Kind kind, Detail detail, std::string path) {
    events.push_back(Event{kind, detail, {std::move(path)}, now});
  }

  void link(int wd, int parent, std::string name) {
    Node& n = nodes[wd];
    n.name = std::move(name);
    auto p = nodes.find(parent);
    n.parent = p == nodes.end() ? -1 : parent;
    if (p != nodes.end()) {
      auto& siblings = p->second.children;
      n.slot = static_cast<uint32_t>(siblings.size());
      siblings.push_back(wd);
    }
  }

  // True when `wd` is `node` or one of its ancestors: linking there would make a cycle, as a
  // bind mount of a folder inside itself would.
  bool is_self_or_ancestor(int wd, int node) const {
    for (int w = node; w != -1;) {
      if (w == wd) return true;
      auto it = nodes.find(w);
      if (it == nodes.end()) return false;
      w = it->second.parent;
    }
    return false;
  }

  void unlink(int wd) {
    Node& n = nodes.at(wd);
    if (n.parent == -1) return;
    auto p = nodes.find(n.parent);
    if (p == nodes.end()) return;
    auto& siblings = p->second.children;
    int last = siblings.back();
    siblings[n.slot] = last;
    nodes.at(last).slot = n.slot;
    siblings.pop_back();
    n.parent = -1;
  }

  void relink(int wd, int parent, std::string name) {
    if (is_self_or_ancestor(wd, parent)) return;
    unlink(wd);
    link(wd, parent, std::move(name));
  }

  std::optional<int> child_named(int parent, std::string_view name) const {
    auto p = nodes.find(parent);
    if (p == nodes.end()) return std::nullopt;
    for (int c : p->second.children)
      if (nodes.at(c).name == name) return c;
    return std::nullopt;
  }

  // Forgets a folder and everything below it; `remove_watches` also ends the kernel's watches.
  void drop(int wd, bool remove_watches) {
    if (!nodes.contains(wd)) return;
    std::string path = path_of(wd);
    auto [lo, hi] = below(path);
    written.erase(written.lower_bound(lo), written.lower_bound(hi));
    unlink(wd);
    std::vector<int> stack{wd};
    while (!stack.empty()) {
      int w = stack.back();
      stack.pop_back();
      auto it = nodes.find(w);
      if (it == nodes.end()) continue;
      stack.insert(stack.end(), it->second.children.begin(), it->second.children.end());
      if (remove_watches || w != wd) inotify_rm_watch(fd, w);
      nodes.erase(it);
    }
  }

  void report(const Failures& f) {
    for (const auto& [err, first] : f.by_errno) {
      std::string text = os_error_text(err);
      if (err == ENOSPC)
        text += "; the per-user inotify watch limit (fs.inotify.max_user_watches) is reached";
      if (first.second > 1)
        text += fmt::format("; {} more folders are not watched", first.second - 1);
      errors.push_back(Error(std::move(text)).context(first.first));
    }
  }

  // Calls `f(name, is_dir)` for each entry of a folder but "." and "..". Returns 0 or the errno
  // of opening or reading it. One reused buffer and no stat per entry: the walk of a large tree
  // is mostly these calls.
  template <class F>
  int list_dir(const std::string& path, F&& f) {
    int dfd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno;
    if (dents.empty()) dents.resize(64 * 1024);
    int err = 0;
    for (;;) {
      long n = syscall(SYS_getdents64, dfd, dents.data(), dents.size());
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      for (long off = 0; off < n;) {
        linux_dirent64 ent;
        std::memcpy(&ent, dents.data() + off, offsetof(linux_dirent64, d_name));
        std::string_view name(dents.data() + off + offsetof(linux_dirent64, d_name));
        off += ent.d_reclen;
        if (name == "." || name == "..") continue;
        bool is_dir = ent.d_type == DT_DIR;
        if (ent.d_type == DT_UNKNOWN) {
          struct stat st;
          std::string n0(name);
          is_dir = fstatat(dfd, n0.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        f(name, is_dir);
      }
    }
    close(dfd);
    return err;
  }

  // Watches the folder `path` (named `name` in `parent`) and every folder below it.
  void add_tree(int parent, std::string name, std::string path, Walk mode,
                std::unordered_set<int>* seen = nullptr) {
    struct Item {
      int parent;
      std::string name;
      std::string path;
      bool listed_by_new_folder;  // its own creation is already reported
    };
    Failures failures;
    std::vector<Item> stack;
    stack.push_back({parent, std::move(name), std::move(path), mode != Walk::resync});
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      int wd = inotify_add_watch(fd, item.path.c_str(), kFolderMask);
      if (wd < 0) {
        // Gone again, or replaced by a file or a link, before its watch was made.
        if (errno != ENOENT && errno != ENOTDIR) failures.add(errno, "watch " + item.path);
        continue;
      }
      bool fresh = !nodes.contains(wd);
      if (fresh) {
        link(wd, item.parent, item.name);
      } else if (nodes.at(wd).parent != item.parent || nodes.at(wd).name != item.name) {
        relink(wd, item.parent, item.name);  // moved while its reports were lost
      }
      if (seen && !seen->insert(wd).second) continue;  // met twice in this walk: a bind mount
      if (!fresh && mode != Walk::resync) continue;    // already scanned when first watched
      bool report_entries = fresh && mode != Walk::initial;
      if (fresh && mode == Walk::resync && !item.listed_by_new_folder)
        emit(Kind::create, Detail::folder, item.path);

      int err = list_dir(item.path, [&](std::string_view n, bool is_dir) {
        if (!report_entries && !is_dir) return;
        std::string child = join(item.path, n);
        if (report_entries) emit(Kind::create, is_dir ? Detail::folder : Detail::file, child);
        if (is_dir) stack.push_back({wd, std::string(n), std::move(child), report_entries});
      });
      if (err && err != ENOENT && err != ENOTDIR) failures.add(err, "read folder " + item.path);
    }
    report(failures);
  }

  Result<> add_root(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    bool is_dir = S_ISDIR(st.st_mode);
    int wd = inotify_add_watch(fd, path.c_str(), kEvents);
    if (wd < 0) {
      int err = errno;
      std::string text = os_error_text(err);
      if (err == ENOSPC)
        text += "; the per-user inotify watch limit (fs.inotify.max_user_watches) is reached";
      return fail(std::move(text));
    }
    if (nodes.contains(wd)) return {};  // already watched
    link(wd, -1, path);
    nodes.at(wd).is_dir = is_dir;
    if (is_dir) scan_root(wd, Walk::initial, nullptr);
    return {};
  }

  // Walks the folders below a root.
  void scan_root(int root, Walk mode, std::unordered_set<int>* seen) {
    std::string path = nodes.at(root).name;
    std::vector<std::pair<std::string, std::string>> subdirs;
    int err = list_dir(path, [&](std::string_view n, bool is_dir) {
      if (is_dir) subdirs.emplace_back(std::string(n), join(path, n));
    });
    if (err && err != ENOENT) {
      Failures f;
      f.add(err, "read folder " + path);
      report(f);
      return;
    }
    for (auto& [name, child] : subdirs)
      add_tree(root, std::move(name), std::move(child), mode, seen);
  }

  // After an overflow: watches what appeared meanwhile and forgets what is gone.
  void resync() {
    std::unordered_set<int> seen;
    std::vector<int> roots;
    for (const auto& [wd, n] : nodes)
      if (n.parent == -1) roots.push_back(wd);
    for (int r : roots) {
      seen.insert(r);
      if (nodes.at(r).is_dir) scan_root(r, Walk::resync, &seen);
    }
    std::vector<int> gone;
    for (const auto& [wd, n] : nodes)
      if (!seen.contains(wd)) gone.push_back(wd);
    for (int wd : gone) drop(wd, true);
    moves.clear();
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      errors.push_back(
          Error("the inotify event queue overflowed: changes were lost; the watches are "
                "re-synchronised"));
      resync();
      return;
    }
    auto it = nodes.find(ev.wd);
    if (it == nodes.end()) return;  // a watch already forgotten
    if (ev.mask & IN_IGNORED) {
      drop(ev.wd, false);
      return;
    }
    Node& node = it->second;
    bool named = ev.len > 0 && ev.name[0] != '\0';
    if (!named && node.parent != -1) {
      // A sub-folder's own reports: its parent's watch reports the same changes by name.
      if (ev.mask & IN_MOVE_SELF) moved_self(ev.wd);
      return;
    }
    std::string_view name = named ? std::string_view(ev.name) : std::string_view();
    std::string path = named ? join(path_of(ev.wd), name) : path_of(ev.wd);
    bool is_dir = named ? (ev.mask & IN_ISDIR) != 0 : node.is_dir;
    Detail what = is_dir ? Detail::folder : Detail::file;

    if (ev.mask & IN_CREATE) {
      emit(Kind::create, what, path);
      if (is_dir) add_tree(ev.wd, std::string(name), path, Walk::appeared);
    }
    if (ev.mask & IN_MOVED_FROM) {
      emit(Kind::modify, Detail::rename_from, path);
      if (is_dir) {
        auto [lo, hi] = below(path);
        written.erase(written.lower_bound(lo), written.lower_bound(hi));
        if (moves.size() >= 64) moves.erase(moves.begin());  // never resolved: forget them
        moves.push_back({ev.cookie, ev.wd, std::string(name)});
      }
      written.erase(path);
    }
    if (ev.mask & IN_MOVED_TO) {
      emit(Kind::modify, Detail::rename_to, path);
      if (is_dir) moved_in(ev.wd, ev.cookie, std::string(name), path);
    }
    if (ev.mask & IN_MODIFY) {
      emit(Kind::modify, Detail::data, path);
      written.insert(path);
    }
    if (ev.mask & IN_ATTRIB) emit(Kind::modify, Detail::metadata, path);
    // A close after writes repeats what IN_MODIFY told; alone it tells of a write inotify does
    // not report otherwise (through a mapping, for instance).
    if ((ev.mask & IN_CLOSE_WRITE) && written.erase(path) == 0)
      emit(Kind::modify, Detail::data, path);
    if (ev.mask & IN_DELETE) {
      emit(Kind::remove, what, path);
      written.erase(path);
    }
    if (ev.mask & IN_DELETE_SELF) emit(Kind::remove, what, path);               // a root
    if (ev.mask & IN_MOVE_SELF) emit(Kind::modify, Detail::rename_from, path);  // a root
  }

  // A folder arrived by a rename: the other half of a move inside the tree, or one from outside.
  void moved_in(int parent, uint32_t cookie, std::string name, const std::string& path) {
    auto m = std::find_if(moves.begin(), moves.end(),
                          [&](const Move& mv) { return mv.cookie == cookie; });
    if (m != moves.end()) {
      auto wd = child_named(m->from_parent, m->from_name);
      moves.erase(m);
      if (wd) {
        relink(*wd, parent, std::move(name));  // its watches move with it
        return;
      }
    }
    add_tree(parent, std::move(name), path, Walk::appeared);
  }

  // A sub-folder's own move report comes after its parent's; unresolved, it left the tree.
  void moved_self(int wd) {
    const Node& n = nodes.at(wd);
    auto m = std::find_if(moves.begin(), moves.end(), [&](const Move& mv) {
      return mv.from_parent == n.parent && mv.from_name == n.name;
    });
    if (m == moves.end()) return;
    moves.erase(m);
    drop(wd, true);
  }
};

InotifyNotifier::InotifyNotifier(Options options, Sender<Batch> out, int inotify_fd, int wake_fd)
    : options_(options),
      out_(std::move(out)),
      fd_(inotify_fd),
      wake_fd_(wake_fd),
      tree_(std::make_unique<Tree>(inotify_fd)),
      debouncer_(options.timeout, options.tick_or_default(), Clock::now()) {}

Result<std::unique_ptr<InotifyNotifier>> InotifyNotifier::create(Options options,
                                                                 Sender<Batch> out) {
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
  std::unique_ptr<InotifyNotifier> n(new InotifyNotifier(options, std::move(out), fd, wake));
  try {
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
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  if (checker_.joinable()) checker_.join();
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
    errors = std::move(tree_->errors);
    tree_->errors.clear();
  }
  deliver({}, std::move(errors));
  return {};
}

std::unique_lock<std::mutex> InotifyNotifier::hold_reader() {
  return std::unique_lock<std::mutex>(tree_mutex_);
}

size_t InotifyNotifier::watch_count() {
  std::lock_guard lock(tree_mutex_);
  return tree_->nodes.size();
}

void InotifyNotifier::deliver(std::vector<Event> events, std::vector<Error> errors) {
  if (events.empty() && errors.empty()) return;
  std::lock_guard lock(queue_mutex_);
  bool was_idle = debouncer_.empty();
  for (auto& e : events) debouncer_.add(std::move(e));
  for (auto& e : errors) debouncer_.add_error(std::move(e));
  // The checker sleeps while idle; otherwise it already waits for the oldest change.
  if (was_idle || !errors.empty()) queue_changed_.notify_one();
}

void InotifyNotifier::read_loop() {
  struct alignas(inotify_event) Buffer {
    char data[64 * 1024];
  };
  auto buf = std::make_unique<Buffer>();
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      deliver({}, {os_error(errno).context("wait for file-system changes")});
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = read(fd_, buf->data, sizeof buf->data);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      deliver({}, {os_error(errno).context("read file-system changes")});
      return;
    }
    std::vector<Event> events;
    std::vector<Error> errors;
    {
      std::lock_guard lock(tree_mutex_);
      tree_->now = Clock::now();
      // The kernel pads each record so that the next one is aligned like the first.
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf->data + off);
        tree_->handle(*ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      events = std::move(tree_->events);
      errors = std::move(tree_->errors);
      tree_->events.clear();
      tree_->errors.clear();
    }
    deliver(std::move(events), std::move(errors));
    // Let reports gather for a moment before the next read: a burst then costs a few reads, not
    // two system calls per report. Stamps move by at most this pause, against the 3 s debounce.
    pollfd wake = {wake_fd_, POLLIN, 0};
    if (poll(&wake, 1, kGatherMs) > 0) return;
  }
}

void InotifyNotifier::check_loop() {
  std::unique_lock lock(queue_mutex_);
  while (!stopping_) {
    auto next = debouncer_.next_check();
    if (!next) {
      queue_changed_.wait(lock);  // idle: no periodic wake-ups
      continue;
    }
    auto now = Clock::now();
    if (now < *next) {
      queue_changed_.wait_until(lock, *next);
      continue;
    }
    auto released = debouncer_.check(now);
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
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::string(path);
  return path.empty() ? cwd.string() : join(cwd.string(), path);
}

}  // namespace platform::notify
