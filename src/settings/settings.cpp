/*
 * Builds the record used when no settings are read: no watched folder, local sync, unpaused, quiet
 * hours 22:00 to 08:00 and six blocked folder globs.
 */
#include "src/settings/settings.hpp"

namespace corvane {

Settings default_settings() {
  return Settings{
      .watched_dir = "",
      .sync_mode = SyncMode::local,
      .paused = false,
      .quiet_hours_start = "22:00",
      .quiet_hours_end = "08:00",
      .blocklist = {"**/node_modules/**", "**/.git/**", "**/target/**", "**/__pycache__/**",
                    "**/dist/**", "**/.next/**"},
      .autostart = false,
  };
}

}  // namespace corvane
