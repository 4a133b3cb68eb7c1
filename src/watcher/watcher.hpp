// The folder watcher's thread. `spawn_watcher` runs on the main thread; the loop on its own.
#pragma once

#include <memory>

#include "platform/app.hpp"
#include "src/state.hpp"

namespace corvane {

platform::Result<> spawn_watcher(platform::AppHandle app, std::shared_ptr<AppState> state);

}  // namespace corvane
