// The checks and texts every backend shares; the backends' own steps are their `*_impl` members.
#include <algorithm>

#include "platform/app.hpp"

namespace platform {
namespace {

// Builds the one not-found error shared by every per-label check below, so they all report the
// same text.
Error window_not_found(std::string_view label) {
  return Error("window not found: " + std::string(label));
}

}  // namespace

// The core is stored before attach_impl runs, so the backend's own step can already reach it.
void Backend::attach(std::shared_ptr<AppCore> core) {
  core_ = std::move(core);
  attach_impl();
}

// Only the first request counts. After request_exit(2), a later request_exit(5) leaves the code at
// 2 and does not call request_exit_impl again. The lock is released before that call.
void Backend::request_exit(int code) {
  {
    std::lock_guard lock(exit_mutex_);
    if (exit_code_) return;
    exit_code_ = code;
  }
  request_exit_impl();
}

std::optional<int> Backend::requested_exit() const {
  std::lock_guard lock(exit_mutex_);
  return exit_code_;
}

// An empty or already used label is rejected before any backend step runs.
Result<> Backend::create_window(const WindowConfig& config) {
  if (config.label.empty()) return fail("window label is empty");
  if (has_window(config.label))
    return fail("a window labelled " + config.label + " already exists");
  return create_window_impl(config);
}

Result<> Backend::show_window(std::string_view label) {
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  return show_window_impl(label);
}

Result<> Backend::hide_window(std::string_view label) {
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  return hide_window_impl(label);
}

// Going through window_visible means a missing window gives the not-found error, and a hidden one
// fails instead of being focused.
Result<> Backend::focus_window(std::string_view label) {
  auto visible = window_visible(label);
  if (!visible) return std::unexpected(visible.error());
  if (!*visible) return fail("window is not visible: " + std::string(label));
  return focus_window_impl(label);
}

Result<> Backend::close_window(std::string_view label) {
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  // A hook that closes the window while it handles the close request: that close goes on.
  if (auto c = core(); c && c->closing(label)) return {};
  return close_window_impl(label);
}

Result<bool> Backend::window_visible(std::string_view label) {
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  return window_visible_impl(label);
}

Result<bool> Backend::window_focused(std::string_view label) {
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  return window_focused_impl(label);
}

Result<std::string> Backend::window_title(std::string_view label) {
  if (!has_window(label)) return std::unexpected(window_not_found(label));
  return window_title_impl(label);
}

// Ids must be unique among the trays made through this backend.
Result<> Backend::create_tray(TrayConfig config) {
  if (config.id.empty()) return fail("tray icon id is empty");
  if (std::ranges::find(tray_ids_, config.id) != tray_ids_.end())
    return fail("a tray icon with id " + config.id + " exists");
  // A tray entry needs a picture: the default window icon stands in.
  if (!config.icon)
    if (auto c = core()) config.icon = c->context().default_window_icon;
  if (!config.icon) return fail("tray icon " + config.id + " has no picture");
  if (auto ok = check_icon(*config.icon); !ok) return ok;
  // The id is copied before config is moved away. It is recorded only when create_tray_impl
  // succeeds, so a failed id can be tried again.
  std::string id = config.id;
  auto created = create_tray_impl(std::move(config));
  if (created) tray_ids_.push_back(std::move(id));
  return created;
}

}  // namespace platform
