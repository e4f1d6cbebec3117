// Helpers the safe's own files share: private folders, the two base64 forms, random bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace q::safe {

// Makes `folder` and each missing parent with mode 0700. The system's text on failure.
std::optional<std::string> make_private_folders(const std::filesystem::path& folder);

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::string_view bytes);
// Accepts only canonical text: full padding, no stray characters, zero bits after the data.
std::optional<std::string> base64_decode(std::string_view text);

// base64url (A-Z a-z 0-9 - _) without padding; "=" or a length that cannot be is refused.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Bytes from the system random source.
std::string random_bytes(size_t count);

}  // namespace q::safe
