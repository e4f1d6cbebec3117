// Where the Foundry Local service listens, as its own tool reports it. The tool runs at most
// once a minute; its answer also opens that port to local_ai.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "brains/brains.h"
#include "common/text.h"
#include "platform/process.h"

namespace q::brains {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kCheckEvery = std::chrono::seconds(60);
// A tool that hangs must not hold a worker for ever (the page asks again every minute).
constexpr auto kToolLimit = std::chrono::seconds(10);
// The status text is short; anything past this is not read into memory.
constexpr size_t kOutputCap = 64 * 1024;

std::atomic<uint16_t> g_port{0};
std::mutex g_check_mu;
std::optional<Clock::time_point> g_last_check;

// What a reader thread got from a pipe; shared, since the thread may outlive the run when
// something the tool left behind keeps the pipe open.
struct Capture {
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  bool done = false;
};

void read_all(platform::PipeEnd pipe, std::shared_ptr<Capture> cap) {
  char buf[4096];
  for (;;) {
    const long n = pipe.read(buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard lk(cap->mu);
    if (cap->data.size() < kOutputCap)
      cap->data.append(buf, std::min(static_cast<size_t>(n), kOutputCap - cap->data.size()));
  }
  std::lock_guard lk(cap->mu);
  cap->done = true;
  cap->cv.notify_all();
}

}  // namespace

std::optional<uint16_t> foundry_port_in(std::string_view output) {
  constexpr std::string_view kLoop = "http://127.0.0.1:", kHost = "http://localhost:";
  size_t at = output.find(kLoop);
  if (at != std::string_view::npos) {
    at += kLoop.size();
  } else if ((at = output.find(kHost)) != std::string_view::npos) {
    at += kHost.size();
  } else {
    return std::nullopt;
  }
  uint32_t value = 0;
  size_t digits = 0;
  for (size_t i = at; i < output.size() && output[i] >= '0' && output[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint32_t>(output[i] - '0');
    if (value > 65535) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> run_foundry_tool(std::chrono::milliseconds limit) {
  const auto program = platform::program_on_path("foundry");
  if (!program) return std::nullopt;
  platform::ChildLaunch opts;
  opts.program = *program;
  opts.args = {"service", "status"};
  opts.env = platform::environment_without({});
  auto [started, why] = platform::Child::start(opts);
  if (!started) return std::nullopt;
  platform::Child& child = *started;
  child.input.close();

  auto out = std::make_shared<Capture>();
  auto err = std::make_shared<Capture>();  // drained so a chatty tool never blocks on it
  try {
    std::thread(read_all, std::move(child.output), out).detach();
    std::thread(read_all, std::move(child.error), err).detach();
  } catch (const std::system_error&) {
    child.kill_tree();
    return std::nullopt;
  }

  const auto until = Clock::now() + limit;
  for (;;) {
    int code = 0;
    const auto state = child.poll(&code);
    if (state == platform::ChildState::Ended) break;
    if (state == platform::ChildState::Failed || Clock::now() >= until) {
      child.kill_tree();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The tool has ended; something it left running may still hold the pipe, so what arrived
  // by the time limit is what counts.
  std::unique_lock lk(out->mu);
  out->cv.wait_until(lk, until, [&] { return out->done; });
  return foundry_port_in(utf8_valid(out->data));
}

uint16_t last_foundry_port() { return g_port.load(std::memory_order_relaxed); }

json foundry_port_at(Clock::time_point now) {
  {
    std::lock_guard lk(g_check_mu);
    if (g_last_check && now - *g_last_check < kCheckEvery) {
      const uint16_t kept = last_foundry_port();
      return kept ? json(kept) : json(nullptr);
    }
    g_last_check = now;
  }
  uint16_t port = 0;
  try {
    port = run_foundry_tool(kToolLimit).value_or(0);
  } catch (...) {
    port = 0;  // a run that could not be made counts as no port
  }
  g_port.store(port, std::memory_order_relaxed);
  return port ? json(port) : json(nullptr);
}

}  // namespace q::brains
