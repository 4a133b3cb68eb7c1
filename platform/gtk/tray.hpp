// A StatusNotifierItem tray entry with its menu (libayatana-appindicator3). With no tray host on
// the session bus the item stays silent and registers when a host appears.
// Main thread only: created, used and destroyed on the thread that runs the GTK loop.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/error.hpp"

namespace platform::gtk {

class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view id)>;

  // `icon` is the picture, already checked (a tray entry needs one); `app_id` names the private
  // folder holding its PNG file.
  static Result<std::unique_ptr<Tray>> create(const TrayConfig& spec, const Icon& icon,
                                              std::string_view app_id, MenuHandler on_menu);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new picture holding a copy of a checked icon's pixels; the caller owns the reference.
GdkPixbuf* icon_pixbuf(const Icon& icon);

}  // namespace platform::gtk
