// In-process backend for tests: no display. Records windows shown and hidden, events emitted,
// exit requests and opened addresses, and lets a test call a command as a page of a given window
// and origin would. The test's thread plays the main thread; records may be read from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace platform::testing {

class Backend : public platform::Backend {
 public:
  struct Emitted {
    std::optional<std::string> window;  // nothing: every page
    std::string event;
    std::string payload;
  };
  struct Reply {
    bool ok = false;
    std::string text;  // the JSON text on success, the error text on failure
    bool operator==(const Reply&) const = default;
  };
  struct CallOptions {
    std::string window = "settings";
    CallerOrigin origin{OriginKind::local, "app://localhost/index.html"};
  };
  struct WindowRecord {
    WindowConfig config;
    bool visible = false;
    bool focused = false;
  };

  // ---- scripting failures and answers
  void fail_window_creation(std::string text) { fail_create_ = std::move(text); }
  void fail_window_operations(std::string text) { fail_window_ops_ = std::move(text); }
  void fail_tray(std::string text) { fail_tray_ = std::move(text); }
  void fail_emit(std::string text);
  void fail_open_url(std::string text) { fail_open_ = std::move(text); }
  // The folder picker answers this (nothing: the user cancels).
  void set_folder_choice(std::optional<std::string> choice) { folder_choice_ = std::move(choice); }

  // ---- driving, on the test's thread
  // As the app's own page in the settings window.
  Reply invoke(std::string cmd, InvokeBody body = nlohmann::json::object());
  Reply invoke(std::string cmd, InvokeBody body, CallOptions options);
  Reply invoke(std::string cmd, InvokeBody body, std::string window, CallerOrigin origin) {
    return invoke(std::move(cmd), std::move(body),
                  CallOptions{std::move(window), std::move(origin)});
  }
  // A close request on the window; true when the close was prevented.
  bool request_close(std::string_view label);
  void click_tray(std::string_view id);
  // Runs the tasks dispatched to the main thread so far; returns how many ran.
  size_t run_pending();

  // ---- records
  std::vector<Emitted> emitted() const;
  std::vector<std::string> window_log() const;  // "create settings", "show settings", ...
  std::optional<WindowRecord> window(std::string_view label) const;
  std::optional<TrayConfig> tray() const;
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  using platform::Backend::core;

  // ---- platform::Backend
  void pick_folder(std::string title, std::optional<std::string> start,
                   std::function<void(Result<std::optional<std::string>>)> done) override;
  int run_loop() override;
  void dispatch(std::function<void()> task) override;
  Result<> emit_to_pages(std::optional<std::string> window_label, std::string event,
                         std::string payload_json) override;
  Result<> open_url(std::string url) override;

 protected:
  void request_exit_impl() override;
  bool has_window(std::string_view label) const override;
  Result<> create_window_impl(const WindowConfig& config) override;
  Result<> show_window_impl(std::string_view label) override;
  Result<> hide_window_impl(std::string_view label) override;
  Result<> focus_window_impl(std::string_view label) override;
  Result<> close_window_impl(std::string_view label) override;
  Result<bool> window_visible_impl(std::string_view label) override;
  Result<bool> window_focused_impl(std::string_view label) override;
  Result<std::string> window_title_impl(std::string_view label) override;
  Result<> create_tray_impl(TrayConfig config) override;

 private:
  Result<> window_op(std::string_view what, std::string_view label);
  WindowRecord record(std::string_view label) const;  // of a window the public call checked

  std::optional<std::string> fail_create_, fail_window_ops_, fail_tray_, fail_open_;
  std::optional<std::string> folder_choice_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::string> fail_emit_;                      // guarded by mutex_
  std::map<std::string, WindowRecord, std::less<>> windows_;  // guarded by mutex_
  std::vector<std::string> window_log_;                       // guarded by mutex_
  std::vector<Emitted> emitted_;                              // guarded by mutex_
  std::vector<std::string> opened_;                           // guarded by mutex_
  std::optional<TrayConfig> tray_;                            // guarded by mutex_
  std::deque<std::function<void()>> tasks_;                   // guarded by mutex_
};

// An application started on a fresh test backend, with one window, no page files and a
// one-pixel default window icon.
struct StartedApp {
  App app;
  Backend* backend;  // owned by the application
};
Result<StartedApp> start_app(Builder& builder, std::string window_label = "settings",
                             bool visible = false);

}  // namespace platform::testing
