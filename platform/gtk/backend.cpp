#include "platform/gtk/backend.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fs/fs.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/calls.hpp"
#include "platform/gtk/folder_picker.hpp"
#include "platform/gtk/scheme.hpp"
#include "platform/gtk/support.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/uri.hpp"
#include "platform/gtk/window.hpp"

namespace platform::gtk {
namespace {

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
  std::shared_ptr<PendingCalls> calls = std::make_shared<PendingCalls>();
  Windows windows{core, *calls};
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays;
  GMainLoop* loop = nullptr;

  ~State();
  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  void serve(WebKitURISchemeRequest* request);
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
  void shutdown();
  // The web context with its website-data folders for the application `identifier`.
  void create_web_context(std::string_view identifier);
};

// ---- WebKit callbacks --------------------------------------------------------------------------

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state) {
    g_autoptr(GError) err =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "application has ended");
    webkit_uri_scheme_request_finish_error(request, err);
    return;
  }
  state->serve(request);
}

void on_js_done(GObject* object, GAsyncResult* result, gpointer) {
  g_autoptr(GError) err = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &err);
  if (err) log::debug(kLog, "event delivery failed: {}", err->message);
}

// ---- State -------------------------------------------------------------------------------------

State::~State() {
  if (!on_main()) return;  // GTK objects can only be released on their own thread
  trays.clear();
  calls->clear();
  windows.destroy_all();

  if (settings) g_object_unref(settings);
  if (web_context) g_object_unref(web_context);
  if (loop) g_main_loop_unref(loop);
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
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(
      r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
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
    for (const auto& name : windows.labels()) {
      if (o.window && name != *o.window) continue;
      std::string& text = batches[name];
      text += text.empty() ? '[' : ',';
      text += item;
    }
  }
  for (auto& [name, text] : batches) {
    WebKitWebView* view = windows.view(name);
    if (!view) continue;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_uri(uri)) continue;
    text += ']';
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(text.c_str()));
    // The call does not take over the floating value: sink it and release it here.
    g_autoptr(GVariant) value = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view, kDeliverEventBody, -1, value, kBridgeWorld,
                                                   nullptr, nullptr, on_js_done, nullptr);
  }
}

void State::shutdown() {
  bool had_tray = !trays.empty();
  trays.clear();
  windows.hide_all();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  if (had_tray) {
    // Let the item's withdrawal reach the bus before the process ends.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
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

  bool has_window(std::string_view label) const override { return st_->windows.contains(label); }

  Result<> create_window_impl(const WindowConfig& config) override {
    return st_->windows.create(config, st_->web_context, st_->settings);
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
    st_->windows.focus(label);
    return {};
  }

  Result<> close_window_impl(std::string_view label) override {
    st_->windows.close(label);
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

  void request_exit_impl() override {
    post_to_main([weak = std::weak_ptr<State>(st_)] {
      auto s = weak.lock();
      if (s && s->loop && g_main_loop_is_running(s->loop)) g_main_loop_quit(s->loop);
    });
  }

 public:
  void pick_folder(std::string title, std::optional<std::string> start,
                   std::function<void(Result<std::optional<std::string>>)> done) override {
    gtk::pick_folder(st_->windows.first_visible(), title, start, std::move(done));
  }

  int run_loop() override {
    if (!requested_exit()) {
      if (!st_->loop) st_->loop = g_main_loop_new(nullptr, FALSE);
      post_to_main([] { log::debug(kLog, "event loop running"); });
      g_main_loop_run(st_->loop);
    }
    st_->shutdown();
    return requested_exit().value_or(0);
  }

  void dispatch(std::function<void()> task) override { post_to_main(std::move(task)); }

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
    g_autoptr(GError) err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), launch, &err))
      return fail(err ? err->message : "unknown error");
    return {};
  }

 private:
  // The window of a label the public call has checked.
  GtkWidget* widget(std::string_view label) const { return st_->windows.widget(label); }

  std::shared_ptr<State> st_;
};

}  // namespace

void State::create_web_context(std::string_view identifier) {
  if (web_context) return;
  // Website data (the page's storage) lives in the user's data and cache folders under the
  // application's identifier, like any program's own files; without them, nothing is kept.
  const auto data_home = fs::data_home();
  const auto cache_home = fs::cache_home();
  g_autoptr(WebKitWebsiteDataManager) data = nullptr;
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
