// The tray through libayatana-appindicator (StatusNotifierItem with a D-Bus menu). The picture
// is written as a PNG into the app's cache folder and named by its full path: the library's
// constructor that takes an icon theme folder reads past the end of a heap block.
#include "platform/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/platform.h"

namespace q::platform {
namespace {

struct Tray {
  AppIndicator* indicator = nullptr;
  std::function<void(const std::string&)> on_item;
  std::vector<std::string> ids;  // owned by the tray, named by the menu items
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* pair = static_cast<std::pair<Tray*, size_t>*>(data);
  if (pair->first->on_item) pair->first->on_item(pair->first->ids[pair->second]);
}

// Writes the picture as "<id>.png" into the app's cache folder; answers its full path.
std::optional<std::string> write_icon(const TrayOptions& opts, std::string& error) {
  if (opts.icon.width == 0 || opts.icon.height == 0 ||
      opts.icon.rgba.size() != size_t(opts.icon.width) * opts.icon.height * 4) {
    error = "the tray icon has no picture";
    return std::nullopt;
  }
  auto cache = app_cache_dir();
  if (!cache) return std::nullopt;
  const std::string dir = (*cache / "tray").string();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  GdkPixbuf* pix = gdk_pixbuf_new_from_data(opts.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(opts.icon.width),
                                            int(opts.icon.height), int(opts.icon.width * 4), nullptr, nullptr);
  if (!pix) return std::nullopt;
  const std::string file = dir + "/" + opts.id + ".png";
  GError* err = nullptr;
  const gboolean ok = gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr);
  g_object_unref(pix);
  if (err) g_error_free(err);
  if (!ok) return std::nullopt;
  return file;
}

}  // namespace

std::optional<std::string> show_tray(const TrayOptions& opts, std::function<void(const std::string&)> on_item) {
  if (opts.id.empty()) return std::string("the tray icon needs a name");
  std::string error;
  const auto icon_file = write_icon(opts, error);
  if (!error.empty()) return error;
  // Never freed: the tray lives as long as the process.
  auto* tray = new Tray;
  tray->on_item = std::move(on_item);
  // Without a file for the picture, a generic icon of the desktop's theme stands in.
  tray->indicator = app_indicator_new(opts.id.c_str(), icon_file ? icon_file->c_str() : "application-x-executable",
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) return std::string("the tray icon could not be made");
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::string("the tray menu could not be made");
  for (size_t i = 0; i < opts.items.size(); ++i) {
    tray->ids.push_back(opts.items[i].id);
    GtkWidget* item = gtk_menu_item_new_with_label(opts.items[i].text.c_str());
    if (!item) return std::string("the tray menu item could not be made");
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new std::pair<Tray*, size_t>(tray, i),
                          [](gpointer p, GClosure*) { delete static_cast<std::pair<Tray*, size_t>*>(p); },
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_title(tray->indicator, opts.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::nullopt;
}

}  // namespace q::platform
