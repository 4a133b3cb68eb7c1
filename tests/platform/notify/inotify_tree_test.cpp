/*
 * Tests InotifyTree against FakeSystem, an in-memory TreeSystem that models paths, inodes,
 * symbolic links, watch descriptors with their masks, open folder handles and change times. Each
 * test builds a tree in the fake and starts watching through add_root. It then changes the fake
 * and encodes the inotify records such changes would produce as raw kernel-layout bytes with
 * bytes_of. The fixture's feed hands these to the tree one read at a time and turns what the tree
 * reports into text lines. Changes must reach the fake before their records are fed, because the
 * tree reads the fake while handling them.
 */
#include "platform/notify/inotify_tree.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "tests/platform/notify/event_text.hpp"

namespace platform::notify {
namespace {

// Nanoseconds per second; fake change times and the drained-at argument of feed are in
// nanoseconds, so 9 * kSecond is 9 s.
constexpr int64_t kSecond = 1'000'000'000;
// The repeat window given to the tree; the close test places closes at 2900 ms and 3000 ms to sit
// either side of it.
constexpr auto kRepeatWindow = std::chrono::seconds(3);

// A file tree in memory with the kernel's watch rules: one watch descriptor per inode, kept
// across renames, whose mask a new watch replaces unless told to add to it. An open folder
// stays the same folder whatever it is named meanwhile. Every change stamps the times it would,
// on its own clock.
class FakeSystem final : public TreeSystem {
 public:
  // The root entry comes first, so it takes inode 100 and touch_parent on a top-level path such as
  // "/n" finds it.
  FakeSystem() { entries_["/"] = {true, next_ino_++, {}}; }

  void mkdir(const std::string& path) { make(path, true); }
  void file(const std::string& path) { make(path, false); }
  // A link is a non-folder entry with a target; resolve follows it one level.
  void symlink(const std::string& path, const std::string& target) {
    make(path, false);
    entries_.at(path).target = target;
  }
  // Only ctime and mtime move, so a resync that compares them with a cut-off sees the file as
  // changed.
  void write(const std::string& path) {
    auto& t = entries_.at(path).times;
    t.ctime_ns = t.mtime_ns = now_ns;
  }
  // Erases the path and everything under it. Watches on the erased inodes stay in wd_of_ino_ and
  // masks_, so the fake never ends a watch by itself; tests feed IN_IGNORED themselves.
  void remove(const std::string& path) {
    std::erase_if(entries_, [&](const auto& e) { return within(e.first, path); });
    touch_parent(path);
  }
  // Replaces anything at `to`, then moves every entry under `from` to the new prefix with its
  // Entry intact, so inodes, and thus watches, follow the rename. For example, renaming "/n/w/d"
  // to "/n/w/d2" turns "/n/w/d/e" into "/n/w/d2/e", while "/n/w/dx" stays put.
  void rename(const std::string& from, const std::string& to) {
    remove(to);
    std::map<std::string, Entry> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (within(it->first, from)) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    // Moved keys are collected apart and merged after the loop, so the erasing loop never meets a
    // key it just made.
    entries_.merge(moved);
    // A rename changes both folders' entries, so both parents get new stamps.
    touch_parent(from);
    touch_parent(to);
  }

  // The watch on the entry at `path` now, or -1.
  int wd(const std::string& path) const {
    auto e = entries_.find(path);
    if (e == entries_.end()) return -1;
    auto w = wd_of_ino_.find(e->second.ino);
    return w == wd_of_ino_.end() ? -1 : w->second;
  }

  // The mask of the watch on the entry at `path` now; 0 when it has none.
  uint32_t mask(const std::string& path) const {
    // wd -1 is never a key because next_wd_ starts at 1, so an unwatched or missing path gives 0.
    auto w = masks_.find(wd(path));
    return w == masks_.end() ? 0 : w->second;
  }

  // Checks run in order: injected failure first, then lookup with or without following a link as
  // IN_DONT_FOLLOW says, then ENOTDIR for IN_ONLYDIR on a non-folder.
  std::expected<int, int> add_watch(const std::string& path, uint32_t mask) override {
    if (auto f = fail_watch.find(path); f != fail_watch.end()) return std::unexpected(f->second);
    auto e = (mask & IN_DONT_FOLLOW) ? entries_.find(norm(path)) : resolve(path);
    if (e == entries_.end()) return std::unexpected(ENOENT);
    if ((mask & IN_ONLYDIR) && !e->second.is_dir) return std::unexpected(ENOTDIR);
    return watch_ino(e->second.ino, mask);
  }
  // Records every wd the tree drops so tests can compare the set. Forgetting the inode's mapping
  // means a later watch on the same inode gets a new wd.
  void remove_watch(int wd) override {
    removed.insert(wd);
    std::erase_if(wd_of_ino_, [&](const auto& w) { return w.second == wd; });
    masks_.erase(wd);
  }
  // A link still met after lookup gives ELOOP, either because Follow::no left it unfollowed or
  // because its target is itself a link. The handle holds the inode, so later calls on it find the
  // folder wherever it has moved. The fd stays in `open` until close_dir, and tests require `open`
  // to be empty at the end.
  std::expected<Dir, int> open_dir(const std::string& path, Follow follow) override {
    auto e = follow == Follow::yes ? resolve(path) : entries_.find(norm(path));
    if (e == entries_.end()) return std::unexpected(ENOENT);
    if (!e->second.target.empty()) return std::unexpected(ELOOP);
    if (!e->second.is_dir) return std::unexpected(ENOTDIR);
    Dir dir{next_fd_++, 1, e->second.ino};
    open.insert(dir.fd);
    // What another process does right after the walk opened this folder.
    if (auto race = on_open.extract(norm(path))) race.mapped()(*this);
    return dir;
  }
  void close_dir(const Dir& dir) override { open.erase(dir.fd); }
  // The path argument is ignored: the folder is found by the handle's inode, so the watch lands on
  // the opened folder even after a rename, while fail_watch is matched against its current path.
  std::expected<int, int> watch_dir(const Dir& dir, const std::string&, uint32_t mask) override {
    auto path = path_of(dir.ino);
    if (!path) return std::unexpected(ENOENT);
    if (auto f = fail_watch.find(*path); f != fail_watch.end()) return std::unexpected(f->second);
    return watch_ino(dir.ino, mask);
  }
  // The parent is derived from the folder's current path; a folder directly under the root, such
  // as "/n", has its slash at 0 and maps to "/".
  std::expected<Stat, int> parent_of(const Dir& dir) override {
    auto path = path_of(dir.ino);
    if (!path) return std::unexpected(ENOENT);
    auto slash = path->rfind('/');
    auto parent = entries_.find(slash == 0 ? "/" : path->substr(0, slash));
    return Stat{1, parent->second.ino, true};
  }
  // Follows one link level, as a stat that follows links would.
  std::expected<Stat, int> stat(const std::string& path) override {
    auto e = resolve(path);
    if (e == entries_.end()) return std::unexpected(ENOENT);
    return Stat{1, e->second.ino, e->second.is_dir};
  }
  // Exact match with no normalising, so only the link's own path answers true.
  bool is_link(const std::string& path) override {
    auto e = entries_.find(path);
    return e != entries_.end() && !e->second.target.empty();
  }
  std::optional<Times> times(const std::string& path) override {
    auto e = resolve(path);
    if (e == entries_.end()) return std::nullopt;
    return e->second.times;
  }
  // Entries sharing the prefix are contiguous in the sorted map, so the loop stops at the first
  // key without it. Deeper entries are skipped by the '/' test: listing "/n/w" with "/n/w/d" and
  // "/n/w/d/e" yields only "d". Times are passed only for files when of_files is asked, as a
  // pointer into the map valid during the callback.
  int list_dir(const Dir& open_dir, WithTimes with_times, const EntryFn& f) override {
    auto path = path_of(open_dir.ino);
    if (!path) return ENOENT;
    if (auto f = fail_list.find(*path); f != fail_list.end()) return f->second;
    std::string prefix = *path == "/" ? "/" : *path + "/";
    for (auto it = entries_.upper_bound(prefix); it != entries_.end(); ++it) {
      if (!it->first.starts_with(prefix)) break;
      std::string_view name = std::string_view(it->first).substr(prefix.size());
      if (name.find('/') != std::string_view::npos) continue;
      bool timed = with_times == WithTimes::of_files && !it->second.is_dir;
      f(name, it->second.is_dir, timed ? &it->second.times : nullptr);
    }
    return 0;
  }

  // The clock that make, write and touch_parent stamp with; tests move it forward before the
  // changes a resync should notice.
  int64_t now_ns = 1 * kSecond;
  std::map<std::string, int> fail_watch;  // path -> errno of add_watch
  std::map<std::string, int> fail_list;   // path -> errno of list_dir
  std::set<int> removed;                  // watches removed by the tree
  std::set<int> open;                     // folders opened and not closed
  // Normalised path to an action that runs once, right after open_dir opens that folder.
  std::map<std::string, std::function<void(FakeSystem&)>> on_open;

 private:
  struct Entry {
    bool is_dir;
    ino_t ino;
    Times times;
    std::string target = {};  // a symbolic link's
  };
  // A path as the kernel reads it: a doubled or a trailing "/" names nothing more.
  static std::string norm(const std::string& path) {
    std::string out;
    for (char c : path)
      if (c != '/' || out.empty() || out.back() != '/') out += c;
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }
  // The entry at `path`, a link followed (one level is enough here).
  std::map<std::string, Entry>::iterator resolve(const std::string& path) {
    auto e = entries_.find(norm(path));
    return e == entries_.end() || e->second.target.empty() ? e : entries_.find(e->second.target);
  }
  // Where the folder `ino` is now.
  std::optional<std::string> path_of(ino_t ino) const {
    for (const auto& [path, e] : entries_)
      if (e.ino == ino && e.target.empty()) return path;
    return std::nullopt;
  }
  // One wd per inode: an existing one is reused, and its mask is replaced unless IN_MASK_ADD asks
  // to add to it. Flags that only steer the call are stripped, so mask() shows event bits alone.
  // Watching with IN_CREATE and then with IN_DELETE|IN_MASK_ADD leaves IN_CREATE|IN_DELETE;
  // without IN_MASK_ADD it would leave IN_DELETE.
  int watch_ino(ino_t ino, uint32_t mask) {
    auto [w, fresh] = wd_of_ino_.try_emplace(ino, next_wd_);
    if (fresh) ++next_wd_;
    uint32_t bits = mask & ~(IN_MASK_ADD | IN_ONLYDIR | IN_DONT_FOLLOW);
    masks_[w->second] = (mask & IN_MASK_ADD) ? masks_[w->second] | bits : bits;
    return w->second;
  }
  // "/n/w" covers itself and "/n/w/x" but not "/n/wx", thanks to the added slash.
  static bool within(const std::string& path, const std::string& top) {
    return path == top || path.starts_with(top + "/");
  }
  // Overwrites any entry already at the path with a fresh inode, so remaking a name yields a new
  // folder with no watch.
  void make(const std::string& path, bool is_dir) {
    entries_[path] = {is_dir, next_ino_++, {now_ns, now_ns, now_ns}};
    touch_parent(path);
  }
  // The parent comes from the last slash; a missing parent is skipped rather than created.
  void touch_parent(const std::string& path) {
    auto slash = path.rfind('/');
    auto parent = entries_.find(slash == 0 ? "/" : path.substr(0, slash));
    if (parent != entries_.end())
      parent->second.times.ctime_ns = parent->second.times.mtime_ns = now_ns;
  }

  std::map<std::string, Entry> entries_;
  std::map<ino_t, int> wd_of_ino_;
  std::map<int, uint32_t> masks_;
  // Inodes start at 100 and wds at 1, so neither -1 nor 0 is ever a wd; fds start at 3, past the
  // standard streams.
  ino_t next_ino_ = 100;
  int next_wd_ = 1;
  int next_fd_ = 3;
};

// One inotify record, laid out by `Reads` as the kernel does. `dir` names the watch: the
// folder's path when watching started, else its path now.
struct Rec {
  // An empty dir gives wd -1, a record tied to no watch, such as a queue overflow.
  std::string dir;
  uint32_t mask;
  std::string name = {};
  uint32_t cookie = 0;
};
using Reads = std::vector<std::vector<Rec>>;  // each inner list: the records of one read

// The bytes of one read: each name NUL-terminated and padded to the next record's alignment.
std::vector<char> bytes_of(const std::vector<std::pair<int, Rec>>& records) {
  std::vector<char> out;
  for (const auto& [wd, r] : records) {
    uint32_t len = r.name.empty() ? 0
                                  : (r.name.size() + sizeof(inotify_event)) /
                                        sizeof(inotify_event) * sizeof(inotify_event);
    inotify_event ev{wd, r.mask, r.cookie, len};
    const char* head = reinterpret_cast<const char*>(&ev);
    out.insert(out.end(), head, head + sizeof ev);
    out.insert(out.end(), r.name.begin(), r.name.end());
    // Pads from the end of the name up to len with NULs.
    out.resize(out.size() + len - r.name.size(), '\0');
  }
  return out;
}

// A fixed instant an hour past the clock's epoch; take checks each event carries exactly the time
// it was fed with.
const Clock::time_point kNow = Clock::time_point() + std::chrono::hours(1);

class InotifyTreeTest : public testing::Test {
 protected:
  // /n is the root's parent, /n/out a place outside the watched tree for moves in and out, and
  // /n/w the default root.
  void SetUp() override {
    sys_.mkdir("/n");
    sys_.mkdir("/n/out");
    sys_.mkdir("/n/w");
  }

  // Watches `path` and remembers the watch of every folder known then.
  void start(const std::string& path = "/n/w") {
    auto r = tree_.add_root(path);
    ASSERT_TRUE(r) << r.error().chain();
    for (const char* p : {"/n/w", "/n/w/d", "/n/w/d/e", "/n/w/single.md"})
      if (int wd = sys_.wd(p); wd != -1) known_[p] = wd;
    take();
  }

  // Remembered wds win, so a record naming a renamed folder by its old path still carries that
  // folder's wd.
  int wd_of(const std::string& dir) const {
    auto k = known_.find(dir);
    return k != known_.end() ? k->second : sys_.wd(dir);
  }

  // Feeds each read in turn; gives the changes and errors as text, in order.
  std::vector<std::string> feed(const Reads& reads, int64_t drained_at_ns = 0) {
    std::vector<std::string> out;
    for (const auto& read : reads) {
      std::vector<std::pair<int, Rec>> records;
      for (const auto& r : read) records.emplace_back(r.dir.empty() ? -1 : wd_of(r.dir), r);
      auto bytes = bytes_of(records);
      tree_.feed(bytes, now_, drained_at_ns);
      auto found = take();
      out.insert(out.end(), found.begin(), found.end());
    }
    return out;
  }

  // Drains the tree; events come before errors, so within one read an error's line follows that
  // read's changes.
  std::vector<std::string> take() {
    auto found = tree_.take();
    std::vector<std::string> out;
    for (const auto& e : found.events) {
      EXPECT_EQ(e.time, now_);
      out.push_back(event_text(e));
    }
    for (const auto& e : found.errors) out.push_back("error: " + e.chain());
    return out;
  }

  FakeSystem sys_;
  InotifyTree tree_{sys_, kRepeatWindow};
  std::map<std::string, int> known_;
  Clock::time_point now_ = kNow;
};

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  // Applied before start, so the first scan finds it and reports nothing.
  std::function<void(FakeSystem&)> before;  // the tree as watching starts
  // Applied after start and before the records, so only the tree's own scans while handling them
  // can see it.
  std::function<void(FakeSystem&)> change;  // what the records tell of
  Reads reads;
  Lines expected;
  // The tree's watch_count once all reads are fed.
  size_t watches;                      // afterwards
  // Looked up in known_, so each must be one of the paths start remembers.
  std::vector<std::string> removed{};  // the folders whose watches the tree removed
};

// Lets gtest print a case by its name alone.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

void no_change(FakeSystem&) {}
void with_d_e(FakeSystem& fs) {
  fs.mkdir("/n/w/d");
  fs.mkdir("/n/w/d/e");
}

// Each case runs through TranslatesTheRecords; the first group gives single records, then paired
// moves, then the root's own removal or move.
const Case kCases[] = {
    // What one record means.
    {"CreateFile",
     no_change,
     [](FakeSystem& fs) { fs.file("/n/w/a"); },
     {{{"/n/w", IN_CREATE, "a"}}},
     {"create/file /n/w/a"},
     1},
    {"WriteAndClose",
     no_change,
     no_change,
     {{{"/n/w", IN_MODIFY, "a"}, {"/n/w", IN_CLOSE_WRITE, "a"}}},
     {"modify/data /n/w/a"},
     1},
    {"TouchIsOneChange",
     no_change,
     no_change,
     {{{"/n/w", IN_ATTRIB, "a"}, {"/n/w", IN_CLOSE_WRITE, "a"}}},
     {"modify/metadata /n/w/a"},
     1},
    {"CreateWriteClose",
     no_change,
     no_change,
     {{{"/n/w", IN_CREATE, "a"}, {"/n/w", IN_MODIFY, "a"}, {"/n/w", IN_CLOSE_WRITE, "a"}}},
     {"create/file /n/w/a", "modify/data /n/w/a"},
     1},
    {"CloseWithoutAWriteTellsOfOne",
     no_change,
     no_change,
     {{{"/n/w", IN_CLOSE_WRITE, "a"}}},
     {"modify/data /n/w/a"},
     1},
    {"ASecondCloseTellsOfAnotherWrite",
     no_change,
     no_change,
     {{{"/n/w", IN_MODIFY, "a"}, {"/n/w", IN_CLOSE_WRITE, "a"}}, {{"/n/w", IN_CLOSE_WRITE, "a"}}},
     {"modify/data /n/w/a", "modify/data /n/w/a"},
     1},
    {"AFileReplacedByARenameThenClosedUnwritten",
     no_change,
     no_change,
     {{{"/n/w", IN_MODIFY, "a"},
       {"/n/w", IN_DELETE, "a"},
       {"/n/w", IN_MOVED_TO, "a", 4},
       {"/n/w", IN_CLOSE_WRITE, "a"}}},
     {"modify/data /n/w/a", "remove/file /n/w/a", "modify/rename_to /n/w/a", "modify/data /n/w/a"},
     1},
    {"ALongNameLosesItsPadding",
     no_change,
     no_change,
     {{{"/n/w", IN_MODIFY, "sixteen-chars.md"}, {"/n/w", IN_DELETE, "x"}}},
     {"modify/data /n/w/sixteen-chars.md", "remove/file /n/w/x"},
     1},
    {"ASubFolderReportsUnderItsPath",
     with_d_e,
     no_change,
     {{{"/n/w/d/e", IN_CREATE, "f"}}},
     {"create/file /n/w/d/e/f"},
     3},
    {"ASubFoldersOwnRecordsAreItsParents",
     with_d_e,
     no_change,
     {{{"/n/w/d", IN_ATTRIB | IN_ISDIR}, {"/n/w/d", IN_MODIFY | IN_ISDIR}}},
     {},
     3},
    {"TheRootReportsItsOwnChanges",
     no_change,
     no_change,
     {{{"/n/w", IN_ATTRIB | IN_ISDIR}}},
     {"modify/metadata /n/w"},
     1},
    {"ANewFolderIsWatchedAndScanned",
     no_change,
     [](FakeSystem& fs) {
       // The tree learns of these by scanning the new folder, not from records, so they already
       // exist when the one IN_CREATE for "d" is fed.
       fs.mkdir("/n/w/d");
       fs.file("/n/w/d/x");
       fs.mkdir("/n/w/d/e");
       fs.file("/n/w/d/e/y");
     },
     {{{"/n/w", IN_CREATE | IN_ISDIR, "d"}}},
     {"create/folder /n/w/d", "create/folder /n/w/d/e", "create/file /n/w/d/x",
      "create/file /n/w/d/e/y"},
     3},
    {"ANewFolderGoneBeforeItsWatch",
     no_change,
     no_change,
     {{{"/n/w", IN_CREATE | IN_ISDIR, "d"}}},
     {"create/folder /n/w/d"},
     1},
    {"ARemovedFolderDropsItsWatches",
     with_d_e,
     [](FakeSystem& fs) { fs.remove("/n/w/d"); },
     {{{"/n/w/d/e", IN_DELETE_SELF},
       {"/n/w/d/e", IN_IGNORED},
       {"/n/w/d", IN_DELETE | IN_ISDIR, "e"}},
      {{"/n/w/d", IN_DELETE_SELF}, {"/n/w/d", IN_IGNORED}, {"/n/w", IN_DELETE | IN_ISDIR, "d"}}},
     {"remove/folder /n/w/d/e", "remove/folder /n/w/d"},
     1},

    // Moves, paired by their cookies.
    {"AFileRenamed",
     no_change,
     no_change,
     {{{"/n/w", IN_MOVED_FROM, "a", 5}, {"/n/w", IN_MOVED_TO, "b", 5}}},
     {"modify/rename_from /n/w/a", "modify/rename_to /n/w/b"},
     1},
    {"AFolderRenamedInOneRead",
     with_d_e,
     [](FakeSystem& fs) { fs.rename("/n/w/d", "/n/w/d2"); },
     {{{"/n/w", IN_MOVED_FROM | IN_ISDIR, "d", 7},
       {"/n/w", IN_MOVED_TO | IN_ISDIR, "d2", 7},
       {"/n/w/d", IN_MOVE_SELF | IN_ISDIR},
       {"/n/w/d/e", IN_CREATE, "f"}}},
     {"modify/rename_from /n/w/d", "modify/rename_to /n/w/d2", "create/file /n/w/d2/e/f"},
     3},
    {"AFolderRenamedAcrossTwoReads",
     with_d_e,
     [](FakeSystem& fs) { fs.rename("/n/w/d", "/n/w/d2"); },
     {{{"/n/w", IN_MOVED_FROM | IN_ISDIR, "d", 7}},
      {{"/n/w", IN_MOVED_TO | IN_ISDIR, "d2", 7}, {"/n/w/d", IN_MOVE_SELF | IN_ISDIR}},
      {{"/n/w/d/e", IN_CREATE, "f"}}},
     {"modify/rename_from /n/w/d", "modify/rename_to /n/w/d2", "create/file /n/w/d2/e/f"},
     3},
    {"AFolderMovedIntoASubFolder",
     with_d_e,
     [](FakeSystem& fs) {
       // f is created and then receives e, so e's records arrive under its old watch while it is
       // found under f.
       fs.mkdir("/n/w/f");
       fs.rename("/n/w/d/e", "/n/w/f/e");
     },
     {{{"/n/w", IN_CREATE | IN_ISDIR, "f"}},
      {{"/n/w/d", IN_MOVED_FROM | IN_ISDIR, "e", 3},
       {"/n/w/f", IN_MOVED_TO | IN_ISDIR, "e", 3},
       {"/n/w/d/e", IN_CREATE, "g"}}},
     {"create/folder /n/w/f", "create/folder /n/w/f/e", "modify/rename_from /n/w/d/e",
      "modify/rename_to /n/w/f/e", "create/file /n/w/f/e/g"},
     4},
    {"AFolderMovedOutIsDropped",
     with_d_e,
     [](FakeSystem& fs) { fs.rename("/n/w/d", "/n/out/d"); },
     {{{"/n/w", IN_MOVED_FROM | IN_ISDIR, "d", 7}, {"/n/w/d", IN_MOVE_SELF | IN_ISDIR}},
      {{"/n/w/d/e", IN_CREATE, "gone.md"}}},
     {"modify/rename_from /n/w/d"},
     1,
     {"/n/w/d", "/n/w/d/e"}},
    {"AFolderMovedInIsScanned",
     no_change,
     [](FakeSystem& fs) {
       // Built outside the tree and moved in whole, so the tree sees only one IN_MOVED_TO and must
       // scan the rest.
       fs.mkdir("/n/out/box");
       fs.mkdir("/n/out/box/inner");
       fs.file("/n/out/box/inner/a.md");
       fs.rename("/n/out/box", "/n/w/box");
     },
     {{{"/n/w", IN_MOVED_TO | IN_ISDIR, "box", 9}}},
     {"modify/rename_to /n/w/box", "create/folder /n/w/box/inner",
      "create/file /n/w/box/inner/a.md"},
     3},
    {"ACookieOfAnotherMoveDoesNotPair",
     with_d_e,
     [](FakeSystem& fs) {
       // d leaves with cookie 7 and an unrelated x arrives with cookie 8, so the two must not
       // pair; root plus x leaves 2 watches.
       fs.rename("/n/w/d", "/n/out/d");
       fs.mkdir("/n/out/x");
       fs.file("/n/out/x/a");
       fs.rename("/n/out/x", "/n/w/x");
     },
     {{{"/n/w", IN_MOVED_FROM | IN_ISDIR, "d", 7}, {"/n/w", IN_MOVED_TO | IN_ISDIR, "x", 8}},
      {{"/n/w/d", IN_MOVE_SELF | IN_ISDIR}}},
     {"modify/rename_from /n/w/d", "modify/rename_to /n/w/x", "create/file /n/w/x/a"},
     2,
     {"/n/w/d", "/n/w/d/e"}},

    // The watched folder itself.
    {"TheRootRemoved",
     no_change,
     [](FakeSystem& fs) { fs.remove("/n/w"); },
     {{{"/n/w", IN_DELETE_SELF | IN_ISDIR}, {"/n/w", IN_IGNORED}}},
     {"remove/folder /n/w",
      "error: the watched folder \"/n/w\" is gone (moved away or removed); it is watched again "
      "when it exists"},
     0,
     {"/n/w"}},
    {"TheRootMovedAway",
     no_change,
     [](FakeSystem& fs) { fs.rename("/n/w", "/n/w2"); },
     {{{"/n/w", IN_MOVE_SELF | IN_ISDIR}}, {{"/n/w", IN_CREATE, "new.md"}}},
     {"modify/rename_from /n/w",
      "error: the watched folder \"/n/w\" is gone (moved away or removed); it is watched again "
      "when it exists"},
     0,
     {"/n/w"}},
};

class InotifyTreeCases : public InotifyTreeTest, public testing::WithParamInterface<Case> {};

// The order matters: before shapes the tree that start scans, change happens unseen, then the
// records are fed. The checks afterwards require every opened folder closed and exactly the listed
// watches removed.
TEST_P(InotifyTreeCases, TranslatesTheRecords) {
  const Case& c = GetParam();
  c.before(sys_);
  start();
  c.change(sys_);
  EXPECT_EQ(feed(c.reads), c.expected);
  EXPECT_EQ(tree_.watch_count(), c.watches);
  EXPECT_EQ(sys_.open, std::set<int>{});
  std::set<int> removed;
  // at throws on a path never remembered, which fails the case.
  for (const auto& p : c.removed) removed.insert(known_.at(p));
  EXPECT_EQ(sys_.removed, removed);
}

INSTANTIATE_TEST_SUITE_P(Records, InotifyTreeCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

const char kGone[] =
    "error: the watched folder \"/n/w\" is gone (moved away or removed); it is watched again "
    "when it exists";
const char kOverflow[] =
    "error: the inotify event queue overflowed: changes were lost; the watches are "
    "re-synchronised and what changed meanwhile is reported";

// Once the root goes, the tree waits on its parent for the name to return and ignores other names
// there. watch_count stays 0 while it waits, as asserted below.
TEST_F(InotifyTreeTest, TheRootIsWatchedAndScannedAgainWhenItsPathNamesAFolderAgain) {
  start();
  int old_root = known_.at("/n/w");
  sys_.remove("/n/w");
  EXPECT_EQ(feed({{{"/n/w", IN_DELETE_SELF}, {"/n/w", IN_IGNORED}}}),
            (Lines{"remove/folder /n/w", kGone}));
  // Its parent is watched for the name's return; other names there tell nothing.
  sys_.mkdir("/n/other");
  EXPECT_EQ(feed({{{"/n", IN_CREATE | IN_ISDIR, "other"}}}), Lines{});
  EXPECT_EQ(tree_.watch_count(), 0u);

  sys_.mkdir("/n/out/back");
  sys_.file("/n/out/back/inside.md");
  // A different folder moved into the old name, so it has a new inode and a new wd.
  sys_.rename("/n/out/back", "/n/w");
  EXPECT_EQ(feed({{{"/n", IN_MOVED_TO | IN_ISDIR, "w", 4}}}),
            (Lines{"create/folder /n/w", "create/file /n/w/inside.md"}));
  EXPECT_EQ(tree_.watch_count(), 1u);
  int new_root = sys_.wd("/n/w");
  ASSERT_NE(new_root, old_root);
  // The remembered wd is stale now; dropping it lets wd_of fall back to the new root's wd.
  known_.erase("/n/w");
  EXPECT_EQ(feed({{{"/n/w", IN_CREATE, "later.md"}}}), Lines{"create/file /n/w/later.md"});
}

// A save that writes a temporary file and renames it over the watched file. The tree must report
// one data change and move its watch to the new inode.
TEST_F(InotifyTreeTest, AWatchedFileReplacedByAnAtomicSaveIsOneChangeAndStaysWatched) {
  sys_.file("/n/w/single.md");
  start("/n/w/single.md");
  int old_file = known_.at("/n/w/single.md");
  sys_.file("/n/w/single.md.tmp");
  sys_.rename("/n/w/single.md.tmp", "/n/w/single.md");
  // The old file's link count changed; then the kernel ends its watch.
  EXPECT_EQ(feed({{{"/n/w/single.md", IN_ATTRIB}},
                  {{"/n/w/single.md", IN_DELETE_SELF}, {"/n/w/single.md", IN_IGNORED}}}),
            Lines{"modify/data /n/w/single.md"});
  EXPECT_EQ(sys_.removed, std::set<int>{old_file});
  // Clearing known_ makes the next record carry the new file's wd.
  known_.clear();
  EXPECT_EQ(feed({{{"/n/w/single.md", IN_MODIFY}}}), Lines{"modify/data /n/w/single.md"});
  EXPECT_EQ(tree_.watch_count(), 1u);
}

// Setup entries are stamped at 1 s, well before the cut-off, so only the changes made at 9 s below
// are reported. still.md is unchanged and stays silent. Four watches remain: root, k0, k1 and
// late; doomed and its inner folder lose theirs.
TEST_F(InotifyTreeTest, AnOverflowResyncReportsWhatChangedSinceTheQueueWasLastEmpty) {
  for (const char* d : {"/n/w/k0", "/n/w/k1", "/n/w/doomed", "/n/w/doomed/inner"}) sys_.mkdir(d);
  for (const char* f : {"/n/w/k0/old.md", "/n/w/k1/gone.md", "/n/w/k1/still.md"}) sys_.file(f);
  start();
  int doomed = sys_.wd("/n/w/doomed"), inner = sys_.wd("/n/w/doomed/inner");
  // The queue was last empty at 10 s; change times are coarse, so 8 s on counts.
  sys_.now_ns = 9 * kSecond;
  sys_.file("/n/w/k0/new");
  sys_.write("/n/w/k0/old.md");
  sys_.remove("/n/w/k1/gone.md");
  sys_.remove("/n/w/doomed");
  sys_.mkdir("/n/w/late");
  sys_.file("/n/w/late/a.md");
  EXPECT_EQ(feed({{{"", IN_Q_OVERFLOW}}}, 10 * kSecond),
            (Lines{// Known folders whose entries changed, so that a removal is not silent, and
                   // their files made or changed.
                   "modify/data /n/w", "modify/data /n/w/k0", "create/file /n/w/k0/new",
                   "modify/data /n/w/k0/old.md", "modify/data /n/w/k1",
                   // A folder that appeared meanwhile is one creation; its entries follow.
                   "create/folder /n/w/late", "create/file /n/w/late/a.md",
                   // One removal at the top of what vanished.
                   "remove/folder /n/w/doomed", kOverflow}));
  EXPECT_EQ(tree_.watch_count(), 4u);
  EXPECT_EQ(sys_.removed, (std::set<int>{doomed, inner}));
  EXPECT_EQ(feed({{{"/n/w/late", IN_CREATE, "b.md"}}}), Lines{"create/file /n/w/late/b.md"});
}

// The root is a link: changes in its target are reported under the link's path. When the link is
// replaced, the old target's watch goes and the new target is scanned as a creation.
TEST_F(InotifyTreeTest, ARootNamedThroughALinkFollowsTheLinksNewTarget) {
  sys_.mkdir("/n/out/one");
  sys_.mkdir("/n/out/two");
  sys_.file("/n/out/two/b.md");
  sys_.symlink("/n/w/link", "/n/out/one");
  start("/n/w/link");
  int one = sys_.wd("/n/out/one");
  // The link's folder tells of the link's removal or replacement; a folder's parent does not.
  EXPECT_EQ(sys_.mask("/n/w") & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE),
            uint32_t{IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE});
  EXPECT_EQ(sys_.mask("/n") & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE), 0u);
  EXPECT_EQ(feed({{{"/n/out/one", IN_CREATE, "a.md"}}}), Lines{"create/file /n/w/link/a.md"});

  // As `ln -sfn`: a new link renamed over the old one.
  sys_.symlink("/n/w/link.new", "/n/out/two");
  sys_.rename("/n/w/link.new", "/n/w/link");
  EXPECT_EQ(feed({{{"/n/w", IN_MOVED_TO, "link", 6}}}),
            (Lines{"create/folder /n/w/link", "create/file /n/w/link/b.md"}));
  EXPECT_EQ(sys_.removed, std::set<int>{one});
  // The record on one's removed watch is dropped, while two's record is reported under the link.
  EXPECT_EQ(feed({{{"/n/out/one", IN_CREATE, "stale.md"}}, {{"/n/out/two", IN_CREATE, "c.md"}}}),
            Lines{"create/file /n/w/link/c.md"});
}

// The first resync finds the file stamped at 1 s against a 10 s cut-off, so only the overflow
// error shows. The write at 12 s is within the window before 13 s, so the second resync reports
// it.
TEST_F(InotifyTreeTest, AnOverflowResyncReportsAWatchedFileOnlyWhenItChanged) {
  sys_.file("/n/w/single.md");
  start("/n/w/single.md");
  EXPECT_EQ(feed({{{"", IN_Q_OVERFLOW}}}, 10 * kSecond), Lines{kOverflow});
  sys_.now_ns = 12 * kSecond;
  sys_.write("/n/w/single.md");
  EXPECT_EQ(feed({{{"", IN_Q_OVERFLOW}}}, 13 * kSecond),
            (Lines{"modify/data /n/w/single.md", kOverflow}));
}

// s/a and s/b both fail with ENOSPC and give one error naming the last one with "1 more". The
// folder with a newline in its name is watched, but listing it fails, and its path is quoted with
// the newline escaped. Watched: w, s, s/c and "x\ny", four in all.
TEST_F(InotifyTreeTest, FailuresAreCountedPerCauseAndNameTheirPathQuoted) {
  for (const char* d : {"/n/w/s", "/n/w/s/a", "/n/w/s/b", "/n/w/s/c", "/n/w/x\ny"}) sys_.mkdir(d);
  sys_.fail_watch["/n/w/s/a"] = sys_.fail_watch["/n/w/s/b"] = ENOSPC;
  sys_.fail_list["/n/w/x\ny"] = EACCES;
  ASSERT_TRUE(tree_.add_root("/n/w"));
  EXPECT_EQ(take(),
            (Lines{"error: watch \"/n/w/s/b\": No space left on device (os error 28); the "
                   "per-user inotify watch limit (fs.inotify.max_user_watches) is reached; 1 more "
                   "folders are not watched",
                   "error: read folder \"/n/w/x\\ny\": Permission denied (os error 13)"}));
  EXPECT_EQ(tree_.watch_count(), 4u);
}

// The buffer holds two records of 32 bytes each. Cutting 1 byte shortens b's padded name; cutting
// 17 leaves 15 of b's 16 header bytes. Either way only a is read.
TEST_F(InotifyTreeTest, ARecordCutShortEndsTheRead) {
  start();
  int w = known_.at("/n/w");
  auto bytes = bytes_of({{w, {"", IN_CREATE, "a"}}, {w, {"", IN_CREATE, "b"}}});
  for (size_t cut : {size_t{1}, sizeof(inotify_event) + 1}) {
    tree_.feed(std::span(bytes).first(bytes.size() - cut), kNow, 0);
    EXPECT_EQ(take(), Lines{"create/file /n/w/a"}) << cut;
  }
}

// A missing root fails with ENOENT; a full watch limit adds the sysctl hint; neither leaves a
// watch.
TEST_F(InotifyTreeTest, ARootThatCannotBeWatchedIsAnError) {
  auto missing = tree_.add_root("/n/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "No such file or directory (os error 2)");
  sys_.fail_watch["/n/w"] = ENOSPC;
  auto full = tree_.add_root("/n/w");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().chain(),
            "No space left on device (os error 28); the per-user inotify watch limit "
            "(fs.inotify.max_user_watches) is reached");
  EXPECT_EQ(tree_.watch_count(), 0u);
}

// A folder made and renamed while the walk that watches it is under way.
struct Race {
  const char* name;
  std::function<void(FakeSystem&)> made;  // before the records are read
  std::string opened;                     // the walk opens this folder, then
  std::function<void(FakeSystem&)> race;  // another process does this
  Reads reads;
  Lines expected;
  size_t watches;
  Rec later;  // a file made afterwards in the deepest folder
};

void PrintTo(const Race& r, std::ostream* os) {
  *os << r.name;
}

// Each race runs through EveryFolderEndsUpWatchedUnderItsName; the walk must go on under the
// folder's new name.
const Race kRaces[] = {
    // mkdir -p n/b/c/d; mv n/b n/B: the walk of b lists "c", then cannot reach it under b.
    {"ASubFolderRenamedDuringItsWalk",
     [](FakeSystem& fs) {
       for (const char* d : {"/n/w/n", "/n/w/n/b", "/n/w/n/b/c", "/n/w/n/b/c/d"}) fs.mkdir(d);
     },
     "/n/w/n/b",
     [](FakeSystem& fs) { fs.rename("/n/w/n/b", "/n/w/n/B"); },
     {{{"/n/w", IN_CREATE | IN_ISDIR, "n"}},
      {{"/n/w/n", IN_MOVED_FROM | IN_ISDIR, "b", 7},
       {"/n/w/n", IN_MOVED_TO | IN_ISDIR, "B", 7},
       {"/n/w/n/B", IN_MOVE_SELF | IN_ISDIR}}},
     {"create/folder /n/w/n", "create/folder /n/w/n/b", "create/folder /n/w/n/b/c",
      "modify/rename_from /n/w/n/b", "modify/rename_to /n/w/n/B",
      // The walk goes on under the new name.
      "create/folder /n/w/n/B/c/d"},
     5,
     {"/n/w/n/B/c/d", IN_CREATE, "f.md"}},
    // mkdir -p t.part/x/y; mv t.part t: renamed right after the walk opened it.
    {"ANewFolderRenamedOnceOpened",
     [](FakeSystem& fs) {
       for (const char* d : {"/n/w/t.part", "/n/w/t.part/x", "/n/w/t.part/x/y"}) fs.mkdir(d);
     },
     "/n/w/t.part",
     [](FakeSystem& fs) { fs.rename("/n/w/t.part", "/n/w/t"); },
     {{{"/n/w", IN_CREATE | IN_ISDIR, "t.part"}},
      {{"/n/w", IN_MOVED_FROM | IN_ISDIR, "t.part", 9}, {"/n/w", IN_MOVED_TO | IN_ISDIR, "t", 9}}},
     {"create/folder /n/w/t.part", "create/folder /n/w/t.part/x", "modify/rename_from /n/w/t.part",
      "modify/rename_to /n/w/t", "create/folder /n/w/t/x/y"},
     4,
     {"/n/w/t/x/y", IN_CREATE, "f.md"}},
    // As the first, and the old name is taken again at once by a new b/c: the walk must not
    // take the new c for the old one.
    {"AFolderRenamedAndItsNameTakenAgain",
     [](FakeSystem& fs) {
       for (const char* d : {"/n/w/n", "/n/w/n/b", "/n/w/n/b/c", "/n/w/n/b/c/d"}) fs.mkdir(d);
     },
     "/n/w/n/b",
     [](FakeSystem& fs) {
       fs.rename("/n/w/n/b", "/n/w/n/B");
       fs.mkdir("/n/w/n/b");
       fs.mkdir("/n/w/n/b/c");
     },
     {{{"/n/w", IN_CREATE | IN_ISDIR, "n"}},
      {{"/n/w/n", IN_MOVED_FROM | IN_ISDIR, "b", 7},
       {"/n/w/n", IN_MOVED_TO | IN_ISDIR, "B", 7},
       {"/n/w/n", IN_CREATE | IN_ISDIR, "b"}}},
     {"create/folder /n/w/n", "create/folder /n/w/n/b", "create/folder /n/w/n/b/c",
      "modify/rename_from /n/w/n/b", "modify/rename_to /n/w/n/B", "create/folder /n/w/n/B/c/d",
      "create/folder /n/w/n/b", "create/folder /n/w/n/b/c"},
     7,
     {"/n/w/n/B/c/d", IN_CREATE, "f.md"}},
};

class InotifyTreeRaces : public InotifyTreeTest, public testing::WithParamInterface<Race> {};

// start runs on the empty root first, so made's folders are new and only the tree's walk while
// handling records finds them. The record placed afterwards in the deepest folder, under its
// current name, proves that folder got a watch.
TEST_P(InotifyTreeRaces, EveryFolderEndsUpWatchedUnderItsName) {
  const Race& r = GetParam();
  start();
  r.made(sys_);
  sys_.on_open[r.opened] = r.race;
  EXPECT_EQ(feed(r.reads), r.expected);
  // on_open empties only when open_dir reached the path, so a non-empty map means the walk never
  // opened it.
  EXPECT_TRUE(sys_.on_open.empty()) << "the race never ran";
  EXPECT_EQ(tree_.watch_count(), r.watches);
  EXPECT_EQ(sys_.open, std::set<int>{});
  EXPECT_EQ(feed({{r.later}}), Lines{"create/file " + r.later.dir + "/" + r.later.name});
}

INSTANTIATE_TEST_SUITE_P(Races, InotifyTreeRaces, testing::ValuesIn(kRaces),
                         [](const auto& info) { return std::string(info.param.name); });

// A close of a name after a change is folded into that change only within the 3 s window. A touch
// closed after 1 ms and a write closed after 2900 ms stay one change. A metadata change closed
// after 3000 ms, a close of another name, or a write held 4000 ms each add a data change.
TEST_F(InotifyTreeTest, ACloseRepeatsAChangeOnlyWhileThatChangeWaitsToGoOut) {
  start();
  using std::chrono::milliseconds;
  struct Step {
    const char* what;
    Reads first;
    milliseconds then;  // until a close after a write of the last name
    std::string closed;
    Lines expected;
  };
  const Step steps[] = {
      {"touch", {{{"/n/w", IN_ATTRIB, "t"}}}, milliseconds(1), "t", {"modify/metadata /n/w/t"}},
      {"a write", {{{"/n/w", IN_MODIFY, "w"}}}, milliseconds(2900), "w", {"modify/data /n/w/w"}},
      {"chmod, then a write through a mapping",
       {{{"/n/w", IN_ATTRIB, "c"}}},
       milliseconds(3000),
       "c",
       {"modify/metadata /n/w/c", "modify/data /n/w/c"}},
      {"a hard link, then a write through it",
       {{{"/n/w", IN_CREATE, "h"}, {"/n/w", IN_ATTRIB, "c"}}},
       milliseconds(5000),
       "h",
       {"create/file /n/w/h", "modify/metadata /n/w/c", "modify/data /n/w/h"}},
      {"a write held open past the window",
       {{{"/n/w", IN_MODIFY, "long"}}},
       milliseconds(4000),
       "long",
       {"modify/data /n/w/long", "modify/data /n/w/long"}},
  };
  for (const auto& step : steps) {
    Lines got = feed(step.first);
    now_ += step.then;
    Lines closed = feed({{{"/n/w", IN_CLOSE_WRITE, step.closed}}});
    got.insert(got.end(), closed.begin(), closed.end());
    EXPECT_EQ(got, step.expected) << step.what;
    // Ten seconds between steps keep each step out of the previous step's window.
    now_ += std::chrono::seconds(10);
  }
}

// "/n//w" names /n twice, as "/n/" and "/n", and the fake's normalising gives both the same inode
// and wd. That one watch must carry what the root's parent needs: self events while the root is
// present, plus name events while it is gone. Messages keep the path as given.
TEST_F(InotifyTreeTest, AnAncestorNamedTwiceIsOneWatchCarryingWhatEachNeeds) {
  // "/n//w": "/n/" and "/n" are one folder.
  start("/n//w");
  EXPECT_EQ(sys_.mask("/n") & (IN_MOVE_SELF | IN_DELETE_SELF | IN_CREATE),
            uint32_t{IN_MOVE_SELF | IN_DELETE_SELF});
  sys_.remove("/n/w");
  const std::string gone =
      "error: the watched folder \"/n//w\" is gone (moved away or removed); it is watched again "
      "when it exists";
  EXPECT_EQ(feed({{{"/n/w", IN_DELETE_SELF | IN_ISDIR}, {"/n/w", IN_IGNORED}}}),
            (Lines{"remove/folder /n//w", gone}));
  EXPECT_EQ(sys_.mask("/n") & (IN_CREATE | IN_MOVED_TO), uint32_t{IN_CREATE | IN_MOVED_TO});
  sys_.mkdir("/n/w");
  EXPECT_EQ(feed({{{"/n", IN_CREATE | IN_ISDIR, "w"}}}), Lines{"create/folder /n//w"});
  EXPECT_EQ(tree_.watch_count(), 1u);
  // Back to what a present root needs.
  EXPECT_EQ(sys_.mask("/n") & (IN_CREATE | IN_MOVED_TO), 0u);
}

// Root /n/w/self resolves to /n/w, which is also the folder holding the link, so one watch must
// carry both the content bits and the bits that report the link's removal or replacement.
TEST_F(InotifyTreeTest, ALinkToItsOwnFolderKeepsTheFoldersWatchWhole) {
  sys_.file("/n/w/a.txt");
  sys_.symlink("/n/w/self", "/n/w");
  start("/n/w/self");
  // The folder is the root and the link's folder at once.
  constexpr uint32_t kContent = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
  EXPECT_EQ(sys_.mask("/n/w") & kContent, kContent);
  EXPECT_EQ(sys_.mask("/n/w") & (IN_DELETE | IN_MOVED_FROM), uint32_t{IN_DELETE | IN_MOVED_FROM});
  EXPECT_EQ(feed({{{"/n/w", IN_MODIFY, "a.txt"}}}), Lines{"modify/data /n/w/self/a.txt"});

  // The link removed: the folder only waits for the link's return.
  sys_.remove("/n/w/self");
  // The record names "self" inside the root's path, so the removal reads as "/n/w/self/self".
  EXPECT_EQ(feed({{{"/n/w", IN_DELETE, "self"}}}),
            (Lines{"remove/file /n/w/self/self",
                   "error: the watched folder \"/n/w/self\" is gone (moved away or removed); it "
                   "is watched again when it exists"}));
  EXPECT_EQ(sys_.mask("/n/w") & kContent, 0u);
  EXPECT_EQ(sys_.mask("/n/w") & IN_CREATE, uint32_t{IN_CREATE});
  sys_.symlink("/n/w/self", "/n/w");
  EXPECT_EQ(feed({{{"/n/w", IN_CREATE, "self"}}}),
            (Lines{"create/folder /n/w/self", "create/file /n/w/self/a.txt",
                   "create/file /n/w/self/self"}));
  EXPECT_EQ(sys_.mask("/n/w") & kContent, kContent);
}

// d's rename shows as its old name removed and its new name created. p's inner rename is covered
// by p's top-level pair plus a data change on p2. Five watches remain: w, d2, d2/e, p2 and p2/q2.
TEST_F(InotifyTreeTest, AnOverflowResyncReportsAFolderRenamedMeanwhileUnderBothNames) {
  with_d_e(sys_);
  sys_.mkdir("/n/w/p");
  sys_.mkdir("/n/w/p/q");
  start();
  sys_.now_ns = 9 * kSecond;
  sys_.rename("/n/w/d", "/n/w/d2");
  // A folder renamed inside one renamed too: the top's old name covers it.
  sys_.rename("/n/w/p", "/n/w/p2");
  sys_.rename("/n/w/p2/q", "/n/w/p2/q2");
  EXPECT_EQ(
      feed({{{"", IN_Q_OVERFLOW}}}, 10 * kSecond),
      (Lines{"modify/data /n/w", "remove/folder /n/w/d", "create/folder /n/w/d2",
             "remove/folder /n/w/p", "create/folder /n/w/p2", "modify/data /n/w/p2", kOverflow}));
  EXPECT_EQ(tree_.watch_count(), 5u);
  // "/n/w/d2/e" is not in known_, so the record takes the wd the fake finds now, the one kept by
  // e's inode.
  EXPECT_EQ(feed({{{"/n/w/d2/e", IN_CREATE, "f"}}}), Lines{"create/file /n/w/d2/e/f"});
}

}  // namespace
}  // namespace platform::notify
