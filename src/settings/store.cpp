#include "src/settings/store.hpp"

namespace corvane::settings {

// Stand-in until the store lands: defaults only, nothing written.
Settings load() { return default_settings(); }
platform::Result<> save(const Settings&) { return platform::fail("settings store not built yet"); }

}  // namespace corvane::settings
