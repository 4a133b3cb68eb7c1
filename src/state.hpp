// The one shared application state: the live settings and the recent flags, each under its own
// lock. Any thread may call every member; nothing hands out a reference into the state.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/settings/settings.hpp"

namespace corvane {

inline constexpr size_t MAX_RECENT_FLAGS = 50;

struct Flag {
  std::string flag_type;
  std::string card_id;
  std::string scope;
  std::string fired_at;
  std::string event_path;

  bool operator==(const Flag&) const = default;
};

class AppState {
 public:
  explicit AppState(Settings settings) : settings_(std::move(settings)) {}

  Settings settings_snapshot() const;
  std::vector<Flag> recent_flags() const;
  void push_flag(Flag flag);
  // Applies one change under the settings lock and returns a copy of the result. The change
  // must not log, block or call back into the state.
  Settings update_settings(const std::function<void(Settings&)>& change);

 private:
  mutable std::mutex flags_mutex_;
  std::vector<Flag> flags_;  // guarded by flags_mutex_, newest first
  mutable std::mutex settings_mutex_;
  Settings settings_;  // guarded by settings_mutex_
};

// Compact JSON: one flag as an object with the keys in field order, and the list as an array.
void serialize_flag(std::string& out, const Flag& flag);
std::string recent_flags_to_json(std::vector<Flag> flags);

}  // namespace corvane
