// The commands of jobs, and the small helpers around them: which apps can take jobs, the
// confirmation before jobs go out, the default and a picked folder, a folder's newest files.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>

#include "common/files.h"
#include "common/text.h"
#include "jobs/agent_apps.h"
#include "jobs/jobs.h"
#include "platform/dialogs.h"
#include "platform/known_folders.h"
#include "safe/gate.h"
#include "shell/app.h"

namespace fs = std::filesystem;

namespace q::jobs {

using shell::Call;
using shell::fail;
using shell::json;
using shell::Mode;
using shell::Reply;

namespace {

// Follows links; a missing or unreadable path is simply not a folder.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Reply cmd_job_start(Call& call) {
  // Read in the order of the table, so the first bad argument is the one reported.
  const std::string id = call.text("id");
  // Each argument gets its own local because C++ doesn't fix the order in which the arguments of
  // one call are evaluated.
  const std::string tool = call.text("tool");
  const std::string prompt = call.text("prompt");
  const bool write = call.flag("write");
  const std::string folder = call.text("folder");
  auto session = call.opt_text("session");
  auto fresh = call.opt_flag("fresh");
  auto clay = call.opt_flag("clay");
  auto tools = call.opt_text("tools");
  auto failed = job_start(call.app(), call.state<Jobs>(), id, tool, prompt, write, folder, std::move(session), fresh,
                          clay, std::move(tools));
  if (failed) return fail(*failed);
  return json(nullptr);
}

// Answers null whether or not a job had this id, and possibly before the job has ended.
Reply cmd_job_stop(Call& call) {
  job_stop(call.state<Jobs>(), call.text("id"));
  return json(nullptr);
}

Reply cmd_job_apps(Call&) {
  json out = json::array();
  try {
    for (auto [id, name] : {std::pair{"chatgpt", "ChatGPT"}, std::pair{"claude", "Claude"}})
      if (find_agent_apps(id)) out.push_back({{"id", id}, {"name", name}});
  } catch (const std::exception&) {
    // An exception drops the whole list, including an app that was already found.
    return json::array();
  }
  return out;
}

// Answers false when no confirmation is available here, true once an unlock yields a key, and
// fails otherwise. The key is just proof and is not used.
Reply cmd_job_check(Call& call) {
  if (!safe::hello_available()) return json(false);
  auto first = safe::hello_unlock(call.app(), "jobs", false);
  if (first.key) return json(true);
  // This one answer ends the check. After any other failure a second unlock runs with the last
  // argument true, and its error is the one reported.
  if (first.error == safe::kNotNowText) return fail(safe::kNotNowText);
  auto second = safe::hello_unlock(call.app(), "jobs", true);
  if (second.key) return json(true);
  return fail(second.error);
}

Reply cmd_job_home_folder(Call&) {
  auto home = platform::home_folder();
  // Without a home the answer is null, even if a Documents folder is known.
  if (!home) return json(nullptr);
  auto docs = platform::known_folder(platform::KnownFolder::Documents);
  // The known folder may be configured but absent on disk, so it is checked before being preferred
  // over home.
  if (docs && is_folder(*docs)) return json(utf8_valid(docs->string()));
  return json(utf8_valid(home->string()));
}

Reply cmd_job_pick_folder(Call& call) {
  std::optional<std::string> path;
  try {
    // Shared because a promise can't be copied while both callbacks need it. If they are destroyed
    // without an answer, the promise breaks, get() throws, and the page receives null as for a
    // cancelled dialog.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    call.app().run_on_main([promise] {
      platform::pick_folder("Pick a folder",
                            [promise](std::optional<std::string> p) { promise->set_value(std::move(p)); });
    });
    // Blocks this thread until the dialog's callback delivers, so the command must not run on the
    // main thread that has to show the dialog.
    path = answer.get();
  } catch (const std::exception&) {
    return json(nullptr);
  }
  // A name the page could not hand back byte for byte would not name this folder.
  if (!path || path->empty() || utf8_valid(*path) != *path || !is_folder(*path)) return json(nullptr);
  return json(*path);
}

Reply cmd_clay_folder_names(Call& call) {
  auto entries = list_visible_entries(call.text("path"));
  // Oldest first, with equal times ordered by name so the result doesn't vary between calls.
  std::sort(entries.begin(), entries.end(), [](const VisibleEntry& a, const VisibleEntry& b) {
    return a.write_time != b.write_time ? a.write_time < b.write_time : a.name < b.name;
  });
  json out = json::array();
  // Reads from the back, newest first: with 10 entries it takes indexes 9 down to 2. Entries with
  // the same time therefore come out in reverse name order.
  for (size_t i = 0; i < 8 && i < entries.size(); ++i) out.push_back(entries[entries.size() - 1 - i].name);
  return out;
}

}  // namespace

void register_job_commands(shell::Dispatcher& d) {
  d.add("job_start", Mode::S, cmd_job_start);
  d.add("job_stop", Mode::S, cmd_job_stop);
  d.add("job_apps", Mode::A, cmd_job_apps);
  d.add("job_check", Mode::A, cmd_job_check);
  d.add("job_home_folder", Mode::S, cmd_job_home_folder);
  d.add("job_pick_folder", Mode::A, cmd_job_pick_folder);
  d.add("clay_folder_names", Mode::A, cmd_clay_folder_names);
}

}  // namespace q::jobs
