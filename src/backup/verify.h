// Checking stored copies against a phone's hashes, and forgetting a family member's backup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

namespace q::backup {

inline constexpr size_t kMaxCheckItems = 500;


// SHA-256 of a file as 64 lower-case hex digits, reading at most `size` bytes; none on failure.
std::optional<std::string> file_sha256(const std::filesystem::path& path, uint64_t size);

struct VerifyResult {
  nlohmann::json value;
  std::string error;  // empty on success
};
// The ids of `items` ({id, sha prefix}) whose stored copy hashes to that prefix, in the
// order of `items`. Uses and fills the index's hash cache; up to four hashing threads.
VerifyResult verify_backup_items(const std::filesystem::path& index, const nlohmann::json& items);
VerifyResult verify_for(const std::string& label, const std::optional<std::string>& who, const nlohmann::json& items);
VerifyResult forget_backup_person(const std::string& who, const std::string& label);

}  // namespace q::backup
