// A fake app whose event loop is a real GTK main loop on a thread of its own, for tests of
// dialogs; and a driver that answers a dialog on the test display with xdotool, as a person
// would. Tests that show dialogs take one lock, so dialogs of parallel tests never meet.
#pragma once

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_app.h"

namespace q::test {

class GtkLoopApp : public FakeApp {
 public:
  GtkLoopApp() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, &ready] {
      const bool ok = gtk_init_check(nullptr, nullptr);
      ready.set_value(ok);
      if (ok) gtk_main();
    });
    ok_ = started.get();
    if (!ok_) loop_.join();
  }
  ~GtkLoopApp() override {
    if (!ok_) return;
    g_idle_add([](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
    loop_.join();
  }
  bool ok() const { return ok_; }

  void run_on_main(std::function<void()> fn) override {
    ++main_calls;
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add([](gpointer p) -> gboolean {
      std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
      (*f)();
      return G_SOURCE_REMOVE;
    }, boxed);
  }

  std::atomic<int> main_calls{0};

 private:
  std::thread loop_;
  bool ok_ = false;
};

// Held while a test shows dialogs on the shared test display.
class DialogLock {
 public:
  DialogLock() {
    // One lock per display, in a place that does not move when a test points its folders elsewhere.
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    for (char& c : display)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const std::string path = "/tmp/quorins-dialog-tests-" + std::to_string(::getuid()) + "-" + display + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DialogLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Acts on the visible window titled exactly `title` until it is gone: each round activates it
// and runs `steps` (xdotool commands, one call each), then looks again after a pause. Runs on
// its own thread.
class DialogDriver {
 public:
  DialogDriver(std::string title, std::vector<std::string> steps) {
    thread_ = std::thread([this, title = std::move(title), steps = std::move(steps)] {
      const std::string find = "xdotool search --onlyvisible --name " + shell_quote("^" + title + "$");
      // Wait for the window to show up.
      while (!stop_ && std::system((find + " >/dev/null 2>&1").c_str()) != 0) ::usleep(100000);
      for (int round = 0; round < 40 && !stop_; ++round) {
        if (std::system((find + " >/dev/null 2>&1").c_str()) != 0) break;
        std::system((find + " windowactivate --sync %1 >/dev/null 2>&1").c_str());
        for (const auto& step : steps) std::system(("xdotool " + step + " >/dev/null 2>&1").c_str());
        ++rounds;
        ::usleep(400000);
      }
    });
  }
  ~DialogDriver() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<int> rounds{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Writes a PAM service of the test's own that lets every password in (or none), and removes
// it again. Needs a writable /etc/pam.d.
class TestPamService {
 public:
  explicit TestPamService(bool permit) {
    name_ = "quorins-test-" + std::to_string(::getpid()) + (permit ? "-permit" : "-deny");
    path_ = "/etc/pam.d/" + name_;
    const std::string text = permit ? "auth required pam_permit.so\naccount required pam_permit.so\n"
                                    : "auth required pam_deny.so\naccount required pam_deny.so\n";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ok_ = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
    }
    if (ok_) ::setenv("QUORINS_PAM_SERVICE", name_.c_str(), 1);
  }
  ~TestPamService() {
    ::unlink(path_.c_str());
    ::unsetenv("QUORINS_PAM_SERVICE");
  }
  bool ok() const { return ok_; }

 private:
  std::string name_, path_;
  bool ok_ = false;
};

}  // namespace q::test
