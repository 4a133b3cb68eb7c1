// Whatever stands at a name the agent reads or writes (a link to a file elsewhere, a FIFO, a
// folder, a device, a huge file), start-up and Save return, say what is wrong, and change no file
// outside the agent's folders.
#include <gtest/gtest.h>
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
#include "src/commands.hpp"
#include "src/settings/json.hpp"
#include "src/settings/store.hpp"
#include "src/state.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Reply = platform::testing::Backend::Reply;

// What is planted at the name under test; each case pairs one kind with one of the four names the
// agent reads or writes.
enum class Kind { symlink, hard_link, fifo, folder, dev_zero, sparse };

// Gives the text appended to every failing expectation, so a failure says which name held which
// kind.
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

// Reads the whole file as bytes; if the file cannot be opened the result is empty, which then
// fails the comparison with "precious\n".
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `f`, and ends the whole run if it does not come back: nothing here may wait on a FIFO.
template <class F>
auto returns(F&& f) {
  std::promise<void> done;
  // The watchdog waits at most 30 seconds for the promise. A call blocked on a FIFO cannot be
  // interrupted from another thread, so the whole process is aborted instead.
  std::thread watchdog([future = done.get_future()] {
    if (future.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
      std::fputs("a call did not return: it waits on what stands at a name\n", stderr);
      std::abort();
    }
  });
  auto result = f();
  // Setting the promise before join wakes the watchdog at once rather than after the full timeout.
  done.set_value();
  watchdog.join();
  return result;
}

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer that tmpl.data()
    // gives; each run gets its own folder.
    std::string tmpl = (fs::temp_directory_path() / "corvane-hostile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    config_ = root_ / "config";
    fs::create_directories(config_);
    fs::create_directories(root_ / "elsewhere");
    // The old XDG_CONFIG_HOME is kept for TearDown to restore. Pointing it at config_ places the
    // settings folder and the autostart folder under root_, next to the file elsewhere.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = old;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    // Only the message text is kept, in order, so the test can compare the whole list of warnings
    // after a load.
    platform::log::set_capture([this](platform::log::Level, std::string_view, std::string_view m) {
      warnings_.emplace_back(m);
    });

    state_ = std::make_shared<AppState>(default_settings());
    platform::Builder builder;
    // The identifier given here is the same one that settings_file() and entry() put into their
    // paths.
    builder.plugin(std::make_unique<platform::facilities::Autostart>(
        std::vector<std::string>{"--background"}, "com.kelvard.corvane"));
    builder.manage(state_).invoke_handler(invoke_handler);
    // ASSERT_TRUE ends SetUp on a failed start; otherwise app_ holds the running application for
    // the whole test while backend_ is used to send calls.
    auto started = platform::testing::start_app(builder);
    ASSERT_TRUE(started);
    backend_ = started->backend;
    app_.emplace(std::move(started->app));
  }
  void TearDown() override {
    // The capture lambda holds this, so it is cleared before the fixture goes away.
    platform::log::set_capture({});
    if (old_xdg_)
      ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    // Removes the config folder and the folder elsewhere together.
    fs::remove_all(root_);
  }

  fs::path settings_file() const { return config_ / "com.kelvard.corvane" / "settings.json"; }
  fs::path entry() const { return config_ / "autostart" / "com.kelvard.corvane.desktop"; }
  fs::path outside() const { return root_ / "elsewhere" / "precious.txt"; }

  // A fresh config folder, a file elsewhere, and `kind` at `at`.
  void plant(Kind kind, const fs::path& at) {
    // Removing config_ clears the settings file, the autostart entry and any leftover temporary
    // file of the previous case. Only the parent of `at` is created again, and the file elsewhere
    // is rewritten with mode 0644 so every case starts from the same known content and mode.
    fs::remove_all(config_);
    fs::create_directories(at.parent_path());
    std::ofstream(outside()) << "precious\n";
    fs::permissions(outside(), fs::perms(0644));
    switch (kind) {
      case Kind::symlink:
        fs::create_symlink(outside(), at);
        break;
      case Kind::hard_link:
        // The hard link shares the file elsewhere's data, so writing in place at `at` would change
        // it.
        fs::create_hard_link(outside(), at);
        break;
      case Kind::fifo:
        // ASSERT_EQ inside a void helper returns from plant only; the loop still runs save for
        // that case.
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case Kind::folder:
        fs::create_directory(at);
        break;
      case Kind::dev_zero:
        fs::create_symlink("/dev/zero", at);
        break;
      case Kind::sparse:
        // Writes a single '{' and then extends the file to 50 << 30 = 53,687,091,200 bytes without
        // writing data, so a reader that takes the whole file has no bound.
        std::ofstream(at).put('{');
        fs::resize_file(at, std::uintmax_t{50} << 30);
        break;
    }
  }

  // autostart is set so that Save writes both settings.json and the autostart entry. The call goes
  // through the backend as a page's call would, inside the watchdog.
  Reply save() {
    Settings s = default_settings();
    s.watched_dir = "/home/u/Notes";
    s.autostart = true;
    return returns([&] {
      return backend_->invoke("save_settings",
                              Json{{"settings", Json::parse(settings_to_json(s))}});
    });
  }

  fs::path root_, config_;
  std::optional<std::string> old_xdg_;
  std::vector<std::string> warnings_;
  std::shared_ptr<AppState> state_;
  std::optional<platform::App> app_;
  platform::testing::Backend* backend_ = nullptr;
};

TEST_F(HostileFiles, NothingFollowedNothingFrozenNothingUnbounded) {
  // Paths appear in quotes in the agent's messages, so settings holds the quoted path, and
  // write_failed is "write " followed by it.
  const std::string settings = "\"" + settings_file().string() + "\"";
  const std::string write_failed = "write " + settings;
  // A successful save answers with the JSON text null.
  const Reply saved{true, "null"};
  const auto refused = [](std::string text) { return Reply{false, std::move(text)}; };
  const std::string parse_failed = ": expected value at line 1 column 1";

  struct Case {
    fs::path at;
    Kind kind;
    std::string load_warning;  // settings.json only: after "settings: "
    Reply reply;
  };
  // Only cases at settings.json check start-up; for the other names load_warning stays empty and
  // only Save is checked.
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
    // Start-up must fall back to the default settings and log exactly one warning, prefixed
    // "settings: ", for whatever stands at settings.json.
    if (c.at == settings_file()) {
      warnings_.clear();
      EXPECT_EQ(returns([] { return settings::load(); }), default_settings()) << what;
      EXPECT_EQ(warnings_, std::vector<std::string>{"settings: " + c.load_warning}) << what;
    }
    // Save runs against the same planted object, after the load for settings.json cases.
    const Reply reply = save();
    EXPECT_EQ(reply.ok, c.reply.ok) << what;
    EXPECT_EQ(reply.text, c.reply.text) << what;
    // Unchanged content and mode of the file elsewhere show that no link was followed when writing
    // and no mode was changed through one.
    EXPECT_EQ(read_file(outside()), "precious\n") << what;
    EXPECT_EQ(fs::status(outside()).permissions(), fs::perms(0644)) << what;
    // What Save did write is a regular file of its own.
    if (reply.ok) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings_file()))) << what;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry()))) << what;
      // A link count of 1 shows settings.json is no longer the hard link to the file elsewhere,
      // and mode 0600 is checked on the new file.
      EXPECT_EQ(fs::hard_link_count(settings_file()), 1u) << what;
      EXPECT_EQ(fs::status(settings_file()).permissions(), fs::perms(0600)) << what;
    }
  }
}

}  // namespace
}  // namespace corvane
