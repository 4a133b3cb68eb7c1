/*
 * Tests the tray menu against a test backend: the fixture creates an AppState, hands it to the app
 * builder, starts the app, builds the tray and then captures every log line. Tests click menu ids
 * through the backend and observe three effects: the settings snapshot in the shared state, the
 * captured log lines, and what the backend records (opened URLs, window visibility and focus, and
 * the exit code).
 */
#include "src/tray.hpp"

#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "platform/testing/backend.hpp"
#include "src/state.hpp"

namespace corvane {
namespace {

using Kind = platform::MenuEntry::Kind;

// Captured log line, comparable as a whole so tests can match the full sequence at once.
struct LogLine {
  platform::log::Level level;
  std::string target, message;
  bool operator==(const LogLine&) const = default;
};

class Tray : public ::testing::Test {
 protected:
  // The state is managed before the app starts so the tray handlers can reach it. Capture is
  // installed after build_tray, so any line the build logs is not in lines_ and tests see only
  // lines from their own clicks.
  void SetUp() override {
    state_ = std::make_shared<AppState>(default_settings());
    platform::Builder builder;
    builder.manage(state_);
    auto started = platform::testing::start_app(builder);
    ASSERT_TRUE(started);
    // Pointer into the test backend used to click items and inspect results; the fixture does not
    // delete it.
    backend_ = started->backend;
    app_.emplace(std::move(started->app));
    ASSERT_TRUE(build_tray(app_->handle()));
    platform::log::set_filter("info");
    platform::log::set_capture([this](auto level, auto target, auto message) {
      lines_.push_back({level, std::string(target), std::string(message)});
    });
  }
  // Removes the capture so the callback holding `this` is not called after the fixture is gone.
  void TearDown() override { platform::log::set_capture(nullptr); }

  std::shared_ptr<AppState> state_;
  std::optional<platform::App> app_;
  platform::testing::Backend* backend_ = nullptr;
  std::vector<LogLine> lines_;
};

// Separators are listed as "-" with an empty label; every entry, separators included, must be
// enabled. The tooltip and the Settings label hold UTF-8 punctuation written as bytes.
TEST_F(Tray, MenuAndIcon) {
  auto tray = backend_->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "main");
  EXPECT_EQ(tray->tooltip, "Corvane \xe2\x80\x94 watching");
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& e : tray->menu) {
    EXPECT_TRUE(e.enabled);
    items.emplace_back(e.kind == Kind::separator ? "-" : e.id, e.label);
  }
  EXPECT_EQ(items,
            (std::vector<std::pair<std::string, std::string>>{{"pause", "Pause watching"},
                                                              {"resume", "Resume watching"},
                                                              {"inbox", "Open inbox"},
                                                              {"quiet", "Quiet hours"},
                                                              {"-", ""},
                                                              {"settings", "Settings\xe2\x80\xa6"},
                                                              {"-", ""},
                                                              {"quit", "Quit Corvane"}}));
}

// Each click of pause logs even when already paused. Resume undoes pause, quiet changes no
// setting, and the unknown id "Pause" does nothing, so the final record equals the defaults. No
// exit code means no click asked the app to exit.
TEST_F(Tray, PauseResumeQuietChangeOnlyWhatTheySay) {
  const std::string target = "corvane_desktop_lib::tray";
  backend_->click_tray("pause");
  backend_->click_tray("pause");
  EXPECT_TRUE(state_->settings_snapshot().paused);
  backend_->click_tray("resume");
  EXPECT_FALSE(state_->settings_snapshot().paused);
  backend_->click_tray("quiet");
  backend_->click_tray("Pause");  // ids are exact
  EXPECT_EQ(state_->settings_snapshot(), default_settings());
  using L = platform::log::Level;
  EXPECT_EQ(lines_,
            (std::vector<LogLine>{
                {L::info, target, "tray: paused"},
                {L::info, target, "tray: paused"},
                {L::info, target, "tray: resumed"},
                {L::info, target, "tray: quiet-toggle (30 min) \xe2\x80\x94 TODO Phase 2.5"}}));
  EXPECT_FALSE(backend_->exit_code());
}

// With the filter at warn, info lines are dropped before capture, yet the pause click still
// changes the settings.
TEST_F(Tray, AboveInfoTheTrayIsSilentButStillActs) {
  platform::log::set_filter("warn");
  backend_->click_tray("pause");
  EXPECT_TRUE(state_->settings_snapshot().paused);
  EXPECT_TRUE(lines_.empty());
}

// The inbox click opens one https URL ending in /inbox. After the backend is made to fail opening,
// a second click neither logs nor exits, so lines_ stays empty across both clicks.
TEST_F(Tray, InboxOpensTheWebInboxAndDropsFailures) {
  backend_->click_tray("inbox");
  ASSERT_EQ(backend_->opened_urls().size(), 1u);
  EXPECT_TRUE(backend_->opened_urls()[0].starts_with("https://"));
  EXPECT_TRUE(backend_->opened_urls()[0].ends_with("/inbox"));
  backend_->fail_open_url("no browser");
  backend_->click_tray("inbox");
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(backend_->exit_code());
}

// The settings click makes the "settings" window both visible and focused; quit requests exit code
// 0.
TEST_F(Tray, SettingsShowsAndFocusesThenQuitExitsWithZero) {
  backend_->click_tray("settings");
  auto w = backend_->window("settings");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  backend_->click_tray("quit");
  EXPECT_EQ(backend_->exit_code(), 0);
}

}  // namespace
}  // namespace corvane
