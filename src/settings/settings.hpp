// The user's settings record and its defaults. A plain value: copy it freely across threads.
#pragma once

#include <string>
#include <vector>

namespace corvane {

enum class SyncMode { local, cloud, sovereign };

struct Settings {
  std::string watched_dir;
  SyncMode sync_mode = SyncMode::local;
  bool paused = false;
  std::string quiet_hours_start;
  std::string quiet_hours_end;
  std::vector<std::string> blocklist;
  bool autostart = false;

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

}  // namespace corvane
