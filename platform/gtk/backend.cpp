#include "platform/gtk/backend.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fs/fs.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/scheme.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/uri.hpp"
#include "platform/log.hpp"

namespace platform::gtk {
namespace {

constexpr std::string_view kLog = "platform::gtk";

// C callbacks must not let an exception cross GTK's frames.
template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    log::error(kLog, "{} failed: {}", what, e.what());
  } catch (...) {
    log::error(kLog, "{} failed", what);
  }
}

// Queues a task for the main loop. Always queued, never run in place: g_main_context_invoke
// would run it on the calling thread whenever the loop is not running (before `run_loop`).
void post_to_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        guarded("main-thread task", [p] { (*static_cast<std::function<void()>*>(p))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// A page's pending call: the WebKit reply and the script context to build its value in.
// Main thread only. Rejected on destruction when it was never answered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(PendingReply&& o) noexcept
      : reply_(std::exchange(o.reply_, nullptr)), context_(std::exchange(o.context_, nullptr)) {}
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply() {
    if (reply_) send(false, std::string(kDroppedCallText));
  }

  void send(bool ok, const std::string& text) {
    if (!reply_) return;
    if (ok && !nlohmann::json::accept(text)) {
      log::error(kLog, "a call was answered with text that is not JSON");
      send(false, "the command answered with text that is not JSON");
      return;
    }
    if (ok) {
      // The shim parses the text: a string crosses the isolated world unchanged.
      JSCValue* value = jsc_value_new_string(context_, text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      // As a JSON string: a C string would end at the first NUL of the text.
      const std::string wire = nlohmann::json(text.empty() ? "error" : text)
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      webkit_script_message_reply_return_error_message(reply_, wire.c_str());
    }
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    g_object_unref(std::exchange(context_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class State;

struct WebWindow {
  State* state = nullptr;
  std::string label;
  std::string address;
  std::string extra_origin;  // origin of a configured foreign page, allowed to navigate
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  int width = 0, height = 0, x = INT_MIN, y = INT_MIN;
  int crashes = 0;
  bool closing = false;
};

// Everything the backend holds. Shared with callbacks that may outlive the backend through
// weak pointers. Main thread only, except the members marked atomic.
class State : public std::enable_shared_from_this<State> {
 public:
  std::thread::id main_thread = std::this_thread::get_id();
  std::weak_ptr<AppCore> core;
  WebKitWebContext* web_context = nullptr;  // made when the application attaches
  // Variables the backend set for WebKit alone, which programs it launches must not inherit.
  std::vector<std::string> own_variables;
  WebKitSettings* settings = nullptr;
  std::string csp;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  std::map<uint64_t, PendingReply> pending;
  uint64_t next_call = 1;
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays;
  GMainLoop* loop = nullptr;
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};

  ~State();
  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  Result<> create_window(const WindowConfig& config);
  WebWindow* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  void window_event(WebWindow& w, WindowEventKind kind);
  // Emits the close request; true when the window may close.
  bool close_requested(WebWindow& w);
  void destroyed(WebWindow& w);

  void serve(WebKitURISchemeRequest* request);
  void handle_call(WebWindow& w, JSCValue* message, WebKitScriptMessageReply* reply);
  void answer(uint64_t id, bool ok, const std::string& text);
  // Events for pages, queued from any thread and sent once per main-loop turn, each page's in
  // one call.
  struct Outgoing {
    std::optional<std::string> window;  // nothing: every page
    std::string event;
    std::string payload;
  };
  std::mutex outbox_mutex;
  std::vector<Outgoing> outbox;  // guarded by outbox_mutex
  bool flush_posted = false;     // guarded by outbox_mutex
  void flush_outbox();
  bool navigation_allowed(const WebWindow& w, std::string_view uri) const;
  void shutdown();
  // The web context with its website-data folders for the application `identifier`.
  void create_web_context(std::string_view identifier);
};

// The answer channel of one call, handed to the core inside the Responder. Any thread; the
// first answer wins and a token dropped unanswered rejects the call.
class ReplyToken {
 public:
  ReplyToken(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  ~ReplyToken() {
    if (!sent_.exchange(true)) deliver(false, std::string(kDroppedCallText));
  }
  void send(bool ok, std::string text) {
    if (!sent_.exchange(true)) deliver(ok, std::move(text));
  }

 private:
  void deliver(bool ok, std::string text) {
    auto state = state_.lock();
    if (!state) return;
    if (state->on_main()) {
      state->answer(id_, ok, text);
      return;
    }
    post_to_main([weak = state_, id = id_, ok, text = std::move(text)] {
      if (auto s = weak.lock()) s->answer(id, ok, text);
    });
  }

  std::weak_ptr<State> state_;
  uint64_t id_;
  std::atomic<bool> sent_{false};
};

// ---- signal handlers ---------------------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  bool may_close = true;
  guarded("close request", [&] { may_close = w->state->close_requested(*w); });
  return may_close ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  guarded("window destroy", [&] { w->state->destroyed(*w); });
}

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  bool active = gtk_window_is_active(GTK_WINDOW(object));
  guarded("focus event", [&] {
    w->state->window_event(*w, active ? WindowEventKind::focused : WindowEventKind::unfocused);
  });
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  guarded("configure event", [&] {
    bool resized = e->width != w->width || e->height != w->height;
    bool moved = e->x != w->x || e->y != w->y;
    w->width = e->width;
    w->height = e->height;
    w->x = e->x;
    w->y = e->y;
    if (resized) w->state->window_event(*w, WindowEventKind::resized);
    if (moved) w->state->window_event(*w, WindowEventKind::moved);
  });
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      !w->state->navigation_allowed(*w, target)) {
    log::warn(kLog, "window {}: refused navigation to {}", w->label, target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // A new page starts with no listeners; the old page's went with it.
  if (event == WEBKIT_LOAD_STARTED)
    if (auto c = w->state->core.lock()) c->forget_listeners(w->label);
  if (event == WEBKIT_LOAD_FINISHED)
    log::debug(kLog, "window {}: page loaded {}", w->label, webkit_web_view_get_uri(view));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // A refused navigation reports itself as an interrupted load.
  if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    log::warn(kLog, "window {}: failed to load {}: {}", w->label, uri, error->message);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A blank settings window helps no one: load the page again, but do not loop on a crash.
  constexpr int kMaxReloads = 3;
  log::warn(kLog, "window {}: web process ended unexpectedly", w->label);
  if (++w->crashes <= kMaxReloads) webkit_web_view_load_uri(view, w->address.c_str());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  guarded("page call", [&] { w->state->handle_call(*w, message, reply); });
  return TRUE;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "application has ended");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  state->serve(request);
}

void on_js_done(GObject* object, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &err);
  if (value) g_object_unref(value);
  if (err) {
    log::debug(kLog, "event delivery failed: {}", err->message);
    g_error_free(err);
  }
}

// ---- State -------------------------------------------------------------------------------------

State::~State() {
  if (!on_main()) return;  // GTK objects can only be released on their own thread
  trays.clear();
  pending.clear();
  std::vector<GtkWidget*> widgets;
  for (auto& [name, w] : windows) widgets.push_back(w->window);
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);  // each leaves the map

  if (settings) g_object_unref(settings);
  if (web_context) g_object_unref(web_context);
  if (loop) g_main_loop_unref(loop);
}

Result<> State::create_window(const WindowConfig& c) {
  auto w = std::make_unique<WebWindow>();
  w->state = this;
  w->label = c.label;
  w->address = window_address(c.url);
  if (!is_app_uri(w->address)) {
    w->extra_origin = origin_of(w->address);
    if (w->extra_origin.empty()) return fail("invalid window address: " + w->address);
  }

  // The bridge: the handler lives in an isolated world the page cannot reach; both scripts only
  // go into the top frame of app pages.
  w->ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          w->ucm, kBridgeHandler, kBridgeWorld)) {
    g_object_unref(w->ucm);
    return fail("could not register the page bridge");
  }
  static const char* const allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  WebKitUserScript* shim =
      webkit_user_script_new(kShimScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(w->ucm, relay);
  webkit_user_content_manager_add_script(w->ucm, shim);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(shim);

  w->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                   settings, "user-content-manager", w->ucm, nullptr));

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(win);
  gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(std::lround(c.width)),
                              static_cast<int>(std::lround(c.height)));
  GdkGeometry hints{};
  int mask = 0;
  if (c.min_width || c.min_height) {
    hints.min_width = static_cast<int>(std::lround(c.min_width.value_or(0)));
    hints.min_height = static_cast<int>(std::lround(c.min_height.value_or(0)));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    hints.max_width = c.max_width ? static_cast<int>(std::lround(*c.max_width)) : G_MAXINT;
    hints.max_height = c.max_height ? static_cast<int>(std::lround(*c.max_height)) : G_MAXINT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, c.resizable);
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_deletable(win, c.closable);
  gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
  gtk_window_set_keep_above(win, c.always_on_top);
  gtk_window_set_keep_below(win, c.always_on_bottom);
  gtk_window_set_focus_on_map(win, c.focus);
  if (c.visible_on_all_workspaces) gtk_window_stick(win);
  if (c.maximized) gtk_window_maximize(win);
  if (c.fullscreen) gtk_window_fullscreen(win);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  WebWindow* raw = w.get();
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(on_active_changed), raw);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(w->ucm, signal.c_str(), G_CALLBACK(on_script_message), raw);

  windows.emplace(c.label, std::move(w));
  // The page starts loading now, also when the window is created hidden.
  webkit_web_view_load_uri(raw->view, raw->address.c_str());
  if (c.visible)
    gtk_widget_show(raw->window);
  else
    gtk_widget_realize(raw->window);  // a hidden window still exists on the display, unmapped
  log::debug(kLog, "window {} created for {}", raw->label, raw->address);
  return {};
}

void State::window_event(WebWindow& w, WindowEventKind kind) {
  auto c = core.lock();
  if (!c) return;
  WindowEvent event{kind, nullptr};
  c->on_window_event(w.label, event);
}

bool State::close_requested(WebWindow& w) {
  auto c = core.lock();
  if (!c) return true;
  CloseRequest request;
  WindowEvent event{WindowEventKind::close_requested, &request};
  w.closing = true;
  std::string label = w.label;  // the hook may destroy the window
  c->on_window_event(label, event);
  if (auto* still = find(label)) still->closing = false;
  return !request.prevented();
}

void State::destroyed(WebWindow& w) {
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  g_signal_handlers_disconnect_by_data(w.ucm, &w);
  g_object_unref(w.ucm);
  std::string label = w.label;
  windows.erase(label);  // `w` is gone from here on
  if (auto c = core.lock()) {
    c->forget_listeners(label);
    WindowEvent event{WindowEventKind::destroyed, nullptr};
    c->on_window_event(label, event);
  }
}

bool State::navigation_allowed(const WebWindow& w, std::string_view uri) const {
  if (is_app_uri(uri)) return true;
  // Blank frames hold nothing and have no bridge.
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return !w.extra_origin.empty() && origin_of(uri) == w.extra_origin;
}

void State::serve(WebKitURISchemeRequest* request) {
  static const Assets kNoAssets;
  auto c = core.lock();
  const Assets& assets = c && c->context().assets ? *c->context().assets : kNoAssets;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SchemeResponse r = serve_app_uri(assets, csp, method ? method : "GET",
                                   webkit_uri_scheme_request_get_uri(request));
  if (r.status != 200)
    log::debug(kLog, "{} {}: {}", method ? method : "GET",
               webkit_uri_scheme_request_get_uri(request), r.status);

  // The bytes are constant data of the context, which outlives every request.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void State::handle_call(WebWindow& w, JSCValue* message, WebKitScriptMessageReply* reply) {
  uint64_t id = next_call++;
  pending.emplace(id, PendingReply(reply, jsc_value_get_context(message)));
  auto token = std::make_shared<ReplyToken>(weak_from_this(), id);
  Responder responder([token](bool ok, std::string text) { token->send(ok, std::move(text)); });

  if (!jsc_value_is_string(message)) {
    responder.reject("invalid IPC message: not a text");
    return;
  }
  char* text = jsc_value_to_string(message);
  auto parsed = parse_call_message(text ? text : "");
  g_free(text);
  if (!parsed) {
    responder.reject(parsed.error().message());
    return;
  }
  auto c = core.lock();
  if (!c) {
    responder.reject("the application is not running");
    return;
  }
  // The origin comes from the view that sent the call, never from the message.
  const char* uri = webkit_web_view_get_uri(w.view);
  std::string page = uri ? uri : "";
  CallerOrigin origin{is_app_uri(page) ? OriginKind::local : OriginKind::remote, page};
  c->on_call(Invoke{std::move(parsed->cmd), std::move(parsed->body), w.label, w.label,
                    std::move(origin), AppHandle(c), std::move(responder)});
}

void State::answer(uint64_t id, bool ok, const std::string& text) {
  auto it = pending.find(id);
  if (it == pending.end()) return;
  PendingReply reply = std::move(it->second);
  pending.erase(it);
  reply.send(ok, text);
}

void State::flush_outbox() {
  std::vector<Outgoing> due;
  {
    std::lock_guard lock(outbox_mutex);
    due.swap(outbox);
    flush_posted = false;
  }
  // One JSON array per page: [{"event":…,"payload":…},…]
  std::map<std::string, std::string, std::less<>> batches;
  for (const auto& o : due) {
    std::string item = "{\"event\":" + nlohmann::json(o.event).dump() + ",\"payload\":";
    item += o.payload;
    item += '}';
    for (auto& [name, w] : windows) {
      if (o.window && name != *o.window) continue;
      std::string& text = batches[name];
      text += text.empty() ? '[' : ',';
      text += item;
    }
  }
  for (auto& [name, text] : batches) {
    WebWindow* w = find(name);
    if (!w) continue;
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_app_uri(uri)) continue;
    text += ']';
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(text.c_str()));
    // The call does not take over the floating value: sink it and release it here.
    GVariant* value = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(
        w->view, kDeliverEventBody, -1, value, kBridgeWorld, nullptr, nullptr, on_js_done, nullptr);
    g_variant_unref(value);
  }
}

void State::shutdown() {
  bool had_tray = !trays.empty();
  trays.clear();
  for (auto& [name, w] : windows) gtk_widget_hide(w->window);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  if (had_tray) {
    // Let the item's withdrawal reach the bus before the process ends.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
}

// Focus needs a real server time under window managers that prevent focus stealing.
guint32 focus_time(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

// ---- the backend -------------------------------------------------------------------------------

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(std::shared_ptr<State> state) : st_(std::move(state)) {}

 protected:
  void attach_impl() override {
    auto c = core();
    st_->core = c;
    const Context& ctx = c->context();
    st_->create_web_context(ctx.config.identifier);
    if (ctx.assets) st_->csp = page_csp(ctx.config.security, *ctx.assets);
    if (!ctx.config.product_name.empty()) g_set_application_name(ctx.config.product_name.c_str());
    if (ctx.default_window_icon && check_icon(*ctx.default_window_icon)) {
      g_autoptr(GdkPixbuf) pixbuf = icon_pixbuf(*ctx.default_window_icon);
      gtk_window_set_default_icon(pixbuf);
    }
  }

  bool has_window(std::string_view label) const override { return st_->find(label); }

  Result<> create_window_impl(const WindowConfig& config) override {
    return st_->create_window(config);
  }

  Result<> show_window_impl(std::string_view label) override {
    gtk_widget_show(widget(label));
    return {};
  }

  Result<> hide_window_impl(std::string_view label) override {
    gtk_widget_hide(widget(label));
    return {};
  }

  Result<> focus_window_impl(std::string_view label) override {
    GtkWidget* win = widget(label);
    gtk_window_present_with_time(GTK_WINDOW(win), focus_time(win));
    return {};
  }

  Result<> close_window_impl(std::string_view label) override {
    WebWindow* w = st_->find(label);
    if (w->closing) return {};  // a hook that closes while handling the close request
    std::string name(label);
    if (!st_->close_requested(*w)) return {};
    if (auto* still = st_->find(name)) gtk_widget_destroy(still->window);
    return {};
  }

  Result<bool> window_visible_impl(std::string_view label) override {
    return gtk_widget_get_visible(widget(label)) != FALSE;
  }

  Result<bool> window_focused_impl(std::string_view label) override {
    return gtk_window_is_active(GTK_WINDOW(widget(label))) != FALSE;
  }

  Result<std::string> window_title_impl(std::string_view label) override {
    const char* title = gtk_window_get_title(GTK_WINDOW(widget(label)));
    return std::string(title ? title : "");
  }

  Result<> create_tray_impl(TrayConfig config) override {
    auto c = core();
    std::string app_id = c ? c->context().config.identifier : "";
    auto tray = Tray::create(config, *config.icon, app_id, [weak = st_->core](std::string_view id) {
      if (auto core = weak.lock()) core->on_tray_menu(id);
    });
    if (!tray) return std::unexpected(tray.error());
    st_->trays.emplace(config.id, std::move(*tray));
    return {};
  }

 public:
  void pick_folder(std::string title, std::optional<std::string> start,
                   std::function<void(Result<std::optional<std::string>>)> done) override {
    GtkWindow* parent = nullptr;
    for (auto& [name, w] : st_->windows) {
      if (gtk_widget_get_visible(w->window)) {
        parent = GTK_WINDOW(w->window);
        break;
      }
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    // Without a current folder GTK's own dialog opens on "Recent" with Select disabled.
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!start || start->empty() || !gtk_file_chooser_set_current_folder(chooser, start->c_str()))
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());

    using Done = std::function<void(Result<std::optional<std::string>>)>;
    auto* callback = new Done(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          Done finish = std::move(*static_cast<Done*>(data));
          Result<std::optional<std::string>> result = std::optional<std::string>{};
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              result = std::optional<std::string>(path);
              g_free(path);
            } else {
              result = std::unexpected(Error("the chosen folder is not a local folder"));
            }
          }
          g_object_unref(d);
          guarded("folder picker callback", [&] { finish(std::move(result)); });
        }),
        callback, [](gpointer p, GClosure*) { delete static_cast<Done*>(p); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  int run_loop() override {
    if (!st_->exit_requested.load()) {
      if (!st_->loop) st_->loop = g_main_loop_new(nullptr, FALSE);
      post_to_main([] { log::debug(kLog, "event loop running"); });
      g_main_loop_run(st_->loop);
    }
    st_->shutdown();
    return st_->exit_code.load();
  }

  void dispatch(std::function<void()> task) override { post_to_main(std::move(task)); }

  void request_exit(int code) override {
    bool expected = false;
    if (st_->exit_requested.compare_exchange_strong(expected, true)) st_->exit_code = code;
    post_to_main([weak = std::weak_ptr<State>(st_)] {
      auto s = weak.lock();
      if (s && s->loop && g_main_loop_is_running(s->loop)) g_main_loop_quit(s->loop);
    });
  }

  // The checks are the application's (AppHandle::emit); the events wait for the next turn of
  // the main loop, which sends them all at once.
  Result<> emit_to_pages(std::optional<std::string> window_label, std::string event,
                         std::string payload_json) override {
    bool post;
    {
      std::lock_guard lock(st_->outbox_mutex);
      st_->outbox.push_back({std::move(window_label), std::move(event), std::move(payload_json)});
      post = !std::exchange(st_->flush_posted, true);
    }
    if (post)
      post_to_main([weak = std::weak_ptr<State>(st_)] {
        if (auto s = weak.lock()) s->flush_outbox();
      });
    return {};
  }

  Result<> open_url(std::string url) override {
    // The handler gets the environment the program was started with.
    g_autoptr(GAppLaunchContext) launch = nullptr;
    if (GdkDisplay* display = gdk_display_get_default())
      launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    else
      launch = g_app_launch_context_new();
    for (const auto& name : st_->own_variables) g_app_launch_context_unsetenv(launch, name.c_str());
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), launch, &err)) {
      std::string text = err ? err->message : "unknown error";
      g_clear_error(&err);
      return fail(text);
    }
    return {};
  }

 private:
  // The window of a label the public call has checked.
  GtkWidget* widget(std::string_view label) const { return st_->find(label)->window; }

  std::shared_ptr<State> st_;
};

}  // namespace

void State::create_web_context(std::string_view identifier) {
  if (web_context) return;
  // Website data (the page's storage) lives in the user's data and cache folders under the
  // application's identifier, like any program's own files; without them, nothing is kept.
  const auto data_home = fs::data_home();
  const auto cache_home = fs::cache_home();
  WebKitWebsiteDataManager* data = nullptr;
  if (!identifier.empty() && identifier.find('/') == std::string_view::npos && data_home &&
      cache_home) {
    const std::string data_dir = (*data_home / identifier).string();
    const std::string cache_dir = (*cache_home / identifier).string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                           "base-cache-directory", cache_dir.c_str(), nullptr);
  } else {
    log::warn(kLog, "no folder for website data: the page's storage is not kept");
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One small page: no need for large memory caches.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kAppScheme).c_str(), on_app_scheme,
      new std::weak_ptr<State>(weak_from_this()),
      [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // A secure context, like https pages.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
}

Result<std::unique_ptr<Backend>> make_backend() {
  auto state = std::make_shared<State>();
  // Must be set before WebKit starts; the helper processes inherit it. The monitor polls /proc
  // many times a second in every process, which an idle tray program must not do.
  constexpr const char* kMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
  if (!g_getenv(kMonitor)) {
    g_setenv(kMonitor, "1", TRUE);
    state->own_variables.emplace_back(kMonitor);
  }
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(Error("cannot open display").context("failed to initialise GTK"));

  state->settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(state->settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Page errors and policy violations show on stdout.
  webkit_settings_set_enable_write_console_messages_to_stdout(state->settings, TRUE);
  return std::unique_ptr<Backend>(new GtkBackend(std::move(state)));
}

}  // namespace platform::gtk
