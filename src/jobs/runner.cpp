// A job's own thread: the app's command line for the kind of job, the prompt on its standard
// input, a 100 ms watch for its end, the stop flag and the time limit, then its output read
// into a status and a text.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "drop/local_files.h"
#include "jobs/agent_apps.h"
#include "jobs/jobs.h"
#include "platform/process.h"
#include "shell/app.h"

namespace fs = std::filesystem;

namespace q::jobs {

namespace {

using shell::json;

constexpr size_t kKeep = 1048576;       // bytes kept of each output stream
constexpr size_t kTailChars = 400;      // characters of a failure text
constexpr size_t kShortAnswer = 299;    // bytes: a done answer this short may be a limit notice

// Variables stripped from the child's environment in run_app, so that a key or base URL set in the
// person's shell can't replace the AI app's own sign-in.
const char* const kRemovedEnv[] = {"OPENAI_API_KEY",          "OPENAI_BASE_URL",         "CODEX_API_KEY",
                                   "ANTHROPIC_API_KEY",       "ANTHROPIC_AUTH_TOKEN",    "ANTHROPIC_BASE_URL",
                                   "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX",  "CLAUDE_CODE_USE_FOUNDRY",
                                   "CLAUDECODE"};
// Phrases in this table and the next must stay in lower case, because has_any looks for them in
// text that lower_ascii has already folded.
const char* const kSignInPhrases[] = {"not logged in", "please run /login", "codex login", "not signed in"};
const char* const kLimitPhrases[] = {"usage limit",     "rate limit", "limit reached",       "reached your limit",
                                     "hit your limit",  "quota",      "out of extra usage",  "too many requests"};

constexpr const char* kSignInText =
    "That AI app isn't signed in on this computer. Open it, or its command line, sign in, then try again.";
constexpr const char* kLimitText = "That AI app has reached your plan's limit for now.";

struct Result {
  std::string status;
  std::string text;
};

// What a reader thread collects; the job thread looks only after `done`.
struct Capture {
  // Written by the reader thread until it sets `done`, and capped at kKeep bytes.
  std::string data;
  std::atomic<bool> done{false};
};

// What the prompt thread reports back. `delivered` is a plain bool, so it may be read only after
// `done` has been seen as true.
struct Feed {
  std::atomic<bool> done{false};
  bool delivered = false;
};

// Folds A to Z and nothing else. Bytes of multi-byte UTF-8 characters are all above 127, so they
// pass through unchanged and the text stays valid.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

template <size_t N>
bool has_any(const std::string& lowered, const char* const (&phrases)[N]) {
  for (const char* p : phrases)
    if (lowered.find(p) != std::string::npos) return true;
  return false;
}

// Valid UTF-8 with white space trimmed at both ends.
std::string clean_text(std::string_view bytes) {
  // Trimming works on decoded characters, because Unicode white space can take several bytes. Text
  // that is all white space gives b == e and so an empty string.
  std::u32string t = utf8_decode(bytes);
  size_t b = 0, e = t.size();
  while (b < e && is_unicode_white_space(t[b])) ++b;
  while (e > b && is_unicode_white_space(t[e - 1])) --e;
  return utf8_encode(std::u32string_view(t).substr(b, e - b));
}

// Counts characters, not bytes, so the cut can't split a UTF-8 sequence. With n = 400, a text of
// 1000 characters loses its first 600.
std::string last_chars(const std::string& text, size_t n) {
  std::u32string t = utf8_decode(text);
  if (t.size() > n) t.erase(0, t.size() - n);
  return utf8_encode(t);
}

// The session goes into the app's command line as an argument of its own, so it is held to 64
// letters, digits and hyphens. An empty one passes and means a new conversation.
bool session_ok(const std::string& s) {
  if (s.size() > 64) return false;
  for (unsigned char c : s)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Builds the arguments from the order: `tools` wins over `clay`, and both win over the plain
// conversation forms. The caller must have checked the tool and tools names first, because the
// last branch of each choice takes whatever is left. The prompt is not among the arguments; it
// goes in on standard input.
std::vector<std::string> command_line(const JobOrder& o, const std::string& last_message) {
  const std::string F = o.folder.string();
  const std::string X = o.write ? "workspace-write" : "read-only";
  std::vector<std::string> a;
  if (o.tools) {
    a = run_agent_jobs_args();
    if (*o.tools == "none") {
      a.insert(a.end(), {"--tools", ""});
    } else if (*o.tools == "files") {
      a.insert(a.end(), {"--tools", "Read Grep Glob", "--allowedTools", "Read Grep Glob"});
    } else {
      // Reached for "web": run_app has already turned down other names than "none", "files" and
      // "web".
      a.insert(a.end(), {"--tools", "WebSearch WebFetch", "--allowedTools", "WebSearch WebFetch"});
    }
  } else if (o.clay) {
    if (o.tool == "claude") {
      a = run_agent_jobs_args();
      a.insert(a.end(), {"--tools", ""});
    } else {
      // The final "-" makes the app read its prompt from standard input. The closing answer is
      // written to `last_message`, which run_app reads afterwards.
      a = {"exec", "--skip-git-repo-check", "--json", "--sandbox", "read-only", "-c", "mcp_servers={}",
           "--cd", F, "--output-last-message", last_message, "-"};
    }
  } else if (o.tool == "claude") {
    a = {"--print", "--output-format", "text", "--permission-prompts", "none", "--permission-mode",
         o.write ? "acceptEdits" : "dontAsk", "--tools", o.write ? "Read Grep Glob Edit Write" : "Read Grep Glob"};
    // Without a session nothing is kept for later. With one, `fresh` decides whether the id names
    // a new conversation or picks up an earlier one.
    if (o.session.empty()) {
      a.push_back("--no-session-persistence");
    } else {
      a.insert(a.end(), {o.fresh ? "--session-id" : "--resume", o.session});
    }
  } else if (o.session.empty()) {
    a = {"exec", "--skip-git-repo-check", "--json", "--sandbox", X, "--cd", F, "--output-last-message",
         last_message, "-"};
  } else {
    // The resume form gets its sandbox as a config value and no --cd, so the folder comes from the
    // child's working folder, set through opts.folder in run_app.
    a = {"exec", "resume", "--skip-git-repo-check", "--json", "-c", "sandbox_mode=\"" + X + "\"",
         "--output-last-message", last_message, o.session, "-"};
  }
  return a;
}

// The first `kKeep` bytes; the rest is read and dropped so the app never blocks on a full pipe.
void read_stream(platform::PipeEnd pipe, std::shared_ptr<Capture> cap) {
  std::vector<char> buf(8192);
  for (;;) {
    const long n = pipe.read(buf.data(), buf.size());
    if (n <= 0) break;
    // The last piece is cut to fit: with 1048000 bytes kept and 8192 just read, 576 more are added
    // and the stream then counts as full.
    if (cap->data.size() < kKeep)
      cap->data.append(buf.data(), std::min(static_cast<size_t>(n), kKeep - cap->data.size()));
  }
  // The release store pairs with the acquire load in wait_done, which makes everything appended to
  // `data` visible to the job thread. Nothing may touch `data` here after it.
  cap->done.store(true, std::memory_order_release);
}

// Runs on its own thread because a long prompt can fill the pipe while the app is still busy
// writing output. Closing the pipe gives the app the end of input, and `delivered` has to be set
// before `done` publishes it.
void feed_prompt(platform::PipeEnd pipe, std::string prompt, std::shared_ptr<Feed> feed) {
  feed->delivered = pipe.write_all(prompt);
  pipe.close();
  feed->done.store(true, std::memory_order_release);
}

template <class T>
bool wait_done(const std::shared_ptr<T>& s) {
  // 150 rounds of 20 ms make about 3 s. The streams are waited for one after the other, so two
  // stuck readers cost about 6 s.
  for (int i = 0; i < 150; ++i) {
    if (s->done.load(std::memory_order_acquire)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return s->done.load(std::memory_order_acquire);
}

// Wall-clock time in the file-time form that new_pictures passes on to compare with picture write
// times. The time limit uses the steady clock instead.
uint64_t now_filetime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return filetime_from_unix(ts.tv_sec, ts.tv_nsec);
}

// Ten minutes for a job with tools, five for a clay job, thirty for the rest. `tools` is tested
// first, as in command_line.
int limit_seconds(const JobOrder& o) {
  if (o.tools) return 600;
  if (o.clay) return 300;
  return 1800;
}

// Turns raw failure output into something to show. Just the last 400 characters are searched, so a
// phrase far up in a long log doesn't count, and a sign-in phrase wins over a limit phrase. With
// no match the tail itself is shown.
std::string failure_text(const std::string& raw) {
  const std::string tail = last_chars(raw, kTailChars);
  const std::string low = lower_ascii(tail);
  if (has_any(low, kSignInPhrases)) return kSignInText;
  if (has_any(low, kLimitPhrases)) return kLimitText;
  return tail;
}

// Steps from the app's look-up to its read output; every early end is a "failed" result.
Result run_app(const JobOrder& o, const std::optional<fs::path>& last_message, std::string* thread_id_out) {
  auto program = find_agent_apps(o.tool);
  if (!program) return {"failed", "That AI app isn't on this computer."};
  if (o.tools) {
    if (o.tool != "claude") return {"failed", "Only Claude can run by itself so far."};
    if (*o.tools != "none" && *o.tools != "files" && *o.tools != "web") return {"failed", "I don't know those tools."};
  } else if (!o.clay) {
    // Checked for plain conversations alone, since the tools and clay command lines never use the
    // session.
    if (!session_ok(o.session)) return {"failed", "That conversation can't be picked up."};
  }
  // command_line treats every tool but "claude" as the other app, so an unknown name has to stop
  // here.
  if (o.tool != "chatgpt" && o.tool != "claude") return {"failed", "I don't know that AI app."};
  // Needed for both apps, because the path is dereferenced below even where the command line
  // leaves it out.
  if (!last_message) return {"failed", "I couldn't start it on this computer."};

  std::vector<std::string_view> removed(std::begin(kRemovedEnv), std::end(kRemovedEnv));
  platform::ChildLaunch opts;
  opts.program = *program;
  opts.args = command_line(o, last_message->string());
  opts.env = platform::environment_without(removed);
  opts.folder = o.folder;
  auto [started, why] = platform::Child::start(opts);
  if (!started) return {"failed", "I couldn't start it on this computer."};
  platform::Child& child = *started;

  // Shared ownership lets a detached thread that is still blocked on its pipe outlive this call
  // without writing to freed memory.
  auto out = std::make_shared<Capture>();
  auto err = std::make_shared<Capture>();
  auto feed = std::make_shared<Feed>();
  // Both output pipes are drained while the prompt is written, or the app could block on a full
  // pipe and never end. If a thread can't be made, the child is killed; threads already running
  // own their pipe ends and captures.
  try {
    std::thread(read_stream, std::move(child.output), out).detach();
    std::thread(read_stream, std::move(child.error), err).detach();
    std::thread(feed_prompt, std::move(child.input), o.prompt, feed).detach();
  } catch (const std::system_error&) {
    child.kill_tree();
    return {"failed", "I couldn't start it on this computer."};
  }

  // Stays empty when the app ends by itself; a value means this loop gave up on it. The exit code
  // starts at -1 so that an unset one reads as a failure.
  std::optional<std::string> status;
  int code = -1;
  // The steady clock keeps the limit right when the system time is changed during a job.
  const auto began = std::chrono::steady_clock::now();
  const int limit = limit_seconds(o);
  for (;;) {
    // The poll comes first, so an app that has already ended is judged by its exit code even if a
    // stop or the time limit falls in the same round.
    const auto state = child.poll(&code);
    if (state == platform::ChildState::Ended) break;
    if (state == platform::ChildState::Failed) {
      status = "failed";
    } else if (o.stop->load()) {
      status = "stopped";
    } else if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count() >=
               limit) {
      status = "timeout";
    }
    if (status) {
      child.kill_tree();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // A reader still busy after 3 s (a grandchild keeps the pipe open) gives "" and is left be.
  const std::string stdout_text = wait_done(out) ? clean_text(out->data) : std::string();
  const std::string stderr_text = wait_done(err) ? clean_text(err->data) : std::string();

  std::optional<std::string> thread_id, error_text;
  size_t pos = 0;
  // `pos` may equal the size, which gives one last empty line. For "a\nb" the lines start at 0 and
  // 2, then `pos` becomes 4 and the loop ends.
  while (pos <= stdout_text.size()) {
    size_t nl = stdout_text.find('\n', pos);
    if (nl == std::string::npos) nl = stdout_text.size();
    const std::string_view line(stdout_text.data() + pos, nl - pos);
    pos = nl + 1;
    if (line.empty() || line.find('{') == std::string_view::npos) continue;
    // Parsing without exceptions: a bad line gives a discarded value, which is not an object and
    // is skipped. Prose and stray log lines can thus sit between events.
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    auto t = j.find("type");
    if (t == j.end() || !t->is_string()) continue;
    const std::string& type = t->get_ref<const std::string&>();
    if (type == "thread.started") {
      auto id = j.find("thread_id");
      // A later start event replaces the id, and one without a text id clears it. For the error
      // events below, the last message found wins.
      thread_id = (id != j.end() && id->is_string()) ? std::optional<std::string>(id->get<std::string>()) : std::nullopt;
    } else if (type == "turn.failed") {
      auto e = j.find("error");
      if (e != j.end() && e->is_object()) {
        auto m = e->find("message");
        if (m != e->end() && m->is_string()) error_text = m->get<std::string>();
      }
    } else if (type == "error") {
      auto m = j.find("message");
      if (m != j.end() && m->is_string()) error_text = m->get<std::string>();
    }
  }
  *thread_id_out = thread_id.value_or("");

  // A stopped, timed-out or unwatchable job carries no text, whatever the app printed before.
  if (status) return {*status, ""};

  // A thread id shows that standard output was a stream of JSON events, so it must not be shown as
  // an answer. Without one, the whole output is the answer.
  const std::string plain = thread_id ? std::string() : stdout_text;
  // Picks the most telling source first: the error the app reported in an event, then its error
  // stream, then its plain output.
  auto raw_failure = [&] {
    if (error_text) return *error_text;
    if (!stderr_text.empty()) return stderr_text;
    return plain;
  };
  if (code != 0) return {"failed", failure_text(raw_failure())};

  // An app that ended without taking its whole prompt answered something else.
  wait_done(feed);
  // Fails just when the write has finished and come up short. A feed thread still busy after the
  // wait doesn't count against the answer.
  if (feed->done.load(std::memory_order_acquire) && !feed->delivered) return {"failed", failure_text(raw_failure())};

  std::string text = plain;
  // The last-message file replaces the printed text when it opens, is valid UTF-8 and isn't blank.
  // Comparing with the utf8_valid result tests that nothing had to be repaired. Otherwise the
  // plain output stands.
  if (o.tool == "chatgpt") {
    std::ifstream f(*last_message, std::ios::binary);
    if (f) {
      std::string content((std::istreambuf_iterator<char>(f)), {});
      if (utf8_valid(content) == content) {
        std::string trimmed = clean_text(content);
        if (!trimmed.empty()) text = std::move(trimmed);
      }
    }
  }
  // An app can exit with 0 and print a limit notice as its answer. The length test spares real
  // answers on the subject: 250 bytes with "rate limit" in them become a failure, 300 bytes stay
  // done.
  if (text.size() <= kShortAnswer && has_any(lower_ascii(text), kLimitPhrases)) return {"failed", kLimitText};
  return {"done", text};
}

// Lists up to four pictures from the walk since the given time, newest first, as paths. No images
// folder gives an empty array.
json new_pictures(uint64_t since) {
  json out = json::array();
  auto dir = drop::codex_images_dir();
  if (!dir) return out;
  std::vector<drop::WalkedPicture> found;
  auto walk = drop::walk_pictures(*dir, since);
  while (auto p = walk.next()) found.push_back(std::move(*p));
  // Sorted oldest first, with the path settling equal times so the order is stable between runs.
  // The loop below reads from the back: of six found it takes indexes 5, 4, 3 and 2.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.write_time != b.write_time ? a.write_time < b.write_time : a.path < b.path;
  });
  for (size_t i = 0; i < 4 && i < found.size(); ++i) out.push_back(utf8_valid(found[found.size() - 1 - i].path.string()));
  return out;
}

}  // namespace

// Body of the detached job thread. It owns its order, but `app` and `jobs` are plain pointers and
// must outlive it. Exceptions must not leave this function, as one escaping a thread ends the
// process.
void run_job(JobOrder o) {
  // Taken before the app starts, so that pictures made during the job fall after it.
  const uint64_t started = now_filetime();
  const auto last_message = last_message_path(o.tool);
  std::error_code ec;
  // The path is the same for each job of this app in this process, so an answer left from an
  // earlier run would otherwise be read as this one's.
  if (last_message) fs::remove(*last_message, ec);

  Result result{"failed", ""};
  std::string thread_id;
  try {
    result = run_app(o, last_message, &thread_id);
  } catch (const std::exception&) {
    // Whatever went wrong, the app must be freed and the page told.
    result = {"failed", ""};
  }

  // Both removals come before the app is freed below. Once it is freed, a new job may use the same
  // file and scratch folder, and a late removal would delete its work.
  if (last_message) fs::remove(*last_message, ec);
  if (o.scratch) fs::remove_all(o.folder, ec);
  {
    // The app is free before the page hears of the end, so a page that starts the next job on
    // "job-done" doesn't get the busy answer.
    std::lock_guard lk(o.jobs->mu);
    o.jobs->running.erase(o.tool);
  }

  json pictures = json::array();
  if (o.tool == "chatgpt" && result.status == "done" && !o.scratch) {
    try {
      pictures = new_pictures(started);
    } catch (const std::exception&) {
    }
  }
  // The app's new thread id is handed on after a done job. In other cases the page gets back the
  // session it sent, so the conversation can still be picked up.
  const std::string session = (result.status == "done" && !thread_id.empty()) ? thread_id : o.session;
  try {
    o.app->emit_to("main", "job-done",
                   json{{"id", o.id},
                        {"status", result.status},
                        {"text", utf8_valid(result.text)},
                        {"pictures", pictures},
                        {"session", utf8_valid(session)}});
  } catch (const std::exception&) {
  }
}

}  // namespace q::jobs
