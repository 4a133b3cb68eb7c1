/*
 * Creates and tracks the backend's windows, each a GTK toplevel with one WebKit view and its own
 * user content manager carrying the page bridge. A label-keyed map owns each Window record, and
 * the record's raw pointer is the data of every signal handler, so destroyed() disconnects them
 * all before it erases the record. The handlers forward to private members, which lock the weak
 * core to report events, close requests and destruction; without a core, events are dropped and
 * closes are allowed. Navigation is limited to the app origin, blank frames and the origin of a
 * configured foreign page.
 */
#include "platform/gtk/window.hpp"

#include <gdk/gdkx.h>

#include <climits>
#include <cmath>

#include "platform/gtk/bridge.hpp"
#include "platform/gtk/calls.hpp"
#include "platform/gtk/support.hpp"
#include "platform/gtk/uri.hpp"

namespace platform::gtk {

// Per-window state: the address is reloaded after a crash, and the last size and position let
// configure events tell a resize from a move.
struct Windows::Window {
  Windows* owner = nullptr;
  std::string label;
  std::string address;
  std::string extra_origin;  // origin of a configured foreign page, allowed to navigate
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> ucm;
  // These starting values are ones a real configure event does not carry in practice, so the first
  // event reports both a resize and a move.
  int width = 0, height = 0, x = INT_MIN, y = INT_MIN;
  // Counts unexpected web process ends so that reloads can be capped.
  int crashes = 0;
};

// The GTK and WebKit signal handlers of a window; `data` is its Window.
struct Windows::Signals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    bool may_close = true;
    guarded("close request", [&] { may_close = w->owner->close_requested(*w); });
    // Returning TRUE stops GTK's default handler and keeps the window. If the application's
    // handler throws, may_close stays true and the window closes.
    return may_close ? FALSE : TRUE;
  }

  static void destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    guarded("window destroy", [&] { w->owner->destroyed(*w); });
  }

  static void active_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    bool active = gtk_window_is_active(GTK_WINDOW(object));
    guarded("focus event", [&] {
      w->owner->window_event(*w, active ? WindowEventKind::focused : WindowEventKind::unfocused);
    });
  }

  static gboolean configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    guarded("configure event", [&] {
      // Both comparisons use the stored values before they are overwritten; a pure move raises
      // only moved.
      bool resized = e->width != w->width || e->height != w->height;
      bool moved = e->x != w->x || e->y != w->y;
      w->width = e->width;
      w->height = e->height;
      w->x = e->x;
      w->y = e->y;
      if (resized) w->owner->window_event(*w, WindowEventKind::resized);
      if (moved) w->owner->window_event(*w, WindowEventKind::moved);
    });
    // FALSE lets GTK go on with its own handling of the event.
    return FALSE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Responses are left to WebKit; only navigations and new-window requests are judged here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without a URI is judged as the empty string, which navigation_allowed refuses
    // because it has no origin.
    std::string_view target = uri ? uri : "";
    // A new-window request is refused even when its address is on the app origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !w->owner->navigation_allowed(*w, target)) {
      log::warn(kLog, "window {}: refused navigation to {}", w->label, target);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves WebKit to take its default decision.
    return FALSE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // A new page starts with no listeners; the old page's went with it.
    if (event == WEBKIT_LOAD_STARTED)
      if (auto c = w->owner->core_.lock()) c->forget_listeners(w->label);
    if (event == WEBKIT_LOAD_FINISHED)
      log::debug(kLog, "window {}: page loaded {}", w->label, webkit_web_view_get_uri(view));
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                              gpointer data) {
    auto* w = static_cast<Window*>(data);
    // A refused navigation reports itself as an interrupted load.
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      log::warn(kLog, "window {}: failed to load {}: {}", w->label, uri, error->message);
    return FALSE;
  }

  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* w = static_cast<Window*>(data);
    // A termination requested through the API is deliberate, so nothing is reloaded.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A blank settings window helps no one: load the page again, but do not loop on a crash.
    constexpr int kMaxReloads = 3;
    log::warn(kLog, "window {}: web process ended unexpectedly", w->label);
    // Crashes one to three reload the configured address; from the fourth on, the view stays
    // blank. Nothing in this file resets the counter, so the cap covers the window's whole life.
    if (++w->crashes <= kMaxReloads) webkit_web_view_load_uri(view, w->address.c_str());
  }

  static gboolean script_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    guarded("page call",
            [&] { w->owner->calls_.receive(message, reply, w->label, w->view, w->owner->core_); });
    // TRUE marks the message as handled; answering it is left to calls_.receive.
    return TRUE;
  }
};

// core_ refers to the caller's weak pointer itself, so a core attached after construction is seen
// by every later lock.
Windows::Windows(const std::weak_ptr<AppCore>& core, PendingCalls& calls)
    : core_(core), calls_(calls) {}

Windows::~Windows() = default;

Result<> Windows::create(const WindowConfig& c, WebKitWebContext* context,
                         WebKitSettings* settings) {
  auto w = std::make_unique<Window>();
  w->owner = this;
  w->label = c.label;
  w->address = window_address(c.url);
  if (!is_app_uri(w->address)) {
    w->extra_origin = origin_of(w->address);
    if (w->extra_origin.empty()) return fail("invalid window address: " + w->address);
  }

  // The bridge: the handler lives in an isolated world the page cannot reach; both scripts only
  // go into the top frame of app pages.
  w->ucm.reset(webkit_user_content_manager_new());
  // The handler is registered on this window's own manager, so each view has its own handler and
  // its own message signal.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          w->ucm.get(), kBridgeHandler, kBridgeWorld))
    return fail("could not register the page bridge");
  static const char* const allow[] = {"app://localhost/*", nullptr};
  // The relay runs in the bridge world next to the handler, while the shim runs in the page's own
  // world.
  g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  g_autoptr(WebKitUserScript) shim =
      webkit_user_script_new(kShimScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // At return, the g_autoptr locals drop only this function's references to the scripts.
  webkit_user_content_manager_add_script(w->ucm.get(), relay);
  webkit_user_content_manager_add_script(w->ucm.get(), shim);

  // Floating: the window takes it over below.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                         settings, "user-content-manager", w->ucm.get(), nullptr));

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(win);
  gtk_window_set_title(win, c.title.c_str());
  // Sizes are rounded to the nearest pixel, so 799.5 becomes 800.
  gtk_window_set_default_size(win, static_cast<int>(std::lround(c.width)),
                              static_cast<int>(std::lround(c.height)));
  GdkGeometry hints{};
  int mask = 0;
  // A single minimum leaves the other at 0; min_width 300 alone gives a minimum of 300 by 0.
  if (c.min_width || c.min_height) {
    hints.min_width = static_cast<int>(std::lround(c.min_width.value_or(0)));
    hints.min_height = static_cast<int>(std::lround(c.min_height.value_or(0)));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    // An unset maximum becomes G_MAXINT, so max_height alone leaves the width unbounded.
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

  // raw stays valid after w moves into the map, until destroyed() erases the record.
  Window* raw = w.get();
  g_signal_connect(win, "delete-event", G_CALLBACK(Signals::delete_event), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(Signals::destroy), raw);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(Signals::active_changed), raw);
  g_signal_connect(win, "configure-event", G_CALLBACK(Signals::configure), raw);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Signals::decide_policy), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Signals::load_changed), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(Signals::load_failed), raw);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(Signals::web_process_terminated),
                   raw);
  // The signal detail picks out this handler's messages: the signal name, "::" and then the
  // handler name.
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(w->ucm.get(), signal.c_str(), G_CALLBACK(Signals::script_message), raw);

  // The record is in the map before the page starts loading, so lookups by label during the load
  // find it.
  windows_.emplace(c.label, std::move(w));
  // The page starts loading now, also when the window is created hidden.
  webkit_web_view_load_uri(raw->view, raw->address.c_str());
  if (c.visible)
    gtk_widget_show(raw->window);
  else
    gtk_widget_realize(raw->window);  // a hidden window still exists on the display, unmapped
  log::debug(kLog, "window {} created for {}", raw->label, raw->address);
  return {};
}

Windows::Window* Windows::find(std::string_view label) const {
  // The map's transparent comparator lets a string_view label be looked up without building a
  // string.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool Windows::contains(std::string_view label) const {
  return find(label) != nullptr;
}

GtkWidget* Windows::widget(std::string_view label) const {
  Window* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* Windows::view(std::string_view label) const {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

std::vector<std::string> Windows::labels() const {
  std::vector<std::string> out;
  // Labels come out in map order, which is sorted.
  for (const auto& [name, w] : windows_) out.push_back(name);
  return out;
}

GtkWindow* Windows::first_visible() const {
  for (const auto& [name, w] : windows_)
    if (gtk_widget_get_visible(w->window)) return GTK_WINDOW(w->window);
  return nullptr;
}

void Windows::focus(std::string_view label) const {
  GtkWidget* win = widget(label);
  // Focus needs a real server time under window managers that prevent focus stealing.
  GdkWindow* gdk = gtk_widget_get_window(win);
  // On X11 the server's current time is used; on other displays GDK_CURRENT_TIME is used.
  guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(win), time);
}

void Windows::close(std::string_view label) {
  Window* w = find(label);
  // The label is copied and the window is looked up again after the request, so the close still
  // acts correctly if the window left the map while the application was asked.
  std::string name(label);
  if (!close_requested(*w)) return;
  // Destroying the widget emits destroy, which runs destroyed() and erases the record.
  if (auto* still = find(name)) gtk_widget_destroy(still->window);
}

void Windows::hide_all() {
  // Hiding keeps each window, its view and its loaded page.
  for (auto& [name, w] : windows_) gtk_widget_hide(w->window);
}

void Windows::destroy_all() {
  // Widgets are gathered first because each destroy runs destroyed(), which erases entries from
  // the map being walked.
  std::vector<GtkWidget*> widgets;
  for (auto& [name, w] : windows_) widgets.push_back(w->window);
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);  // each leaves the map
}

void Windows::window_event(Window& w, WindowEventKind kind) {
  auto c = core_.lock();
  if (!c) return;
  WindowEvent event{kind, nullptr};
  c->on_window_event(w.label, event);
}

bool Windows::close_requested(Window& w) {
  auto c = core_.lock();
  // With no core attached, any close is allowed.
  return !c || c->on_close_requested(w.label);
}

void Windows::destroyed(Window& w) {
  // Disconnecting first keeps signals emitted later during teardown from reaching the record after
  // it is erased.
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  g_signal_handlers_disconnect_by_data(w.ucm.get(), &w);
  // The label is copied because w.label goes with the record.
  std::string label = w.label;
  windows_.erase(label);  // `w` and its content manager are gone from here on
  // The core is told after the erase, so a lookup of this label from there finds nothing.
  if (auto c = core_.lock()) c->on_window_destroyed(label);
}

bool Windows::navigation_allowed(const Window& w, std::string_view uri) const {
  if (is_app_uri(uri)) return true;
  // Blank frames hold nothing and have no bridge.
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return !w.extra_origin.empty() && origin_of(uri) == w.extra_origin;
}

}  // namespace platform::gtk
