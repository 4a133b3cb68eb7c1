/*
 * Implements AppState's locked accessors and the JSON forms of flags. Each read returns a copy
 * made while its mutex is held, and update_settings both applies the change and copies the result
 * within one hold of the settings lock.
 */
#include "src/state.hpp"

#include "platform/json.hpp"

namespace corvane {

Settings AppState::settings_snapshot() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

std::vector<Flag> AppState::recent_flags() const {
  std::lock_guard lock(flags_mutex_);
  return flags_;
}

void AppState::push_flag(Flag flag) {
  std::lock_guard lock(flags_mutex_);
  flags_.insert(flags_.begin(), std::move(flag));
  // The newest flag goes first, then the list is cut to MAX_RECENT_FLAGS: with 50 flags stored, a
  // push drops the oldest.
  if (flags_.size() > MAX_RECENT_FLAGS) flags_.resize(MAX_RECENT_FLAGS);
}

Settings AppState::update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex_);
  change(settings_);
  return settings_;
}

namespace {

// ordered_json keeps insertion order, so the keys come out in field order.
nlohmann::ordered_json flag_json(Flag flag) {
  return {{"flag_type", std::move(flag.flag_type)},
          {"card_id", std::move(flag.card_id)},
          {"scope", std::move(flag.scope)},
          {"fired_at", std::move(flag.fired_at)},
          {"event_path", std::move(flag.event_path)}};
}

}  // namespace

void serialize_flag(std::string& out, const Flag& flag) {
  out += platform::json_write(flag_json(flag));
}

std::string recent_flags_to_json(std::vector<Flag> flags) {
  auto list = nlohmann::ordered_json::array();
  for (auto& flag : flags) list.push_back(flag_json(std::move(flag)));
  return platform::json_write(list);
}

}  // namespace corvane
