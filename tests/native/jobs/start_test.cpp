/*
 * Sends `job_start` one unusual argument set after another and checks whether it is taken or
 * refused, with the exact message. Each case is laid over a valid Claude request, so just the
 * named arguments can cause the outcome. A refusal is read from the reply, while an accepted job
 * is followed to its "job-done" event.
 */
#include "jobs/job_env.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

// What job_start refuses, and the edges it still takes.
TEST_F(JobEnv, StartChecksTheRequest) {
  fs::create_directories(home / "Documents");
  // Makes the relative folder "Documents" exist from where the test stands, so its refusal is due
  // to the path being relative and not to a missing folder.
  ASSERT_EQ(::chdir(home.c_str()), 0);
  spit(home / "a-file", "x");
  struct Case {
    const char* what;
    json args;           // merged over the usual ones
    std::string failure; // "" = accepted
  };
  const std::string too_much = "That's too much for one job.";
  const std::string no_folder = "I can't find that folder.";
  // Sizes are tried at the edge: an id of 100 bytes passes and one of 101 is refused.
  const std::vector<Case> cases = {
      {"Gemini is not a job app", {{"tool", "gemini"}}, "I don't know that AI app."},
      {"tool names are exact", {{"tool", "Claude"}}, "I don't know that AI app."},
      {"prompt one byte over 2 MiB", {{"prompt", std::string(jobs::kMaxPrompt + 1, 'x')}}, too_much},
      {"id of 101 bytes", {{"id", std::string(101, 'i')}}, too_much},
      {"id of 100 bytes", {{"id", std::string(100, 'i')}}, ""},
      {"relative folder, even one that exists here", {{"folder", "Documents"}}, no_folder},
      {"missing folder", {{"folder", (home / "gone").string()}}, no_folder},
      {"a file is not a folder", {{"folder", (home / "a-file").string()}}, no_folder},
      {"files tools use the given folder", {{"tools", "files"}, {"folder", (home / "gone").string()}}, no_folder},
      {"no tools need no folder", {{"tools", "none"}, {"folder", ""}}, ""},
      {"web tools need no folder", {{"tools", "web"}, {"folder", ""}}, ""},
      {"optional arguments may be null", {{"session", nullptr}, {"fresh", nullptr}, {"clay", nullptr}, {"tools", nullptr}}, ""},
      {"write is required", {{"write", nullptr}},
       "invalid args `write` for command `job_start`: command job_start missing required key write"},
      {"fresh must be a flag", {{"fresh", "yes"}},
       "invalid args `fresh` for command `job_start`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset("claude");
    json args = {{"id", new_id()}, {"tool", "claude"}, {"prompt", "p"}, {"write", false}, {"folder", work.string()}};
    for (auto& [k, v] : c.args.items()) {
      // A null `write` in the table means "leave the key out". The other nulls are sent as they
      // are, because null is a valid value for those arguments.
      if (k == "write" && v.is_null()) {
        args.erase("write");
        continue;
      }
      args[k] = v;
    }
    auto r = inv.call("job_start", args);
    if (c.failure.empty()) {
      ASSERT_FALSE(is_fail(r)) << fail_text(r);
      // Waiting is also needed for the next case, which would otherwise find Claude busy. The id
      // is read from the merged arguments, since a case may bring its own.
      EXPECT_EQ(wait_done(args["id"])["status"], "done");
    } else {
      EXPECT_EQ(fail_text(r), c.failure);
    }
  }
  // A refused request leaves nothing behind in the table: the app takes the next job.
  const std::string id = new_id();
  ASSERT_FALSE(is_fail(start(id, "claude", "p")));
  EXPECT_EQ(wait_done(id)["status"], "done");
}
