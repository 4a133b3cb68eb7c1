/*
 * Implements the commands that pages can call: invoke_handler matches the command name, runs one
 * handler and returns false for any other name. Every path through a handler ends in exactly one
 * reject or resolve on the call's responder. Shared state is the app's managed AppState, and its
 * update_settings applies a change and returns the settings after it. Arguments are read through
 * the facilities' helpers, and their errors become message text that goes straight to reject.
 */
#include "src/commands.hpp"

#include <fmt/format.h>

#include <expected>

#include "platform/facilities/autostart.hpp"
#include "platform/facilities/call_args.hpp"
#include "platform/json.hpp"
#include "src/settings/json.hpp"
#include "src/settings/store.hpp"
#include "src/state.hpp"

namespace corvane {
namespace {

namespace facilities = platform::facilities;

// Both failures are turned into message text so that handlers can pass them to reject directly.
platform::Expected<Settings, std::string> read_settings(const platform::Invoke& call) {
  auto value = facilities::required_arg(call, call.cmd, "settings");
  if (!value) return std::unexpected(value.error().message());
  auto settings = settings_from_value(**value);
  if (!settings)
    return std::unexpected(facilities::arg_error(call.cmd, "settings", settings.error()).message());
  return std::move(*settings);
}

platform::Expected<std::shared_ptr<AppState>, std::string> read_state(
    const platform::Invoke& call) {
  // When no AppState is managed, the message names the command.
  if (auto state = call.app.state<AppState>()) return state;
  return std::unexpected(
      fmt::format("state not managed for field `state` on command `{}`", call.cmd));
}

// ---- the commands: each answers its call ------------------------------------------------------

void get_settings(platform::Invoke& call) {
  auto state = read_state(call);
  if (!state) return call.responder.reject(state.error());
  call.responder.resolve(settings_to_json((*state)->settings_snapshot()));
}

void set_paused(platform::Invoke& call, bool paused) {
  auto state = read_state(call);
  if (!state) return call.responder.reject(state.error());
  // The page receives the settings as they stand after the change.
  auto after = (*state)->update_settings([paused](Settings& s) { s.paused = paused; });
  call.responder.resolve(settings_to_json(after));
}

void get_recent_flags(platform::Invoke& call) {
  auto state = read_state(call);
  if (!state) return call.responder.reject(state.error());
  call.responder.resolve(recent_flags_to_json((*state)->recent_flags()));
}

void save_settings(platform::Invoke& call) {
  auto record = read_settings(call);
  if (!record) return call.responder.reject(record.error());
  auto state = read_state(call);
  if (!state) return call.responder.reject(state.error());

  // The file first, outside the lock; the live settings only once it is stored.
  if (auto saved = settings::save(*record); !saved)
    return call.responder.reject(saved.error().message());
  (*state)->update_settings([&](Settings& s) { s = *record; });

  // The file is stored and the live settings are updated before this step, so a rejection from
  // here on leaves both in place.
  auto* autostart = call.app.facility<platform::facilities::Autostart>();
  if (!autostart) return call.responder.reject("the start-at-login facility is not registered");
  auto enabled = autostart->is_enabled();
  if (!enabled) return call.responder.reject(enabled.error().message());
  // A default Result is success, so when the stored flag already matches the system, nothing is
  // called and the command resolves.
  platform::Result<> changed;
  if (record->autostart && !*enabled)
    changed = autostart->enable();
  else if (!record->autostart && *enabled)
    changed = autostart->disable();
  if (!changed) return call.responder.reject(changed.error().message());
  call.responder.resolve("null");
}

void open_card(platform::Invoke& call) {
  auto card = facilities::string_arg(call, call.cmd, "cardId");
  if (!card) return call.responder.reject(card.error().message());
  auto state = read_state(call);
  if (!state) return call.responder.reject(state.error());

  // The settings are copied, so the folder stays fixed while the path is built.
  std::string dir = (*state)->settings_snapshot().watched_dir;
  if (dir.empty()) return call.responder.reject("no watched directory configured");
  // A separator or a drive-like prefix would let the name leave the "decisions" folder; a NUL
  // cuts the path short for every C consumer; a longer name is no file name at all.
  if (card->find_first_of("/\\:") != std::string::npos)
    return call.responder.reject("invalid card id: it must not contain '/', '\\' or ':'");
  if (card->find('\0') != std::string::npos)
    return call.responder.reject("invalid card id: it must not contain a NUL character");
  // A 252-byte id plus ".md" is exactly 255 and passes; a 253-byte id is rejected.
  constexpr std::size_t kMaxFileName = 255;
  constexpr std::string_view kExtension = ".md";
  if (card->size() + kExtension.size() > kMaxFileName)
    return call.responder.reject(
        "invalid card id: with \".md\" it must fit a file name of 255 bytes");
  std::string path = dir;
  // The folder "/data/notes" and the id "a1" give "/data/notes/decisions/a1.md".
  if (!path.ends_with('/')) path += '/';
  path += "decisions/" + *card;
  path += kExtension;
  // resolve takes JSON text, so the path is sent as a JSON string.
  call.responder.resolve(platform::json_text(path));
}

void show_settings_window(platform::Invoke& call) {
  auto window = call.app.get_window("settings");
  if (!window) return call.responder.reject("settings window not found");
  // The window is shown before it is focused, so a focus failure rejects the call with the window
  // already shown.
  if (auto r = window->show(); !r) return call.responder.reject(r.error().message());
  if (auto r = window->set_focus(); !r) return call.responder.reject(r.error().message());
  call.responder.resolve("null");
}

}  // namespace

bool invoke_handler(platform::Invoke& call) {
  const std::string& cmd = call.cmd;
  if (cmd == "get_settings") {
    get_settings(call);
  } else if (cmd == "save_settings") {
    save_settings(call);
  } else if (cmd == "pause") {
    set_paused(call, true);
  } else if (cmd == "resume") {
    set_paused(call, false);
  } else if (cmd == "get_recent_flags") {
    get_recent_flags(call);
  } else if (cmd == "open_card") {
    open_card(call);
  } else if (cmd == "show_settings_window") {
    show_settings_window(call);
  } else {
    // The call is left unanswered here; false tells the caller that no command matched.
    return false;
  }
  return true;
}

}  // namespace corvane
