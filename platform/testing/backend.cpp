/*
 * Implements the in-process test backend. Window, tray, emit and address calls update records kept
 * under one mutex, and tasks posted with dispatch wait in a queue until run_pending or run_loop
 * runs them on the test's thread. invoke hands a call to the core and then drains that queue for
 * up to 100 passes, so answers given later by dispatched tasks still reach the caller. Each
 * scripted failure is checked before any record changes, so a failing call leaves the records as
 * they were. start_app builds an application over a fresh backend and returns it together with a
 * raw pointer to that backend.
 */
#include "platform/testing/backend.hpp"

namespace platform::testing {

// Takes the lock because emit_to_pages reads fail_emit_ under mutex_; the other failure texts are
// set and read without it.
void Backend::fail_emit(std::string text) {
  std::lock_guard lock(mutex_);
  fail_emit_ = std::move(text);
}

Backend::Reply Backend::invoke(std::string cmd, InvokeBody body) {
  return invoke(std::move(cmd), std::move(body), CallOptions{});
}

Backend::Reply Backend::invoke(std::string cmd, InvokeBody body, CallOptions options) {
  // The answer slot is shared, so a responder called later from a dispatched task writes into
  // storage that still exists.
  auto reply = std::make_shared<std::optional<Reply>>();
  Invoke call{
      .cmd = std::move(cmd),
      .body = std::move(body),
      .window_label = options.window,
      .webview_label = options.window,
      .origin = std::move(options.origin),
      .app = AppHandle(core()),
      .responder = Responder([reply](bool ok, std::string text) {
        *reply = Reply{ok, std::move(text)};
      }),
  };
  // A responder answered synchronously fills the slot here, and then the loop below stops before
  // its first pass.
  core()->on_call(std::move(call));
  // Asynchronous answers arrive through dispatched tasks.
  for (int i = 0; i < 100 && !*reply; ++i)
    if (run_pending() == 0) break;
  // When the queue runs dry or 100 passes go by without an answer, the caller gets a failed Reply
  // with the text "<no answer>".
  return reply->value_or(Reply{false, "<no answer>"});
}

bool Backend::request_close(std::string_view label) {
  std::string name(label);  // `label` may be the window's own, which the close removes
  // A false answer from the core means the close is vetoed: true comes back and no record changes.
  if (!core()->on_close_requested(name)) return true;
  {
    std::lock_guard lock(mutex_);
    // An unknown label is not an error: nothing is logged and false comes back.
    if (!windows_.erase(name)) return false;
    window_log_.push_back("destroy " + name);
  }
  // The core hears of the destruction only after the lock is released, so its handler can call the
  // record readers, which take the same non-recursive mutex.
  core()->on_window_destroyed(name);
  return false;
}

void Backend::click_tray(std::string_view id) {
  core()->on_tray_menu(id);
}

// Takes one task at a time under the lock and runs it unlocked, so a task may dispatch more tasks;
// those run in the same call. For example, a task that dispatches one follow-up makes the count 2.
size_t Backend::run_pending() {
  size_t n = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return n;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++n;
  }
}

std::vector<Backend::Emitted> Backend::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> Backend::window_log() const {
  std::lock_guard lock(mutex_);
  return window_log_;
}

std::optional<Backend::WindowRecord> Backend::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<TrayConfig> Backend::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::vector<std::string> Backend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<int> Backend::exit_code() const {
  return requested_exit();
}

bool Backend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Backend::WindowRecord Backend::record(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Precondition: the label is present in windows_.
  return windows_.find(label)->second;
}

Result<> Backend::create_window_impl(const WindowConfig& config) {
  if (fail_create_) return fail(*fail_create_);
  std::lock_guard lock(mutex_);
  // Creating a label again replaces its record; focus starts false and visibility follows the
  // config.
  windows_[config.label] = WindowRecord{config, config.visible, false};
  window_log_.push_back("create " + config.label);
  return {};
}

Result<> Backend::window_op(std::string_view what, std::string_view label) {
  if (fail_window_ops_) return fail(*fail_window_ops_);
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (what == "show") it->second.visible = true;
  // Hiding also drops focus; the log gets one line for each operation, whatever its name.
  if (what == "hide") it->second.visible = false, it->second.focused = false;
  if (what == "focus") it->second.focused = true;
  window_log_.push_back(std::string(what) + " " + std::string(label));
  return {};
}

Result<> Backend::show_window_impl(std::string_view label) {
  return window_op("show", label);
}
Result<> Backend::hide_window_impl(std::string_view label) {
  return window_op("hide", label);
}
Result<> Backend::focus_window_impl(std::string_view label) {
  return window_op("focus", label);
}
Result<> Backend::close_window_impl(std::string_view label) {
  request_close(label);
  return {};
}

Result<bool> Backend::window_visible_impl(std::string_view label) {
  return record(label).visible;
}
Result<bool> Backend::window_focused_impl(std::string_view label) {
  return record(label).focused;
}
Result<std::string> Backend::window_title_impl(std::string_view label) {
  return record(label).config.title;
}

Result<> Backend::create_tray_impl(TrayConfig config) {
  if (fail_tray_) return fail(*fail_tray_);
  std::lock_guard lock(mutex_);
  tray_ = std::move(config);
  return {};
}

// The current choice is copied now, so a later set_folder_choice does not change an answer that is
// already queued.
void Backend::pick_folder(std::string, std::optional<std::string>,
                          std::function<void(Result<std::optional<std::string>>)> done) {
  // Answered later, as a real dialog would be.
  dispatch([done = std::move(done), choice = folder_choice_] { done(choice); });
}

int Backend::run_loop() {
  for (;;) {
    // Tasks run before the exit check, so work queued before an exit request still runs.
    run_pending();
    std::unique_lock lock(mutex_);
    if (auto code = requested_exit()) return *code;
    wake_.wait(lock, [this] { return requested_exit().has_value() || !tasks_.empty(); });
    // An exit request that arrives with tasks still queued sends the loop round again, so those
    // tasks run before the code is returned.
    if (auto code = requested_exit(); code && tasks_.empty()) return *code;
  }
}

void Backend::dispatch(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

void Backend::request_exit_impl() {
  std::lock_guard lock(mutex_);  // a loop between its check and its wait sees the wake-up
  wake_.notify_all();
}

Result<> Backend::emit_to_pages(std::optional<std::string> window_label, std::string event,
                                std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (fail_emit_) return fail(*fail_emit_);
  emitted_.push_back({std::move(window_label), std::move(event), std::move(payload_json)});
  return {};
}

Result<> Backend::open_url(std::string url) {
  if (fail_open_) return fail(*fail_open_);
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(url));
  return {};
}

// The configuration holds one window with the given label and visibility, empty assets and the
// one-pixel icon.
Result<StartedApp> start_app(Builder& builder, std::string window_label, bool visible) {
  // One pixel stands in for the default window icon, which a tray without a picture shows.
  static constexpr uint8_t kPixel[4] = {0x1f, 0x29, 0x37, 0xff};
  Context ctx;
  ctx.assets = std::make_unique<const Assets>();
  ctx.default_window_icon = Icon{1, 1, kPixel};
  WindowConfig window;
  window.label = std::move(window_label);
  window.visible = visible;
  ctx.config.windows.push_back(window);
  auto b = std::make_unique<Backend>();
  // The pointer is taken before ownership moves into the application, which then keeps the backend
  // alive.
  Backend* backend = b.get();
  auto app = builder.build(std::move(ctx), std::move(b));
  if (!app) return std::unexpected(app.error());
  // An exit code from start means start-up already ended, and that counts as a failure naming the
  // code.
  if (auto code = app->start()) return fail("start-up ended with " + std::to_string(*code));
  return StartedApp{std::move(*app), backend};
}

}  // namespace platform::testing
