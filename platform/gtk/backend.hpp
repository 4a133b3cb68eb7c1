// The GTK 3 + WebKitGTK backend. Create it on the thread that will run the event loop.
#pragma once

#include <memory>

#include "platform/app.hpp"

namespace platform::gtk {

// Fails when GTK cannot start (e.g. no display).
Result<std::unique_ptr<Backend>> make_backend();

}  // namespace platform::gtk
