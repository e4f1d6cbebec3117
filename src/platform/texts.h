// Texts that name a feature of the desktop the app runs on. Every other text is the same on
// every platform; these come from this one table.
#pragma once

namespace q::platform {

struct PlatformTexts {
  const char* presence_check;  // what confirms it is really the person
  const char* presence_failed; // that check could not open the safe
};

inline constexpr PlatformTexts kTexts = {
    "your login password",
    "Your login password didn't open the safe.",
};

}  // namespace q::platform
