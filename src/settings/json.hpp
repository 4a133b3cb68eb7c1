// The two JSON texts written from a Settings record and the two ways one is read: from the text
// of "settings.json" (a strict reader of our own, with exact messages and positions) and from a
// value the IPC layer has already parsed. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "src/settings/settings.hpp"

namespace corvane {

inline constexpr std::size_t kSettingsFieldCount = 7;

// The JSON name of a sync mode: "local", "cloud" or "sovereign".
std::string_view sync_mode_name(SyncMode mode);

// Compact text: no blank outside the texts.
std::string settings_to_json(const Settings& settings);
// The exact content of "settings.json": two-space indent, line feeds, no final line feed.
std::string settings_to_pretty_json(const Settings& settings);

// Reads the whole text; the error is the message followed by " at line L column C".
platform::Expected<Settings, std::string> settings_from_text(std::string_view text);
// Reads a parsed value (object members in the value's sorted key order); the error is the
// message alone.
platform::Expected<Settings, std::string> settings_from_value(const nlohmann::json& value);

// The field a key names (0 = watched_dir ... 6 = autostart, declaration order), compared byte
// for byte; nothing for any other key.
std::optional<std::size_t> settings_field_index(std::string_view key);
// The mode a name stands for, or the "unknown variant" message.
platform::Expected<SyncMode, std::string> sync_mode_variant_from_str(std::string_view name);

}  // namespace corvane
