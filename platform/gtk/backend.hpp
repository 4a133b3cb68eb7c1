// The real backend: GTK 3 windows hosting WebKitGTK 4.1 views, pages served from the "app"
// scheme, the IPC bridge, a StatusNotifierItem tray, the GTK folder chooser.
//
// Threads: `make_backend` opens the display and must run on the thread that will run the event
// loop (the main thread). The backend's members follow the thread rules of `platform::Backend`.
#pragma once

#include <memory>

#include "platform/app.hpp"
#include "platform/error.hpp"

namespace platform::gtk {

// Fails with "failed to initialise GTK: cannot open display" when no display can be opened.
Result<std::unique_ptr<Backend>> make_backend();

}  // namespace platform::gtk
