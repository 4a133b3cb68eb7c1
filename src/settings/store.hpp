// The settings file "settings.json" in the folder "com.kelvard.corvane" under the user's
// configuration root: its path, loading with the defaults as fallback, and an atomic, durable
// save. Keeps no state. Main thread: two saves must not overlap.
#pragma once

#include <filesystem>
#include <string>

#include "platform/error.hpp"
#include "src/settings/settings.hpp"

namespace corvane::settings {

inline constexpr char kLogTarget[] = "corvane_desktop_lib::settings";

// The full path of "settings.json"; creates its folder (and missing parents) on the way. The root
// is $XDG_CONFIG_HOME when it is set and absolute, else $HOME/.config.
platform::Result<std::filesystem::path> settings_path();

// Never fails: a missing file gives the defaults silently, any other failure (a file that is not
// a regular one, or larger than the platform's read cap, included) gives the defaults and one
// warning. Never writes the file.
Settings load();

// Writes a new "settings.json.tmp" (mode 0600), flushes it to disk and renames it over
// "settings.json", so the file holds either the old or the new text in full. Nothing outside the
// settings folder changes, whatever stands at either name.
platform::Result<> save(const Settings& settings);

// A path as the store's messages show it: double-quoted, with backslash, double quote and
// control characters escaped and bytes that are not UTF-8 as \xHH.
std::string quoted(const std::filesystem::path& path);

}  // namespace corvane::settings
