/*
 * Hands tasks to the main loop through one-shot idle sources on the default context.
 */
#include "platform/gtk/support.hpp"

#include <glib.h>

namespace platform::gtk {

void post_to_main(std::function<void()> task) {
  // The copy lives until GLib destroys the source, whose notify deletes it, whether the task ran
  // or not.
  auto* heap = new std::function<void()>(std::move(task));
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        guarded("main-thread task", [p] { (*static_cast<std::function<void()>*>(p))(); });
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, nullptr);
}

}  // namespace platform::gtk
