#include "src/watcher/watcher.hpp"

namespace corvane {

// Stand-in until the watcher lands: nothing is watched.
platform::Result<> spawn_watcher(platform::AppHandle, std::shared_ptr<AppState>) { return {}; }

}  // namespace corvane
