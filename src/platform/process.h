// Child processes of outside programs: started directly (no shell) with pipes, watched, and
// ended together with everything they started.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace q::platform {

// The first regular, executable file `name` in the absolute folders of PATH.
std::optional<std::filesystem::path> program_on_path(std::string_view name);

// This process's environment as NAME=value entries, without the names in `drop`.
std::vector<std::string> environment_without(const std::vector<std::string_view>& drop);

// One end of a pipe to a child. Owns its descriptor; moving hands it over.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  ~PipeEnd();
  PipeEnd(PipeEnd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  PipeEnd& operator=(PipeEnd&& o) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  // Bytes read (0 at the end of the stream), or -1 on an error.
  long read(char* buf, size_t n);
  // Writes all bytes. False when the reader has gone or another error stopped it; a closed
  // reader never raises a signal in this process.
  bool write_all(std::string_view bytes);
  void close();
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ChildLaunch {
  std::filesystem::path program;   // absolute
  std::vector<std::string> args;   // after the program
  std::vector<std::string> env;    // NAME=value
  std::filesystem::path folder;    // working folder; empty keeps ours
  bool pipes = true;               // false: input, output and error go to /dev/null
};

enum class ChildState { Running, Ended, Failed };

// A started child in a process group of its own.
class Child {
 public:
  // Starts it, or answers the system's text.
  static std::pair<std::optional<Child>, std::string> start(const ChildLaunch& opts);

  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  PipeEnd input, output, error;  // open only when started with pipes

  // Non-blocking look: still running, ended (exit code in `code`), or the look failed.
  ChildState poll(int* code);
  // Ends the child and everything it started (also what left its process group), then waits
  // until the child itself has ended.
  void kill_tree();
  long pid() const { return pid_; }

 private:
  Child() = default;
  int pid_ = -1;
  bool reaped_ = false;
};

// The running processes that this process started itself whose program name, as the system
// keeps it (at most 15 bytes), begins with `prefix`.
std::vector<long> own_children_named(std::string_view prefix);

// Whether the process has ended (also while it waits for its parent to collect it).
bool process_ended(long pid);

// Every running process's program name as the system keeps it (at most 15 bytes) and id.
struct RunningProcess {
  std::string name;
  long pid = 0;
};
std::vector<RunningProcess> running_processes();

}  // namespace q::platform
