/*
 * Starts the agent. `run_with` first loads settings into a shared state, then registers
 * facilities, that state, the command handler, the setup hook and the close hook on a builder. It
 * next builds the application context on a big-stack thread, creates the backend, and builds and
 * runs the app. Each start-up failure is written to stderr and returns `kExitStartupFailure`.
 * `run` then flushes both streams and ends the process with `_exit`.
 */
#include "src/lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "config/app_context.hpp"
#include "platform/log.hpp"
#include "src/commands.hpp"
#include "src/facilities.hpp"
#include "src/pages.hpp"
#include "src/settings/store.hpp"
#include "src/tray.hpp"
#include "src/watcher/watcher.hpp"

namespace corvane {
namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

// Lives on the caller's stack; the thread touches it only until `pthread_join` returns, and the
// result is read after that.
struct ContextJob {
  const ContextBuilder& build;
  platform::Assets assets;
  // Stays empty if the thread never stored a result.
  std::optional<platform::Result<platform::Context>> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = job->build(std::move(job->assets));
  return nullptr;
}

}  // namespace

platform::Result<platform::Context> build_context_on_thread(const ContextBuilder& build) {
  ContextJob job{build, embedded_pages(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 platform::os_error_text(rc).c_str());
    return platform::fail("context thread");
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  // Either no result was stored or the result holds an error; only the second has an error chain
  // to print.
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "context thread failed: %s\n",
                 job.result ? job.result->error().chain().c_str() : "no result");
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    return platform::fail("context");
  }
  return std::move(**job.result);
}

int run_with(const BackendFactory& make_backend) {
  platform::log::init_from_env("CORVANE_LOG", "CORVANE_LOG_STYLE");

  auto state = std::make_shared<AppState>(settings::load());

  platform::Builder builder;
  register_facilities(builder);
  builder.manage(state)
      .invoke_handler(invoke_handler)
      .setup([state](platform::App& app) { return setup(app, state); })
      .on_window_event(hide_on_close);

  // Built after the builder is configured but before the backend exists; its failure lines are
  // already on stderr.
  auto context = build_context_on_thread();
  if (!context) return kExitStartupFailure;

  auto backend = make_backend();
  if (!backend) {
    std::fprintf(stderr, "error while running Corvane desktop agent: %s\n",
                 backend.error().chain().c_str());
    return kExitStartupFailure;
  }
  auto app = builder.build(std::move(*context), std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "error while running Corvane desktop agent: %s\n",
                 app.error().chain().c_str());
    return kExitStartupFailure;
  }
  return app->run();
}

void run(const BackendFactory& make_backend) {
  int code = run_with(make_backend);
  // `_exit` skips the standard streams' flush at exit, so buffered output would be lost without
  // these.
  std::fflush(stdout);
  std::fflush(stderr);
  // The watcher and the notifier's threads are never joined: end without running destructors
  // under their feet.
  _exit(code);
}

platform::Result<> setup(platform::App& app, std::shared_ptr<AppState> state) {
  auto handle = app.handle();
  // The tray is built before the watcher is spawned; a tray failure returns at once and no watcher
  // is spawned.
  if (auto r = build_tray(handle); !r) return r;
  return spawn_watcher(handle, std::move(state));
}

void hide_on_close(platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::close_requested) return;
  (void)window.hide();  // dropped without a log line: the close is cancelled all the same
  // Hiding alone does not stop the close; `prevent_close` keeps the window and the process alive.
  if (event.close_request) event.close_request->prevent_close();
}

}  // namespace corvane
