// The settings file: where it lives, loading with fallbacks, atomic save. Main thread, or any
// thread that does not race another save.
#pragma once

#include "platform/error.hpp"
#include "src/settings/settings.hpp"

namespace corvane::settings {

// Never fails: the defaults stand in for a missing or bad file.
Settings load();
platform::Result<> save(const Settings& settings);

}  // namespace corvane::settings
