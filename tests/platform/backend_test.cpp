// The checks and refusals every backend shares, seen through the test backend.
#include "platform/testing/backend.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/app.hpp"

namespace platform {
namespace {

// A started application with a hidden window "settings" and a visible one "main".
class Shared : public ::testing::Test {
 protected:
  // A visible window "main" is added on the backend itself, so the tests have one hidden and one
  // visible window.
  void SetUp() override {
    Builder builder;
    auto started = testing::start_app(builder);
    ASSERT_TRUE(started) << started.error().chain();
    backend_ = started->backend;
    app_.emplace(std::move(started->app));
    WindowConfig main;
    main.label = "main";
    main.visible = true;
    ASSERT_TRUE(backend_->create_window(main));
  }

  // Returns "<ok>" on success, so a test compares one string whether it expects a refusal or not.
  template <class T>
  static std::string error_of(const Result<T>& r) {
    return r ? "<ok>" : r.error().message();
  }

  std::optional<App> app_;
  testing::Backend* backend_ = nullptr;
};

TEST_F(Shared, UnknownWindowIsNamedInTheRefusal) {
  using Call = std::function<std::string(Backend&)>;
  // Each window call is given the unknown label "nope"; every one must refuse with the same text.
  const std::vector<std::pair<std::string, Call>> calls = {
      {"show", [&](Backend& b) { return error_of(b.show_window("nope")); }},
      {"hide", [&](Backend& b) { return error_of(b.hide_window("nope")); }},
      {"focus", [&](Backend& b) { return error_of(b.focus_window("nope")); }},
      {"close", [&](Backend& b) { return error_of(b.close_window("nope")); }},
      {"visible", [&](Backend& b) { return error_of(b.window_visible("nope")); }},
      {"focused", [&](Backend& b) { return error_of(b.window_focused("nope")); }},
      {"title", [&](Backend& b) { return error_of(b.window_title("nope")); }},
  };
  for (const auto& [name, call] : calls)
    EXPECT_EQ(call(*backend_), "window not found: nope") << name;
  // The window log holds only the two creations from SetUp, so none of the refused calls created
  // or destroyed a window.
  EXPECT_EQ(backend_->window_log(), (std::vector<std::string>{"create settings", "create main"}));
}

TEST_F(Shared, WindowLabelsAreNonEmptyAndUnique) {
  WindowConfig config;
  // An empty label is refused before anything else is checked.
  EXPECT_EQ(error_of(backend_->create_window(config)), "window label is empty");
  config.label = "main";
  // "main" already exists from SetUp, so a second one with that label is refused.
  EXPECT_EQ(error_of(backend_->create_window(config)), "a window labelled main already exists");
}

TEST_F(Shared, AHiddenWindowIsNotFocused) {
  // Focusing the hidden window is refused, and it leaves the window both unfocused and hidden.
  EXPECT_EQ(error_of(backend_->focus_window("settings")), "window is not visible: settings");
  EXPECT_FALSE(*backend_->window_focused("settings"));
  EXPECT_FALSE(*backend_->window_visible("settings"));  // focusing did not show it
  ASSERT_TRUE(backend_->show_window("settings"));
  EXPECT_EQ(error_of(backend_->focus_window("settings")), "<ok>");
  EXPECT_TRUE(*backend_->window_focused("settings"));
}

TEST_F(Shared, TrayIdsPicturesAndIcons) {
  TrayConfig tray;
  EXPECT_EQ(error_of(backend_->create_tray(tray)), "tray icon id is empty");
  // One 1x1 pixel needs 4 RGBA bytes; 3 are given, so the icon is refused and no tray is recorded.
  const uint8_t short_rgba[3] = {1, 2, 3};
  tray.id = "main";
  tray.icon = Icon{1, 1, short_rgba};
  EXPECT_EQ(error_of(backend_->create_tray(tray)), "invalid icon: 3 bytes for 1x1 pixels");
  EXPECT_FALSE(backend_->tray());
  // Without a picture of its own the icon shows the default window icon.
  tray.icon.reset();
  // With no picture the tray takes the default window icon, which here is 1 pixel wide.
  ASSERT_TRUE(backend_->create_tray(tray));
  ASSERT_TRUE(backend_->tray() && backend_->tray()->icon);
  EXPECT_EQ(backend_->tray()->icon->width, 1u);
  // A second tray with the same id is refused once the first exists.
  EXPECT_EQ(error_of(backend_->create_tray(tray)), "a tray icon with id main exists");
}

// Menu events carry no tray id: the core keeps the handlers of the tray the backend accepted.
TEST_F(Shared, ARefusedSecondTrayLeavesTheFirstOnesMenuEventsWhereTheyWent) {
  std::vector<std::string> seen;
  // Each config's menu handler records its own name and the item clicked, so the test can see
  // which tray's handler got a menu event.
  const auto tray = [&](std::string id, std::string who) {
    TrayConfig config;
    config.id = std::move(id);
    config.on_menu_event = [&seen, who](AppHandle&, std::string_view item) {
      seen.push_back(who + " " + std::string(item));
    };
    return config;
  };
  ASSERT_TRUE(app_->handle().create_tray(tray("main", "first")));
  // Refused by the shared checks, then by the backend's own step.
  EXPECT_EQ(error_of(app_->handle().create_tray(tray("main", "same id"))),
            "a tray icon with id main exists");
  // fail_tray makes the backend's own step refuse the next tray, even with a new id.
  backend_->fail_tray("no tray host");
  EXPECT_EQ(error_of(app_->handle().create_tray(tray("other", "backend refused"))), "no tray host");
  // The click reaches only the handler of the first tray; neither refused tray took over the menu
  // events.
  backend_->click_tray("quit");
  EXPECT_EQ(seen, (std::vector<std::string>{"first quit"}));
}

TEST(SharedTray, NoPictureAndNoDefaultIconIsRefused) {
  Context context;
  // Empty assets give no default window icon, so a tray without its own picture has no icon to
  // use.
  context.assets = std::make_unique<const Assets>();
  auto app = Builder().build(std::move(context), std::make_unique<testing::Backend>());
  ASSERT_TRUE(app);
  TrayConfig tray;
  tray.id = "main";
  auto r = app->handle().create_tray(tray);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tray icon main has no picture");
}

TEST_F(Shared, EventsNeedANameInUtf8AndAJsonPayload) {
  struct Case {
    std::string event, payload, error;
  };
  const std::vector<Case> cases = {
      {"", "1", "event name is empty"},
      {"bad\xff", "1", "event name is not valid UTF-8"},
      {"e://x", "{", "event payload is not valid JSON"},
      {"e://x", "", "event payload is not valid JSON"},
      {"e://x", R"({"a":[1,"\u00e9"]})", "<ok>"},
  };
  const AppHandle app = app_->handle();
  app.core()->listen("settings", "e://x");
  for (const auto& c : cases)
    EXPECT_EQ(error_of(app.emit(c.event, c.payload)), c.error) << c.event << " " << c.payload;
  // Just one event is recorded, so none of the refused emits reached the backend.
  ASSERT_EQ(backend_->emitted().size(), 1u);
  EXPECT_EQ(backend_->emitted()[0].event, "e://x");
}

// A hook that closes the window while it handles the close request does not ask again: the
// close under way goes on.
TEST(SharedClose, AHookThatClosesDuringTheCloseRequestIsNotAskedAgain) {
  int asked = 0;
  Builder builder;
  // The hook calls close while the close request is still being handled; asked staying at 1 shows
  // that this nested close did not raise a second request.
  builder.on_window_event([&asked](Window& w, const WindowEvent& e) {
    if (e.kind != WindowEventKind::close_requested) return;
    ++asked;
    EXPECT_TRUE(w.close());
  });
  auto started = testing::start_app(builder);
  ASSERT_TRUE(started) << started.error().chain();
  auto* backend = started->backend;
  EXPECT_TRUE(backend->close_window("settings"));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(backend->window("settings"));
  // The window log shows a single destroy, so the window was closed once.
  EXPECT_EQ(backend->window_log(),
            (std::vector<std::string>{"create settings", "destroy settings"}));
}

// Closing a window: the hooks hear the request, then that it is gone, and its page's listeners
// are forgotten.
TEST(SharedClose, AClosedWindowIsReportedDestroyedAndItsListenersForgotten) {
  std::vector<WindowEventKind> heard;
  Builder builder;
  builder.on_window_event([&heard](Window&, const WindowEvent& e) { heard.push_back(e.kind); });
  auto started = testing::start_app(builder);
  ASSERT_TRUE(started) << started.error().chain();
  auto core = started->backend->core();
  core->listen("settings", "e://x");
  // The listener must be present before the close, so that finding it gone afterwards means the
  // close removed it.
  ASSERT_EQ(core->listeners_of("e://x", std::nullopt).size(), 1u);
  EXPECT_TRUE(started->backend->close_window("settings"));
  EXPECT_EQ(heard, (std::vector{WindowEventKind::close_requested, WindowEventKind::destroyed}));
  EXPECT_TRUE(core->listeners_of("e://x", std::nullopt).empty());
}

TEST_F(Shared, TheFirstExitRequestWins) {
  // No exit code is set before any exit request.
  EXPECT_FALSE(backend_->exit_code());
  backend_->request_exit(3);
  // The second request is ignored, so the loop ends with 3 from the first.
  backend_->request_exit(0);
  EXPECT_EQ(backend_->run_loop(), 3);
}

}  // namespace
}  // namespace platform
