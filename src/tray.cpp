#include "src/tray.hpp"

namespace corvane {

// Stand-in until the tray lands: no icon, no menu.
platform::Result<> build_tray(const platform::AppHandle&) { return {}; }
void handle_tray_menu_event(platform::AppHandle&, std::string_view) {}

}  // namespace corvane
