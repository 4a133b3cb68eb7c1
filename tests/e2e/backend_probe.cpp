// A small application on the platform and its GTK backend, for end-to-end tests of the backend
// alone: its own page, three windows and commands that answer in every way a command can
// (at once, twice, late from another thread, never, with bad JSON). It writes window events to
// stderr as "probe: window LABEL EVENT". PROBE_HTTP_PORT names the port of a foreign page that
// the test serves on 127.0.0.1, shown in the window "remote" and allowed in frames by the policy.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/acl/acl.hpp"
#include "platform/app.hpp"
#include "platform/facilities/core.hpp"
#include "platform/facilities/manifests.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/log.hpp"

namespace {

using nlohmann::json;

// The page loads its script as a separate asset, and main adds that asset's hash to the page
// policy.
constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Probe</title>"
    "<script src=\"/probe.js\"></script></head><body><p id=\"text\">probe</p></body></html>";
constexpr std::string_view kScript =
    "window.probeEvents = [];\n"
    "window.__native__.listen('probe://event', (e) => window.probeEvents.push(e))\n"
    "    .then(() => { window.probeReady = true; });\n";

// Builds a policy source for a script: the SHA-256 of its bytes, base64-encoded and wrapped as
// 'sha256-…' in single quotes. The 32-byte digest gives 44 base64 characters. The GLib checksum
// and the encoded string are both freed by hand.
std::string script_digest(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

// Maps an event kind to the word written in the stderr lines; the final return covers any value
// outside the listed kinds.
std::string_view kind_name(platform::WindowEventKind k) {
  using K = platform::WindowEventKind;
  switch (k) {
    case K::close_requested:
      return "close_requested";
    case K::destroyed:
      return "destroyed";
    case K::focused:
      return "focused";
    case K::unfocused:
      return "unfocused";
    case K::resized:
      return "resized";
    case K::moved:
      return "moved";
  }
  return "?";
}

// Every probe window starts hidden at 400 by 300 and centred, so a test must send the show command
// before it can see a window.
platform::WindowConfig window(std::string label, std::string url, std::string title) {
  platform::WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = std::move(title);
  w.width = 400;
  w.height = 300;
  w.min_width = 200;
  w.min_height = 150;
  w.center = true;
  w.visible = false;
  return w;
}

// Turns a platform result into an answer: JSON null on success, or the error's message on failure.
void answer_result(const platform::Responder& r, const platform::Result<>& result) {
  if (result)
    r.resolve("null");
  else
    r.reject(result.error().message());
}

// Invoke handler for the probe's own commands. It returns false for a name it does not know, which
// leaves the call to the platform. It returns true once it has taken the call, whether or not it
// answers.
bool handle(platform::Invoke& call) {
  const auto* args = std::get_if<json>(&call.body);
  // Reads one key of a JSON body; a missing key or a bytes body yields a null json value.
  auto arg = [&](const char* key) { return args && args->contains(key) ? (*args)[key] : json(); };
  const auto& r = call.responder;
  const std::string& cmd = call.cmd;
  // Looks up the window named by the 'window' argument; when no such window exists the result is
  // empty, and the callers below reject the call.
  auto window = [&] { return call.app.get_window(arg("window").get<std::string>()); };

  if (cmd == "echo") {
    // A JSON body is echoed back as sent; a bytes body comes back as an object holding the bytes
    // as an array of numbers.
    if (args)
      r.resolve(args->dump());
    else
      r.resolve(json{{"bytes", std::get<std::vector<uint8_t>>(call.body)}}.dump());
  } else if (cmd == "fail") {
    r.reject(arg("message").get<std::string>());
  } else if (cmd == "drop") {
    // Never answered: the responder goes out of scope with the call.
  } else if (cmd == "twice") {
    // Answers three times in a row, so a test can see how the responder treats every answer after
    // the first.
    r.resolve("1");
    r.resolve("2");
    r.reject("three");
  } else if (cmd == "later") {
    // The responder is copied into the thread, which answers 50 ms later, off the main thread and
    // after handle has returned.
    std::thread([r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r.resolve("\"late\"");
    }).detach();
  } else if (cmd == "drop_later") {
    // The thread holds a copy of the responder and releases it 50 ms later without answering, off
    // the main thread.
    std::thread([r] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }).detach();
  } else if (cmd == "not_json") {
    // Resolves with text that is not valid JSON.
    r.resolve("{oops");
  } else if (cmd == "origin") {
    // Reports where the call came from: a local or remote page, its URL, and the labels of the
    // window and the webview.
    r.resolve(json{{"kind", call.origin.kind == platform::OriginKind::local ? "local" : "remote"},
                   {"url", call.origin.url},
                   {"window", call.window_label},
                   {"webview", call.webview_label}}
                  .dump());
  } else if (cmd == "emit") {
    answer_result(r, call.app.emit(arg("event").get<std::string>(), arg("payload").dump()));
  } else if (cmd == "emit_to") {
    answer_result(r, call.app.emit_to(arg("window").get<std::string>(),
                                      arg("event").get<std::string>(), arg("payload").dump()));
  } else if (cmd == "emit_bad") {
    // Emits a payload that is not JSON; the answer is whatever result emit returns.
    answer_result(r, call.app.emit("probe://event", "{not json"));
  } else if (cmd == "emit_from_thread") {
    // The app handle, the responder and the extracted arguments are captured by value, because
    // call no longer exists when the thread runs.
    std::thread([app = call.app, r, event = arg("event").get<std::string>(),
                 payload = arg("payload").dump()] {
      answer_result(r, app.emit(event, payload));
    }).detach();
  } else if (cmd == "dispatch_from_thread") {
    // The task must run on the main thread, where get_window may be called.
    std::thread([app = call.app, r] {
      // Answers true only if the dispatched task runs where the default GLib main context is
      // owned.
      app.dispatch(
          [r] { r.resolve(g_main_context_is_owner(g_main_context_default()) ? "true" : "false"); });
    }).detach();
  } else if (cmd == "show" || cmd == "hide" || cmd == "focus" || cmd == "close") {
    auto w = window();
    if (!w) {
      r.reject("no such window");
      return true;
    }
    // Any command here other than show, hide or focus is treated as close.
    answer_result(r, cmd == "show"    ? w->show()
                     : cmd == "hide"  ? w->hide()
                     : cmd == "focus" ? w->set_focus()
                                      : w->close());
  } else if (cmd == "window_state") {
    auto w = window();
    if (!w) {
      r.reject("no such window");
      return true;
    }
    auto visible = w->is_visible();
    auto focused = w->is_focused();
    auto title = w->title();
    // Each query can fail on its own; a single failure rejects the whole answer, so no partial
    // state is sent.
    if (!visible || !focused || !title) {
      r.reject("window query failed");
      return true;
    }
    r.resolve(json{{"visible", *visible}, {"focused", *focused}, {"title", *title}}.dump());
  } else if (cmd == "pick") {
    std::optional<std::string> start;
    if (arg("start").is_string()) start = arg("start").get<std::string>();
    // The folder dialog answers through its callback: a chosen path as a JSON string, a cancel as
    // null, or a failure with its full error chain.
    call.app.backend().pick_folder("Probe pick", start,
                                   [r](platform::Result<std::optional<std::string>> result) {
                                     if (result.has_value()) {
                                       const std::optional<std::string>& path = *result;
                                       r.resolve(path ? json(*path).dump() : "null");
                                       return;
                                     }
                                     r.reject(result.error().chain());
                                   });
  } else if (cmd == "exit") {
    // Asks the app to exit with the given code, then answers the call.
    call.app.exit(arg("code").get<int>());
    r.resolve("null");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  // The log level and the log style are read from two environment variables.
  platform::log::init_from_env("CORVANE_LOG", "CORVANE_LOG_STYLE");

  platform::Context context;
  context.config.product_name = "Probe";
  context.config.identifier = "example.platform.probe";
  const char* port = std::getenv("PROBE_HTTP_PORT");
  // Without PROBE_HTTP_PORT set, the remote window points at port 9 on 127.0.0.1.
  std::string foreign = std::string("http://127.0.0.1:") + (port ? port : "9");
  context.config.windows = {
      window("main", "index.html", "Probe Main"),
      window("closable", "index.html", "Probe Closable"),
      window("remote", foreign + "/remote.html", "Probe Remote"),
  };
  // Frames from the test's server are allowed by the policy, so only the backend refuses them.
  context.config.security.csp = "default-src 'self'; frame-src http://127.0.0.1:*";
  // Both assets are held in memory; the script's hash is recorded so the page policy admits the
  // script.
  auto assets = std::make_unique<platform::Assets>();
  assets->files.emplace("/index.html", platform::Asset{"text/html", kPage, true});
  assets->files.emplace("/probe.js", platform::Asset{"text/javascript", kScript, false});
  assets->script_hashes.push_back(script_digest(kScript));
  context.assets = std::move(assets);
  // The built-in facilities, with the event commands granted to every window's local page: the
  // pages listen through them.
  const auto& manifests = platform::facilities::all_manifests();
  // One capability, covering every window ('*') and only local pages, grants core:event:default;
  // remote pages receive no permissions.
  auto resolved =
      platform::acl::resolve(manifests,
                             {platform::acl::Capability{.identifier = "probe",
                                                        .windows = {"*"},
                                                        .webviews = {},
                                                        .local = true,
                                                        .remote_urls = {},
                                                        .permissions = {"core:event:default"}}},
                             {});
  if (!resolved) {
    std::fprintf(stderr, "probe: %s\n", resolved.error().chain().c_str());
    // Each setup failure prints its error chain to stderr and exits with 101.
    return 101;
  }
  context.authority =
      std::make_shared<const platform::acl::Authority>(std::move(*resolved), manifests);

  auto backend = platform::gtk::make_backend();
  if (!backend) {
    std::fprintf(stderr, "probe: %s\n", backend.error().chain().c_str());
    return 101;
  }
  platform::Builder builder;
  for (auto& f : platform::facilities::core_facilities()) builder.plugin(std::move(f));
  builder.invoke_handler(handle).on_window_event(
      [](platform::Window& w, const platform::WindowEvent& e) {
        std::fprintf(stderr, "probe: window %s %s\n", w.label().c_str(),
                     std::string(kind_name(e.kind)).c_str());
        // Closing main only hides it and cancels the close, so that window stays available; the
        // other windows close for good.
        if (e.kind == platform::WindowEventKind::close_requested && w.label() == "main") {
          (void)w.hide();
          e.close_request->prevent_close();
        }
      });
  auto app = builder.build(std::move(context), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "probe: %s\n", app.error().chain().c_str());
    return 101;
  }
  int code = app->run();
  std::fprintf(stderr, "probe: exit %d\n", code);
  std::fflush(stderr);
  // std::_Exit skips exit handlers and static destructors and does not flush, so stderr is flushed
  // by hand first.
  std::_Exit(code);
}
