// Making the running executable the person's handler of a URL scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace q::platform {

// Registers this executable for links of `scheme` for the current person and makes it their
// default handler. Every failure is ignored; it is redone at every start, so a moved
// executable is repaired by the next start.
void register_url_scheme_handler(std::string_view scheme, std::string_view app_name);

// The launcher entry text for `exe_path`, or nothing when the path cannot be written into one.
std::optional<std::string> url_handler_entry(std::string_view exe_path, std::string_view scheme,
                                             std::string_view app_name);

}  // namespace q::platform
