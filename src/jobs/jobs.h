// Jobs for outside AI command-line apps: one prompt handed to Codex ("chatgpt") or Claude Code
// ("claude"), watched within limits on a thread of its own and reported with "job-done".
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "shell/dispatcher.h"

namespace q::jobs {

inline constexpr size_t kMaxPrompt = 2097152;  // bytes
inline constexpr size_t kMaxJobId = 100;       // bytes

struct RunningJob {
  std::string id;
  std::shared_ptr<std::atomic<bool>> stop;
};

// Managed state: the running job of each app, keyed by tool name. Memory only.
struct Jobs {
  std::mutex mu;
  std::unordered_map<std::string, RunningJob> running;
};

// What a job's thread owns from its start on.
struct JobOrder {
  shell::AppApi* app = nullptr;
  Jobs* jobs = nullptr;
  std::string tool;
  std::filesystem::path folder;
  std::string session;
  std::string prompt;
  std::string id;
  std::optional<std::string> tools;
  std::shared_ptr<std::atomic<bool>> stop;
  bool clay = false;
  bool write = false;
  bool fresh = false;
  bool scratch = false;
};

// Creates this feature's managed state (Jobs), empty.
void manage_job_states(shell::States& states);

// job_start, job_stop, job_apps, job_check, job_home_folder, job_pick_folder, clay_folder_names.
void register_job_commands(shell::Dispatcher& dispatcher);

// Checks a request, records it in `jobs` and starts its thread. Answers the person's failure
// text, or nothing once the job runs.
std::optional<std::string> job_start(shell::AppApi& app, Jobs& jobs, const std::string& id, const std::string& tool,
                                     const std::string& prompt, bool write, const std::string& folder,
                                     std::optional<std::string> session, std::optional<bool> fresh,
                                     std::optional<bool> clay, std::optional<std::string> tools);

// Asks every running job with this id to stop; does not wait.
void job_stop(Jobs& jobs, const std::string& id);

// A job's thread: runs the app, frees its entry in Jobs, then sends "job-done" to "main".
void run_job(JobOrder order);

// The folder of an object job or a run by itself, and the file Codex leaves its answer in.
std::optional<std::filesystem::path> scratch_folder_path(const std::string& tool);
std::optional<std::filesystem::path> last_message_path(const std::string& tool);

}  // namespace q::jobs
