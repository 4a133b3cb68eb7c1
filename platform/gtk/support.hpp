// What the GTK backend's files share: the log target, a guard for C callbacks, the queue to the
// main loop and an owning pointer for GObject members (g_autoptr serves locals).
#pragma once

#include <glib-object.h>

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/log.hpp"

namespace platform::gtk {

// Log target of the backend.
inline constexpr std::string_view kLog = "platform::gtk";

// Runs `f`, logging what it throws: C callbacks must not let an exception cross GTK's frames.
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

// Queues a task for the main loop; any thread. Always queued, never run in place:
// g_main_context_invoke would run it on the calling thread whenever the loop is not running
// (before the backend's loop runs).
void post_to_main(std::function<void()> task);

// Holds one reference to a GObject and releases it with the holder. Release it on the main thread.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace platform::gtk
