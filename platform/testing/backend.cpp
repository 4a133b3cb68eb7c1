#include "platform/testing/backend.hpp"

namespace platform::testing {

void Backend::fail_emit(std::string text) {
  std::lock_guard lock(mutex_);
  fail_emit_ = std::move(text);
}

Backend::Reply Backend::invoke(std::string cmd, InvokeBody body) {
  return invoke(std::move(cmd), std::move(body), CallOptions{});
}

Backend::Reply Backend::invoke(std::string cmd, InvokeBody body, CallOptions options) {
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
  core()->on_call(std::move(call));
  // Asynchronous answers arrive through dispatched tasks.
  for (int i = 0; i < 100 && !*reply; ++i)
    if (run_pending() == 0) break;
  return reply->value_or(Reply{false, "<no answer>"});
}

bool Backend::request_close(std::string_view label) {
  CloseRequest request;
  core()->on_window_event(label, WindowEvent{WindowEventKind::close_requested, &request});
  if (!request.prevented()) {
    std::lock_guard lock(mutex_);
    windows_.erase(std::string(label));
    window_log_.push_back("destroy " + std::string(label));
  }
  return request.prevented();
}

void Backend::click_tray(std::string_view id) { core()->on_tray_menu(id); }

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
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Result<> Backend::create_window(const WindowConfig& config) {
  if (fail_create_) return fail(*fail_create_);
  std::lock_guard lock(mutex_);
  windows_[config.label] = WindowRecord{config, config.visible, false};
  window_log_.push_back("create " + config.label);
  return {};
}

Result<> Backend::window_op(std::string_view what, std::string_view label) {
  if (fail_window_ops_) return fail(*fail_window_ops_);
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("window not found");
  if (what == "show") it->second.visible = true;
  if (what == "hide") it->second.visible = false, it->second.focused = false;
  if (what == "focus") it->second.focused = true;
  window_log_.push_back(std::string(what) + " " + std::string(label));
  if (what == "close") windows_.erase(it);
  return {};
}

Result<> Backend::show_window(std::string_view label) { return window_op("show", label); }
Result<> Backend::hide_window(std::string_view label) { return window_op("hide", label); }
Result<> Backend::focus_window(std::string_view label) { return window_op("focus", label); }
Result<> Backend::close_window(std::string_view label) {
  request_close(label);
  return {};
}

Result<bool> Backend::window_visible(std::string_view label) {
  auto w = window(label);
  if (!w) return fail("window not found");
  return w->visible;
}

Result<bool> Backend::window_focused(std::string_view label) {
  auto w = window(label);
  if (!w) return fail("window not found");
  return w->focused;
}

Result<std::string> Backend::window_title(std::string_view label) {
  auto w = window(label);
  if (!w) return fail("window not found");
  return w->config.title;
}

Result<> Backend::create_tray(TrayConfig spec) {
  if (fail_tray_) return fail(*fail_tray_);
  std::lock_guard lock(mutex_);
  tray_ = std::move(spec);
  return {};
}

void Backend::pick_folder(std::string, std::optional<std::string>,
                          std::function<void(Result<std::optional<std::string>>)> done) {
  // Answered later, as a real dialog would be.
  dispatch([done = std::move(done), choice = folder_choice_] { done(choice); });
}

int Backend::run_loop() {
  for (;;) {
    run_pending();
    std::unique_lock lock(mutex_);
    if (exit_code_) return *exit_code_;
    wake_.wait(lock, [this] { return exit_code_.has_value() || !tasks_.empty(); });
    if (exit_code_ && tasks_.empty()) return *exit_code_;
  }
}

void Backend::dispatch(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

void Backend::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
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

Result<StartedApp> start_app(Builder& builder, std::string window_label, bool visible) {
  Context ctx;
  ctx.assets = std::make_unique<const Assets>();
  WindowConfig window;
  window.label = std::move(window_label);
  window.visible = visible;
  ctx.config.windows.push_back(window);
  auto b = std::make_unique<Backend>();
  Backend* backend = b.get();
  auto app = builder.build(std::move(ctx), std::move(b));
  if (!app) return std::unexpected(app.error());
  if (auto code = app->start()) return fail("start-up ended with " + std::to_string(*code));
  return StartedApp{std::move(*app), backend};
}

}  // namespace platform::testing
