/*
 * Runs the agent on the GTK backend, then exits with status zero.
 */
#include "platform/gtk/backend.hpp"
#include "src/lib.hpp"

int main() {
  corvane::run(platform::gtk::make_backend);
  return 0;
}
