#include "platform/gtk/tray.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <optional>

#include "platform/fs/fs.hpp"
#include "platform/gtk/support.hpp"

namespace platform::gtk {
namespace {

std::string safe_name(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out.empty() ? "app" : out;
}

// A new folder only this user can enter, for the item's picture, which travels as a file name.
// The runtime folder is the place for it; when that is unusable (unset, gone, read-only) the
// cache folder or the temporary folder serves: a picture is never why the program cannot start.
Result<std::string> private_folder(std::string_view app_id) {
  const std::string bases[] = {g_get_user_runtime_dir(), g_get_user_cache_dir(), g_get_tmp_dir()};
  std::optional<Error> failed;
  for (const auto& base : bases) {
    if (failed) log::warn(kLog, "tray: {}; trying {}", failed->chain(), base);
    std::string tmpl = base + "/" + safe_name(app_id) + "-XXXXXX";
    if (auto made = fs::create_dir_all(base); !made)
      failed = std::move(made.error()).context("create tray folder in " + base);
    else if (!g_mkdtemp_full(tmpl.data(), 0700))
      failed = os_error(errno).context("create tray folder in " + base);
    else
      return tmpl;
  }
  return std::unexpected(std::move(*failed));
}

struct ItemData {
  Tray::MenuHandler* handler;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  guarded("tray menu handler", [item] { (*item->handler)(item->id); });
}

}  // namespace

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                   static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
}

struct Tray::Impl {
  MenuHandler on_menu;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string folder;
  std::string png;

  ~Impl() {
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    if (!png.empty()) g_unlink(png.c_str());
    if (!folder.empty()) g_rmdir(folder.c_str());
  }
};

Result<std::unique_ptr<Tray>> Tray::create(const TrayConfig& spec, const Icon& icon,
                                           std::string_view app_id, MenuHandler on_menu) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->impl_ = std::make_unique<Impl>();
  Impl& impl = *tray->impl_;
  impl.on_menu = std::move(on_menu);

  auto folder = private_folder(app_id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  impl.folder = std::move(*folder);
  std::string icon_name = "tray-" + safe_name(spec.id);
  std::string png = impl.folder + "/" + icon_name + ".png";

  g_autoptr(GdkPixbuf) pixbuf = icon_pixbuf(icon);
  g_autoptr(GError) err = nullptr;
  if (!gdk_pixbuf_save(pixbuf, png.c_str(), "png", &err, nullptr))
    return fail("write tray icon " + png + ": " + (err ? err->message : "unknown error"));
  impl.png = png;

  impl.menu = gtk_menu_new();
  g_object_ref_sink(impl.menu);
  for (const MenuEntry& e : spec.menu) {
    GtkWidget* w = nullptr;
    if (e.kind == MenuEntry::Kind::separator) {
      w = gtk_separator_menu_item_new();
    } else {
      // Plain label: no mnemonic underscores are interpreted.
      w = gtk_menu_item_new_with_label(e.label.c_str());
      gtk_widget_set_sensitive(w, e.enabled);
      auto* data = new ItemData{&impl.on_menu, e.id};
      g_signal_connect_data(
          w, "activate", G_CALLBACK(on_item_activate), data,
          [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), w);
  }
  gtk_widget_show_all(impl.menu);

  // The picture goes by its full path, not by a theme folder: the library's fallback for a bus
  // without a tray host reads past the end of the theme path list.
  impl.indicator =
      app_indicator_new(spec.id.c_str(), png.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl.indicator) return fail("could not create the tray icon");
  // This library has no tooltip; the title is what hosts show in its place.
  if (!spec.tooltip.empty()) app_indicator_set_title(impl.indicator, spec.tooltip.c_str());
  app_indicator_set_menu(impl.indicator, GTK_MENU(impl.menu));
  app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
  log::debug(kLog, "tray icon {} created", spec.id);
  return tray;
}

Tray::~Tray() = default;

}  // namespace platform::gtk
