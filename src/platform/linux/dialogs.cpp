// GTK's own folder chooser, shown without blocking the event loop (no gtk_dialog_run).
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <memory>

namespace q::platform {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

// Takes back the callback that pick_folder allocated, so it is freed on return, whether a folder
// was chosen or not. Destroying the dialog here means the pointer is not used for a second
// response.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK returns an allocated string, copied before g_free. A null leaves the result empty, the
    // same as a cancel.
    if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = f;
      g_free(f);
    }
  }
  // The name has to be read before this. The callback runs with the dialog already gone, so it may
  // open another one.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(std::move(path));
}

using Pressed = std::function<void(int)>;

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  // Button ids are the indices set in show_message, so the second button reports 1. GTK's own
  // responses are negative and all reach the callback as -1.
  std::unique_ptr<Pressed> done(static_cast<Pressed*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*done)(response >= 0 ? int(response) : -1);
}

}  // namespace

void show_message(const std::string& title, const std::string& headline, const std::string& text,
                  const std::vector<std::string>& buttons, std::function<void(int)> done) {
  // Without a display no window can be made, so the callback runs before this function returns;
  // otherwise it runs later, from the main loop.
  if (!gdk_display_get_default()) {
    done(-1);
    return;
  }
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  for (size_t i = 0; i < buttons.size(); ++i) gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), gint(i));
  // The last button is the default: with three buttons, Enter answers 2.
  if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), gint(buttons.size() - 1));
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Closing the window answers GTK_RESPONSE_DELETE_EVENT (negative).
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Pressed(std::move(done)));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  if (!gdk_display_get_default()) {
    done(std::nullopt);
    return;
  }
  // The final nullptr ends the list of label and response pairs.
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
