#include "platform/notify/inotify_tree.hpp"

#include <fmt/format.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/quoted.hpp"

namespace platform::notify {
namespace {

namespace text = platform::text;

constexpr uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                             IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                             IN_EXCL_UNLINK;
// Watches on the ancestors of a root: they tell when the root's path stops naming it, and, while
// it is gone, when it appears again.
constexpr uint32_t kGuardMask = IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kWaitMask = kGuardMask | IN_CREATE | IN_MOVED_TO;
// A root named through a link: its folder's entries tell when the link is removed or retargeted.
constexpr uint32_t kLinkMask = kWaitMask | IN_DELETE | IN_MOVED_FROM;
// How inotify_add_watch looks the path up and sets the mask, not what the watch reports.
constexpr uint32_t kHow = IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
// Paths whose change was reported within the repeat window: a close then tells nothing new.
// Bounded: at worst a close is reported once more.
constexpr size_t kMaxTold = 4096;
// Change times are kept by a coarse clock, on some file systems to the second or two: a resync
// looks this far before the moment the queue was last seen empty.
constexpr int64_t kResyncMarginNs = 2'000'000'000;
// Sub-folders only; links are not followed, so a link cannot lead the walk in circles.
constexpr uint32_t kFolderMask = kEvents | IN_ONLYDIR | IN_DONT_FOLLOW;

// What a failed open or watch says of an entry that is no longer a folder at that name.
bool gone(int err) {
  return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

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
  resync,    // after an overflow: new folders and their entries, and what changed in known ones
};

// Every ancestor of an absolute path, nearest first, "/" last; a doubled "/" names no folder.
std::vector<std::string> ancestors(const std::string& path) {
  std::vector<std::string> out;
  std::string p = path;
  auto trim = [&p] {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
  };
  trim();
  for (;;) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") break;
    p = slash == 0 ? "/" : p.substr(0, slash);
    trim();
    out.push_back(p);
  }
  return out;
}

// True when two records (a stat, an open folder, a node, a root) name one entry.
bool same_entry(const auto& a, const auto& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// The folder part of a path the walk made by joining a folder's path and a name.
std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

// The component of `path` right below its ancestor `dir`.
std::string_view next_component(std::string_view path, std::string_view dir) {
  std::string_view rest = path.substr(std::min(path.size(), dir.size()));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return rest.substr(0, rest.find('/'));
}

// One record of a read, its name without the kernel's padding.
struct Record {
  int wd;
  uint32_t mask;
  uint32_t cookie;
  std::string_view name;
};

}  // namespace

struct InotifyTree::State {
  struct Node {
    int parent = -1;     // -1 for a root
    std::string name;    // a root: its absolute path
    uint32_t slot = 0;   // index in the parent's children
    bool is_dir = true;  // only a root can be a file
    dev_t dev = 0;       // what it is: a walk keeps a folder only where its parent is this
    ino_t ino = 0;
    std::vector<int> children;
  };
  struct Move {
    uint32_t cookie;
    int from_parent;
    std::string from_name;
  };
  // A path given to `watch`. While its path names another entry or nothing, its watches are gone
  // and it waits, through the guards on its ancestors, for the path to name an entry again.
  struct Root {
    std::string path;
    int wd = -1;  // -1 while gone
    dev_t dev = 0;
    ino_t ino = 0;
  };
  struct Guard {
    size_t root;
    std::string dir;
    uint32_t mask;
  };
  // A walk that lost its way: the entry `name` of `parent` could not be reached because the
  // folder, or one above it, had moved. Taken up again once that move is read.
  struct Lost {
    int parent;
    std::string name;
    Walk mode;
  };
  // Closes an open folder at the end of its scope.
  struct Opened {
    TreeSystem& sys;
    TreeSystem::Dir dir;
    ~Opened() { sys.close_dir(dir); }
  };
  // Failures of one walk, one entry per errno: reported once, with a count, not per folder.
  struct Failures {
    std::map<int, std::pair<std::string, size_t>> by_errno;
    void add(int err, const std::string& what) {
      auto [it, fresh] = by_errno.try_emplace(err, what, 0);
      ++it->second.second;
    }
  };

  State(TreeSystem& system, Clock::duration window) : sys(system), repeat_window(window) {}

  TreeSystem& sys;
  const Clock::duration repeat_window;
  std::unordered_map<int, Node> nodes;
  std::vector<Root> roots;
  std::unordered_map<int, std::vector<Guard>> guards;  // watches on the roots' ancestors
  // What each watch asks of the kernel (the union of what its users, a node and guards, need),
  // for every watch but those that only serve a folder of the tree, which ask for kEvents.
  std::unordered_map<int, uint32_t> kernel_masks;
  std::vector<Move> moves;  // folder moves seen leaving a watched folder, not yet resolved
  // Paths with a change reported, and when the first report of the repeat window was made; an
  // entry older than the window counts for nothing.
  std::map<std::string, Clock::time_point> told;
  std::vector<Lost> lost;        // walks waiting for a move to be read
  std::vector<int> moved_nodes;  // folders relinked since their lost walks were last looked at
  std::unordered_set<int> relinked_in_resync;
  Clock::time_point now;
  // Wall-clock time before the last read that found the kernel queue empty: what an overflow
  // lost happened after it.
  int64_t drained_at_ns = 0;
  int64_t resync_since_ns = 0;  // during a resync: entries changed since then are reported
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

  bool within_window(Clock::time_point told_at) const { return now - told_at < repeat_window; }
  // A change of `path` was reported. The first report in the window is the one that counts: it
  // goes out last of all those that a close could repeat.
  void tell(const std::string& path) {
    auto [it, added] = told.try_emplace(path, now);
    if (!added && !within_window(it->second)) it->second = now;
    if (told.size() > kMaxTold) {
      std::erase_if(told, [&](const auto& t) { return !within_window(t.second); });
      if (told.size() > kMaxTold) told.clear();
    }
  }
  // At a close after a write: true when it repeats a change still waiting to go out.
  bool repeats_told(const std::string& path) {
    auto it = told.find(path);
    if (it == told.end()) return false;
    bool repeats = within_window(it->second);
    told.erase(it);
    return repeats;
  }
  void forget_told_below(const std::string& dir) {
    auto [lo, hi] = below(dir);
    told.erase(told.lower_bound(lo), told.lower_bound(hi));
  }

  // ---- watches ---------------------------------------------------------------------------------

  // Adds what `mask` asks to the watch on what `path` names, keeping what its other users need.
  std::expected<int, int> add_use(const std::string& path, uint32_t mask) {
    auto wd = sys.add_watch(path, mask | IN_MASK_ADD);
    if (wd) {
      auto [k, fresh] = kernel_masks.try_emplace(*wd, nodes.contains(*wd) ? kEvents : 0);
      k->second |= mask & ~kHow;
    }
    return wd;
  }
  // A folder of the tree.
  std::expected<int, int> add_use(const TreeSystem::Dir& dir, const std::string& path) {
    auto wd = sys.watch_dir(dir, path, kFolderMask | IN_MASK_ADD);
    if (wd)
      if (auto k = kernel_masks.find(*wd); k != kernel_masks.end()) k->second |= kEvents;
    return wd;
  }

  uint32_t needed(int wd) const {
    uint32_t need = nodes.contains(wd) ? kEvents : 0;
    if (auto g = guards.find(wd); g != guards.end())
      for (const auto& guard : g->second) need |= guard.mask & ~kHow;
    return need;
  }

  // After a user of `wd` let go: the watch keeps only what its other users need, or ends.
  void settle(int wd) {
    uint32_t need = needed(wd);
    auto k = kernel_masks.find(wd);
    if (k == kernel_masks.end()) {
      if (need == 0) sys.remove_watch(wd);  // a folder of the tree, no longer one
      return;
    }
    if (need == 0) {
      kernel_masks.erase(k);
      sys.remove_watch(wd);
      return;
    }
    auto narrowed = [&] {
      if (guards.contains(wd))
        k->second = need;
      else
        kernel_masks.erase(k);  // only a folder of the tree again
    };
    if ((k->second & ~need) == 0) {
      narrowed();
      return;
    }
    // Narrowed through a path that names it now; a mask can only be set whole.
    auto n = nodes.find(wd);
    bool sub_folder = n != nodes.end() && n->second.parent != -1;
    std::string path = n != nodes.end() ? path_of(wd) : guards.at(wd).front().dir;
    uint32_t how = sub_folder ? IN_ONLYDIR | IN_DONT_FOLLOW : n == nodes.end() ? IN_ONLYDIR : 0;
    auto again = sys.add_watch(path, need | how);
    if (!again) return;
    if (*again == wd) {
      narrowed();
      return;
    }
    // The path names another entry now: it gets back what it had; this one keeps more.
    if (auto other = kernel_masks.find(*again); other != kernel_masks.end())
      (void)sys.add_watch(path, other->second | how);
    else
      sys.remove_watch(*again);
  }

  // ---- the tree --------------------------------------------------------------------------------

  void link(int wd, int parent, std::string name, dev_t dev, ino_t ino) {
    Node& n = nodes[wd];
    n.name = std::move(name);
    n.dev = dev;
    n.ino = ino;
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
    const Node& n = nodes.at(wd);
    link(wd, parent, std::move(name), n.dev, n.ino);
    moved_nodes.push_back(wd);  // a walk lost below it can go on now
  }

  std::optional<int> child_named(int parent, std::string_view name) const {
    auto p = nodes.find(parent);
    if (p == nodes.end()) return std::nullopt;
    for (int c : p->second.children)
      if (nodes.at(c).name == name) return c;
    return std::nullopt;
  }

  // Forgets a folder and everything below it; `remove_watches` also ends the kernel's watches
  // (or narrows one that a guard shares).
  void drop(int wd, bool remove_watches) {
    if (!nodes.contains(wd)) return;
    forget_told_below(path_of(wd));
    unlink(wd);
    std::vector<int> stack{wd};
    while (!stack.empty()) {
      int w = stack.back();
      stack.pop_back();
      auto it = nodes.find(w);
      if (it == nodes.end()) continue;
      stack.insert(stack.end(), it->second.children.begin(), it->second.children.end());
      nodes.erase(it);
      if (remove_watches || w != wd)
        settle(w);
      else
        kernel_masks.erase(w);
    }
    std::erase_if(lost, [&](const Lost& l) { return !nodes.contains(l.parent); });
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

  // During a resync: reports a file of a known folder that was made or changed since the queue
  // was last seen empty.
  void report_if_changed(const TreeSystem::Times* times, const std::string& path) {
    if (!times || times->ctime_ns < resync_since_ns) return;
    bool born = times->btime_ns && *times->btime_ns >= resync_since_ns;
    emit(born ? Kind::create : Kind::modify, born ? Detail::file : Detail::data, path);
  }

  // During a resync: a known folder whose entries changed is reported, so that removals the
  // overflow swallowed are not silent.
  void report_if_entries_changed(const std::string& path) {
    auto t = sys.times(path);
    if (t && t->mtime_ns >= resync_since_ns) emit(Kind::modify, Detail::data, path);
  }

  // True when the open folder, reached at `path`, still sits in `parent`: from then on, a move
  // of it is read from its own watch or its parent's.
  bool in_place(const TreeSystem::Dir& dir, const std::string& path, int parent) {
    auto p = nodes.find(parent);
    if (p == nodes.end()) return false;
    auto up = sys.parent_of(dir);
    if (up) return same_entry(*up, p->second);
    if (up.error() != EACCES) return false;
    // A folder that may be read but not searched has no ".." to look up: its path tells.
    auto self = sys.stat(path);
    return self && same_entry(*self, dir) && names(folder_of(path), p->second);
  }

  // True when `path` names the folder `node` now.
  bool names(const std::string& path, const Node& node) {
    auto st = sys.stat(path);
    return st && same_entry(*st, node);
  }

  // The walk could not reach `name` in `parent` at `path`. If the parent is still where its path
  // says, the parent's watch tells what became of the entry; if not, the parent or a folder above
  // it moved, and the walk goes on under the new name once that move is read.
  void lost_way(int parent, const std::string& name, const std::string& path, Walk mode) {
    auto p = nodes.find(parent);
    if (p == nodes.end() || names(folder_of(path), p->second)) return;
    lost.push_back(Lost{parent, name, mode});
  }

  // Takes up the walks lost below folders that were relinked since.
  void resume_lost_walks() {
    while (!moved_nodes.empty()) {
      int moved = moved_nodes.back();
      moved_nodes.pop_back();
      if (!nodes.contains(moved)) continue;
      std::vector<Lost> due;
      std::erase_if(lost, [&](Lost& l) {
        if (!is_self_or_ancestor(moved, l.parent)) return false;
        due.push_back(std::move(l));
        return true;
      });
      for (auto& l : due)
        if (nodes.contains(l.parent))
          add_tree(l.parent, l.name, join(path_of(l.parent), l.name), l.mode);
    }
  }

  // During a resync: a known folder found under another name. Its old path is gone, unless
  // something stands there again or a folder above it was reported so; the new one appeared.
  void moved_meanwhile(int wd, const std::string& new_path) {
    bool covered = false;
    for (auto p = nodes.find(nodes.at(wd).parent); p != nodes.end() && !covered;
         p = nodes.find(p->second.parent))
      covered = relinked_in_resync.contains(p->first);
    relinked_in_resync.insert(wd);
    if (covered) return;
    std::string old_path = path_of(wd);
    if (!sys.stat(old_path)) emit(Kind::remove, Detail::folder, old_path);
    emit(Kind::create, Detail::folder, new_path);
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
      auto dir = sys.open_dir(item.path, TreeSystem::Follow::no);
      if (!dir) {
        // Gone, replaced by a file or a link, or its parent moved, before it was opened.
        if (gone(dir.error()))
          lost_way(item.parent, item.name, item.path, mode);
        else
          failures.add(dir.error(), "watch " + text::quoted(item.path));
        continue;
      }
      Opened opened{sys, *dir};
      auto added = add_use(*dir, item.path);
      if (!added) {
        if (!gone(added.error())) failures.add(added.error(), "watch " + text::quoted(item.path));
        continue;
      }
      int wd = *added;
      bool fresh = !nodes.contains(wd);
      if (!in_place(*dir, item.path, item.parent)) {
        if (fresh) settle(wd);
        lost_way(item.parent, item.name, item.path, mode);
        continue;
      }
      if (fresh) {
        link(wd, item.parent, item.name, dir->dev, dir->ino);
      } else if (nodes.at(wd).parent != item.parent || nodes.at(wd).name != item.name) {
        // Moved while its reports were lost.
        if (mode == Walk::resync && !is_self_or_ancestor(wd, item.parent))
          moved_meanwhile(wd, item.path);
        relink(wd, item.parent, item.name);
      }
      if (seen && !seen->insert(wd).second) continue;  // met twice in this walk: a bind mount
      if (!fresh && mode != Walk::resync) continue;    // already scanned when first watched
      bool report_entries = fresh && mode != Walk::initial;
      bool check_entries = !fresh && mode == Walk::resync;
      if (fresh && mode == Walk::resync && !item.listed_by_new_folder)
        emit(Kind::create, Detail::folder, item.path);
      if (check_entries) report_if_entries_changed(item.path);

      auto times = check_entries ? TreeSystem::WithTimes::of_files : TreeSystem::WithTimes::no;
      int err = sys.list_dir(*dir, times, [&](std::string_view n, bool is_dir, auto* t) {
        if (!report_entries && !check_entries && !is_dir) return;
        std::string child = join(item.path, n);
        if (report_entries) emit(Kind::create, is_dir ? Detail::folder : Detail::file, child);
        if (check_entries && !is_dir) report_if_changed(t, child);
        if (is_dir) stack.push_back({wd, std::string(n), std::move(child), report_entries});
      });
      if (err && err != ENOENT && err != ENOTDIR)
        failures.add(err, "read folder " + text::quoted(item.path));
    }
    report(failures);
  }

  // Watches a root's path itself; the walk below it is the caller's.
  Result<int> watch_root(Root& root) {
    auto st = sys.stat(root.path);
    if (!st) return std::unexpected(os_error(st.error()));
    auto added = add_use(root.path, kEvents);
    if (!added) {
      int err = added.error();
      std::string text = os_error_text(err);
      if (err == ENOSPC)
        text += "; the per-user inotify watch limit (fs.inotify.max_user_watches) is reached";
      return fail(std::move(text));
    }
    int wd = *added;
    root.wd = wd;
    root.dev = st->dev;
    root.ino = st->ino;
    if (!nodes.contains(wd)) {
      link(wd, -1, root.path, st->dev, st->ino);
      nodes.at(wd).is_dir = st->is_dir;
    }
    return wd;
  }

  Result<> add_root(const std::string& path) {
    for (const auto& r : roots)
      if (r.path == path && r.wd != -1) return {};  // already watched
    roots.push_back(Root{path});
    auto wd = watch_root(roots.back());
    if (!wd) {
      roots.pop_back();
      return std::unexpected(std::move(wd.error()));
    }
    if (nodes.at(*wd).is_dir) scan_root(*wd, Walk::initial, nullptr);
    guard(roots.size() - 1);
    return {};
  }

  // Watches the ancestors of a root: each for its own move or removal, and, while the root is
  // gone, the nearest one that exists also for entries made or moved into it. A watch an
  // ancestor shares (with a guard of another root, or with the tree when a link leads back
  // into it) carries what each user needs.
  void guard(size_t r) {
    std::vector<std::pair<int, Guard>> now_guarding;
    bool link = sys.is_link(roots[r].path);
    uint32_t nearest = roots[r].wd == -1 ? kWaitMask : link ? kLinkMask : kGuardMask;
    for (const auto& dir : ancestors(roots[r].path)) {
      uint32_t mask = now_guarding.empty() ? nearest : kGuardMask;
      auto added = add_use(dir, mask | IN_ONLYDIR);
      if (!added) continue;  // missing, or not ours to watch: the next one up stands in
      now_guarding.emplace_back(*added, Guard{r, dir, mask});
    }
    std::vector<int> touched;
    for (auto it = guards.begin(); it != guards.end();) {
      if (std::erase_if(it->second, [&](const Guard& g) { return g.root == r; }))
        touched.push_back(it->first);
      it = it->second.empty() ? guards.erase(it) : std::next(it);
    }
    for (auto& [wd, g] : now_guarding) {
      guards[wd].push_back(std::move(g));
      touched.push_back(wd);
    }
    for (int wd : touched) settle(wd);
  }

  // Checks that a root's path still names the entry watched under it. If not, its watches end,
  // since they would report another entry's changes under the root's path; once the path names
  // an entry again, that entry is watched and scanned.
  // `ended`: the kernel ended the root's watch.
  void recheck(size_t r, bool ended = false) {
    Root& root = roots[r];
    auto st = sys.stat(root.path);
    bool exists = st.has_value();
    if (root.wd != -1 && (ended || !exists || !same_entry(*st, root))) {
      drop(root.wd, !ended);
      root.wd = -1;
      // A file replaced by an atomic save is back at once: no need to warn.
      if (!exists)
        errors.push_back(Error(fmt::format(
            "the watched folder {} is gone (moved away or removed); it is watched again when it "
            "exists",
            text::quoted(root.path))));
      moves.clear();
    }
    if (root.wd == -1 && exists) {
      bool replaced = !st->is_dir;
      auto wd = watch_root(root);
      if (wd) {
        bool is_dir = nodes.at(*wd).is_dir;
        if (replaced)
          emit(Kind::modify, Detail::data, root.path);
        else
          emit(Kind::create, is_dir ? Detail::folder : Detail::file, root.path);
        if (is_dir) scan_root(*wd, Walk::appeared, nullptr);
      } else {
        errors.push_back(std::move(wd.error()).context("watch " + text::quoted(root.path)));
      }
    }
    guard(r);
  }

  // Reports on an ancestor of a root.
  void guard_event(const Record& ev) {
    auto it = guards.find(ev.wd);
    if (it == guards.end()) return;
    std::vector<size_t> due;
    bool named = !ev.name.empty();
    for (const auto& g : it->second)
      if (!named || next_component(roots[g.root].path, g.dir) == ev.name) due.push_back(g.root);
    if (ev.mask & IN_IGNORED) guards.erase(it);
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    for (size_t r : due) recheck(r);
  }

  // Walks the folders below a root.
  void scan_root(int root, Walk mode, std::unordered_set<int>* seen) {
    const Node& node = nodes.at(root);
    std::string path = node.name;
    auto dir = sys.open_dir(path, TreeSystem::Follow::yes);
    if (!dir) {
      if (dir.error() != ENOENT) {
        Failures f;
        f.add(dir.error(), "read folder " + text::quoted(path));
        report(f);
      }
      return;
    }
    Opened opened{sys, *dir};
    if (!same_entry(*dir, node)) return;  // replaced: its recheck follows
    std::vector<std::pair<std::string, std::string>> subdirs;
    auto times = mode == Walk::resync ? TreeSystem::WithTimes::of_files : TreeSystem::WithTimes::no;
    int err = sys.list_dir(*dir, times, [&](std::string_view n, bool is_dir, auto* t) {
      std::string child = join(path, n);
      if (mode == Walk::resync && !is_dir) report_if_changed(t, child);
      if (mode == Walk::appeared) emit(Kind::create, is_dir ? Detail::folder : Detail::file, child);
      if (is_dir) subdirs.emplace_back(std::string(n), std::move(child));
    });
    if (err && err != ENOENT) {
      Failures f;
      f.add(err, "read folder " + text::quoted(path));
      report(f);
      return;
    }
    for (auto& [name, child] : subdirs)
      add_tree(root, std::move(name), std::move(child), mode, seen);
  }

  // After an overflow: watches what appeared meanwhile, reports what changed in the folders
  // already known and what is gone, and forgets the watches of what is gone.
  void resync() {
    resync_since_ns = drained_at_ns - kResyncMarginNs;
    lost.clear();                // the walk below meets every folder anew
    relinked_in_resync.clear();  // a lost walk of an earlier resync, taken up since, may add
    for (size_t r = 0; r < roots.size(); ++r) recheck(r);
    std::unordered_set<int> seen;
    for (const auto& root : roots) {
      if (root.wd == -1) continue;
      seen.insert(root.wd);
      const Node& n = nodes.at(root.wd);
      if (!n.is_dir) {
        auto t = sys.times(root.path);
        if (t && t->ctime_ns >= resync_since_ns) emit(Kind::modify, Detail::data, root.path);
        continue;
      }
      report_if_entries_changed(root.path);
      scan_root(root.wd, Walk::resync, &seen);
    }
    std::unordered_set<int> gone_nodes;
    for (const auto& [wd, n] : nodes)
      if (!seen.contains(wd)) gone_nodes.insert(wd);
    // A folder that vanished unseen is reported removed, once, at its top.
    for (int wd : gone_nodes)
      if (!gone_nodes.contains(nodes.at(wd).parent))
        emit(Kind::remove, Detail::folder, path_of(wd));
    for (int wd : gone_nodes) drop(wd, true);
    relinked_in_resync.clear();
    moves.clear();
  }

  std::optional<size_t> root_index(int wd) const {
    for (size_t r = 0; r < roots.size(); ++r)
      if (roots[r].wd == wd) return r;
    return std::nullopt;
  }

  void handle(const Record& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      errors.push_back(
          Error("the inotify event queue overflowed: changes were lost; the watches are "
                "re-synchronised and what changed meanwhile is reported"));
      resync();
      return;
    }
    if (ev.mask & IN_IGNORED) kernel_masks.erase(ev.wd);
    // One watch can serve the tree and a guard (a root named through a link to its own folder).
    bool guarded = guards.contains(ev.wd);
    if (auto n = nodes.find(ev.wd); n != nodes.end()) tree_event(ev, n->second);
    if (guarded) guard_event(ev);
  }

  void tree_event(const Record& ev, Node& node) {
    bool named = !ev.name.empty();
    if (!named && node.parent == -1) {
      // The root's own reports. A removal or a move is reported, then the root is checked: once
      // its path names another entry or nothing, its old watches no longer count.
      auto r = root_index(ev.wd);
      std::string path = node.name;
      Detail what = node.is_dir ? Detail::folder : Detail::file;
      bool is_dir = node.is_dir;
      bool ended = (ev.mask & IN_IGNORED) != 0;
      if (ev.mask & IN_DELETE_SELF) emit(Kind::remove, what, path);
      if (ev.mask & IN_MOVE_SELF) emit(Kind::modify, Detail::rename_from, path);
      if (r && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_ATTRIB))) {
        recheck(*r, ended);
        if (roots[*r].wd != ev.wd) return;
      } else if (ended) {
        drop(ev.wd, false);
        return;
      }
      content_event(ev, path, is_dir);  // a root reports its own changes without a name
      return;
    }
    if (ev.mask & IN_IGNORED) {
      drop(ev.wd, false);
      return;
    }
    if (!named) {
      // A sub-folder's own reports: its parent's watch reports the same changes by name.
      if (ev.mask & IN_MOVE_SELF) moved_self(ev.wd);
      return;
    }
    std::string_view name = ev.name;
    std::string path = join(path_of(ev.wd), name);
    bool is_dir = (ev.mask & IN_ISDIR) != 0;
    Detail what = is_dir ? Detail::folder : Detail::file;

    if (ev.mask & IN_CREATE) {
      emit(Kind::create, what, path);
      if (is_dir)
        add_tree(ev.wd, std::string(name), path, Walk::appeared);
      else
        tell(path);  // its first close is no change of its own
    }
    if (ev.mask & IN_MOVED_FROM) {
      emit(Kind::modify, Detail::rename_from, path);
      if (is_dir) {
        forget_told_below(path);
        if (moves.size() >= 64) moves.erase(moves.begin());  // never resolved: forget them
        moves.push_back({ev.cookie, ev.wd, std::string(name)});
      }
      told.erase(path);
    }
    if (ev.mask & IN_MOVED_TO) {
      emit(Kind::modify, Detail::rename_to, path);
      told.erase(path);  // another entry stands there now
      if (is_dir) moved_in(ev.wd, ev.cookie, std::string(name), path);
    }
    content_event(ev, path, is_dir);
    if (ev.mask & IN_DELETE) {
      emit(Kind::remove, what, path);
      told.erase(path);
    }
  }

  // Writes, attribute changes and closes. A close after a write, or after `touch` set the times,
  // repeats what was reported while that report still waits to go out; alone, or later, it tells
  // of a write inotify does not report otherwise (through a mapping, for instance).
  void content_event(const Record& ev, const std::string& path, bool is_dir) {
    if (ev.mask & IN_MODIFY) {
      emit(Kind::modify, Detail::data, path);
      tell(path);
    }
    if (ev.mask & IN_ATTRIB) {
      emit(Kind::modify, Detail::metadata, path);
      if (!is_dir) tell(path);
    }
    if ((ev.mask & IN_CLOSE_WRITE) && !repeats_told(path)) emit(Kind::modify, Detail::data, path);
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

InotifyTree::InotifyTree(TreeSystem& system, Clock::duration repeat_window)
    : state_(std::make_unique<State>(system, repeat_window)) {}
InotifyTree::~InotifyTree() = default;

Result<> InotifyTree::add_root(const std::string& path) {
  auto r = state_->add_root(path);
  state_->resume_lost_walks();
  return r;
}

void InotifyTree::feed(std::span<const char> records, Clock::time_point now,
                       int64_t drained_at_ns) {
  state_->now = now;
  state_->drained_at_ns = drained_at_ns;
  // The kernel pads each name so that the next record is aligned like the first; the header is
  // copied out, so a buffer of any alignment will do.
  for (size_t off = 0; off + sizeof(inotify_event) <= records.size();) {
    inotify_event ev;
    std::memcpy(&ev, records.data() + off, sizeof ev);
    off += sizeof ev;
    if (ev.len > records.size() - off) break;  // cut short: not from the kernel
    const char* name = records.data() + off;
    off += ev.len;
    state_->handle(Record{ev.wd, ev.mask, ev.cookie, {name, strnlen(name, ev.len)}});
    state_->resume_lost_walks();
  }
}

InotifyTree::Found InotifyTree::take() {
  Found out{std::move(state_->events), std::move(state_->errors)};
  state_->events.clear();
  state_->errors.clear();
  return out;
}

size_t InotifyTree::watch_count() const {
  return state_->nodes.size();
}

}  // namespace platform::notify
