// Temporary stand-in until the GTK backend lands. Delete this file with it.
#include "platform/gtk/backend.hpp"

namespace platform::gtk {
Result<std::unique_ptr<Backend>> make_backend() { return fail("GTK backend not built yet"); }
}  // namespace platform::gtk
