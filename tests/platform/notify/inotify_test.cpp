#include "platform/notify/inotify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "platform/notify/inotify_testing.hpp"

namespace platform::notify {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Collects a notifier's batches and lets a test wait for what it expects.
class InotifyTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-notify-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    outside_ = root_ + "-outside";
    fs::create_directories(outside_);
    fs::create_directories(root_ + "/w");
    dir_ = root_ + "/w";
  }
  void TearDown() override {
    notifier_.reset();
    fs::remove_all(root_);
    fs::remove_all(outside_);
  }

  // Short intervals keep the tests quick; the delivery rules are the debouncer's tests.
  void start(std::string watch_path = "",
             Options options = Options{milliseconds(60), milliseconds(15)}) {
    auto [tx, rx] = make_channel<Batch>();
    rx_ = std::move(rx);
    auto n = InotifyNotifier::create(options, std::move(tx));
    ASSERT_TRUE(n) << n.error().chain();
    notifier_ = std::move(*n);
    auto w = notifier_->watch(watch_path.empty() ? dir_ : watch_path);
    ASSERT_TRUE(w) << w.error().chain();
  }

  // Receives batches until `done` holds; false after 20 s.
  bool wait_for(const std::function<bool()>& done) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
      auto b = rx_.recv_until(deadline);
      if (!b) return false;
      auto received = Clock::now();
      if (auto* ev = std::get_if<std::vector<Event>>(&*b))
        for (const auto& e : *ev) {
          events_.push_back(e);
          received_.push_back(received);
        }
      else
        for (auto& e : std::get<std::vector<Error>>(*b)) errors_.push_back(e.chain());
    }
    return true;
  }

  size_t count(Kind kind, const std::string& path) const {
    return std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
      return e.kind == kind && !e.paths.empty() && e.paths[0] == path;
    });
  }
  bool seen(Kind kind, const std::string& path) const { return count(kind, path) > 0; }
  bool seen_path(const std::string& path) const {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const Event& e) { return !e.paths.empty() && e.paths[0] == path; });
  }

  // Writes a file in the watched folder and waits for it: everything that happened before has
  // been delivered by then, since batches come in time-stamp order.
  void sync() {
    std::string marker = dir_ + "/sync-" + std::to_string(++syncs_);
    write(marker, "x");
    ASSERT_TRUE(wait_for([&] { return seen(Kind::create, marker); }));
  }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string root_, dir_, outside_;
  std::unique_ptr<InotifyNotifier> notifier_;
  Receiver<Batch> rx_;
  // The kernel's own count of the notifier's watches.
  size_t kernel_watches() const {
    int fd = InotifyTesting::inotify_fd(*notifier_);
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    size_t n = 0;
    for (std::string line; std::getline(info, line);) n += line.starts_with("inotify wd:");
    return n;
  }

  bool error_seen(std::string_view part) const {
    return std::any_of(errors_.begin(), errors_.end(),
                       [&](const std::string& e) { return e.find(part) != std::string::npos; });
  }

  std::vector<Event> events_;
  std::vector<Clock::time_point> received_;  // when each event reached the test
  std::vector<std::string> errors_;
  int syncs_ = 0;
};

TEST_F(InotifyTest, ReportsCreateWriteAttributeAndRemoveOfAFile) {
  write(dir_ + "/old.md", "1");
  start();
  write(dir_ + "/new.md", "hello");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/new.md"); }));
  write(dir_ + "/old.md", "2");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::modify, dir_ + "/old.md"); }));
  fs::permissions(dir_ + "/old.md", fs::perms::owner_read);
  fs::remove(dir_ + "/new.md");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::remove, dir_ + "/new.md"); }));
  sync();

  // A write is a modify (its close is not reported again), then the attribute change. The
  // truncation and the write may fall due at two checks: repeats are collapsed here.
  std::vector<Detail> old_details;
  for (const auto& e : events_)
    if (e.paths[0] == dir_ + "/old.md" && (old_details.empty() || old_details.back() != e.detail))
      old_details.push_back(e.detail);
  EXPECT_EQ(old_details, (std::vector<Detail>{Detail::data, Detail::metadata}));
  // The create swallows the write that followed it.
  EXPECT_EQ(count(Kind::create, dir_ + "/new.md"), 1u);
  EXPECT_EQ(count(Kind::modify, dir_ + "/new.md"), 0u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(InotifyTest, AFileOpenedForWritingAndClosedUnwrittenIsAModify) {
  write(dir_ + "/a", "1");
  start();
  int fd = open((dir_ + "/a").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(wait_for([&] { return seen(Kind::modify, dir_ + "/a"); }));
}

TEST_F(InotifyTest, ANewFolderIsWatchedAndWhatWasMadeInItBeforeItsWatchIsReported) {
  start();
  {
    // Keep the reader away until the whole branch exists: its watches cannot exist yet.
    auto hold = InotifyTesting::hold_reader(*notifier_);
    fs::create_directories(dir_ + "/sub/deep");
    write(dir_ + "/sub/deep/early.md", "x");
  }
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/sub/deep/early.md"); }));
  EXPECT_TRUE(seen(Kind::create, dir_ + "/sub"));
  EXPECT_TRUE(seen(Kind::create, dir_ + "/sub/deep"));

  write(dir_ + "/sub/deep/late.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/sub/deep/late.md"); }));
  EXPECT_EQ(notifier_->watch_count(), 3u);
  sync();
  EXPECT_EQ(count(Kind::create, dir_ + "/sub/deep/early.md"), 1u);
}

TEST_F(InotifyTest, AFolderMovedInIsWatchedAndItsEntriesReported) {
  fs::create_directories(outside_ + "/box/inner");
  write(outside_ + "/box/inner/a.md", "x");
  start();
  fs::rename(outside_ + "/box", dir_ + "/box");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/box/inner/a.md"); }));
  EXPECT_TRUE(seen(Kind::modify, dir_ + "/box"));
  write(dir_ + "/box/inner/b.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/box/inner/b.md"); }));
}

TEST_F(InotifyTest, ARenamedFolderKeepsItsWatchesUnderItsNewName) {
  fs::create_directories(dir_ + "/d/e");
  start();
  fs::rename(dir_ + "/d", dir_ + "/d2");
  write(dir_ + "/d2/e/f.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/d2/e/f.md"); }));
  EXPECT_TRUE(seen(Kind::modify, dir_ + "/d"));
  EXPECT_TRUE(seen(Kind::modify, dir_ + "/d2"));
  sync();
  // Nothing was found by scanning: the folder was known already.
  EXPECT_FALSE(seen_path(dir_ + "/d2/e"));
  EXPECT_EQ(notifier_->watch_count(), 3u);
}

TEST_F(InotifyTest, AFolderMovedOutIsNoLongerWatched) {
  fs::create_directories(dir_ + "/d/e");
  start();
  EXPECT_EQ(notifier_->watch_count(), 3u);
  fs::rename(dir_ + "/d", outside_ + "/d");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::modify, dir_ + "/d"); }));
  write(outside_ + "/d/e/gone.md", "x");
  sync();
  for (const auto& e : events_) EXPECT_EQ(e.paths[0].find("gone.md"), std::string::npos);
  EXPECT_EQ(notifier_->watch_count(), 1u);
}

TEST_F(InotifyTest, RemovingAWatchedFolderReportsOneRemoveAndDropsItsWatches) {
  fs::create_directories(dir_ + "/d/e");
  write(dir_ + "/d/e/a.md", "x");
  start();
  fs::remove_all(dir_ + "/d");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::remove, dir_ + "/d"); }));
  sync();
  // What lay below was discarded by the folder's removal.
  EXPECT_FALSE(seen_path(dir_ + "/d/e/a.md"));
  EXPECT_EQ(notifier_->watch_count(), 1u);

  fs::remove_all(dir_);
  ASSERT_TRUE(wait_for([&] { return seen(Kind::remove, dir_); }));
}

TEST_F(InotifyTest, AnOverflowIsReportedAndTheWatchesAreResynchronised) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 16384;
  limit_file >> limit;
  ASSERT_LT(limit, 200000u) << "queue too large to overflow in a test";
  start();
  {
    auto hold = InotifyTesting::hold_reader(*notifier_);
    for (size_t i = 0; i < limit + 100; ++i) {
      int fd = open((dir_ + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    // The queue is full: the creation of this folder is lost.
    fs::create_directories(dir_ + "/late");
    write(dir_ + "/late/a.md", "x");
  }
  ASSERT_TRUE(wait_for([&] { return !errors_.empty(); }));
  EXPECT_NE(errors_[0].find("overflowed"), std::string::npos) << errors_[0];
  // The resync found the folder, reported it and its entry, and watches it.
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/late/a.md"); }));
  EXPECT_TRUE(seen(Kind::create, dir_ + "/late"));
  write(dir_ + "/late/b.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/late/b.md"); }));
}

TEST_F(InotifyTest, EachChangeIsDeliveredThreeToThreeAndThreeQuarterSecondsAfterItsReport) {
  start("", Options{});  // the agent's intervals: 3000 ms, checked every 750 ms
  // Writes spread over 1.43 s meet every phase of the checks, even of checks twice as far apart:
  // one of them then waits at least 1.43 s past its 3 s.
  std::vector<std::pair<std::string, Clock::time_point>> writes;
  for (int i = 0; i < 14; ++i) {
    std::string path = dir_ + "/t" + std::to_string(i);
    auto before = Clock::now();
    write(path, "x");
    writes.emplace_back(path, before);
    std::this_thread::sleep_for(milliseconds(110));
  }
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, writes.back().first); }));
  for (const auto& [path, before] : writes) {
    auto it = std::find_if(events_.begin(), events_.end(),
                           [&](const Event& e) { return e.paths[0] == path; });
    ASSERT_NE(it, events_.end()) << path;
    double waited =
        std::chrono::duration<double>(received_[it - events_.begin()] - it->time).count();
    double stamped = std::chrono::duration<double>(it->time - before).count();
    EXPECT_GE(waited, 3.0) << path;
    EXPECT_LE(waited, 3.75 + 0.2) << path;  // a little for the scheduler
    EXPECT_LT(stamped, 0.5) << path;
  }
}

TEST_F(InotifyTest, TouchingAFileIsOneChange) {
  write(dir_ + "/a", "1");
  start();
  // What touch(1) does: open for writing, set the times, close without writing.
  int fd = open((dir_ + "/a").c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(futimens(fd, nullptr), 0);
  close(fd);
  sync();
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                          [&](const Event& e) { return e.paths[0] == dir_ + "/a"; }),
            1);
}

TEST_F(InotifyTest, TheKernelsWatchesFollowAChurnOfFolders) {
  start();
  size_t baseline = kernel_watches();
  for (int i = 0; i < 20; ++i) fs::create_directories(dir_ + "/c" + std::to_string(i) + "/x/y");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/c19"); }));
  sync();
  EXPECT_EQ(kernel_watches(), baseline + 60);
  // Moved out, renamed inside, removed: only the renamed ones keep their watches.
  for (int i = 0; i < 20; ++i) {
    std::string d = dir_ + "/c" + std::to_string(i);
    if (i % 3 == 0) fs::rename(d, outside_ + "/c" + std::to_string(i));
    if (i % 3 == 1) fs::rename(d, d + "-renamed");
    if (i % 3 == 2) fs::remove_all(d);
  }
  sync();
  EXPECT_EQ(kernel_watches(), baseline + 3 * 7);
  EXPECT_EQ(notifier_->watch_count(), 1u + 3 * 7);
}

TEST_F(InotifyTest, FoldersMadeAndRenamedAtOnceAreAllWatched) {
  start();
  size_t baseline = kernel_watches();
  // As unpacking or `mkdir -p` then `mv` do, from four threads, racing the reader's walks.
  constexpr int kThreads = 4, kEach = 60;
  std::vector<std::thread> racers;
  for (int t = 0; t < kThreads; ++t)
    racers.emplace_back([&, t] {
      for (int i = t; i < kThreads * kEach; i += kThreads) {
        // The renames come at a spread of moments after the folders, to meet the reader's walks
        // at every step.
        auto pause = std::chrono::microseconds(i % 16 * 25);
        std::string n = dir_ + "/n" + std::to_string(i);
        fs::create_directories(n + "/b/c/d");
        std::this_thread::sleep_for(pause);
        fs::rename(n + "/b", n + "/B");
        std::string part = dir_ + "/t" + std::to_string(i);
        fs::create_directories(part + ".part/x/y");
        std::this_thread::sleep_for(pause);
        fs::rename(part + ".part", part);
      }
    });
  for (auto& r : racers) r.join();
  sync();
  std::vector<std::string> deepest;
  for (int i = 0; i < kThreads * kEach; ++i) {
    deepest.push_back(dir_ + "/n" + std::to_string(i) + "/B/c/d/f.md");
    deepest.push_back(dir_ + "/t" + std::to_string(i) + "/x/y/f.md");
  }
  for (const auto& f : deepest) write(f, "x");
  ASSERT_TRUE(wait_for([&] {
    return std::all_of(deepest.begin(), deepest.end(),
                       [&](const std::string& f) { return seen(Kind::create, f); });
  })) << std::count_if(deepest.begin(), deepest.end(),
                       [&](const std::string& f) { return !seen(Kind::create, f); })
      << " of " << deepest.size() << " files never reported";
  // n, B, c, d and t, x, y: no folder twice, none left out, none outside the tree.
  EXPECT_EQ(notifier_->watch_count(), 1u + kThreads * kEach * 7);
  EXPECT_EQ(kernel_watches(), baseline + kThreads * kEach * 7);
}

TEST_F(InotifyTest, AfterAnOverflowWhatChangedInKnownFoldersIsReportedOnce) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 16384;
  limit_file >> limit;
  ASSERT_LT(limit, 200000u) << "queue too large to overflow in a test";
  for (int f = 0; f < 10; ++f) fs::create_directories(dir_ + "/k" + std::to_string(f));
  fs::create_directories(dir_ + "/doomed/inner");
  write(dir_ + "/k0/old.md", "1");
  write(dir_ + "/k1/gone.md", "1");
  // The agent's debounce: the reports of one change fall due together and are collapsed.
  start("", Options{milliseconds(3000), milliseconds(750)});
  std::vector<std::string> made;
  {
    auto hold = InotifyTesting::hold_reader(*notifier_);
    for (size_t i = 0; i < limit + 2000; ++i) {
      made.push_back(dir_ + "/k" + std::to_string(i % 10) + "/f" + std::to_string(i));
      int fd = open(made.back().c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    // Lost with the overflow: a write, a removal, a folder removed and one made.
    write(dir_ + "/k0/old.md", "2");
    fs::create_directories(dir_ + "/k2/fresh");
    write(dir_ + "/k2/fresh/in.md", "x");
    fs::remove(dir_ + "/k1/gone.md");
    fs::remove_all(dir_ + "/doomed");
  }
  ASSERT_TRUE(wait_for([&] { return error_seen("overflowed"); }));
  sync();
  std::map<std::string, size_t> creates;
  for (const auto& e : events_)
    if (e.kind == Kind::create) ++creates[e.paths[0]];
  size_t missing = 0, doubled = 0;
  for (const auto& p : made) {
    missing += !creates.contains(p);
    doubled += creates.contains(p) && creates[p] > 1;
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(doubled, 0u);
  EXPECT_TRUE(seen_path(dir_ + "/k0/old.md"));    // made within the resync's margin: either kind
  EXPECT_TRUE(seen(Kind::modify, dir_ + "/k1"));  // its entries changed: gone.md is not silent
  EXPECT_TRUE(seen(Kind::remove, dir_ + "/doomed"));
  EXPECT_EQ(count(Kind::create, dir_ + "/k2/fresh/in.md"), 1u);
  // A new folder is one creation, not also a changed folder.
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                          [&](const Event& e) { return e.paths[0] == dir_ + "/k2/fresh"; }),
            1);
  EXPECT_EQ(notifier_->watch_count(), 12u);
}

TEST_F(InotifyTest, AWatchedFolderMovedAwayOrRemovedIsWatchedAgainWhenItIsBack) {
  start();
  size_t baseline = kernel_watches();
  std::string moved = root_ + "/w2";
  fs::rename(dir_, moved);
  ASSERT_TRUE(wait_for([&] { return error_seen("is gone"); }));
  EXPECT_NE(errors_.back().find("\"" + dir_ + "\""), std::string::npos) << errors_.back();
  // What happens in the moved folder is not reported under the old path.
  write(moved + "/new.md", "x");
  fs::remove_all(moved);

  fs::create_directories(dir_);
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_); }));
  write(dir_ + "/again.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/again.md"); }));
  EXPECT_FALSE(seen_path(dir_ + "/new.md"));
  EXPECT_FALSE(seen(Kind::remove, dir_));

  // Removed, then a folder with an entry moved onto the path: watched and scanned.
  fs::remove_all(dir_);
  ASSERT_TRUE(wait_for([&] { return seen(Kind::remove, dir_); }));
  fs::create_directories(outside_ + "/back");
  write(outside_ + "/back/inside.md", "x");
  fs::rename(outside_ + "/back", dir_);
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/inside.md"); }));
  write(dir_ + "/later.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/later.md"); }));
  EXPECT_EQ(kernel_watches(), baseline);
}

TEST_F(InotifyTest, AWatchedLinkRetargetedWatchesItsNewTarget) {
  fs::create_directories(outside_ + "/one");
  fs::create_directories(outside_ + "/two");
  fs::create_directory_symlink(outside_ + "/one", dir_ + "/link");
  start(dir_ + "/link");
  write(outside_ + "/one/a.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/link/a.md"); }));
  // As `ln -sfn`: a new link renamed over the old one.
  fs::create_directory_symlink(outside_ + "/two", dir_ + "/link.new");
  fs::rename(dir_ + "/link.new", dir_ + "/link");
  write(outside_ + "/two/b.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/link/b.md"); }));
  write(outside_ + "/one/stale.md", "x");
  write(outside_ + "/two/c.md", "x");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, dir_ + "/link/c.md"); }));
  EXPECT_FALSE(seen_path(dir_ + "/link/stale.md"));
}

TEST_F(InotifyTest, AWatchedFileReplacedByAnAtomicSaveStaysWatched) {
  write(dir_ + "/single.md", "1");
  start(dir_ + "/single.md");
  write(dir_ + "/single.md.tmp", "2");
  fs::rename(dir_ + "/single.md.tmp", dir_ + "/single.md");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::modify, dir_ + "/single.md"); }));
  size_t before = events_.size();
  write(dir_ + "/single.md", "3");  // the new file's own watch
  ASSERT_TRUE(wait_for([&] { return events_.size() > before; }));
  EXPECT_EQ(events_.back().paths[0], dir_ + "/single.md");
  EXPECT_FALSE(error_seen("is gone"));
  EXPECT_FALSE(seen_path(dir_ + "/single.md.tmp"));
}

TEST_F(InotifyTest, ARelativePathIsReportedAgainstTheCurrentFolder) {
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(absolute_path("/a/b"), "/a/b");
  EXPECT_EQ(absolute_path("notes/x"), cwd + "/notes/x");

  std::string rel = fs::relative(dir_, cwd).string();
  ASSERT_NE(rel.front(), '/');
  start(rel);
  write(dir_ + "/r.md", "x");
  std::string expected = cwd + "/" + rel + "/r.md";
  ASSERT_TRUE(wait_for([&] { return seen(Kind::create, expected); })) << expected;
}

TEST_F(InotifyTest, AWatchedFileReportsItsOwnChanges) {
  write(dir_ + "/single.md", "1");
  start(dir_ + "/single.md");
  write(dir_ + "/single.md", "2");
  ASSERT_TRUE(wait_for([&] { return seen(Kind::modify, dir_ + "/single.md"); }));
}

TEST_F(InotifyTest, WatchingAMissingPathFails) {
  auto [tx, rx] = make_channel<Batch>();
  auto n = InotifyNotifier::create(Options{}, std::move(tx));
  ASSERT_TRUE(n);
  auto w = (*n)->watch(dir_ + "/missing");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().chain(), "No such file or directory (os error 2)");
}

TEST(Notifier, ReleasingItClosesTheChannel) {
  auto [tx, rx] = make_channel<Batch>();
  auto n = create_debounced(Options{}, std::move(tx));
  ASSERT_TRUE(n);
  EXPECT_FALSE(rx.is_closed());
  n->reset();
  EXPECT_TRUE(rx.is_closed());
}

}  // namespace
}  // namespace platform::notify
