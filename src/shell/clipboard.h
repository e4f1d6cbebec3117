// The desktop's clipboard.
#pragma once

#include <string>

#include "shell/app.h"

namespace q::shell {

// Event-loop thread only (GTK). Puts `text` on the clipboard, owned by this process for as long
// as it runs or until something else is copied; offered to a clipboard manager where there is
// one. Fails when there is no display.
Status put_on_clipboard(const std::string& text);

}  // namespace q::shell
