/*
 * Puts text or a file on the desktop clipboard through GTK. Text is handed over at once, but a
 * file is only promised: put_file_on_clipboard registers the formats with a CopiedFile record, GTK
 * calls give_copied_file when another program asks for one, and forget_copied_file when the
 * clipboard is replaced. The file's content is not read here; the pasting program gets its
 * address, plus the picture bytes if the caller gave them.
 */
#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <array>
#include <memory>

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

namespace {

// What one copy offers; owned by the clipboard until something else is copied.
struct CopiedFile {
  std::string uri;
  std::string png;
  // Tells a picture that was given but is empty from none at all.
  bool has_png = false;
};

// GTK hands these numbers back as `info`, so they must match the target table in
// put_file_on_clipboard.
enum Target : guint { kUriList, kGnomeFiles, kPng };

// May run several times for one copy, so it leaves the record unchanged.
void give_copied_file(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
  const auto* f = static_cast<const CopiedFile*>(data);
  std::string out;
  switch (info) {
    case kUriList: out = f->uri + "\r\n"; break;
    // The first line is the action: "copy" leaves the original in place when pasted, where "cut"
    // would move it.
    case kGnomeFiles: out = "copy\n" + f->uri; break;
    case kPng:
      if (!f->has_png) return;
      out = f->png;
      break;
    default: return;
  }
  // The 8 is bits per unit, meaning plain bytes. GTK takes its own copy, so `out` may go away on
  // return.
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                         reinterpret_cast<const guchar*>(out.data()), static_cast<gint>(out.size()));
}

void forget_copied_file(GtkClipboard*, gpointer data) { delete static_cast<CopiedFile*>(data); }

}  // namespace

Status put_file_on_clipboard(const std::string& path, const std::string* png) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::string("there is no display");
  GtkClipboard* clip = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clip) return std::string("there is no clipboard");
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    std::string text = err ? err->message : "not a file path";
    if (err) g_error_free(err);
    return text;
  }
  auto file = std::make_unique<CopiedFile>();
  file->uri = uri;
  g_free(uri);
  if (png) {
    file->png = *png;
    file->has_png = true;
  }
  std::array<GtkTargetEntry, 3> targets{{
      {const_cast<gchar*>("text/uri-list"), 0, kUriList},
      {const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeFiles},
      {const_cast<gchar*>("image/png"), 0, kPng},
  }};
  // The picture entry must stay last in the table, since a count of 2 leaves it out.
  const guint count = png ? 3 : 2;
  // On success the clipboard owns the record and frees it through forget_copied_file.
  if (!gtk_clipboard_set_with_data(clip, targets.data(), count, give_copied_file, forget_copied_file, file.get()))
    return std::string("the clipboard refused the file");
  // Only after success: on a refusal GTK ignores the callbacks, and the unique_ptr still frees the
  // record.
  file.release();
  gtk_clipboard_set_can_store(clip, targets.data(), static_cast<gint>(count));
  return std::nullopt;
}

}  // namespace q::shell
