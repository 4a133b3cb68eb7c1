/*
 * Runs the platform: the one-shot `Responder`, the `Window` and `AppHandle` wrappers that forward
 * to the backend, the `AppCore` that routes page calls, window and tray events and listener
 * registrations, and the `Builder`/`App` pair. `Builder` fills a fresh `AppCore`. `build` gives it
 * the context and backend, attaches the backend and runs each facility's setup. `App::start` then
 * creates the configured windows and runs the setup hook, and `run` enters the backend's loop. A
 * page call passes the access check in `on_call`, then goes to the facility named after "plugin:"
 * or to the invoke handler. Listener maps and window labels are guarded by `mutex_`.
 */
#include "platform/app.hpp"

#include <cstdio>

#include "platform/acl/acl.hpp"
#include "platform/text/unicode.hpp"

namespace platform {

// ---- Responder ---------------------------------------------------------------------------------

struct Responder::Shared {
  std::mutex mutex;
  Sink sink;  // guarded by mutex; empty once answered
  // Runs when the last copy of the responder is gone; a call never answered is rejected here.
  ~Shared() {
    if (sink) sink(false, std::string(kDroppedCallText));
  }
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::answer(bool ok, std::string text) const {
  // A default-constructed responder has no channel: answers are ignored and `answered()` reports
  // true.
  if (!shared_) return;
  Sink sink;
  {
    std::lock_guard lock(shared_->mutex);
    // Taking the sink under the lock lets only the first answer through. The sink then runs
    // outside the lock, so a sink that calls `answered()` does not deadlock on the non-recursive
    // mutex.
    sink = std::exchange(shared_->sink, nullptr);
  }
  if (sink) sink(ok, std::move(text));
}

void Responder::resolve(std::string json_text) const {
  answer(true, std::move(json_text));
}
void Responder::reject(std::string message) const {
  answer(false, std::move(message));
}

bool Responder::answered() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return !shared_->sink;
}

// ---- Window ------------------------------------------------------------------------------------

Result<> Window::show() const {
  return core_->backend().show_window(label_);
}
Result<> Window::hide() const {
  return core_->backend().hide_window(label_);
}
Result<> Window::set_focus() const {
  return core_->backend().focus_window(label_);
}
Result<> Window::close() const {
  return core_->backend().close_window(label_);
}
Result<bool> Window::is_visible() const {
  return core_->backend().window_visible(label_);
}
Result<bool> Window::is_focused() const {
  return core_->backend().window_focused(label_);
}
Result<std::string> Window::title() const {
  return core_->backend().window_title(label_);
}

// ---- AppHandle ---------------------------------------------------------------------------------

namespace {

Result<> check_event(std::string_view event, std::string_view payload_json) {
  if (event.empty()) return fail("event name is empty");
  // A name is checked for emptiness, then for valid UTF-8; `accept` checks the payload without
  // building a value.
  if (!text::decode_utf8(event)) return fail("event name is not valid UTF-8");
  if (!nlohmann::json::accept(payload_json)) return fail("event payload is not valid JSON");
  return {};
}

// Sends to each listening page; the first failure is returned, the others still get it.
Result<> send_to_listeners(AppCore& core, std::optional<std::string_view> window_label,
                           std::string_view event, std::string payload_json) {
  if (auto r = check_event(event, payload_json); !r) return r;
  // The labels are copied under the core's mutex, so the backend sends below run without holding
  // it.
  auto windows = core.listeners_of(event, window_label);
  Result<> out;
  // With three listeners, the first two get copies of the payload and the third gets it moved.
  for (size_t i = 0; i < windows.size(); ++i) {
    // The last one takes the payload; a page that does not listen costs nothing.
    auto r = core.backend().emit_to_pages(
        std::move(windows[i]), std::string(event),
        i + 1 == windows.size() ? std::move(payload_json) : payload_json);
    // Once `out` holds an error it tests false, so later failures do not replace the first one.
    if (!r && out) out = std::move(r);
  }
  return out;
}

}  // namespace

Result<> AppHandle::emit(std::string_view event, std::string payload_json) const {
  // No label means every listening window; `emit_to` restricts delivery to one window.
  return send_to_listeners(*core_, std::nullopt, event, std::move(payload_json));
}

Result<> AppHandle::emit_to(std::string_view window_label, std::string_view event,
                            std::string payload_json) const {
  return send_to_listeners(*core_, window_label, event, std::move(payload_json));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->mutex_);
  // Labels are added only by `App::start`, after a window is created successfully.
  for (const auto& l : core_->window_labels_)
    if (l == label) return Window(core_, l);
  return std::nullopt;
}

void AppHandle::exit(int code) const {
  core_->backend().request_exit(code);
}
void AppHandle::dispatch(std::function<void()> task) const {
  core_->backend().dispatch(std::move(task));
}

Result<> AppHandle::create_tray(TrayConfig spec) const {
  // The core dispatches the backend's menu events to the handlers of the tray it accepted; a
  // refused tray must not take the events of the one already there.
  TrayConfig kept = spec;
  auto created = core_->backend().create_tray(std::move(spec));
  if (created) core_->tray_ = std::move(kept);
  return created;
}

Result<> AppHandle::open_url(std::string_view url) const {
  return core_->backend().open_url(std::string(url));
}

const Context& AppHandle::context() const {
  return core_->context();
}
Backend& AppHandle::backend() const {
  return core_->backend();
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  auto it = core_->states_.find(type);
  // Null when no state of that type was managed; `state<T>` casts the result statically.
  return it == core_->states_.end() ? nullptr : it->second;
}

std::vector<Facility*> AppHandle::facilities() const {
  std::vector<Facility*> out;
  for (const auto& f : core_->facilities_) out.push_back(f.get());
  return out;
}

// ---- AppCore -----------------------------------------------------------------------------------

void AppCore::on_call(Invoke call) {
  const std::string& cmd = call.cmd;
  const acl::Authority* authority = context_.authority.get();
  bool plugin = cmd.starts_with("plugin:");

  bool needs_grant = authority ? authority->needs_grant(cmd, call.origin)
                               : (plugin || call.origin.kind != OriginKind::local);
  if (needs_grant) {
    // With no authority, `admitted` is false, so every call that needs a grant is refused: a
    // remote page calling "greet" gets "Command greet not allowed by ACL".
    bool admitted =
        authority &&
        authority->resolve_access(cmd, call.window_label, call.webview_label, call.origin)
            .has_value();
    if (!admitted) {
      call.responder.reject(acl::not_allowed_text(cmd));
      return;
    }
  }

  if (plugin) {
    // 7 is the length of "plugin:". "plugin:dialog|open" gives key "dialog" and command "open".
    // With no bar, the whole rest is the key and the command is empty.
    std::string_view rest = std::string_view(cmd).substr(7);
    auto bar = rest.find('|');
    std::string_view key = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
    // The first facility whose key matches takes the call.
    for (const auto& f : facilities_) {
      if (f->key() == key) {
        f->handle(command, call);
        return;
      }
    }
    call.responder.reject("plugin " + std::string(key) + " not found");
    return;
  }

  // The handler returns true when it took the call; otherwise the call is rejected as not found.
  if (invoke_handler_ && invoke_handler_(call)) return;
  call.responder.reject("Command " + cmd + " not found");
}

void AppCore::on_window_event(std::string_view label, const WindowEvent& event) {
  // `shared_from_this` needs the core to be owned by a `shared_ptr`, as `Builder` ensures. Hooks
  // run in registration order.
  Window window(shared_from_this(), std::string(label));
  for (const auto& hook : window_hooks_) hook(window, event);
}

bool AppCore::on_close_requested(std::string_view label) {
  std::string name(label);  // a hook may destroy the window that holds `label`
  // `closing_` is a list, so close requests for several windows can be in progress at once;
  // `erase` removes one entry for this name.
  closing_.push_back(name);
  CloseRequest request;
  // Any one hook calling `prevent_close` on this stack object keeps the window open.
  on_window_event(name, WindowEvent{WindowEventKind::close_requested, &request});
  closing_.erase(std::ranges::find(closing_, name));
  return !request.prevented();
}

bool AppCore::closing(std::string_view label) const {
  return std::ranges::find(closing_, label) != closing_.end();
}

void AppCore::on_window_destroyed(std::string_view label) {
  // Listeners are dropped before the hooks hear `destroyed`, so no event reaches the gone page.
  forget_listeners(label);
  on_window_event(label, WindowEvent{WindowEventKind::destroyed, nullptr});
}

uint64_t AppCore::listen(std::string_view window_label, std::string event) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are unique across all events and windows.
  uint64_t id = ++next_listener_;
  auto& windows = listeners_[std::move(event)];
  auto it = windows.find(window_label);
  // The heterogeneous `find` avoids building a string when the window already has an entry.
  if (it == windows.end())
    it = windows.emplace(std::string(window_label), std::set<uint64_t>{}).first;
  it->second.insert(id);
  return id;
}

void AppCore::unlisten(std::string_view window_label, std::string_view event, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto e = listeners_.find(event);
  if (e == listeners_.end()) return;
  auto w = e->second.find(window_label);
  if (w == e->second.end()) return;
  w->second.erase(id);
  // Empty inner maps and event entries are pruned, so `listeners_of` finds an event only while
  // some window listens. An unknown event, window or id changes nothing.
  if (w->second.empty()) e->second.erase(w);
  if (e->second.empty()) listeners_.erase(e);
}

void AppCore::forget_listeners(std::string_view window_label) {
  std::lock_guard lock(mutex_);
  for (auto e = listeners_.begin(); e != listeners_.end();) {
    if (auto w = e->second.find(window_label); w != e->second.end()) e->second.erase(w);
    // `erase` returns the next iterator, which keeps the loop valid while removing entries.
    e = e->second.empty() ? listeners_.erase(e) : std::next(e);
  }
}

std::vector<std::string> AppCore::listeners_of(std::string_view event,
                                               std::optional<std::string_view> window_label) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  auto e = listeners_.find(event);
  if (e == listeners_.end()) return out;
  for (const auto& [label, ids] : e->second)
    if (!window_label || label == *window_label) out.push_back(label);
  return out;
}

void AppCore::on_tray_menu(std::string_view id) {
  // `tray_` is set only after the backend accepted a tray.
  if (tray_ && tray_->on_menu_event) {
    AppHandle handle(shared_from_this());
    tray_->on_menu_event(handle, id);
  }
}

void AppCore::on_tray_icon() {
  if (tray_ && tray_->on_icon_event) {
    AppHandle handle(shared_from_this());
    tray_->on_icon_event(handle);
  }
}

// ---- Builder and App ---------------------------------------------------------------------------

Builder::Builder() : core_(std::make_shared<AppCore>()) {}

Builder& Builder::plugin(std::unique_ptr<Facility> facility) {
  core_->facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> state) {
  // A later state of the same type replaces the earlier one.
  core_->states_[type] = std::move(state);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  core_->setup_hook_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  core_->window_hooks_.push_back(std::move(hook));
  return *this;
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  // These checks happen before the core is moved, so a failed build leaves the builder as it was.
  if (!backend) return fail("no backend to run the application on");
  if (!context.assets) return fail("the application context has no page files");
  auto core = std::move(core_);
  // After a build, the builder starts again from an empty core.
  core_ = std::make_shared<AppCore>();
  core->context_ = std::move(context);
  core->backend_ = std::move(backend);
  // The backend is attached before facility setup, so a facility's setup can reach it.
  core->backend_->attach(core);
  AppHandle handle(core);
  for (const auto& f : core->facilities_) f->setup(handle);
  return App(std::move(core));
}

std::optional<int> App::start() {
  for (const auto& w : core_->context_.config.windows) {
    // Windows whose `create` is false are skipped.
    if (!w.create) continue;
    if (auto r = core_->backend().create_window(w); !r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().chain().c_str());
      return 101;
    }
    std::lock_guard lock(core_->mutex_);
    // A label is recorded only after its window was created.
    core_->window_labels_.push_back(w.label);
  }
  if (core_->setup_hook_) {
    // The hook is moved out, so it runs at most once even if `start` is called again.
    auto hook = std::move(core_->setup_hook_);
    if (auto r = hook(*this); !r) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   r.error().chain().c_str());
      return 101;
    }
  }
  // No exit code means setup succeeded and `run` may enter the event loop.
  return std::nullopt;
}

int App::run() {
  if (auto code = start()) return *code;
  return core_->backend().run_loop();
}

}  // namespace platform
