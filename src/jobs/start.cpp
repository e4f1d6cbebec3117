// The table of running jobs and the starting and stopping of jobs.
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "jobs/jobs.h"
#include "platform/temp_folder.h"

namespace fs = std::filesystem;

namespace q::jobs {

namespace {

constexpr const char* kUnknownApp = "I don't know that AI app.";
constexpr const char* kTooMuch = "That's too much for one job.";
constexpr const char* kNotStarted = "I couldn't get that started.";
constexpr const char* kNoFolder = "I can't find that folder.";
constexpr const char* kBusy = "That app is already on something. Stop it or wait for it to finish.";

// stat follows symbolic links, so a link to a folder counts as one. A failed stat reads as not a
// folder.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The process id keeps two running copies apart and the tool name keeps the two apps apart. Jobs
// of one app share the path, which is why they must not overlap.
std::optional<fs::path> scratch_folder_path(const std::string& tool) {
  auto base = platform::private_temp_folder();
  if (!base) return std::nullopt;
  return *base / ("quorins-clay-" + std::to_string(::getpid()) + "-" + tool);
}

std::optional<fs::path> last_message_path(const std::string& tool) {
  auto base = platform::private_temp_folder();
  if (!base) return std::nullopt;
  return *base / ("quorins-job-" + std::to_string(::getpid()) + "-" + tool + ".txt");
}

void manage_job_states(shell::States& states) { states.manage<Jobs>(); }

// Returns nothing once the job's thread is running, or the text to show when it can't start. The
// outcome of the job itself arrives later as the "job-done" event.
std::optional<std::string> job_start(shell::AppApi& app, Jobs& jobs, const std::string& id, const std::string& tool,
                                     const std::string& prompt, bool write, const std::string& folder,
                                     std::optional<std::string> session, std::optional<bool> fresh,
                                     std::optional<bool> clay, std::optional<std::string> tools) {
  if (tool != "chatgpt" && tool != "claude") return kUnknownApp;
  if (prompt.size() > kMaxPrompt || id.size() > kMaxJobId) return kTooMuch;

  // Scratch is for clay jobs and for tools other than "files". So "web" gets an empty folder of
  // its own, while "files" without clay works in the folder given.
  const bool scratch = clay.value_or(false) || (tools && *tools != "files");
  // The scratch folder is wiped below; never under a job of the same app that works in it.
  {
    std::lock_guard lk(jobs.mu);
    if (jobs.running.count(tool)) return kBusy;
  }
  fs::path where = folder;
  if (scratch) {
    auto path = scratch_folder_path(tool);
    if (!path) return kNotStarted;
    std::error_code ec;
    fs::remove_all(*path, ec);
    fs::create_directories(*path, ec);
    if (ec) return kNotStarted;
    where = *path;
  }
  // A relative path would depend on this process's working folder, so it is refused even if it
  // exists.
  if (!where.is_absolute() || !is_folder(where)) return kNoFolder;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(jobs.mu);
    // Checked again because the lock was released while the folder was prepared, and another start
    // may have taken the app since. Check and insert share this lock.
    if (jobs.running.count(tool)) return kBusy;
    jobs.running[tool] = RunningJob{id, stop};
  }

  JobOrder order;
  order.app = &app;
  order.jobs = &jobs;
  order.tool = tool;
  order.folder = where;
  order.session = session.value_or("");
  order.prompt = prompt;
  order.id = id;
  order.tools = std::move(tools);
  // The same flag sits in the table and in the order, which is how job_stop reaches the job's
  // thread.
  order.stop = stop;
  order.clay = clay.value_or(false);
  order.write = write;
  order.fresh = fresh.value_or(false);
  order.scratch = scratch;
  try {
    std::thread(run_job, std::move(order)).detach();
  } catch (const std::system_error&) {
    // No thread means no one would ever free the app again.
    std::lock_guard lk(jobs.mu);
    jobs.running.erase(tool);
    return kNotStarted;
  }
  return std::nullopt;
}

// Just raises the flag; the watch loop in run_app sees it at its next round, about 100 ms apart,
// and kills the app. The entry stays until run_job removes it, and an unknown id does nothing.
void job_stop(Jobs& jobs, const std::string& id) {
  std::lock_guard lk(jobs.mu);
  for (auto& [tool, job] : jobs.running)
    if (job.id == id) job.stop->store(true);
}

}  // namespace q::jobs
