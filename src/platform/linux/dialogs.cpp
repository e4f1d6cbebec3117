// GTK's own folder chooser, shown without blocking the event loop (no gtk_dialog_run).
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <memory>

namespace q::platform {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = f;
      g_free(f);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(std::move(path));
}

}  // namespace

void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  if (!gdk_display_get_default()) {
    done(std::nullopt);
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Start at home: the chooser's own start is its "Recent" list, which holds files only.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Closing the window answers GTK_RESPONSE_DELETE_EVENT, which counts as cancelled.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace q::platform
