// The desktop's clipboard.
#pragma once

#include <string>

#include "shell/app.h"

namespace q::shell {

// Event-loop thread only (GTK). Puts `text` on the clipboard, owned by this process for as long
// as it runs or until something else is copied; offered to a clipboard manager where there is
// one. Fails when there is no display.
Status put_on_clipboard(const std::string& text);

// Event-loop thread only. Puts the file at `path` on the clipboard as file managers and chat
// apps paste files (text/uri-list and x-special/gnome-copied-files) and, when `png` is given,
// also as an image/png of those bytes; offered to a clipboard manager as put_on_clipboard is.
// Fails when there is no display or the clipboard refused the data.
Status put_file_on_clipboard(const std::string& path, const std::string* png = nullptr);

}  // namespace q::shell
