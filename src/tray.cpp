#include "src/tray.hpp"

#include "platform/log.hpp"
#include "src/state.hpp"

#ifndef CORVANE_INBOX_HOST
#define CORVANE_INBOX_HOST "app.corvane.example"
#endif

namespace corvane {
namespace {

constexpr std::string_view kTarget = "corvane_desktop_lib::tray";
constexpr char kInboxUrl[] = "https://" CORVANE_INBOX_HOST "/inbox";

std::vector<platform::MenuEntry> menu() {
  using Kind = platform::MenuEntry::Kind;
  const platform::MenuEntry separator{Kind::separator, "", "", true};
  return {
      {Kind::item, "pause", "Pause watching", true},
      {Kind::item, "resume", "Resume watching", true},
      {Kind::item, "inbox", "Open inbox", true},
      {Kind::item, "quiet", "Quiet hours", true},
      separator,
      {Kind::item, "settings", "Settings\u2026", true},
      separator,
      {Kind::item, "quit", "Quit Corvane", true},
  };
}

void on_tray_menu_event(platform::AppHandle& app, std::string_view id) {
  handle_tray_menu_event(app, id);
}

void ignore_tray_icon_event(platform::AppHandle&) {}

}  // namespace

platform::Result<> build_tray(const platform::AppHandle& app) {
  platform::TrayConfig tray;
  tray.id = "main";
  tray.tooltip = "Corvane \u2014 watching";
  // No picture of its own: the platform shows the default window icon in its place.
  tray.menu = menu();
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = ignore_tray_icon_event;
  return app.create_tray(std::move(tray));
}

void handle_tray_menu_event(platform::AppHandle& app, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "pause" || id == "resume") {
    auto state = app.state<AppState>();
    if (!state) return;
    bool pause = id == "pause";
    (void)state->update_settings([pause](Settings& s) { s.paused = pause; });
    if (pause)
      platform::log::info(kTarget, "tray: paused");
    else
      platform::log::info(kTarget, "tray: resumed");
  } else if (id == "inbox") {
    (void)app.open_url(kInboxUrl);  // the tray reports nothing: a failed open is dropped
  } else if (id == "quiet") {
    // Required log text, word for word, not a to-do: this item only logs it.
    platform::log::info(kTarget, "tray: quiet-toggle (30 min) \u2014 TODO Phase 2.5");
  } else if (id == "settings") {
    if (auto window = app.get_window("settings")) {
      // Failures are dropped without a word; focusing is tried even when showing failed.
      (void)window->show();
      (void)window->set_focus();
    }
  }
}

}  // namespace corvane
