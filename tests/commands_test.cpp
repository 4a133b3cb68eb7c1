#include "src/commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/facilities/autostart.hpp"
#include "platform/testing/backend.hpp"
#include "src/settings/json.hpp"
#include "src/state.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Reply = platform::testing::Backend::Reply;

constexpr char kDefaultJson[] =
    R"({"watched_dir":"","sync_mode":"local","paused":false,"quiet_hours_start":"22:00",)"
    R"("quiet_hours_end":"08:00","blocklist":["**/node_modules/**","**/.git/**","**/target/**",)"
    R"("**/__pycache__/**","**/dist/**","**/.next/**"],"autostart":false})";

Reply ok(std::string text) { return Reply{true, std::move(text)}; }
Reply err(std::string text) { return Reply{false, std::move(text)}; }

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-cmd-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    state_ = std::make_shared<AppState>(default_settings());
    platform::Builder builder;
    builder.plugin(std::make_unique<platform::facilities::Autostart>(
        std::vector<std::string>{"--background"}, "com.kelvard.corvane"));
    builder.manage(state_).invoke_handler(invoke_handler);
    auto started = platform::testing::start_app(builder);
    ASSERT_TRUE(started);
    backend_ = started->backend;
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
  EXPECT_EQ(call("get_settings", std::vector<uint8_t>{1, 2}), ok(kDefaultJson));
  EXPECT_EQ(call("get_recent_flags"), ok("[]"));
  std::string paused = kDefaultJson;
  paused.replace(paused.find("\"paused\":false"), 14, "\"paused\":true");
  EXPECT_EQ(call("pause"), ok(paused));
  EXPECT_EQ(call("pause", Json{{"state", 1}, {"app", 2}}), ok(paused));
  EXPECT_EQ(call("resume"), ok(kDefaultJson));
  EXPECT_EQ(call("resume"), ok(kDefaultJson));
  EXPECT_FALSE(fs::exists(settings_file()));  // pausing writes nothing

  state_->push_flag(Flag{"activity", "", "", "t", "/w/a"});
  EXPECT_EQ(call("get_recent_flags"),
            ok(R"([{"flag_type":"activity","card_id":"","scope":"","fired_at":"t","event_path":"/w/a"}])"));
}

TEST_F(Commands, NamesAreExact) {
  for (std::string name : {"Pause", "pause ", "get_setting", "", "plugin"})
    EXPECT_EQ(call(name), err("Command " + name + " not found")) << name;
  platform::testing::Backend::CallOptions remote{"settings", {platform::OriginKind::remote, "http://127.0.0.1/"}};
  EXPECT_EQ(backend_->invoke("pause", Json::object(), remote), err("Command pause not allowed by ACL"));
  EXPECT_FALSE(state_->settings_snapshot().paused);
}

TEST_F(Commands, ArgumentErrors) {
  const std::string cases[][3] = {
      {"save_settings", "{}",
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save_settings", "[1]",
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"open_card", "{\"cardId\":null}",
       "invalid args `cardId` for command `open_card`: invalid type: null, expected a string"},
      {"open_card", "{\"cardId\":true}",
       "invalid args `cardId` for command `open_card`: invalid type: boolean `true`, expected a string"},
      {"open_card", "{\"cardId\":42}",
       "invalid args `cardId` for command `open_card`: invalid type: integer `42`, expected a string"},
      {"open_card", "{\"cardId\":-7}",
       "invalid args `cardId` for command `open_card`: invalid type: integer `-7`, expected a string"},
      {"open_card", "{\"cardId\":1.5}",
       "invalid args `cardId` for command `open_card`: invalid type: floating point `1.5`, expected a string"},
      {"open_card", "{\"cardId\":[]}",
       "invalid args `cardId` for command `open_card`: invalid type: sequence, expected a string"},
      {"open_card", "{\"cardId\":{}}",
       "invalid args `cardId` for command `open_card`: invalid type: map, expected a string"},
      // An argument error comes before the missing folder.
      {"open_card", "{}",
       "invalid args `cardId` for command `open_card`: command open_card missing required key cardId"},
  };
  for (const auto& [cmd, args, text] : cases)
    EXPECT_EQ(call(cmd, Json::parse(args)), err(text)) << cmd << " " << args;

  EXPECT_EQ(call("save_settings", std::vector<uint8_t>{}),
            err("invalid args `settings` for command `save_settings`: command save_settings expected "
                "a value for key settings but the IPC call used a bytes payload"));

  Json partial = Json::parse(kDefaultJson);
  partial.erase("autostart");
  auto r = call("save_settings", Json{{"settings", partial}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "invalid args `settings` for command `save_settings`: " +
                        settings_from_value(partial).error());
  EXPECT_EQ(state_->settings_snapshot(), default_settings());
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Commands, OpenCard) {
  EXPECT_EQ(call("open_card", Json{{"cardId", "a/b"}}), err("no watched directory configured"));
  const Reply separator = err("invalid card id: it must not contain '/', '\\' or ':'");
  const Reply nul = err("invalid card id: it must not contain a NUL character");
  const Reply too_long = err("invalid card id: with \".md\" it must fit a file name of 255 bytes");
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
    EXPECT_EQ(call("open_card", Json{{"cardId", c.card}, {"state", "ignored"}}), c.want) << c.card;
  }
}

TEST_F(Commands, SaveSettingsStoresThenGoesLiveThenRegisters) {
  Settings mine = default_settings();
  mine.watched_dir = "/home/u/Notes";
  mine.blocklist = {"*.tmp"};
  mine.autostart = true;
  Json args{{"settings", Json::parse(settings_to_json(mine))}, {"state", nullptr}, {"app", 1}};
  EXPECT_EQ(call("save_settings", args), ok("null"));
  EXPECT_EQ(state_->settings_snapshot(), mine);
  EXPECT_TRUE(fs::exists(settings_file()));
  EXPECT_EQ(autostart().is_enabled(), true);
  EXPECT_EQ(call("save_settings", args), ok("null"));  // already on: unchanged
  EXPECT_EQ(autostart().is_enabled(), true);

  mine.autostart = false;
  EXPECT_EQ(call("save_settings", Json{{"settings", Json::parse(settings_to_json(mine))}}), ok("null"));
  EXPECT_EQ(autostart().is_enabled(), false);
}

TEST_F(Commands, SaveSettingsFailingStoreChangesNothing) {
  // A file where the settings folder should be.
  std::ofstream(dir_ / "com.kelvard.corvane") << "x";
  Settings mine = default_settings();
  mine.watched_dir = "/elsewhere";
  auto r = call("save_settings", Json{{"settings", Json::parse(settings_to_json(mine))}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("create_dir_all \"")) << r.text;
  EXPECT_EQ(call("get_settings"), ok(kDefaultJson));
}

TEST_F(Commands, SaveSettingsFailingRegistrationKeepsTheNewRecord) {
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
  EXPECT_EQ(call("show_settings_window"), ok("null"));
  EXPECT_TRUE(backend_->window("settings")->visible);
  EXPECT_TRUE(backend_->window("settings")->focused);
  EXPECT_EQ(call("show_settings_window"), ok("null"));
  backend_->fail_window_operations("runtime error: failed to send message to the webview");
  EXPECT_EQ(call("show_settings_window"),
            err("runtime error: failed to send message to the webview"));
}

}  // namespace
}  // namespace corvane
