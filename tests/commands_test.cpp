/*
 * Drives the app's commands through a scripted backend and compares each reply with exact JSON or
 * error text. Each test builds a fresh app with the autostart facility, a shared `AppState` and
 * `invoke_handler`, and points XDG_CONFIG_HOME at a per-process temporary folder. The settings
 * file and the autostart entry therefore land in that folder. The tests cover reading, pausing,
 * name matching, argument errors, card path building and the store, go-live and register order of
 * Save. Another part plants links, FIFOs, folders, devices and huge files at every name Save
 * touches. A watchdog aborts the run if a call blocks.
 */
#include "src/commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/facilities/autostart.hpp"
#include "platform/log.hpp"
#include "platform/testing/backend.hpp"
#include "src/settings/json.hpp"
#include "src/settings/store.hpp"
#include "src/state.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Reply = platform::testing::Backend::Reply;

// The default settings serialised compactly in field order; its length, 235 bytes, is checked
// below.
constexpr char kDefaultJson[] =
    R"({"watched_dir":"","sync_mode":"local","paused":false,"quiet_hours_start":"22:00",)"
    R"("quiet_hours_end":"08:00","blocklist":["**/node_modules/**","**/.git/**","**/target/**",)"
    R"("**/__pycache__/**","**/dist/**","**/.next/**"],"autostart":false})";

Reply ok(std::string text) {
  return Reply{true, std::move(text)};
}
Reply err(std::string text) {
  return Reply{false, std::move(text)};
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes out of each other's folders.
    dir_ = fs::temp_directory_path() / ("corvane-cmd-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Must be set before the app starts, so that the settings path below resolves inside `dir_`.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    state_ = std::make_shared<AppState>(default_settings());
    platform::Builder builder;
    // The autostart facility, given the extra argument "--background" and the app identifier.
    builder.plugin(std::make_unique<platform::facilities::Autostart>(
        std::vector<std::string>{"--background"}, "com.kelvard.corvane"));
    builder.manage(state_).invoke_handler(invoke_handler);
    auto started = platform::testing::start_app(builder);
    ASSERT_TRUE(started);
    backend_ = started->backend;
    // The app can only be built after `start_app` succeeds, hence the optional.
    app_.emplace(std::move(started->app));
  }
  void TearDown() override { fs::remove_all(dir_); }

  Reply call(std::string cmd, platform::InvokeBody body = Json::object()) {
    return backend_->invoke(std::move(cmd), std::move(body));
  }
  platform::facilities::Autostart& autostart() {
    return *app_->handle().facility<platform::facilities::Autostart>();
  }
  fs::path settings_file() const { return dir_ / "com.kelvard.corvane" / "settings.json"; }

  fs::path dir_;
  std::shared_ptr<AppState> state_;
  std::optional<platform::App> app_;
  platform::testing::Backend* backend_ = nullptr;
};

TEST_F(Commands, SimpleRepliesAsExactJson) {
  EXPECT_EQ(std::string(kDefaultJson).size(), 235u);
  EXPECT_EQ(call("get_settings"), ok(kDefaultJson));
  // A bytes payload is ignored by a command that takes no arguments.
  EXPECT_EQ(call("get_settings", std::vector<uint8_t>{1, 2}), ok(kDefaultJson));
  EXPECT_EQ(call("get_recent_flags"), ok("[]"));
  std::string paused = kDefaultJson;
  // 14 is the length of "\"paused\":false" (8 + 1 + 5).
  paused.replace(paused.find("\"paused\":false"), 14, "\"paused\":true");
  EXPECT_EQ(call("pause"), ok(paused));
  // Unknown keys are ignored.
  EXPECT_EQ(call("pause", Json{{"state", 1}, {"app", 2}}), ok(paused));
  EXPECT_EQ(call("resume"), ok(kDefaultJson));
  // Resuming twice gives the same reply; resume is idempotent.
  EXPECT_EQ(call("resume"), ok(kDefaultJson));
  // Pause and resume change only the in-memory state.
  EXPECT_FALSE(fs::exists(settings_file()));  // pausing writes nothing

  // The five Flag fields serialise, in order, as flag_type, card_id, scope, fired_at and
  // event_path.
  state_->push_flag(Flag{"activity", "", "", "t", "/w/a"});
  EXPECT_EQ(
      call("get_recent_flags"),
      ok(R"([{"flag_type":"activity","card_id":"","scope":"","fired_at":"t","event_path":"/w/a"}])"));
}

TEST_F(Commands, NamesAreExact) {
  // Names match exactly; a near miss is "not found" rather than an ACL refusal.
  for (std::string name : {"Pause", "pause ", "get_setting", "", "plugin"})
    EXPECT_EQ(call(name), err("Command " + name + " not found")) << name;
  // The app's own command from a remote origin is refused by the ACL, and the state stays
  // unpaused.
  platform::testing::Backend::CallOptions remote{
      "settings", {platform::OriginKind::remote, "http://127.0.0.1/"}};
  EXPECT_EQ(backend_->invoke("pause", Json::object(), remote),
            err("Command pause not allowed by ACL"));
  EXPECT_FALSE(state_->settings_snapshot().paused);
}

TEST_F(Commands, ArgumentErrors) {
  // Each row holds a command, its JSON arguments and the full error text. Type errors name the
  // JSON kind and, for scalars, the value.
  const std::string cases[][3] = {
      {"save_settings", "{}",
       "invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      {"save_settings", "[1]",
       "invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      {"open_card", "{\"cardId\":null}",
       "invalid args `cardId` for command `open_card`: invalid type: null, expected a string"},
      {"open_card", "{\"cardId\":true}",
       "invalid args `cardId` for command `open_card`: invalid type: boolean `true`, expected a "
       "string"},
      {"open_card", "{\"cardId\":42}",
       "invalid args `cardId` for command `open_card`: invalid type: integer `42`, expected a "
       "string"},
      {"open_card", "{\"cardId\":-7}",
       "invalid args `cardId` for command `open_card`: invalid type: integer `-7`, expected a "
       "string"},
      {"open_card", "{\"cardId\":1.5}",
       "invalid args `cardId` for command `open_card`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"open_card", "{\"cardId\":[]}",
       "invalid args `cardId` for command `open_card`: invalid type: sequence, expected a string"},
      {"open_card", "{\"cardId\":{}}",
       "invalid args `cardId` for command `open_card`: invalid type: map, expected a string"},
      // An argument error comes before the missing folder.
      {"open_card", "{}",
       "invalid args `cardId` for command `open_card`: command open_card missing required key "
       "cardId"},
  };
  for (const auto& [cmd, args, text] : cases)
    EXPECT_EQ(call(cmd, Json::parse(args)), err(text)) << cmd << " " << args;

  // An empty bytes payload has its own message for a command that needs a keyed value.
  EXPECT_EQ(
      call("save_settings", std::vector<uint8_t>{}),
      err("invalid args `settings` for command `save_settings`: command save_settings expected "
          "a value for key settings but the IPC call used a bytes payload"));

  // A record missing one field fails with the same text `settings_from_value` gives, behind the
  // usual prefix.
  Json partial = Json::parse(kDefaultJson);
  partial.erase("autostart");
  auto r = call("save_settings", Json{{"settings", partial}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "invalid args `settings` for command `save_settings`: " +
                        settings_from_value(partial).error());
  // A rejected save leaves both the live settings and the disk untouched.
  EXPECT_EQ(state_->settings_snapshot(), default_settings());
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Commands, OpenCard) {
  // The default `watched_dir` is empty, and open_card refuses it.
  EXPECT_EQ(call("open_card", Json{{"cardId", "a/b"}}), err("no watched directory configured"));
  const Reply separator = err("invalid card id: it must not contain '/', '\\' or ':'");
  const Reply nul = err("invalid card id: it must not contain a NUL character");
  const Reply too_long = err("invalid card id: with \".md\" it must fit a file name of 255 bytes");
  // 252 characters plus ".md" make 255 bytes, the longest accepted; 253 is refused.
  const std::string longest(252, 'x');
  struct Case {
    std::string dir, card;
    Reply want;
  } cases[] = {
      {"/home/u/Notes", "abc", ok(R"("/home/u/Notes/decisions/abc.md")")},
      {"/home/u/Notes/", "abc", ok(R"("/home/u/Notes/decisions/abc.md")")},
      {"rel dir", "x.y", ok(R"("rel dir/decisions/x.y.md")")},
      {"/n", "..z", ok(R"("/n/decisions/..z.md")")},
      {"/n", "..", ok(R"("/n/decisions/...md")")},
      {"/n", "", ok(R"("/n/decisions/.md")")},
      {"/n", longest, ok("\"/n/decisions/" + longest + ".md\"")},
      {"/n", "..\\x", separator},
      {"/n", "a/b", separator},
      {"/n", "C:x", separator},
      {"/n", std::string("evil.sh\0", 8), nul},
      {"/n", std::string("x\0", 2), nul},
      {"/n", longest + "x", too_long},
  };
  for (const auto& c : cases) {
    state_->update_settings([&](Settings& s) { s.watched_dir = c.dir; });
    // The extra "state" key is ignored.
    EXPECT_EQ(call("open_card", Json{{"cardId", c.card}, {"state", "ignored"}}), c.want) << c.card;
  }
}

TEST_F(Commands, SaveSettingsStoresThenGoesLiveThenRegisters) {
  Settings mine = default_settings();
  mine.watched_dir = "/home/u/Notes";
  mine.blocklist = {"*.tmp"};
  mine.autostart = true;
  Json args{{"settings", Json::parse(settings_to_json(mine))}, {"state", nullptr}, {"app", 1}};
  // Save replies null after storing to disk, updating the live state and enabling autostart.
  EXPECT_EQ(call("save_settings", args), ok("null"));
  EXPECT_EQ(state_->settings_snapshot(), mine);
  EXPECT_TRUE(fs::exists(settings_file()));
  EXPECT_EQ(autostart().is_enabled(), true);
  // Saving again with autostart already on leaves it on.
  EXPECT_EQ(call("save_settings", args), ok("null"));  // already on: unchanged
  EXPECT_EQ(autostart().is_enabled(), true);

  mine.autostart = false;
  EXPECT_EQ(call("save_settings", Json{{"settings", Json::parse(settings_to_json(mine))}}),
            ok("null"));
  EXPECT_EQ(autostart().is_enabled(), false);
}

// A file where the settings folder should be makes the store step fail first.
TEST_F(Commands, SaveSettingsFailingStoreChangesNothing) {
  // A file where the settings folder should be.
  std::ofstream(dir_ / "com.kelvard.corvane") << "x";
  Settings mine = default_settings();
  mine.watched_dir = "/elsewhere";
  auto r = call("save_settings", Json{{"settings", Json::parse(settings_to_json(mine))}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("create_dir_all \"")) << r.text;
  // The live state still shows defaults, so storing comes before going live.
  EXPECT_EQ(call("get_settings"), ok(kDefaultJson));
}

TEST_F(Commands, SaveSettingsFailingRegistrationKeepsTheNewRecord) {
  // Registration fails here, after the store and the live update have already happened, so the new
  // record stays.
  std::ofstream(dir_ / "autostart") << "x";  // a file where the autostart folder should be
  Settings mine = default_settings();
  mine.autostart = true;
  auto r = call("save_settings", Json{{"settings", Json::parse(settings_to_json(mine))}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("(os error "), std::string::npos) << r.text;
  EXPECT_EQ(state_->settings_snapshot(), mine);
  EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(Commands, ShowSettingsWindow) {
  // The settings window is shown and focused. A second call succeeds, and once window operations
  // fail their message is the reply.
  EXPECT_EQ(call("show_settings_window"), ok("null"));
  EXPECT_TRUE(backend_->window("settings")->visible);
  EXPECT_TRUE(backend_->window("settings")->focused);
  EXPECT_EQ(call("show_settings_window"), ok("null"));
  backend_->fail_window_operations("runtime error: failed to send message to the webview");
  EXPECT_EQ(call("show_settings_window"),
            err("runtime error: failed to send message to the webview"));
}

// ---- hostile entries at the agent's names ----------------------------------------------------

enum class Kind { symlink, hard_link, fifo, folder, dev_zero, sparse };

// A readable label for each kind, used in failure messages.
const char* name_of(Kind k) {
  switch (k) {
    case Kind::symlink:
      return "symlink to a file elsewhere";
    case Kind::hard_link:
      return "hard link to a file elsewhere";
    case Kind::fifo:
      return "FIFO";
    case Kind::folder:
      return "folder";
    case Kind::dev_zero:
      return "symlink to /dev/zero";
    case Kind::sparse:
      return "50 GB sparse file";
  }
  return "?";
}

std::string read_file(const fs::path& p) {
  // Reads the whole file as raw bytes.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Runs `f`, and ends the whole run if it does not come back: nothing here may wait on a FIFO.
template <class F>
auto returns(F&& f) {
  // The watchdog waits up to 30 seconds for `done`. If `f` is still blocked, for example opening a
  // FIFO with no writer, it aborts the whole process instead of hanging the run.
  std::promise<void> done;
  std::thread watchdog([future = done.get_future()] {
    if (future.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
      std::fputs("a call did not return: it waits on what stands at a name\n", stderr);
      std::abort();
    }
  });
  auto result = f();
  done.set_value();
  // `join` waits for the watchdog thread to see the promise fulfilled and return.
  watchdog.join();
  return result;
}

// Whatever stands at a name the agent reads or writes (a link to a file elsewhere, a FIFO, a
// folder, a device, a huge file), start-up and Save return, say what is wrong, and change no file
// outside the agent's folders.
class HostileFiles : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    fs::create_directories(dir_ / "elsewhere");
    platform::log::set_capture([this](platform::log::Level, std::string_view, std::string_view m) {
      warnings_.emplace_back(m);
    });
  }
  void TearDown() override {
    platform::log::set_capture({});
    Commands::TearDown();
  }

  fs::path entry() const { return dir_ / "autostart" / "com.kelvard.corvane.desktop"; }
  fs::path outside() const { return dir_ / "elsewhere" / "precious.txt"; }

  // Fresh agent folders, a file elsewhere, and `kind` at `at`.
  void plant(Kind kind, const fs::path& at) {
    // Removes both agent folders, so each case starts from a clean slate.
    fs::remove_all(settings_file().parent_path());
    fs::remove_all(entry().parent_path());
    fs::create_directories(at.parent_path());
    std::ofstream(outside()) << "precious\n";
    // Mode 0644 is set so a later chmod through a link or shared inode would show.
    fs::permissions(outside(), fs::perms(0644));
    switch (kind) {
      case Kind::symlink:
        fs::create_symlink(outside(), at);
        break;
      case Kind::hard_link:
        // A hard link shares the outside file's inode, so writing in place at `at` would change
        // `outside()`.
        fs::create_hard_link(outside(), at);
        break;
      case Kind::fifo:
        // ASSERT works here because `plant` returns void.
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case Kind::folder:
        fs::create_directory(at);
        break;
      case Kind::dev_zero:
        fs::create_symlink("/dev/zero", at);
        break;
      case Kind::sparse:
        std::ofstream(at).put('{');
        // 50 << 30 bytes is 53,687,091,200, left sparse so it takes almost no disk; the content
        // starts with "{".
        fs::resize_file(at, std::uintmax_t{50} << 30);
        break;
    }
  }

  Reply save() {
    Settings s = default_settings();
    s.watched_dir = "/home/u/Notes";
    // Autostart on, so Save writes both the settings file and the autostart entry.
    s.autostart = true;
    return returns([&] {
      return call("save_settings", Json{{"settings", Json::parse(settings_to_json(s))}});
    });
  }

  std::vector<std::string> warnings_;
};

TEST_F(HostileFiles, NothingFollowedNothingFrozenNothingUnbounded) {
  // Errors quote the settings path.
  const std::string settings = "\"" + settings_file().string() + "\"";
  const std::string write_failed = "write " + settings;
  const Reply saved{true, "null"};
  const auto refused = [](std::string text) { return Reply{false, std::move(text)}; };
  // The parse error suffix for a file whose first byte is not JSON.
  const std::string parse_failed = ": expected value at line 1 column 1";

  struct Case {
    fs::path at;
    Kind kind;
    std::string load_warning;  // settings.json only: after "settings: "
    Reply reply;
  };
  // Each row holds where to plant, what kind, the load warning expected (settings.json only) and
  // Save's reply.
  const Case cases[] = {
      // settings.json: start-up reads it; Save renames a new file over whatever is there.
      {settings_file(), Kind::symlink, "parse failed at " + settings + parse_failed, saved},
      {settings_file(), Kind::hard_link, "parse failed at " + settings + parse_failed, saved},
      {settings_file(), Kind::fifo,
       "read failed at " + settings + ": settings.json is a FIFO, not a regular file", saved},
      {settings_file(), Kind::folder,
       "read failed at " + settings + ": Is a directory (os error 21)", refused(write_failed)},
      {settings_file(), Kind::dev_zero,
       "read failed at " + settings + ": settings.json is a character device, not a regular file",
       saved},
      {settings_file(), Kind::sparse,
       "read failed at " + settings + ": File too large (os error 27)", saved},
      // settings.json.tmp: a leftover file or link goes; anything else is not ours to remove.
      {fs::path(settings_file()) += ".tmp", Kind::symlink, "", saved},
      {fs::path(settings_file()) += ".tmp", Kind::hard_link, "", saved},
      {fs::path(settings_file()) += ".tmp", Kind::fifo, "", refused(write_failed)},
      {fs::path(settings_file()) += ".tmp", Kind::folder, "", refused(write_failed)},
      {fs::path(settings_file()) += ".tmp", Kind::dev_zero, "", saved},
      {fs::path(settings_file()) += ".tmp", Kind::sparse, "", saved},
      // The autostart entry: Save reads it to tell whether it is in force, then replaces it.
      {entry(), Kind::symlink, "", saved},
      {entry(), Kind::hard_link, "", saved},
      {entry(), Kind::fifo, "",
       refused("com.kelvard.corvane.desktop is a FIFO, not a regular file")},
      {entry(), Kind::folder, "", refused("Is a directory (os error 21)")},
      {entry(), Kind::dev_zero, "",
       refused("com.kelvard.corvane.desktop is a character device, not a regular file")},
      {entry(), Kind::sparse, "", refused("File too large (os error 27)")},
      // Its temporary file.
      {fs::path(entry()) += ".tmp", Kind::symlink, "", saved},
      {fs::path(entry()) += ".tmp", Kind::hard_link, "", saved},
      {fs::path(entry()) += ".tmp", Kind::fifo, "",
       refused("com.kelvard.corvane.desktop.tmp is a FIFO, not a regular file")},
      {fs::path(entry()) += ".tmp", Kind::folder, "", refused("Is a directory (os error 21)")},
      {fs::path(entry()) += ".tmp", Kind::dev_zero, "", saved},
      {fs::path(entry()) += ".tmp", Kind::sparse, "", saved},
  };
  for (const auto& c : cases) {
    const std::string what = c.at.filename().string() + " as " + name_of(c.kind);
    plant(c.kind, c.at);
    // Only the settings file is read at start-up. Loading must fall back to defaults and log
    // exactly one warning.
    if (c.at == settings_file()) {
      warnings_.clear();
      EXPECT_EQ(returns([] { return settings::load(); }), default_settings()) << what;
      EXPECT_EQ(warnings_, std::vector<std::string>{"settings: " + c.load_warning}) << what;
    }
    const Reply reply = save();
    EXPECT_EQ(reply.ok, c.reply.ok) << what;
    EXPECT_EQ(reply.text, c.reply.text) << what;
    // The outside file's content and mode must survive every case.
    EXPECT_EQ(read_file(outside()), "precious\n") << what;
    EXPECT_EQ(fs::status(outside()).permissions(), fs::perms(0644)) << what;
    // What Save did write is a regular file of its own.
    if (reply.ok) {
      // `symlink_status` checks the name itself, so a link left at the name would fail. A link
      // count of 1 and mode 0600 show Save wrote its own new file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings_file()))) << what;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry()))) << what;
      EXPECT_EQ(fs::hard_link_count(settings_file()), 1u) << what;
      EXPECT_EQ(fs::status(settings_file()).permissions(), fs::perms(0600)) << what;
    }
  }
}

}  // namespace
}  // namespace corvane
