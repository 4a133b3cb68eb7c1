#include "platform/notify/inotify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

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

  void start(std::string watch_path = "") {
    auto [tx, rx] = make_channel<Batch>();
    rx_ = std::move(rx);
    // Short intervals keep the tests quick; the delivery rules are the debouncer's tests.
    auto n = InotifyNotifier::create(Options{milliseconds(60), milliseconds(15)}, std::move(tx));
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
      if (auto* ev = std::get_if<std::vector<Event>>(&*b))
        events_.insert(events_.end(), ev->begin(), ev->end());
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
  std::vector<Event> events_;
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
    auto hold = notifier_->hold_reader();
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
    auto hold = notifier_->hold_reader();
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
