/*
 * Runs jobs from `job_start` to their "job-done" event against the fake programs, and checks both
 * ends: what the program received and what the event reports. A test resets the program's record
 * folder, puts down files that steer the fake, starts the job and waits for its event. The order
 * matters, because `reset` deletes the steering files as well as the old records. The reply to
 * `job_start` only tells whether the job was accepted; the outcome, including several kinds of
 * failure, arrives in the event. The tool is called "chatgpt" in requests, while its program and
 * record folder are called "codex".
 */
#include <signal.h>

#include <set>

#include "common/text.h"
#include "jobs/job_env.h"

using namespace q;
using namespace q::test;
using nlohmann::json;

namespace {

// The arguments that open each Claude command line for jobs with a `tools` choice and for object
// jobs. The tool arguments follow them.
const char* const kFixed[] = {"--print", "--output-format", "text", "--permission-prompts", "none", "--permission-mode",
                              "dontAsk", "--strict-mcp-config", "--no-session-persistence"};

// Appends at the end, because the recorded arguments are compared in order.
std::vector<std::string> fixed_plus(std::vector<std::string> more) {
  std::vector<std::string> out(std::begin(kFixed), std::end(kFixed));
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// One request and the command line it must lead to. The placeholders are needed because each test
// gets a new home, so the real paths are known only at run time.
struct LineCase {
  const char* what;
  const char* tool;
  json extra;                      // job_start arguments beyond the usual ones
  bool scratch;                    // works in the scratch folder
  std::vector<std::string> argv;   // {F} = folder, {L} = last-message file
};

}  // namespace

// Every command line: the arguments, the working folder, the environment and the prompt on
// standard input, as the fake app saw them, and the answer that came back.
TEST_F(JobEnv, CommandLinePerKindOfJob) {
  // Some arguments are given in order to be overruled. Object jobs ignore the folder, even one
  // that doesn't exist, and the Codex one stays "read-only" despite `write`. A web job gets the
  // work folder but runs in the scratch folder. A null `fresh` counts as false and so resumes the
  // session, and an empty session counts as none.
  const std::vector<LineCase> cases = {
      {"claude, read only, no session", "claude", {}, false,
       {"--print", "--output-format", "text", "--permission-prompts", "none", "--permission-mode", "dontAsk", "--tools",
        "Read Grep Glob", "--no-session-persistence"}},
      {"claude, write", "claude", {{"write", true}}, false,
       {"--print", "--output-format", "text", "--permission-prompts", "none", "--permission-mode", "acceptEdits",
        "--tools", "Read Grep Glob Edit Write", "--no-session-persistence"}},
      {"claude, new session", "claude", {{"session", "abc-123"}, {"fresh", true}}, false,
       {"--print", "--output-format", "text", "--permission-prompts", "none", "--permission-mode", "dontAsk", "--tools",
        "Read Grep Glob", "--session-id", "abc-123"}},
      {"claude, resumed session", "claude", {{"session", "abc-123"}, {"fresh", nullptr}}, false,
       {"--print", "--output-format", "text", "--permission-prompts", "none", "--permission-mode", "dontAsk", "--tools",
        "Read Grep Glob", "--resume", "abc-123"}},
      {"claude by itself, no tools", "claude", {{"tools", "none"}, {"folder", ""}}, true, fixed_plus({"--tools", ""})},
      {"claude by itself, files", "claude", {{"tools", "files"}}, false,
       fixed_plus({"--tools", "Read Grep Glob", "--allowedTools", "Read Grep Glob"})},
      {"claude by itself, web", "claude", {{"tools", "web"}}, true,
       fixed_plus({"--tools", "WebSearch WebFetch", "--allowedTools", "WebSearch WebFetch"})},
      {"claude object job", "claude", {{"clay", true}, {"folder", "/nowhere/at/all"}}, true, fixed_plus({"--tools", ""})},
      {"codex object job", "codex", {{"clay", true}, {"write", true}}, true,
       {"exec", "--skip-git-repo-check", "--json", "--sandbox", "read-only", "-c", "mcp_servers={}", "--cd", "{F}",
        "--output-last-message", "{L}", "-"}},
      {"codex, read only", "codex", {{"session", ""}}, false,
       {"exec", "--skip-git-repo-check", "--json", "--sandbox", "read-only", "--cd", "{F}", "--output-last-message",
        "{L}", "-"}},
      {"codex, write", "codex", {{"write", true}}, false,
       {"exec", "--skip-git-repo-check", "--json", "--sandbox", "workspace-write", "--cd", "{F}",
        "--output-last-message", "{L}", "-"}},
      {"codex, resumed", "codex", {{"write", true}, {"session", "0199a-B7"}}, false,
       {"exec", "resume", "--skip-git-repo-check", "--json", "-c", "sandbox_mode=\"workspace-write\"",
        "--output-last-message", "{L}", "0199a-B7", "-"}},
  };
  // Quotes, `$HOME` and backticks would change if the prompt passed through a shell on its way. It
  // has to reach standard input byte for byte.
  const std::string prompt = "Make me a «clock».\nLine two \"quoted\" $HOME `x`\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tool = std::string(c.tool) == "codex" ? "chatgpt" : "claude";
    // A `{}` in the table makes a null json, not an empty object, and `extra.value()` further down
    // throws on null.
    const json extra = c.extra.is_null() ? json::object() : c.extra;
    reset(c.tool);
    spit(rec(c.tool) / "out", "  the answer \n");
    // Both paths are asked for under the tool's name and before the job starts; they must be the
    // same ones the job then uses.
    const fs::path folder = c.scratch ? *jobs::scratch_folder_path(tool) : work;
    const fs::path last = *jobs::last_message_path(tool);
    const std::string id = new_id();
    auto r = start(id, tool, prompt, extra);
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    // An accepted job is answered with null.
    EXPECT_TRUE(value_of(r).is_null());
    const json done = wait_done(id);

    std::vector<std::string> want;
    for (const auto& a : c.argv) want.push_back(a == "{F}" ? folder.string() : a == "{L}" ? last.string() : a);
    EXPECT_EQ(split0(slurp(rec(c.tool) / "argv")), want);
    // `weakly_canonical` also takes a path that no longer exists, which a scratch folder doesn't
    // by this point.
    EXPECT_EQ(slurp(rec(c.tool) / "cwd"), fs::weakly_canonical(folder).string() + "\n");
    EXPECT_EQ(slurp(rec(c.tool) / "stdin"), prompt);
    const auto env = split0(slurp(rec(c.tool) / "env"));
    const std::set<std::string> env_set(env.begin(), env.end());
    EXPECT_TRUE(env_set.count("QT_KEEP=kept"));
    for (const auto& e : env)
      for (const char* gone : {"ANTHROPIC_API_KEY=", "OPENAI_API_KEY=", "CLAUDECODE="}) {
        // `rfind(gone, 0)` gives 0 only when the entry begins with that text, so this is a "does
        // not start with" check. The `=` in each name keeps longer variable names from matching.
        EXPECT_NE(e.rfind(gone, 0), 0u) << e;
      }

    EXPECT_EQ(done["status"], "done");
    // The spaces and the line break around the printed answer are trimmed. The fake writes no
    // answer file here, so the Codex cases fall back to the printed output too.
    EXPECT_EQ(done["text"], "the answer");
    EXPECT_EQ(done["pictures"], json::array());
    // Without a thread reported by the app, the event returns the session of the request, or an
    // empty string when there was none.
    EXPECT_EQ(done["session"], extra.value("session", std::string()));
    // Work files are gone afterwards; the scratch folder and the answer file are private.
    EXPECT_FALSE(fs::exists(last));
    // Only the scratch folder is removed; a job in the work folder leaves that folder alone.
    if (c.scratch) {
      EXPECT_FALSE(fs::exists(folder));
    }
    // The folder that holds the answer file must be open to its owner alone (0700) and lie under
    // the test's `XDG_RUNTIME_DIR`.
    struct stat st {};
    ASSERT_EQ(::stat(last.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(last.parent_path().string().rfind((home / ".run").string(), 0), 0u);
  }
}

namespace {

// What the fake app does in one run and the event that must follow. `last` tells a missing answer
// file (nullptr) from an empty one (""): an empty file is a valid, empty answer, while a missing
// one makes the printed output count.
struct OutputCase {
  const char* what;
  const char* app;     // fake program
  json extra;
  const char* out;
  const char* err;
  int code;
  const char* last;    // nullptr: no last-message file written
  const char* status;
  std::string text;
  const char* session;
};

const std::string kSignIn =
    "That AI app isn't signed in on this computer. Open it, or its command line, sign in, then try again.";
const std::string kLimit = "That AI app has reached your plan's limit for now.";

}  // namespace

// How the app's exit, output, error stream and answer file become the result.
TEST_F(JobEnv, OutputBecomesStatusTextAndSession) {
  // The error text is cut to its last 400 characters: é, 396 times y and END make 1 + 396 + 3 =
  // 400. In bytes that tail is 401 long because é takes two, so a cut at 400 bytes would split the
  // letter.
  const std::string long_err = std::string(500, 'x') + "é" + std::string(396, 'y') + "END";
  // With exit code 0, length decides whether words about a limit are a failure. The short case has
  // 29 characters and fails; this one has 31 + 300 = 331 and is passed on as an ordinary answer.
  const std::string padded = "Rate limit reached, try later. " + std::string(300, '.');
  // A thread id printed by Codex replaces the session of the request when the job succeeds (s-1
  // becomes th-9). After a failed turn the old session stays, so the case with th-3 still reports
  // s-1.
  const std::vector<OutputCase> cases = {
      {"codex answer file and thread", "codex", {{"session", "s-1"}},
       "{\"type\":\"thread.started\",\"thread_id\":\"th-9\"}\n{\"type\":\"item.completed\"}\n", "", 0, "\n  The answer.\n",
       "done", "The answer.", "th-9"},
      {"codex empty answer file", "codex", {}, "{\"type\":\"thread.started\",\"thread_id\":\"th-2\"}\n", "", 0, "",
       "done", "", "th-2"},
      {"codex without a thread prints plainly", "codex", {{"session", "s-1"}}, "plain words\n", "", 0, nullptr, "done",
       "plain words", "s-1"},
      {"codex turn failed at the usage limit", "codex", {{"session", "s-1"}},
       "{\"type\":\"thread.started\",\"thread_id\":\"th-3\"}\n{\"type\":\"turn.failed\",\"error\":{\"message\":"
       "\"You've hit your usage limit\"}}\n",
       "", 1, nullptr, "failed", kLimit, "s-1"},
      {"sign-in comes before the limit", "codex", {},
       "{\"type\":\"error\",\"message\":\"Not logged in, and over quota\"}\n", "", 1, nullptr, "failed", kSignIn, ""},
      {"error stream tail", "claude", {}, "out", long_err.c_str(), 2, nullptr, "failed",
       "é" + std::string(396, 'y') + "END", ""},
      {"plain output when the error stream is empty", "claude", {}, "plain failure\n", "", 1, nullptr, "failed",
       "plain failure", ""},
      {"short answer at a limit", "claude", {}, "Rate limit reached, try later", "", 0, nullptr, "failed", kLimit, ""},
      {"long answer mentioning a limit", "claude", {}, padded.c_str(), "", 0, nullptr, "done", padded, ""},
      {"codex answer file that is not UTF-8 falls back", "codex", {}, "printed\n", "", 0, "\xff\xfe bad", "done",
       "printed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tool = std::string(c.app) == "codex" ? "chatgpt" : "claude";
    reset(c.app);
    spit(rec(c.app) / "out", c.out);
    spit(rec(c.app) / "err", c.err);
    spit(rec(c.app) / "code", std::to_string(c.code));
    // `reset` has removed the file of the previous case, so skipping the write really means there
    // is none.
    if (c.last) spit(rec(c.app) / "last", c.last);
    const std::string id = new_id();
    auto r = start(id, tool, "go", c.extra);
    ASSERT_FALSE(is_fail(r)) << fail_text(r);
    const json done = wait_done(id);
    EXPECT_EQ(done["status"], c.status);
    EXPECT_EQ(done["text"], c.text);
    EXPECT_EQ(done["session"], c.session);
  }
}

// Requests the runner refuses before any app runs, and apps that are not there.
TEST_F(JobEnv, EarlyFailuresRunNothing) {
  // These requests pass the checks of `job_start` and fail afterwards, so `text` is compared with
  // the event and not with the reply.
  struct Case {
    const char* what;
    const char* tool;
    json extra;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"session with an underscore", "claude", {{"session", "abc_1"}}, "That conversation can't be picked up."},
      {"session with a space", "chatgpt", {{"session", "abc 1"}}, "That conversation can't be picked up."},
      {"session of 65 characters", "claude", {{"session", std::string(65, 'a')}}, "That conversation can't be picked up."},
      {"codex by itself", "chatgpt", {{"tools", "none"}}, "Only Claude can run by itself so far."},
      {"unknown tools", "claude", {{"tools", "everything"}}, "I don't know those tools."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both record folders are emptied, as the checks below take a missing `argv` as proof that the
    // app didn't run.
    reset("claude");
    reset("codex");
    const std::string id = new_id();
    ASSERT_FALSE(is_fail(start(id, c.tool, "p", c.extra)));
    const json done = wait_done(id);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["text"], c.text);
    // The event carries the refused session back unchanged.
    EXPECT_EQ(done["session"], c.extra.value("session", ""));
    EXPECT_FALSE(fs::exists(rec("claude") / "argv"));
    EXPECT_FALSE(fs::exists(rec("codex") / "argv"));
  }
  // A session of 64 letters, digits and hyphens is fine.
  reset("claude");
  // 63 letters and one hyphen make 64 characters, the longest session accepted; the table above
  // has 65 refused.
  const std::string ok_id = new_id();
  ASSERT_FALSE(is_fail(start(ok_id, "claude", "p", {{"session", std::string(63, 'a') + "-"}})));
  EXPECT_EQ(wait_done(ok_id)["status"], "done");

  // Missing, and present but failing "--version".
  fs::remove(bin / "codex");
  std::string id = new_id();
  ASSERT_FALSE(is_fail(start(id, "chatgpt", "p")));
  EXPECT_EQ(wait_done(id)["text"], "That AI app isn't on this computer.");
  reset("claude");
  spit(rec("claude") / "broken", "");
  id = new_id();
  ASSERT_FALSE(is_fail(start(id, "claude", "p")));
  EXPECT_EQ(wait_done(id)["text"], "That AI app isn't on this computer.");
  // The `--version` probe did run here, but it leaves no `argv`, so the file stands for a real
  // job.
  EXPECT_FALSE(fs::exists(rec("claude") / "argv"));
}

// One job per app: a second one for a busy app is refused (and leaves the running job's scratch
// folder alone), the other app runs beside it, each job sees only its own output, and the app
// is free again as soon as its result is out.
TEST_F(JobEnv, OneJobPerAppAndEachSeesItsOwnOutput) {
  const std::string blocking = "cat > \"$d/stdin\"\necho here > \"$PWD/mine\"\ntouch \"$d/ready\"\n"
                               "while [ ! -e \"$d/go\" ]; do sleep 0.02; done\necho \"out of ${0##*/}\"\n";
  reset("claude");
  reset("codex");
  spit(rec("claude") / "script", blocking);
  spit(rec("codex") / "script", blocking);

  const std::string a = new_id(), c = new_id();
  ASSERT_FALSE(is_fail(start(a, "claude", "p", {{"clay", true}})));
  // Once "ready" exists the job is surely running and its file "mine" is written, so the refusals
  // below meet a busy app.
  wait_for_file(rec("claude") / "ready");
  const fs::path scratch = *jobs::scratch_folder_path("claude");
  // Tried with and without the scratch folder, since either kind of job has to be refused. The
  // refusal comes in the reply itself, so there is no event to wait for.
  for (json extra : {json{{"clay", true}}, json::object()}) {
    auto busy = start(new_id(), "claude", "p", extra);
    EXPECT_EQ(fail_text(busy), "That app is already on something. Stop it or wait for it to finish.");
  }
  // The refused object job would have used this same scratch folder. Clearing it before the busy
  // check would have deleted the file.
  EXPECT_TRUE(fs::exists(scratch / "mine"));
  ASSERT_FALSE(is_fail(start(c, "chatgpt", "p")));
  wait_for_file(rec("codex") / "ready");

  spit(rec("claude") / "go", "");
  const json done_a = wait_done(a);
  EXPECT_EQ(done_a["status"], "done");
  EXPECT_EQ(done_a["text"], "out of claude");
  const std::string d = new_id();
  // "go" is still in the record folder, so this second run passes the script's loop without
  // waiting.
  ASSERT_FALSE(is_fail(start(d, "claude", "p"))) << "free as soon as the result is out";
  EXPECT_EQ(wait_done(d)["text"], "out of claude");

  spit(rec("codex") / "go", "");
  EXPECT_EQ(wait_done(c)["text"], "out of codex");
}

// A 2 MiB prompt goes through whole; 3 MiB of output come back as the first 1 MiB and the app
// is never held up by a full pipe.
TEST_F(JobEnv, BigPromptAndBigOutput) {
  std::string prompt(jobs::kMaxPrompt, 'p');
  // A changing letter at every 997th byte (index 0 is 'a', 997 is 'b') makes lost or swapped
  // pieces visible, which a text of equal letters would hide. The output below gets the same
  // treatment every 1009 bytes.
  for (size_t i = 0; i < prompt.size(); i += 997) prompt[i] = static_cast<char>('a' + (i / 997) % 26);
  std::string out(3 * 1048576, 'o');
  for (size_t i = 0; i < out.size(); i += 1009) out[i] = static_cast<char>('A' + (i / 1009) % 26);
  reset("claude");
  spit(rec("claude") / "out", out);
  const std::string id = new_id();
  ASSERT_FALSE(is_fail(start(id, "claude", prompt)));
  const json done = wait_done(id);
  EXPECT_EQ(done["status"], "done");
  // Compared inside `EXPECT_TRUE` so that a mismatch doesn't print megabytes of text.
  EXPECT_TRUE(slurp(rec("claude") / "stdin") == prompt);
  const std::string text = done["text"];
  EXPECT_EQ(text.size(), 1048576u);
  EXPECT_TRUE(text == out.substr(0, 1048576));
}

// An app that ends without taking its prompt is a failed job, and never takes the app down
// with a broken pipe.
TEST_F(JobEnv, AppThatIgnoresItsPromptFails) {
  reset("claude");
  // The script exits without reading its input. The prompt has the largest size allowed because a
  // short one could fit into the pipe's buffer and be written without an error.
  spit(rec("claude") / "script", "echo 'not listening'\nexit 0\n");
  const std::string id = new_id();
  ASSERT_FALSE(is_fail(start(id, "claude", std::string(jobs::kMaxPrompt, 'x'))));
  const json done = wait_done(id);
  // The exit code is 0, yet the job fails because the prompt was not taken. What the app printed
  // becomes the text.
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["text"], "not listening");
}

namespace {

// Alive means present and not a zombie.
bool alive(long pid) {
  // The line reads like `123 (sleep) S 1 ...`. The name in brackets may itself hold spaces or
  // brackets, so the search is for the last `)`, and the state letter stands two places after it.
  // For a process that is gone the file can't be read, which counts as not alive.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

// Stopping ends the app and everything it started, also what left its process group.
TEST_F(JobEnv, StopEndsTheWholeTree) {
  reset("claude");
  // Writes down three process ids: a child in the same process group, one that `setsid` moves to a
  // session of its own, and the shell itself. The `wait` keeps the shell running until it is
  // stopped.
  spit(rec("claude") / "script",
       "cat > \"$d/stdin\"\nsleep 1000 &\necho $! > \"$d/kids\"\nsetsid sleep 1000 &\necho $! >> \"$d/kids\"\n"
       "echo $$ >> \"$d/kids\"\ntouch \"$d/ready\"\nwait\n");
  const std::string id = new_id();
  ASSERT_FALSE(is_fail(start(id, "claude", "p")));
  wait_for_file(rec("claude") / "ready");
  std::vector<long> kids;
  {
    std::istringstream in(slurp(rec("claude") / "kids"));
    for (long pid; in >> pid;) kids.push_back(pid);
  }
  ASSERT_EQ(kids.size(), 3u);
  // Seen alive first, otherwise their absence at the end would prove nothing.
  for (long pid : kids) EXPECT_TRUE(alive(pid)) << pid;

  // Stopping an id that no job has is not an error and gets the same null reply.
  EXPECT_TRUE(value_of(inv.call("job_stop", {{"id", "someone-else"}})).is_null());
  EXPECT_TRUE(value_of(inv.call("job_stop", {{"id", id}})).is_null());
  const json done = wait_done(id);
  EXPECT_EQ(done["status"], "stopped");
  EXPECT_EQ(done["text"], "");
  // Checked straight after the event without any waiting, so the whole tree must be gone before
  // "job-done" is sent.
  for (long pid : kids) EXPECT_FALSE(alive(pid)) << pid;
}

// New pictures of a Codex job come back newest first, at most four; object jobs get none.
TEST_F(JobEnv, CodexPicturesMadeDuringTheJob) {
  const fs::path images = home / "codex" / "generated_images";
  fs::create_directories(images / "old");
  spit(images / "old" / "before.png", "x");
  ::system(("touch -d 2001-01-01 " + (images / "old" / "before.png").string()).c_str());
  // Makes five pictures dated ten seconds apart, with p1 at now + 10 and p5 at now + 50. Even
  // numbers go to `s1` and odd ones to `s2`, so the order by time runs across both folders.
  const std::string make =
      "cat > \"$d/stdin\"\nimg=\"$CODEX_HOME/generated_images\"\nmkdir -p \"$img/s1\" \"$img/s2\"\n"
      "now=$(date +%s)\nfor i in 1 2 3 4 5; do f=\"$img/s$((i % 2 + 1))/p$i.png\"; : > \"$f\"; "
      "touch -d \"@$((now + i * 10))\" \"$f\"; done\n: > \"$img/top.png\"\n: > \"$img/s1/notes.txt\"\necho made\n";
  reset("codex");
  spit(rec("codex") / "script", make);
  std::string id = new_id();
  ASSERT_FALSE(is_fail(start(id, "chatgpt", "draw")));
  json done = wait_done(id);
  EXPECT_EQ(done["status"], "done");
  // Builds the path the same way as the script: p(5) is `s2/p5.png`, as 5 % 2 + 1 = 2. The limit
  // of four leaves out p1, the oldest of the five.
  const auto p = [&](int i) { return (images / ("s" + std::to_string(i % 2 + 1)) / ("p" + std::to_string(i) + ".png")).string(); };
  EXPECT_EQ(done["pictures"], json::array({p(5), p(4), p(3), p(2)}));

  reset("codex");
  // The same script writes the pictures again with new times, so the empty list comes from the
  // kind of job and not from a lack of new files.
  spit(rec("codex") / "script", make);
  id = new_id();
  ASSERT_FALSE(is_fail(start(id, "chatgpt", "draw", {{"clay", true}})));
  done = wait_done(id);
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["pictures"], json::array());
}
