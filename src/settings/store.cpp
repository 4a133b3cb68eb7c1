/*
 * Finds the settings file under the configuration root and loads or saves the record there. Both
 * load and save call settings_path first, so each call may create the folder. load reads the file
 * through read_text and settings_from_text and falls back to default_settings on each failure;
 * save writes settings_to_pretty_json through the file layer's atomic write.
 */
#include "src/settings/store.hpp"

#include <sys/stat.h>

#include <optional>

#include "platform/fs/fs.hpp"
#include "platform/log.hpp"
#include "platform/text/quoted.hpp"
#include "platform/text/unicode.hpp"
#include "src/settings/json.hpp"

namespace corvane::settings {
namespace {

namespace fs = std::filesystem;

constexpr char kFolderName[] = "com.kelvard.corvane";
constexpr char kFileName[] = "settings.json";

// The file as UTF-8 text; the error is the file layer's text. Nothing when it has gone since
// the caller looked.
platform::Result<std::optional<std::string>> read_text(const fs::path& path) {
  auto text = platform::fs::read_regular_file(path);
  // A read error and the empty optional for a file that has gone are both passed on unchanged;
  // only text that was actually read gets the UTF-8 check.
  if (!text || !*text) return text;
  if (!platform::text::is_valid_utf8(**text))
    return platform::fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::string quoted(const fs::path& path) {
  std::string out;
  platform::text::append_quoted(out, path.native());
  return out;
}

platform::Result<fs::path> settings_path() {
  auto root = platform::fs::config_home();
  if (!root) return std::unexpected(std::move(root.error()));
  fs::path folder = *root / kFolderName;
  if (auto r = platform::fs::create_dir_all(folder); !r)
    return std::unexpected(std::move(r.error()).context("create_dir_all " + quoted(folder)));
  return folder / kFileName;
}

Settings load() {
  auto path = settings_path();
  if (!path) {
    platform::log::warn(kLogTarget, "settings: cannot resolve path: {}", path.error().message());
    return default_settings();
  }
  struct stat st;
  // Any stat failure, not only a missing file, returns the defaults without a warning.
  if (::stat(path->c_str(), &st) != 0) return default_settings();  // first start: silent
  auto text = read_text(*path);
  if (!text) {
    platform::log::warn(kLogTarget, "settings: read failed at {}: {}", quoted(*path),
                        text.error().message());
    return default_settings();
  }
  if (!*text) return default_settings();  // removed since the look: as if never there
  auto settings = settings_from_text(**text);
  if (!settings) {
    platform::log::warn(kLogTarget, "settings: parse failed at {}: {}", quoted(*path),
                        settings.error());
    return default_settings();
  }
  return std::move(*settings);
}

// Fails only when the path cannot be resolved or the atomic write fails; the write's error gets
// the quoted path as context.
platform::Result<> save(const Settings& settings) {
  auto path = settings_path();
  if (!path) return std::unexpected(std::move(path.error()));
  // The temporary file is "settings.json.tmp" beside it.
  if (auto r = platform::fs::write_atomically(*path, settings_to_pretty_json(settings)); !r)
    return std::unexpected(std::move(r.error()).context("write " + quoted(*path)));
  return {};
}

}  // namespace corvane::settings
