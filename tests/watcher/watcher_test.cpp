/*
 * Tests the folder watcher against a test app and a fake notifier. The fixture makes a temporary
 * folder, builds an app whose settings page listens for the watch event, and sets up an AppState
 * watching that folder. env() supplies the notifier factory and the clock, so a test controls
 * creation failures, watch failures and the current time. Tests either start a Watcher and feed it
 * batches through handle(), or run run_watcher or watcher_thread end to end. Results are read from
 * the events the backend recorded, the state's recent flags, and the watcher log lines captured on
 * the test thread.
 */
#include "src/watcher/watcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/log.hpp"
#include "platform/testing/backend.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace notify = platform::notify;
using notify::Detail;
using notify::Kind;
using Level = platform::log::Level;

// What the watcher did with the notifier a test handed it.
struct NotifierLog {
  // Set on every factory call, even one made to fail, so an empty value proves no notifier was
  // requested.
  std::optional<notify::Options> options;
  // Every path passed to watch, recorded before any failure.
  std::vector<std::string> watched;
  // Set by the fake's destructor, telling whether the watcher destroyed a notifier it had created.
  bool released = false;
  // When set, creation or watch fails with this text as the error.
  std::optional<std::string> fail_create, fail_watch;
  // Kept so a test can push batches into the watcher's channel and reset it to close the channel.
  platform::Sender<notify::Batch> sender;
};

// Shares the log with the fixture through a shared pointer, so the record outlives the notifier
// after the watcher destroys it.
class FakeNotifier : public notify::Notifier {
 public:
  explicit FakeNotifier(std::shared_ptr<NotifierLog> log) : log_(std::move(log)) {}
  ~FakeNotifier() override { log_->released = true; }
  platform::Result<> watch(std::string_view path) override {
    log_->watched.emplace_back(path);
    if (log_->fail_watch) return platform::fail(*log_->fail_watch);
    return {};
  }

 private:
  std::shared_ptr<NotifierLog> log_;
};

// Builds a UTC instant from a civil date via sys_days; time_point_cast truncates toward zero to
// the system clock's resolution.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s,
                                          int64_t nanos = 0) {
  auto days = std::chrono::sys_days(std::chrono::year(y) / mo / d);
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      days + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) +
      std::chrono::nanoseconds(nanos));
}

// Builds one event with the given kind and paths; detail defaults to any and the timestamp is the
// notifier clock's now.
notify::Event change(Kind kind, std::vector<std::string> paths, Detail detail = Detail::any) {
  return notify::Event{kind, detail, std::move(paths), notify::Clock::now()};
}

class WatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-watcher-XXXXXX";
    // mkdtemp rewrites the X's in place, so tmpl holds the created folder's name.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;

    platform::Builder builder;
    platform::Context ctx;
    ctx.assets = std::make_unique<const platform::Assets>();
    auto backend = std::make_unique<platform::testing::Backend>();
    // The raw pointer is taken before the backend's ownership moves into build.
    backend_ = backend.get();
    auto app = builder.build(std::move(ctx), std::move(backend));
    ASSERT_TRUE(app) << app.error().chain();
    app_.emplace(std::move(*app));
    // The settings page listens; the events are sent only to listening pages.
    app_->handle().core()->listen("settings", std::string(kWatchEventName));

    // The watched folder is the fresh temporary folder, with the default blocklist and quiet
    // hours.
    Settings s = default_settings();
    s.watched_dir = dir_;
    state_ = std::make_shared<AppState>(s);

    auto me = std::this_thread::get_id();
    // Debug level, so the per-change debug lines reach the capture.
    platform::log::set_filter("debug");
    platform::log::set_capture(
        [this, me](Level level, std::string_view target, std::string_view msg) {
          // Only this test's own lines: a detached watcher of another test may still log.
          if (std::this_thread::get_id() == me && target == kWatcherTarget)
            lines_.emplace_back(level, std::string(msg));
        });
  }

  // Resets the capture and the filter before removing the folder, so later tests start from the
  // info filter.
  void TearDown() override {
    platform::log::set_capture({});
    platform::log::set_filter("info");
    fs::remove_all(dir_);
  }

  // The factory copies log_ at the moment env() is called, so a test that replaces log_ must call
  // env() again. The clock reads now_ through `this`, so changing now_ affects the next batch.
  WatcherEnv env() {
    return WatcherEnv{
        .make_notifier = [log = log_](notify::Options options, platform::Sender<notify::Batch> tx)
            -> platform::Result<std::unique_ptr<notify::Notifier>> {
          log->options = options;
          if (log->fail_create) return platform::fail(*log->fail_create);
          log->sender = std::move(tx);
          return std::make_unique<FakeNotifier>(log);
        },
        .now = [this] { return now_; },
    };
  }

  void settings(const std::function<void(Settings&)>& change) { state_->update_settings(change); }

  // Fails the test unless both the result and the pointer are set, and returns nullptr then so
  // callers' ASSERT_TRUE(w) stops.
  std::unique_ptr<Watcher> start() {
    auto w = Watcher::start(app_->handle(), state_, env());
    EXPECT_TRUE(w) << w.error().chain();
    EXPECT_TRUE(w && *w);
    return w && *w ? std::move(*w) : nullptr;
  }

  // Paths of the events emitted so far.
  std::vector<std::string> reported() const {
    // Reads each recorded payload back as JSON and returns "kind path", in emission order.
    std::vector<std::string> out;
    for (const auto& e : backend_->emitted()) {
      auto j = nlohmann::json::parse(e.payload);
      out.push_back(j["kind"].get<std::string>() + " " + j["path"].get<std::string>());
    }
    return out;
  }

  std::string dir_;
  platform::testing::Backend* backend_ = nullptr;
  std::optional<platform::App> app_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<NotifierLog> log_ = std::make_shared<NotifierLog>();
  // A fixed instant with a 589 ms fraction, which formats as "…:53.589+00:00".
  std::chrono::system_clock::time_point now_ = utc(2025, 3, 14, 9, 26, 53, 589'000'000);
  std::vector<std::pair<Level, std::string>> lines_;
};

// Each case must end successfully with one log line and no notifier request. An empty folder logs
// idle at info. A missing path logs a warning with the path quoted and escaped, so a line feed
// appears as \n, and blanks are not trimmed.
TEST_F(WatcherTest, NothingToWatchEndsQuietlyWithoutANotifier) {
  const struct {
    std::string folder;
    std::pair<Level, std::string> line;
  } cases[] = {
      {"", {Level::info, "watcher: no watched_dir configured — idle"}},
      {dir_ + "/missing",
       {Level::warn, "watcher: configured path does not exist: \"" + dir_ + "/missing\""}},
      {"  ", {Level::warn, "watcher: configured path does not exist: \"  \""}},
      // A name cannot forge a second log line.
      {dir_ + "/a\nERROR b",
       {Level::warn, "watcher: configured path does not exist: \"" + dir_ + "/a\\nERROR b\""}},
  };
  for (const auto& c : cases) {
    lines_.clear();
    settings([&](Settings& s) { s.watched_dir = c.folder; });
    auto r = run_watcher(app_->handle(), state_, env());
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(lines_, (std::vector<std::pair<Level, std::string>>{c.line})) << c.folder;
    EXPECT_FALSE(log_->options) << c.folder;
  }
}

// Starting logs the folder and a 3000 ms debounce, passes a 3000 ms timeout with a default tick of
// 750 ms, and watches exactly the configured text. A file path is watched the same way.
TEST_F(WatcherTest, StartsWatchingAFolderOrAFile) {
  auto w = start();
  ASSERT_TRUE(w);
  EXPECT_EQ(lines_, (std::vector<std::pair<Level, std::string>>{
                        {Level::info, "watcher: watching \"" + dir_ + "\" (debounce=3000ms)"}}));
  ASSERT_TRUE(log_->options);
  EXPECT_EQ(log_->options->timeout, std::chrono::milliseconds(3000));
  EXPECT_EQ(log_->options->tick_or_default(), std::chrono::milliseconds(750));
  EXPECT_EQ(log_->watched, std::vector<std::string>{dir_});

  std::ofstream(dir_ + "/file.md") << "x";
  settings([&](Settings& s) { s.watched_dir = dir_ + "/file.md"; });
  auto on_file = Watcher::start(app_->handle(), state_, env());
  ASSERT_TRUE(on_file && *on_file);
  EXPECT_EQ(log_->watched.back(), dir_ + "/file.md");
}

// Each case resets log_ and the blocklist, then arranges one failure. watcher_thread must log a
// single error line with the whole context chain. The notifier is released only when watch fails,
// because in the other cases none was created. A run of 30000 '{' is rejected once nesting passes
// 32.
TEST_F(WatcherTest, AFailedStartEndsTheThreadWithTheWholeChain) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string line;
    bool notifier_released;
  } cases[] = {
      {"bad start pattern",
       [&] { settings([](Settings& s) {
               s.blocklist = {"*.tmp", "[abc", "{x"};
             }); },
       "watcher: terminated with error: compile blocklist: invalid glob: [abc: unclosed character "
       "class: \"[\" without its \"]\"",
       false},
      {"a pattern nested too deep is an invalid one, not a stack overflow",
       [&] { settings([](Settings& s) { s.blocklist = {std::string(30000, '{')}; }); },
       "watcher: terminated with error: compile blocklist: invalid glob: " +
           std::string(30000, '{') + ": alternate groups nested more than 32 deep",
       false},
      {"notifier cannot be created", [&] { log_->fail_create = "no inotify instance left"; },
       "watcher: terminated with error: init debouncer: no inotify instance left", false},
      {"watch cannot be started", [&] { log_->fail_watch = "Permission denied (os error 13)"; },
       "watcher: terminated with error: watch \"" + dir_ + "\": Permission denied (os error 13)",
       true},
  };
  for (const auto& c : cases) {
    log_ = std::make_shared<NotifierLog>();
    lines_.clear();
    settings([](Settings& s) { s.blocklist = default_settings().blocklist; });
    c.arrange();
    // Called after log_ is replaced, so env() builds the factory with this case's log.
    watcher_thread(app_->handle(), state_, env());
    EXPECT_EQ(lines_, (std::vector<std::pair<Level, std::string>>{{Level::error, c.line}}))
        << c.name;
    EXPECT_EQ(log_->released, c.notifier_released) << c.name;
  }
}

// Each change becomes an event to the settings page, a flag and a debug line, all stamped with
// now_. Flags go to the front, so the create comes first. Payloads and log lines escape quotes and
// line feeds.
TEST_F(WatcherTest, ReportsAChangeAsAnEventAFlagAndADebugLine) {
  auto w = start();
  ASSERT_TRUE(w);
  lines_.clear();
  w->handle(std::vector{change(Kind::modify, {dir_ + "/a \"q\".md"}, Detail::data),
                        change(Kind::create, {dir_ + "/b\n[ERROR] forged"})});

  std::string at = "2025-03-14T09:26:53.589+00:00";
  auto emitted = backend_->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].window, "settings");
  EXPECT_EQ(emitted[0].event, "corvane://watch-event");
  EXPECT_EQ(emitted[0].payload,
            "{\"path\":\"" + dir_ + "/a \\\"q\\\".md\",\"kind\":\"modify\",\"at\":\"" + at + "\"}");
  EXPECT_EQ(
      emitted[1].payload,
      "{\"path\":\"" + dir_ + "/b\\n[ERROR] forged\",\"kind\":\"create\",\"at\":\"" + at + "\"}");
  EXPECT_EQ(state_->recent_flags(),
            (std::vector<Flag>{{"activity", "", "", at, dir_ + "/b\n[ERROR] forged"},
                               {"activity", "", "", at, dir_ + "/a \"q\".md"}}));
  // The log line shows the path quoted, so a line feed in a name cannot start a line.
  EXPECT_EQ(
      lines_,
      (std::vector<std::pair<Level, std::string>>{
          {Level::debug, "watcher: modify \"" + dir_ + "/a \\\"q\\\".md\" (" + at + ")"},
          {Level::debug, "watcher: create \"" + dir_ + "/b\\n[ERROR] forged\" (" + at + ")"}}));
}

// Only create, modify and remove are reported, in batch order. Only the first path counts, and
// hidden is judged on the last name. Blocked patterns and paths outside the folder by whole
// components are skipped; the folder itself is inside.
TEST_F(WatcherTest, SkipsHiddenBlockedOutsideAndOtherKindsOfChanges) {
  auto w = start();
  ASSERT_TRUE(w);
  w->handle(std::vector{
      change(Kind::create, {dir_ + "/.env"}),                       // hidden
      change(Kind::modify, {dir_ + "/.git/config"}),                // default blocklist
      change(Kind::modify, {dir_ + "/web/node_modules/x.js"}),      // default blocklist
      change(Kind::modify, {dir_ + "2/a.md"}),                      // a sibling, not inside
      change(Kind::modify, {"/elsewhere/a.md"}),                    // outside
      change(Kind::access, {dir_ + "/read.md"}),                    // not a reported kind
      change(Kind::other, {dir_ + "/other.md"}),                    //
      change(Kind::any, {dir_ + "/any.md"}),                        //
      change(Kind::modify, {}),                                     // no path
      change(Kind::create, {dir_ + "/.drafts/a.md"}),               // only the last name counts
      change(Kind::modify, {dir_ + "/dist"}),                       // "/**" needs an entry below
      change(Kind::remove, {dir_ + "/gone.md"}),                    //
      change(Kind::modify, {dir_ + "/old.md", dir_ + "/.new.md"}),  // the first path counts
      change(Kind::modify, {dir_}),                                 // the folder itself
      change(Kind::modify, {dir_ + "//sub/./b.md"}),                // separators do not count
  });
  EXPECT_EQ(reported(), (std::vector<std::string>{
                            "create " + dir_ + "/.drafts/a.md", "modify " + dir_ + "/dist",
                            "remove " + dir_ + "/gone.md", "modify " + dir_ + "/old.md",
                            "modify " + dir_, "modify " + dir_ + "//sub/./b.md"}));
}

// Paused drops a batch at any time. With 22:00–08:00, 23:30 and 07:59:59 are dropped while 08:00
// and 21:59:59 pass. Equal times never drop, and an end that does not parse ("" or "8") leaves
// quiet hours off. `expected` counts the reported cases so far.
TEST_F(WatcherTest, PausedAndQuietHoursDropWholeBatches) {
  const struct {
    bool paused;
    std::string start, end;
    std::chrono::system_clock::time_point now;
    bool reported;
  } cases[] = {
      {true, "22:00", "08:00", utc(2025, 3, 14, 12, 0, 0), false},
      {false, "22:00", "08:00", utc(2025, 3, 14, 23, 30, 0), false},
      {false, "22:00", "08:00", utc(2025, 3, 14, 7, 59, 59), false},
      {false, "22:00", "08:00", utc(2025, 3, 14, 8, 0, 0), true},
      {false, "22:00", "08:00", utc(2025, 3, 14, 21, 59, 59), true},
      {false, "00:00", "00:00", utc(2025, 3, 14, 23, 30, 0), true},
      {false, "22:00", "", utc(2025, 3, 14, 23, 30, 0), true},
      {false, "22:00", "8", utc(2025, 3, 14, 23, 30, 0), true},
  };
  auto w = start();
  ASSERT_TRUE(w);
  size_t expected = 0;
  for (const auto& c : cases) {
    settings([&](Settings& s) {
      s.paused = c.paused;
      s.quiet_hours_start = c.start;
      s.quiet_hours_end = c.end;
    });
    now_ = c.now;
    w->handle(std::vector{change(Kind::modify, {dir_ + "/a.md"})});
    expected += c.reported ? 1 : 0;
    EXPECT_EQ(backend_->emitted().size(), expected)
        << c.start << "-" << c.end << " paused " << c.paused << " at " << format_at(c.now);
  }
  // Nothing dropped comes back later.
  EXPECT_EQ(state_->recent_flags().size(), expected);
}

// The blocklist is read from settings for each batch. After "*.tmp" is added, x.tmp is blocked
// too, so the count stays 1. "[abc" fails to compile, so the start list applies again and x.tmp is
// reported (count 2). An empty list blocks nothing, so both paths are reported (count 4). Only
// debug lines appear throughout.
TEST_F(WatcherTest, ABlocklistSavedLaterAppliesFromTheNextBatch) {
  auto w = start();
  ASSERT_TRUE(w);
  auto batch = std::vector{change(Kind::modify, {dir_ + "/x.tmp"}),
                           change(Kind::modify, {dir_ + "/.git/config"})};
  w->handle(batch);
  EXPECT_EQ(reported(), std::vector<std::string>{"modify " + dir_ + "/x.tmp"});

  settings([](Settings& s) { s.blocklist.push_back("*.tmp"); });
  w->handle(batch);
  EXPECT_EQ(reported().size(), 1u);

  // A list that does not compile leaves the start list in force, silently.
  lines_.clear();
  settings([](Settings& s) { s.blocklist = {"[abc"}; });
  w->handle(batch);
  EXPECT_EQ(reported().size(), 2u);
  settings([](Settings& s) { s.blocklist = {}; });
  w->handle(batch);
  EXPECT_EQ(reported().size(), 4u);
  for (const auto& [level, text] : lines_) EXPECT_EQ(level, Level::debug) << text;
}

// Each error in a batch becomes a warning carrying its chain, and the next batch is still handled;
// the third line is that batch's debug line.
TEST_F(WatcherTest, NotifierErrorsAreWarningsAndWatchingGoesOn) {
  auto w = start();
  ASSERT_TRUE(w);
  lines_.clear();
  w->handle(
      std::vector{platform::Error("queue overflowed"),
                  platform::Error("No space left on device (os error 28)").context("watch /n/x")});
  w->handle(std::vector{change(Kind::create, {dir_ + "/a.md"})});
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0],
            std::make_pair(Level::warn, std::string("watcher: notify error: queue overflowed")));
  EXPECT_EQ(lines_[1],
            std::make_pair(Level::warn, std::string("watcher: notify error: watch /n/x: No "
                                                    "space left on device (os error 28)")));
  EXPECT_EQ(reported().size(), 1u);
}

// With emission failing, the flag is still pushed.
TEST_F(WatcherTest, AFailedEmissionStillRecordsTheFlag) {
  backend_->fail_emit("no page listens");
  auto w = start();
  ASSERT_TRUE(w);
  w->handle(std::vector{change(Kind::create, {dir_ + "/a.md"})});
  ASSERT_EQ(state_->recent_flags().size(), 1u);
  EXPECT_EQ(state_->recent_flags()[0].event_path, dir_ + "/a.md");
}

// All 51 changes are emitted, but the flags keep the fifty newest: /50 first, /1 last, and /0
// dropped.
TEST_F(WatcherTest, FiftyOneChangesLeaveTheFiftyNewestFlags) {
  auto w = start();
  ASSERT_TRUE(w);
  std::vector<notify::Event> batch;
  for (int i = 0; i < 51; ++i)
    batch.push_back(change(Kind::create, {dir_ + "/" + std::to_string(i)}));
  w->handle(batch);
  EXPECT_EQ(backend_->emitted().size(), 51u);
  auto flags = state_->recent_flags();
  ASSERT_EQ(flags.size(), 50u);
  EXPECT_EQ(flags.front().event_path, dir_ + "/50");
  EXPECT_EQ(flags.back().event_path, dir_ + "/1");
}

// The relative text is passed to watch unchanged, while events arrive as absolute paths;
// containment is judged against the folder joined to the current directory, so cwd/b.md is
// outside.
TEST_F(WatcherTest, ARelativeFolderStillReportsItsChanges) {
  std::string cwd = fs::current_path().string();
  std::string rel = fs::relative(dir_, cwd).string();
  ASSERT_NE(rel.front(), '/');
  settings([&](Settings& s) { s.watched_dir = rel; });
  auto w = start();
  ASSERT_TRUE(w);
  EXPECT_EQ(log_->watched, std::vector<std::string>{rel});
  // The notifier reports absolute paths: the folder joined to the current one.
  std::string path = notify::absolute_path(rel) + "/a.md";
  EXPECT_EQ(path, cwd + "/" + rel + "/a.md");
  w->handle(std::vector{change(Kind::create, {path}), change(Kind::create, {cwd + "/b.md"})});
  EXPECT_EQ(reported(), std::vector<std::string>{"create " + path});
}

// run() handles both queued batches, then returns once the sender is reset and the channel closes,
// destroying the notifier; the late error is the last line logged.
TEST_F(WatcherTest, RunEndsAndReleasesTheNotifierWhenTheChannelCloses) {
  auto w = start();
  ASSERT_TRUE(w);
  log_->sender.send(std::vector{change(Kind::create, {dir_ + "/a.md"})});
  log_->sender.send(std::vector{platform::Error("late error")});
  log_->sender.reset();
  w->run();
  EXPECT_TRUE(log_->released);
  EXPECT_EQ(reported(), std::vector<std::string>{"create " + dir_ + "/a.md"});
  EXPECT_EQ(lines_.back(),
            std::make_pair(Level::warn, std::string("watcher: notify error: late error")));
}

// Fractions are left off when zero, otherwise given in 3, 6 or 9 digits, whichever is the shortest
// exact form: 5 ms gives .005, 589.1 ms gives .589100, and 1 µs gives .000001. A time half a
// second before the epoch falls in the preceding second with .500.
TEST(WatchEvent, TimesAreRfc3339InUtcWithTheFractionTheyNeed) {
  const std::pair<std::chrono::system_clock::time_point, const char*> cases[] = {
      {utc(2025, 3, 14, 9, 26, 53), "2025-03-14T09:26:53+00:00"},
      {utc(2025, 3, 14, 9, 26, 53, 589'000'000), "2025-03-14T09:26:53.589+00:00"},
      {utc(2025, 3, 14, 9, 26, 53, 5'000'000), "2025-03-14T09:26:53.005+00:00"},
      {utc(2025, 3, 14, 9, 26, 53, 589'100'000), "2025-03-14T09:26:53.589100+00:00"},
      {utc(2025, 3, 14, 9, 26, 53, 1'000), "2025-03-14T09:26:53.000001+00:00"},
      {utc(2025, 3, 14, 9, 26, 53, 589'123'457), "2025-03-14T09:26:53.589123457+00:00"},
      {utc(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59+00:00"},
      {utc(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00+00:00"},
      {utc(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(format_at(t), text);
}

TEST(WatchEvent, JsonIsCompactInFieldOrderWithEscapedTexts) {
  EXPECT_EQ(watch_event_json({"/n/a\\b\"c\n\x01é", "create", "2025-03-14T09:26:53+00:00"}),
            "{\"path\":\"/n/a\\\\b\\\"c\\n\\u0001é\",\"kind\":\"create\","
            "\"at\":\"2025-03-14T09:26:53+00:00\"}");
}

// A lone invalid byte or a truncated valid prefix becomes one U+FFFD, while an overlong form and
// an encoded surrogate give one U+FFFD per byte.
TEST(WatchPaths, PathTextReplacesEachIllFormedPartWithOneReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"/n/a.md", "/n/a.md"},
      {"/n/é€😀", "/n/é€😀"},
      {"/n/\xff.md", "/n/\uFFFD.md"},
      {"/n/\xe2\x82.md", "/n/\uFFFD.md"},            // a truncated sequence is one part
      {"/n/\xc0\xaf", "/n/\uFFFD\uFFFD"},            // overlong: each byte
      {"/n/\xed\xa0\x80", "/n/\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"/n/\xf0\x9f\x98", "/n/\uFFFD"},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(path_text(raw), text) << raw;
}

// Trailing slashes and a final "." are passed over before the last name is judged. "." and ".."
// are not hidden, nor is a dot name that is not valid UTF-8.
TEST(WatchPaths, OnlyAValidLastNameStartingWithADotIsHidden) {
  const std::pair<const char*, bool> cases[] = {
      {"/n/.env", true},   {"/n/.drafts/a.md", false}, {"/n/a.md", false}, {"/n/.git/", true},
      {"/n/.git/.", true}, {"/n/..", false},           {"/", false},       {".", false},
      {"./", false},       {"/n/.\xff", false},        {".hidden", true},  {"/n/a.", false},
  };
  for (const auto& [path, hidden] : cases) EXPECT_EQ(is_hidden(path), hidden) << path;
}

// Matching is by whole, case-sensitive components. Doubled slashes and "." are ignored but ".." is
// not resolved, so "/Notes/../x" counts as inside. A relative folder never matches an absolute
// path.
TEST(WatchPaths, InsideComparesWholeComponents) {
  FolderPrefix notes("/home/u/Notes/");
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/Notes", true},          {"/home/u/Notes/a.md", true},
      {"/home/u//Notes/./sub/a", true}, {"/home/u/Notes2/a.md", false},
      {"/home/u/notes/a.md", false},    {"/home/u", false},
      {"home/u/Notes/a.md", false},     {"/home/u/Notes/../x", true},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(notes.contains(path), inside) << path;

  FolderPrefix relative("notes");
  EXPECT_TRUE(relative.contains("notes/a"));
  EXPECT_FALSE(relative.contains("/cwd/notes/a"));
}

// A copy or a move keeps working after the original is gone, whether the folder text lives on
// the heap or inside the string object.
TEST(WatchPaths, FolderCopiesAndMovesOutliveTheOriginal) {
  const std::string long_folder = "/home/u/" + std::string(64, 'n');
  std::optional<FolderPrefix> copied, moved;
  {
    FolderPrefix original(long_folder);
    copied = original;
    FolderPrefix short_one("/n");
    moved.emplace(std::move(short_one));
  }
  // Both checks run after the originals are destroyed, and each includes a path that must be
  // rejected.
  EXPECT_TRUE(copied->contains(long_folder + "/a.md"));
  EXPECT_FALSE(copied->contains("/home/u/x/a.md"));
  EXPECT_TRUE(moved->contains("/n/a.md"));
  EXPECT_FALSE(moved->contains("/m/a.md"));
}

}  // namespace
}  // namespace corvane
