/*
 * Drives the agent's start-up through run_with with a backend factory, and checks the setup hook,
 * the context thread and hide_on_close on their own. A window or tray that cannot be made, or a
 * failing setup hook, ends the run with code 101 and one line on stderr that begins "Failed to
 * setup app: ". An exit request ends the loop with the requested code. StartUp points
 * XDG_CONFIG_HOME at a folder named after the process id, which every StartUp test in the run
 * shares and which is removed after each one.
 */
#include "src/lib.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/testing/backend.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-lib-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the agent on the test backend, prepared by `prepare`; returns the exit code.
  int run(const std::function<void(platform::testing::Backend&)>& prepare) {
    // The factory makes the test backend, keeps a pointer to it in backend_, and lets `prepare`
    // set failures or queue work on it before the loop starts.
    return run_with([&]() -> platform::Result<std::unique_ptr<platform::Backend>> {
      auto b = std::make_unique<platform::testing::Backend>();
      backend_ = b.get();
      prepare(*b);
      return b;
    });
  }

  fs::path dir_;
  platform::testing::Backend* backend_ = nullptr;  // lives until run() returns
};

TEST_F(StartUp, WindowThatCannotBeCreatedEndsWith101) {
  ::testing::internal::CaptureStderr();
  int code = run([](auto& b) { b.fail_window_creation("no display for the window"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to setup app: no display for the window\n");
  EXPECT_EQ(code, 101);
}

TEST_F(StartUp, TrayThatCannotBeBuiltEndsWith101) {
  ::testing::internal::CaptureStderr();
  int code = run([](auto& b) { b.fail_tray("no notification area"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to setup app: error encountered during setup hook: no notification area\n");
  EXPECT_EQ(code, 101);
}

TEST_F(StartUp, ExitRequestEndsTheLoopWithItsCode) {
  std::optional<platform::testing::Backend::WindowRecord> window;
  std::optional<platform::TrayConfig> tray;
  int code = run([&](auto& b) {
    // The queued lambda runs inside the loop, after start-up has created the window and the tray.
    // It records both and then asks for exit 0, which is the code run returns.
    b.dispatch([&b, &window, &tray] {
      window = b.window("settings");
      tray = b.tray();
      b.request_exit(0);
    });
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(window);  // created hidden before the loop ran
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(window->config.title, "Corvane Settings");
  EXPECT_TRUE(tray);
}

TEST(SetupHook, FailureIsFatalWithItsText) {
  platform::Builder builder;
  // build still succeeds; the hook's failure only surfaces when run is called.
  builder.setup([](platform::App&) -> platform::Result<> { return platform::fail("tray broke"); });
  platform::Context ctx;
  // The build gets an empty set of assets.
  ctx.assets = std::make_unique<const platform::Assets>();
  auto app = builder.build(std::move(ctx), std::make_unique<platform::testing::Backend>());
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app->run(), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to setup app: error encountered during setup hook: tray broke\n");
}

TEST(ContextThread, FailureIsReportedForTheFatalPath) {
  ::testing::internal::CaptureStderr();
  // The failing builder's error carries its context before its message, joined by ": ", and is
  // followed on stderr by a second line about the generated context.
  auto context =
      build_context_on_thread([](platform::Assets) -> platform::Result<platform::Context> {
        return std::unexpected(platform::Error("no permission list").context("access control"));
      });
  // A watcher thread left by an earlier test may log meanwhile.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("context thread failed: access control: no permission list\n"
                                   "the generated application context failed during its "
                                   "creation\n"));
  ASSERT_FALSE(context);
  // With no argument the agent's own builder is used, and it must succeed.
  EXPECT_TRUE(build_context_on_thread());  // the real one builds
}

TEST(HideOnClose, HidesAndCancelsEvenWhenHideFails) {
  // The close request is cancelled in both runs, because the window still exists afterwards; only
  // its visibility differs.
  for (bool hide_fails : {false, true}) {
    platform::Builder builder;
    builder.on_window_event(hide_on_close);
    auto started = platform::testing::start_app(builder, "settings", /*visible=*/true);
    ASSERT_TRUE(started);
    auto* backend = started->backend;
    if (hide_fails)
      backend->fail_window_operations("runtime error: failed to send message to the webview");
    EXPECT_TRUE(backend->request_close("settings"));
    ASSERT_TRUE(backend->window("settings"));
    // When the hide works the window is hidden; when the hide fails it stays visible but still
    // exists.
    EXPECT_EQ(backend->window("settings")->visible, hide_fails);
  }
}

}  // namespace
}  // namespace corvane
