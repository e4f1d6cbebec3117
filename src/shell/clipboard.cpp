#include "shell/clipboard.h"

#include <gtk/gtk.h>

namespace q::shell {

Status put_on_clipboard(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::string("there is no display");
  GtkClipboard* clip = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clip) return std::string("there is no clipboard");
  gtk_clipboard_set_text(clip, text.data(), static_cast<gint>(text.size()));
  // So the text stays pasteable after the app quits, where a clipboard manager takes it.
  gtk_clipboard_set_can_store(clip, nullptr, 0);
  return std::nullopt;
}

}  // namespace q::shell
