// Giving the bot a local brain: the local model server's Linux release, fetched over HTTPS,
// checked against its published digest, unpacked into the app's data folder, started, and the
// model pulled through it. One job at a time, on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::brains {

inline constexpr std::string_view kBrainModel = "qwen3:4b";
inline constexpr std::string_view kBrainServer = "http://127.0.0.1:11434";
inline constexpr uint64_t kBrainSpaceGiB = 7;

// Where an install fetches from and puts things.
struct BrainPlaces {
  std::optional<std::filesystem::path> data_folder;  // the app's local data folder
  std::string base;                                  // the release site, https://host[/path]
  std::string ca_file;                               // the tests' own CA (under --test-commands only)
};
// From the environment: QUORINS_BRAIN_BASE over the built-in site, QUORINS_TEST_CA only when
// `under_test`.
BrainPlaces brain_places(bool under_test);

// The release archive's name for this machine, and where it lies below the site.
std::string brain_archive_name();
std::string brain_archive_url(const BrainPlaces& places);
// The folder "brain" of the data folder and the server program in it.
std::filesystem::path brain_folder(const std::filesystem::path& data_folder);
std::filesystem::path brain_program(const std::filesystem::path& data_folder);

// The lower-case SHA-256 a digest file publishes: its first 64 characters, when they are all
// hex digits (after leading white space); none otherwise.
std::optional<std::string> published_digest(std::string_view text);

// A downloaded release: an open descriptor of the file in the private scratch folder (the
// file checked is the file unpacked), its path and the digest of its bytes. Deleted and closed
// when dropped.
class Download {
 public:
  Download() = default;
  Download(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~Download();
  Download(Download&& o) noexcept;
  Download& operator=(Download&& o) noexcept;
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  std::string digest;  // lower-case hex
  uint64_t size = 0;

 private:
  void drop();
  int fd_ = -1;
  std::filesystem::path path_;
};

// The stages as plain steps, each answering its failure text. `stop` is asked before every
// piece (and about once a second while waiting); `progress` gets (done, total).
struct Fetch {
  std::optional<Download> file;
  std::string error;
};
Fetch download_release(const BrainPlaces& places, const std::function<bool()>& stop,
                       const std::function<void(uint64_t, uint64_t)>& progress);
std::optional<std::string> check_release(const BrainPlaces& places, const Download& file);
// Unpacks the archive into a new folder of `data_folder` and renames it to "brain" once whole,
// after making sure it holds the server program. Nothing is left behind on failure. The unpack
// keeps to a budget of bytes (a multiple of the archive's size, within a floor and a ceiling)
// and of entries, and stops while the disk still has room: then the failure is the free-space
// text of the 7 GiB rule.
std::optional<std::string> set_up_release(const Download& file, const std::filesystem::path& data_folder);

// The local server answers /api/version with 2xx within 2 s.
bool ollama_alive();
// Up to n probes, a pause after each failed one.
bool wait_for_ollama(int n);
// Tests shorten the pause between probes (1 s).
void set_brain_probe_pause(std::chrono::milliseconds pause);

// Starts the installed server detached: its own session, no proxy settings, models kept in
// the brain folder, listening on loopback only. The system's text when it cannot start.
std::optional<std::string> start_brain_server(const std::filesystem::path& data_folder);
// At app start: an installed server that does not answer is started, silently.
void start_installed_brain(const BrainPlaces& places);

// The whole job, as give_brain runs it: "qwen3:4b" or the failure text. Progress goes to every
// window as "brain-install" {stage, done, total}.
shell::Reply give_brain(shell::AppApi& app, const BrainPlaces& places);
// Asks a running job to stop; without one it only marks the flag the next job clears.
void stop_brain_install();

// Where an install puts the brain, for the page's note: {"folder": the data folder's brain/ (empty
// without a data folder), "home": $HOME or ""}.
shell::json brain_folder_answer();

// give_brain (mode A), stop_brain_install and brain_folder (mode S).
void register_brain_install_commands(shell::Dispatcher& dispatcher);

}  // namespace q::brains
