// Commands for the shell's own end-to-end tests and benchmarks; registered only when the app is
// started with "--test-commands".
#include <condition_variable>
#include <mutex>

#include "shell/desktop.h"

namespace q::shell {

namespace {

// Holds `test_slow` calls until `test_release`. Each release lets one call through, also one
// whose worker starts only after the release (on a loaded machine it may start late).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t passes = 0;
};
Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}

}  // namespace

void register_test_commands(Dispatcher& d) {
  // Argument reading as the real commands do it.
  d.add("test_flag", Mode::S, [](Call& c) -> Reply { return json(c.flag("on")); });
  d.add("test_none", Mode::S, [](Call&) -> Reply { return json(); });
  d.add("test_opt", Mode::S, [](Call& c) -> Reply {
    auto v = c.opt_flag("withVecs");
    return v ? json(*v) : json("none");
  });
  d.add("test_u64", Mode::A, [](Call& c) -> Reply {
    const auto at = c.u64("at");
    const auto len = c.u64("len");
    return json{at, len};
  });
  d.add("test_count", Mode::S, [](Call&) -> Reply {
    static uint64_t calls = 0;
    return json(++calls);
  });
  d.add("test_label", Mode::S, [](Call& c) -> Reply { return json(c.label); });
  d.add("test_fail", Mode::A, [](Call& c) -> Reply { return fail(c.text("text")); });
  // Bytes in, the same bytes out; the headers come back in a header-sized summary.
  d.add("test_bytes", Mode::A, [](Call& c) -> Reply {
    if (!c.is_bytes) return fail("bad body");
    if (c.header("at") && c.header("at")->find_first_not_of("0123456789") != std::string::npos)
      return fail("bad offset");
    return Bytes{c.body};
  });
  d.add("test_make_bytes", Mode::A, [](Call& c) -> Reply {
    const auto n = c.u64("n");
    if (n > (64u << 20)) return fail("bad size");
    std::string out(n, '\0');
    for (uint64_t i = 0; i < n; ++i) out[i] = char((i * 7 + 3) & 0xff);
    return Bytes{std::move(out)};
  });
  // A slow mode A command: answers only after test_release.
  d.add("test_slow", Mode::A, [](Call&) -> Reply {
    Gate& g = gate();
    std::unique_lock lk(g.mu);
    g.cv.wait(lk, [&] { return g.passes > 0; });
    --g.passes;
    return json("slow done");
  });
  d.add("test_release", Mode::S, [](Call&) -> Reply {
    Gate& g = gate();
    std::lock_guard lk(g.mu);
    ++g.passes;
    g.cv.notify_all();
    return json();
  });
  // Events from a worker thread, to one window or to all.
  d.add("test_emit", Mode::A, [](Call& c) -> Reply {
    const auto event = c.text("event");
    const json payload = c.value("payload");
    if (auto to = c.opt_text("to")) c.app().emit_to(*to, event, payload);
    else c.app().emit_all(event, payload);
    return json();
  });
  d.add("test_open_window", Mode::A, [](Call& c) -> Reply {
    WindowOptions opts;
    opts.label = c.text("label");
    opts.page = c.opt_text("page").value_or("index.html");
    opts.width = 400;
    opts.height = 300;
    if (auto err = c.app().open_window(opts)) return fail(*err);
    return json();
  });
  d.add("test_allow_folder", Mode::S, [](Call& c) -> Reply { return json(c.app().allow_folder(c.text("folder"))); });
  d.add("test_window_info", Mode::A, [](Call& c) -> Reply {
    const auto label = c.opt_text("label").value_or(c.label);
    auto pos = c.app().outer_position(label);
    auto size = c.app().outer_size(label);
    if (!pos) return fail(pos.error);
    if (!size) return fail(size.error);
    return json{{"x", pos->x}, {"y", pos->y}, {"width", size->width}, {"height", size->height},
                {"labels", c.app().window_labels()}};
  });
}

}  // namespace q::shell
