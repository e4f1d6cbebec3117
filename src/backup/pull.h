// The phone pull: `backup_pull` checks the request and starts one thread that fetches the
// phone's new files into the person's backup folder, reporting "backup" events to the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/dispatcher.h"

namespace q::backup {

inline constexpr uint64_t kReserve = 2147483648ull;       // kept free on the disk: 2 GiB
inline constexpr uint64_t kMaxFileSize = 549755813888ull;  // 2^39

// Dotted-decimal IPv4 (four numbers 0-255, at most 15 characters), or none.
std::optional<std::array<uint8_t, 4>> parse_ipv4(const std::string& host);
// 10/8, 172.16/12 and 192.168/16 only.
bool is_home_address(const std::array<uint8_t, 4>& a);
// Standard Base64 with padding (RFC 4648), strictly; none for anything else.
std::optional<std::vector<unsigned char>> decode_base64(const std::string& text);

// The command: checks in order and starts the pull thread; null, or the failure text.
shell::Reply backup_pull(shell::Call& call);

}  // namespace q::backup
