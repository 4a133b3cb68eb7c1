// The application platform: builder, application, handle, windows, calls from pages, tray.
// Generic: it knows nothing of the application built on it.
//
// Threads: the builder, `App`, `Window` and the hooks run on the main thread (the one that runs
// the event loop). `AppHandle` is safe to copy and use from any thread.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "platform/config.hpp"
#include "platform/error.hpp"

namespace platform {

class AppCore;
class AppHandle;
class Backend;
class Facility;

// ---- calls from pages ------------------------------------------------------------------------

enum class OriginKind { local, remote };

// Where a call came from, as the backend knows it from the view that sent it.
struct CallerOrigin {
  OriginKind kind = OriginKind::local;
  std::string url;  // the page's address
};

// The argument of a call: a JSON value, or raw bytes.
using InvokeBody = std::variant<nlohmann::json, std::vector<uint8_t>>;

// The rejection of a call that was dropped without an answer, on every backend.
inline constexpr std::string_view kDroppedCallText = "the command was dropped without an answer";

// One-shot answer channel. The first answer wins; a call dropped unanswered is rejected, so a
// page's promise never hangs. Any thread may answer.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string text)>;
  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(std::string json_text) const;  // resolves with the JSON value of the text
  void reject(std::string message) const;     // rejects with the text
  bool answered() const;

 private:
  void answer(bool ok, std::string text) const;  // the first answer wins

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invoke;

// ---- windows -----------------------------------------------------------------------------------

enum class WindowEventKind { close_requested, destroyed, focused, unfocused, resized, moved };

class CloseRequest {
 public:
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct WindowEvent {
  WindowEventKind kind;
  CloseRequest* close_request = nullptr;  // set for close_requested
};

// A window known by its label. Main thread only.
class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  Result<> show() const;
  Result<> hide() const;
  Result<> set_focus() const;
  Result<> close() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<std::string> title() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

using WindowEventHook = std::function<void(Window&, const WindowEvent&)>;

// ---- tray
// ----------------------------------------------------------------------------------------

struct MenuEntry {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayConfig {
  std::string id;
  std::optional<Icon> icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  std::function<void(AppHandle&, std::string_view id)> on_menu_event;  // main thread
  std::function<void(AppHandle&)> on_icon_event;                       // main thread
};

// ---- handle
// --------------------------------------------------------------------------------------

// The application seen from anywhere. Cheap to copy; every member is safe from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Sends an event with a JSON payload (given as JSON text) to every page that listens to it
  // (see AppCore::listen); with no listener nothing is sent. Fails on an empty or ill-formed
  // event name or a payload that is not JSON.
  Result<> emit(std::string_view event, std::string payload_json) const;
  Result<> emit_to(std::string_view window_label, std::string_view event,
                   std::string payload_json) const;
  // Main thread: the window with this label, if one was created.
  std::optional<Window> get_window(std::string_view label) const;
  // Asks the event loop to end the process with this exit code.
  void exit(int code) const;
  // Runs `task` on the main thread.
  void dispatch(std::function<void()> task) const;
  // Main thread: builds the tray icon and its menu.
  Result<> create_tray(TrayConfig spec) const;
  // Opens an address with the system's default handler.
  Result<> open_url(std::string_view url) const;

  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }
  template <class F>
  F* facility() const {
    for (Facility* f : facilities())
      if (auto* p = dynamic_cast<F*>(f)) return p;
    return nullptr;
  }

  const Context& context() const;
  Backend& backend() const;
  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::vector<Facility*> facilities() const;
  std::shared_ptr<AppCore> core_;
};

struct Invoke {
  std::string cmd;
  InvokeBody body;
  std::string window_label;
  std::string webview_label;
  CallerOrigin origin;
  AppHandle app;
  Responder responder;
};

// ---- facilities
// ----------------------------------------------------------------------------------

namespace acl {
struct PluginManifest;
}

// A ready-made set of commands reached from pages as "plugin:<key>|<command>".
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view key() const = 0;
  // The facility's permission list, from which the access-control authority is built.
  virtual Result<const acl::PluginManifest*> manifest() const = 0;
  // Main thread, once, before windows are created.
  virtual void setup(const AppHandle&) {}
  // Main thread. Must answer `call.responder` exactly once, now or later.
  virtual void handle(std::string_view command, Invoke& call) = 0;
};

// ---- backend
// -------------------------------------------------------------------------------------

// What a windowing system provides. One implementation per system (gtk, testing).
//
// The public calls are the same on every backend: they look the window up, check what they are
// given and word every refusal, once, here; then they call the backend's own small `*_impl` step,
// which may take the window's existence and the checks for granted.
class Backend {
 public:
  virtual ~Backend() = default;
  // Called once by the application when it is built. The core owns the backend, which keeps only
  // a weak reference.
  void attach(std::shared_ptr<AppCore> core);

  // Main thread.
  // A label that is empty or already taken is refused.
  Result<> create_window(const WindowConfig& config);
  // An unknown label fails with "window not found: " and the label.
  Result<> show_window(std::string_view label);
  Result<> hide_window(std::string_view label);
  // A hidden window is not given the focus: that would show it.
  Result<> focus_window(std::string_view label);
  // Asks the window's hooks first (AppCore::on_close_requested); a prevented close leaves the
  // window as it was.
  Result<> close_window(std::string_view label);
  Result<bool> window_visible(std::string_view label);
  Result<bool> window_focused(std::string_view label);
  Result<std::string> window_title(std::string_view label);
  // One icon per id; without a picture of its own the icon shows the default window icon.
  Result<> create_tray(TrayConfig config);
  // Folder picker; `done` receives the chosen path or nothing on cancel (main thread).
  virtual void pick_folder(std::string title, std::optional<std::string> start,
                           std::function<void(Result<std::optional<std::string>>)> done) = 0;
  // Runs until an exit is requested; returns its code.
  virtual int run_loop() = 0;

  // Any thread.
  virtual void dispatch(std::function<void()> task) = 0;
  // The first request's code is the one the loop ends with; later ones change nothing.
  void request_exit(int code);
  // Delivers an event to the pages (all, or those of one window). The application has checked
  // the name and the payload (AppHandle::emit).
  virtual Result<> emit_to_pages(std::optional<std::string> window_label, std::string event,
                                 std::string payload_json) = 0;
  virtual Result<> open_url(std::string url) = 0;

 protected:
  std::shared_ptr<AppCore> core() const { return core_.lock(); }
  // The code of the first exit request, once there was one. Any thread.
  std::optional<int> requested_exit() const;

  // The backend's own steps, called by the public calls above once their checks passed.
  virtual void attach_impl() {}
  // Any thread: wakes the loop so that it sees the exit request.
  virtual void request_exit_impl() = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<> create_window_impl(const WindowConfig& config) = 0;
  virtual Result<> show_window_impl(std::string_view label) = 0;
  virtual Result<> hide_window_impl(std::string_view label) = 0;
  virtual Result<> focus_window_impl(std::string_view label) = 0;
  virtual Result<> close_window_impl(std::string_view label) = 0;
  virtual Result<bool> window_visible_impl(std::string_view label) = 0;
  virtual Result<bool> window_focused_impl(std::string_view label) = 0;
  virtual Result<std::string> window_title_impl(std::string_view label) = 0;
  // `config.icon` is set.
  virtual Result<> create_tray_impl(TrayConfig config) = 0;

 private:
  std::weak_ptr<AppCore> core_;
  std::vector<std::string> tray_ids_;  // main thread only
  mutable std::mutex exit_mutex_;
  std::optional<int> exit_code_;  // guarded by exit_mutex_
};

// ---- builder and application
// ---------------------------------------------------------------------

using InvokeHandler = std::function<bool(Invoke&)>;
class App;
using SetupHook = std::function<Result<>(App&)>;

class App {
 public:
  AppHandle handle() const { return AppHandle(core_); }
  // Creates the configured windows and runs the setup hook. On failure writes
  // "Failed to setup app: …" to stderr and returns 101.
  std::optional<int> start();
  // start(), then the event loop; returns the exit code of the exit request.
  int run();

 private:
  friend class Builder;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<AppCore> core_;
};

// Collects what the application is made of. The platform adds nothing by itself: the facilities
// (its built-in "core:*" ones included) are the ones given here.
class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Facility> facility);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Result<App> build(Context context, std::unique_ptr<Backend> backend);

 private:
  Builder& manage_any(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<AppCore> core_;
};

// The state shared by the application, its handles and its backend. Backends call the
// `on_*` members on the main thread.
class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  // A call from a page: routed to a facility after the access check, or to the invoke handler.
  void on_call(Invoke call);
  void on_window_event(std::string_view label, const WindowEvent& event);
  // Asks the hooks whether the window may close (the close button, or a close call); true when
  // none prevented it. While they are asked, `closing` is true for the window.
  bool on_close_requested(std::string_view label);
  bool closing(std::string_view label) const;
  // The window is gone: its page's listeners are forgotten and the hooks hear `destroyed`.
  void on_window_destroyed(std::string_view label);
  void on_tray_menu(std::string_view id);
  void on_tray_icon();

  // Which pages listen to which event, so that an event reaches only its listeners. Any thread.
  // Backends forget a window's listeners when its page (re)loads or the window goes.
  uint64_t listen(std::string_view window_label, std::string event);
  void unlisten(std::string_view window_label, std::string_view event, uint64_t id);
  void forget_listeners(std::string_view window_label);
  // The windows whose page listens to `event`, or only `window_label` if it does.
  std::vector<std::string> listeners_of(std::string_view event,
                                        std::optional<std::string_view> window_label) const;

  Backend& backend() { return *backend_; }
  const Context& context() const { return context_; }

 private:
  friend class Builder;
  friend class App;
  friend class AppHandle;
  friend class Window;

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  InvokeHandler invoke_handler_;
  SetupHook setup_hook_;
  std::vector<WindowEventHook> window_hooks_;
  std::vector<std::string> closing_;  // main thread only

  mutable std::mutex mutex_;
  std::vector<std::string> window_labels_;  // guarded by mutex_
  // event -> window label -> listener ids; guarded by mutex_
  std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>, std::less<>>
      listeners_;
  uint64_t next_listener_ = 0;      // guarded by mutex_
  std::optional<TrayConfig> tray_;  // main thread only
};

}  // namespace platform
