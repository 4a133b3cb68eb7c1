// The platform's built-in facilities, which an application registers with its builder like any
// other, under the short keys pages use ("app", "event", "image", "menu", "path", "resources",
// "tray", "webview", "window"), each publishing its "core:*" permission list. "window" shows,
// hides, focuses and closes windows and answers the simple queries; "event" emits to pages; "app"
// tells the application's name, version and identifier. Every other command answers a clear
// "not supported" error. Main thread only, as every facility.
#pragma once

#include <memory>
#include <vector>

#include "platform/app.hpp"

namespace platform::facilities {

std::vector<std::unique_ptr<Facility>> core_facilities();

}  // namespace platform::facilities
