// The tray icon and its menu. Main thread only.
#pragma once

#include <string_view>

#include "platform/app.hpp"

namespace corvane {

platform::Result<> build_tray(const platform::AppHandle& app);
void handle_tray_menu_event(platform::AppHandle& app, std::string_view id);

}  // namespace corvane
