// The compiled-in application configuration, turned into the application context once at
// start-up on the context thread.
#pragma once

#include "platform/config.hpp"
#include "platform/error.hpp"

namespace corvane {

inline constexpr char kProductName[] = "Corvane";
inline constexpr char kVersion[] = "0.1.0";
inline constexpr char kIdentifier[] = "com.kelvard.corvane";
inline constexpr char kSettingsWindowLabel[] = "settings";

// Fails only when a constant no longer parses.
platform::Result<platform::Context> create_app_context(platform::Assets assets);
// The context thread's body.
platform::Result<platform::Context> context_thread(platform::Assets assets);

}  // namespace corvane
