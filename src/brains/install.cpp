// The brain installer. Nothing downloaded is unpacked or run before its bytes match the digest
// the release site publishes; the download lives in the private scratch folder and the file
// that was checked is the very file unpacked (one open descriptor throughout).
#include "brains/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "common/http_client.h"
#include "common/text.h"
#include "platform/file_shell.h"
#include "platform/platform.h"
#include "platform/start_self.h"
#include "platform/temp_folder.h"

#ifndef QUORINS_BRAIN_BASE_DEFAULT
#define QUORINS_BRAIN_BASE_DEFAULT "https://ollama.com"
#endif

namespace fs = std::filesystem;

namespace q::brains {

namespace {

using shell::json;

constexpr uint64_t kGiB = uint64_t{1} << 30;
// Progress events are at least 4 MiB apart, so a fast download does not flood the window.
constexpr uint64_t kReportStep = 4 * 1024 * 1024;
// Parts of the model no larger than this send no progress; they would make the figure jump.
constexpr uint64_t kLayerFloor = 100 * 1024 * 1024;
// Bounds the memory a line without a line feed can take.
constexpr size_t kLineCap = 1024 * 1024;
constexpr uint64_t kMiB = uint64_t{1} << 20;
// What one release may unpack to: many times its packed size (a real release packs about three
// to one), at least a floor for small archives and never more than a ceiling; at most so many
// entries; and the disk keeps some room all along.
constexpr uint64_t kUnpackRatio = 16;
// Decides for archives under 4 MiB, where 16 times the packed size would be less than this.
constexpr uint64_t kUnpackFloor = 64 * kMiB;
constexpr uint64_t kUnpackCeiling = 32 * kGiB;
constexpr uint64_t kUnpackEntries = 10000;
constexpr uint64_t kKeepFree = 512 * kMiB;
// Written bytes between two looks at the free space. It is far below `kKeepFree`, so what is
// written between looks fits in the reserve.
constexpr uint64_t kSpaceLookStep = 64 * kMiB;

constexpr const char* kNotAnswering = "The download stopped. Are you online?";
constexpr const char* kEarly = "The download stopped early. Try again.";
constexpr const char* kStopped = "Stopped.";
constexpr const char* kBadDownload = "The download didn't look right, so I didn't install it.";
constexpr const char* kNotInstalled = "The install didn't finish.";
constexpr const char* kUnsafeRedirect = "The download site sent me somewhere unsafe, so I stopped.";

// `g_running` admits one install at a time. `g_stop` is set from another thread and polled by the
// transfers; each new install clears it.
std::atomic<bool> g_running{false};
std::atomic<bool> g_stop{false};
std::atomic<int64_t> g_probe_pause_ms{1000};

bool stop_asked() { return g_stop.load(); }

// The release site as every fetch of the install meets it: HTTPS only (redirects too), 15 s to
// connect, 60 s at most between pieces.
HttpRequest site_request(const BrainPlaces& places, std::string url) {
  HttpRequest req;
  req.url = std::move(url);
  // No limit on the whole transfer, since a large archive may take long on a slow line; the idle
  // limit catches a stalled one.
  req.timeout_ms = 0;
  req.connect_timeout_ms = 15000;
  req.idle_timeout_s = 60;
  req.https_only = true;
  req.max_redirects = 10;
  req.ca_file = places.ca_file;
  return req;
}

// The nearest folder that exists on the way up (the data folder may not be made yet).
fs::path existing_ancestor(fs::path p) {
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) {
    // The root is its own parent, so without this check the loop would not end there.
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return p;
}

// A path inside the archive, made safe or refused: relative, no "..", no empty result.
std::optional<fs::path> inside_name(const char* raw) {
  if (!raw || !*raw) return std::nullopt;
  const fs::path p(raw);
  if (p.is_absolute()) return std::nullopt;
  fs::path out;
  for (const auto& part : p) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// A link's target must stay inside the unpacked folder.
bool target_inside(const fs::path& name, const char* target) {
  if (!target || !*target) return false;
  const fs::path t(target);
  if (t.is_absolute()) return false;
  // Judged by the text alone, from the link's own folder: for "lib/a", the target "../bin/x" gives
  // "bin/x" and passes, while "../../x" gives "../x" and is refused.
  const fs::path joined = (name.parent_path() / t).lexically_normal();
  return !joined.empty() && *joined.begin() != "..";
}

// `install_brain` recognises this failure by comparing texts, so every report of a full disk must
// come from here.
std::string no_room_text() {
  return "Dez's brain needs about " + std::to_string(kBrainSpaceGiB) + " GB free on this computer.";
}

// What an unpack may still use, spent as it goes.
struct Budget {
  uint64_t bytes = 0;
  uint64_t entries = 0;
  bool no_room = false;  // the disk ran low (the other refusals are the archive's fault)
};

// The disk keeps kKeepFree after `more` bytes; an unreadable disk does not stop the unpack.
bool room_for(const fs::path& dest, uint64_t more) {
  const auto free = platform::free_space(dest);
  return !free || *free >= kKeepFree + more;
}

// Checks each entry's name, type, link target and size before its header is written, then copies
// the data. Returns none on success; on failure it leaves what was already written, and the caller
// removes the folder.
std::optional<std::string> unpack(int fd, const fs::path& dest, Budget& budget) {
  // The descriptor still stands at the end of the file after the download, so reading starts with
  // a rewind.
  if (::lseek(fd, 0, SEEK_SET) != 0) return errno_text(errno);
  // The deleters free both handles on each of the many early returns below.
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return std::string("no memory");
  // Any compression the library knows is accepted, but only tar inside it.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // Our names are absolute (the new folder in front), so the absolute-path refusal is done by
  // hand above; links are never followed while writing, "..", set-id bits and owners never apply.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK) return std::string(archive_error_string(in.get()));
  archive_entry* entry = nullptr;
  uint64_t since_look = 0;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings count as failures too: anything but OK or the end stops the unpack.
    if (r != ARCHIVE_OK) return std::string(archive_error_string(in.get()) ? archive_error_string(in.get()) : "bad archive");
    // Spent before the name is looked at, so skipped entries count as well.
    if (budget.entries == 0) return std::string("too many entries");
    --budget.entries;
    const auto name = inside_name(archive_entry_pathname(entry));
    if (!name) return "unsafe name: " + std::string(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    if (name->empty()) continue;  // the archive's own top folder
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return "not a file or folder: " + name->string();
    if (type == AE_IFLNK && !target_inside(*name, archive_entry_symlink(entry)))
      return "a link out of the folder: " + name->string();
    // A hard link's target is a path within the archive, so it gets the same check as a name and
    // the new folder in front. A symbolic link's target stays relative, as it was.
    if (const char* hard = archive_entry_hardlink(entry)) {
      const auto target = inside_name(hard);
      if (!target || target->empty()) return "a link out of the folder: " + name->string();
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    }
    // The size the entry says it has is spent before anything is written; what it really
    // brings is counted below.
    const la_int64_t said = archive_entry_size_is_set(entry) ? std::max<la_int64_t>(0, archive_entry_size(entry)) : 0;
    // Compared before the subtraction, which would otherwise wrap around.
    if (uint64_t(said) > budget.bytes) return "too big: " + name->string();
    if (!room_for(dest, uint64_t(said))) return budget.no_room = true, std::string("the disk is full");
    budget.bytes -= uint64_t(said);
    archive_entry_set_pathname(entry, (dest / *name).c_str());
    // Drops set-id bits and write permission for group and others: 0777 and 04755 both become
    // 0755, while 0644 stays.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return std::string(archive_error_string(out.get()));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      // How far the file has been paid for, starting at the announced size. With 100 announced, a
      // block ending at 80 costs nothing and one ending at 150 costs 50 more. Offsets count, so
      // gaps in a sparse file are charged as well.
      uint64_t extent = uint64_t(said);
      for (;;) {
        const int d = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return std::string(archive_error_string(in.get()));
        const uint64_t end = uint64_t(std::max<la_int64_t>(0, offset)) + size;
        if (end > extent) {
          if (end - extent > budget.bytes) return "too big: " + name->string();
          budget.bytes -= end - extent;
          extent = end;
        }
        // Runs on across files, so many small ones also trigger the look.
        since_look += size;
        if (since_look >= kSpaceLookStep) {
          since_look = 0;
          if (!room_for(dest, 0)) return budget.no_room = true, std::string("the disk is full");
        }
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
          return std::string(archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return std::string(archive_error_string(out.get()));
  }
  // Closing applies the folder permissions and times that were put off while writing, so it can
  // still fail.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::string(archive_error_string(out.get()));
  return std::nullopt;
}

void emit(shell::AppApi& app, const char* stage, uint64_t done = 0, uint64_t total = 0) {
  app.emit_all("brain-install", json{{"stage", stage}, {"done", done}, {"total", total}});
}

// The model through the running server's /api/pull, its answer read line by line.
shell::Reply pull_model(shell::AppApi& app) {
  emit(app, "model");
  HttpRequest req;
  req.url = std::string(kBrainServer) + "/api/pull";
  req.post = true;
  req.body = json{{"model", kBrainModel}, {"stream", true}}.dump();
  req.headers.push_back("Content-Type: application/json");
  req.timeout_ms = 0;
  req.idle_timeout_s = 120;
  // Set by a callback just before it returns false. It is looked at first after the transfer,
  // because a transfer ended by a callback would otherwise read as a network failure.
  std::optional<shell::Reply> outcome;
  std::string line;
  uint64_t reported = 0;
  // Handles one complete line. True means read on; false ends the transfer with `outcome` set.
  auto take_line = [&](std::string text) -> bool {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (stop_asked()) return outcome = shell::fail(kStopped), false;
    if (utf8_valid(text) != text) return outcome = shell::fail(kNotAnswering), false;
    const json v = json::parse(text, nullptr, false);
    // A line that is not a JSON object is passed over, not treated as an error.
    if (v.is_discarded() || !v.is_object()) return true;
    if (v.contains("error")) return outcome = shell::fail("Ollama couldn't get the brain. Are you online?"), false;
    if (v.contains("status") && v["status"] == "success") return outcome = json(std::string(kBrainModel)), false;
    // A missing, negative or fractional number counts as 0, so such a line reports no progress.
    auto count = [&](const char* key) -> uint64_t {
      if (!v.contains(key)) return 0;
      const json& n = v[key];
      if (n.is_number_unsigned()) return n.get<uint64_t>();
      if (n.is_number_integer() && n.get<int64_t>() >= 0) return uint64_t(n.get<int64_t>());
      return 0;
    };
    const uint64_t total = count("total"), completed = count("completed");
    if (total > kLayerFloor) {
      // The distance in either direction, because `completed` starts low again with the next
      // layer. After a report at 200 MiB, a new layer at 1 MiB is 199 MiB away and is reported at
      // once; 202 MiB would not be.
      const uint64_t moved = completed > reported ? completed - reported : reported - completed;
      if (moved >= kReportStep) {
        emit(app, "model", completed, total);
        reported = completed;
      }
    }
    return true;
  };
  req.on_head = [](long status, int64_t) { return status >= 200 && status <= 299; };
  // Pieces do not follow line ends: one may hold half a line or several. The unfinished rest waits
  // in `line` for the next piece.
  req.on_body = [&](std::string_view piece) {
    size_t at = 0;
    while (at < piece.size()) {
      const size_t nl = piece.find('\n', at);
      const size_t end = nl == std::string_view::npos ? piece.size() : nl;
      line.append(piece.substr(at, end - at));
      if (line.size() > kLineCap) return outcome = shell::fail(kNotAnswering), false;
      if (nl == std::string_view::npos) break;
      if (!take_line(std::exchange(line, {}))) return false;
      at = nl + 1;
    }
    return true;
  };
  // Lets a stop take effect even while no line arrives.
  req.on_tick = [&] {
    if (!stop_asked()) return true;
    outcome = shell::fail(kStopped);
    return false;
  };
  const HttpResponse res = http_send(req);
  if (outcome) return *outcome;
  if (res.status != 0 && (res.status < 200 || res.status > 299))
    return shell::fail("HTTP status " + std::to_string(res.status) + " for url (" + req.url + ")");
  // Tells a request that got no response head from an answer that broke off halfway, which the
  // next check handles.
  if (!res.answered && !res.headed) return shell::fail("error sending request for url (" + req.url + "): " + res.error);
  if (!res.answered) return shell::fail(kNotAnswering);
  // A last line without its line feed still counts.
  if (!line.empty() && !take_line(std::exchange(line, {}))) return *outcome;
  // The stream ended without a "success" line, so even a 200 answer does not count as done.
  return shell::fail(kEarly);
}

// Gives a server that may already be coming up 20 probes before starting one, then 60 probes to
// the one it started. The model can be pulled only once the server answers.
shell::Reply start_and_pull(shell::AppApi& app, const fs::path& data) {
  emit(app, "start");
  if (!wait_for_ollama(20)) {
    if (auto err = start_brain_server(data)) return shell::fail(*err);
    if (!wait_for_ollama(60)) return shell::fail("Ollama is installed but didn't start. Try restarting your computer.");
  }
  return pull_model(app);
}

// Skips what is already there: a server that answers needs only the model, and an installed
// program needs only a start. Otherwise the order is download, check, unpack, start, pull, and a
// failure ends it at that step.
shell::Reply install_brain(shell::AppApi& app, const BrainPlaces& places) {
  if (ollama_alive()) return pull_model(app);
  if (!places.data_folder) return shell::fail("Can't find your apps folder.");
  const fs::path data = *places.data_folder;
  std::error_code ec;
  // Looks at the entry itself, so even a broken link at that path counts as installed and no
  // download starts.
  if (fs::exists(fs::symlink_status(brain_program(data), ec))) return start_and_pull(app, data);

  // The division rounds down, so 9.9 GiB counts as 9. If the free space cannot be read, the
  // install goes on.
  if (const auto free = platform::free_space(existing_ancestor(data)); free && *free / kGiB < kBrainSpaceGiB)
    return shell::fail(no_room_text());
  Fetch fetched = download_release(places, stop_asked, [&](uint64_t done, uint64_t total) {
    emit(app, "download", done, total);
  });
  if (!fetched.file) return shell::fail(fetched.error);

  emit(app, "check");
  if (auto err = check_release(places, *fetched.file)) return shell::fail(*err);

  emit(app, "setup");
  auto err = set_up_release(*fetched.file, data);
  // Deletes the file now rather than at the end of the function, so its space is free for the
  // model.
  fetched.file.reset();  // the archive goes as soon as it is unpacked
  // Only the lack of space is told as it is; other causes become one general sentence.
  if (err) return shell::fail(*err == no_room_text() ? *err : kNotInstalled);
  return start_and_pull(app, data);
}

}  // namespace

BrainPlaces brain_places(bool under_test) {
  BrainPlaces p;
  p.data_folder = platform::app_local_data_dir();
  // An empty variable counts as unset. Trailing slashes are cut below because `brain_archive_url`
  // adds its own.
  const char* base = std::getenv("QUORINS_BRAIN_BASE");
  p.base = base && *base ? base : QUORINS_BRAIN_BASE_DEFAULT;
  while (!p.base.empty() && p.base.back() == '/') p.base.pop_back();
  if (under_test)
    if (const char* ca = std::getenv("QUORINS_TEST_CA"); ca && *ca) p.ca_file = ca;
  return p;
}

// Fixed at build time by the processor. It serves both as the last part of the address and as the
// file name in the scratch folder.
std::string brain_archive_name() {
#if defined(__aarch64__)
  return "ollama-linux-arm64.tgz";
#else
  return "ollama-linux-amd64.tgz";
#endif
}

std::string brain_archive_url(const BrainPlaces& places) { return places.base + "/download/" + brain_archive_name(); }

fs::path brain_folder(const fs::path& data_folder) { return data_folder / "brain"; }
fs::path brain_program(const fs::path& data_folder) { return brain_folder(data_folder) / "bin" / "ollama"; }

// Takes the first 64 hex digits after leading white space and ignores what follows, such as a file
// name. The result is lower case, so it can be compared directly with the download's own digest.
std::optional<std::string> published_digest(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  if (text.size() - at < 64) return std::nullopt;
  std::string hex;
  for (size_t i = at; i < at + 64; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  // 64 digits followed by more of them is not a SHA-256.
  if (text.size() > at + 64 && std::isxdigit(static_cast<unsigned char>(text[at + 64]))) return std::nullopt;
  return hex;
}

// Closes and deletes the file, then clears both fields, so a second call does nothing.
void Download::drop() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}
Download::~Download() { drop(); }
// The source is left with no descriptor and no path; otherwise its destructor would close and
// delete the file now owned here.
Download::Download(Download&& o) noexcept
    : digest(std::move(o.digest)), size(o.size), fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, {})) {}
Download& Download::operator=(Download&& o) noexcept {
  // Assigning an object to itself would delete its own file in `drop`.
  if (this != &o) {
    drop();
    digest = std::move(o.digest);
    size = o.size;
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

// Writes and hashes each piece as it arrives, so the digest needs no second read. Digest and size
// are filled in only once the whole transfer has succeeded.
Fetch download_release(const BrainPlaces& places, const std::function<bool()>& stop,
                       const std::function<void(uint64_t, uint64_t)>& progress) {
  const std::string url = brain_archive_url(places);
  const std::string unreachable = "Couldn't reach " + url_host(places.base) + ". Are you online?";
  // On disk: the archive is larger than a memory-backed runtime folder usually holds.
  const auto scratch = platform::private_disk_temp_folder();
  if (!scratch) return {std::nullopt, "There is no private folder for the download."};
  const fs::path path = *scratch / brain_archive_name();
  // O_NOFOLLOW refuses a link planted under this name and O_TRUNC empties a leftover. It is open
  // for reading too, since the unpacker uses this same descriptor.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return {std::nullopt, errno_text(errno)};
  // Owns the file from here on, so each failure return below also deletes it.
  Download file(fd, path);

  Sha256 sha;
  uint64_t total = 0, received = 0, reported = 0;
  bool stopped = false;
  std::optional<std::string> write_error;
  HttpRequest req = site_request(places, url);
  req.on_head = [&](long status, int64_t length) {
    if (status < 200 || status > 299) return false;
    // 0 stands for an unknown length; the final comparison is then skipped.
    total = length > 0 ? uint64_t(length) : 0;
    progress(0, total);
    return true;
  };
  req.on_body = [&](std::string_view piece) {
    if (stop()) return stopped = true, false;
    if (!write_all(fd, piece)) return write_error = errno_text(errno), false;
    sha.add(piece);
    received += piece.size();
    // With pieces of 1 MiB, every fourth one is reported.
    if (received - reported >= kReportStep) {
      progress(received, total);
      reported = received;
    }
    return true;
  };
  req.on_tick = [&] { return !(stopped = stopped || stop()); };
  const HttpResponse res = http_send(req);
  // The reasons set by the callbacks come first: ending the transfer from a callback also makes
  // `res` look like a failure.
  if (stopped) return {std::nullopt, kStopped};
  if (write_error) return {std::nullopt, *write_error};
  if (res.redirect_refused) return {std::nullopt, kUnsafeRedirect};
  if (!res.headed || res.status < 200 || res.status > 299) return {std::nullopt, unreachable};
  if (res.cut_short) return {std::nullopt, kEarly};
  if (!res.answered) return {std::nullopt, kNotAnswering};
  if (total != 0 && received != total) return {std::nullopt, kEarly};
  file.digest = sha.hex();
  file.size = received;
  return {std::move(file), {}};
}

// A digest that cannot be fetched or read is treated like a wrong one: without a match there is no
// install.
std::optional<std::string> check_release(const BrainPlaces& places, const Download& file) {
  HttpRequest req = site_request(places, brain_archive_url(places) + ".sha256");
  req.timeout_ms = 60000;
  // The answer is a line of text, so a few KiB are enough.
  req.max_body = 4096;
  const HttpResponse res = http_send(req);
  if (!res.answered || res.status < 200 || res.status > 299) return std::string(kBadDownload);
  const auto want = published_digest(res.body);
  if (!want || *want != file.digest) return std::string(kBadDownload);
  return std::nullopt;
}

// Unpacks into a new folder beside the final one and renames it when complete. Both lie in the
// data folder, so the rename stays on one file system, where it is a single step.
std::optional<std::string> set_up_release(const Download& file, const fs::path& data_folder) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return IoError{ec}.text();
  // No link anywhere on the way: the unpacker refuses to write through one.
  const fs::path root = fs::canonical(data_folder, ec);
  if (ec) return IoError{ec}.text();
  std::string tmpl = (root / ".brain-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return errno_text(errno);
  const fs::path fresh(tmpl);
  // Every failure after `mkdtemp` has to go through this, or the half-filled folder would stay
  // behind.
  auto fail = [&](std::string why) -> std::optional<std::string> {
    std::error_code e;
    fs::remove_all(fresh, e);
    return why;
  };
  Budget budget;
  // 1 MiB packed gives 16 MiB, raised to 64 MiB; 1 GiB gives 16 GiB; 3 GiB gives 48 GiB, cut to 32
  // GiB.
  budget.bytes = std::clamp(file.size * kUnpackRatio, kUnpackFloor, kUnpackCeiling);
  budget.entries = kUnpackEntries;
  if (auto err = unpack(file.fd(), fresh, budget)) return fail(budget.no_room ? no_room_text() : *err);
  struct stat st {};
  const fs::path program = fresh / "bin" / "ollama";
  // The program must be a regular file its owner can run. `lstat` keeps a link from passing for
  // it.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fail("the archive holds no server program");
  // `mkdtemp` makes the folder for its owner alone (0700).
  if (::chmod(fresh.c_str(), 0755) != 0) return fail(errno_text(errno));
  // Whole or not at all: "brain" appears only complete, and an existing one is never replaced.
  if (::rename(fresh.c_str(), brain_folder(root).c_str()) != 0) return fail(errno_text(errno));
  return std::nullopt;
}

// Any 2xx answer within 2 seconds counts as alive.
bool ollama_alive() {
  HttpRequest req;
  req.url = std::string(kBrainServer) + "/api/version";
  req.timeout_ms = 2000;
  req.max_body = 64 * 1024;
  const HttpResponse res = http_send(req);
  return res.answered && res.status >= 200 && res.status <= 299;
}

// Pauses after each failed probe. At the default pause of 1 second, 20 probes take about 20
// seconds when refused at once and up to about 60 when each one times out.
bool wait_for_ollama(int n) {
  for (int i = 0; i < n; ++i) {
    if (ollama_alive()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_probe_pause_ms.load()));
  }
  return false;
}

void set_brain_probe_pause(std::chrono::milliseconds pause) { g_probe_pause_ms.store(pause.count()); }

std::optional<std::string> start_brain_server(const fs::path& data_folder) {
  // A proxy of the environment must not see the server's loopback traffic; the models stay in
  // the brain folder, so deleting it removes everything; loopback only, whatever the
  // environment says.
  const std::vector<std::string> drop = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"};
  const std::vector<std::string> set = {"OLLAMA_MODELS=" + (brain_folder(data_folder) / "models").string(),
                                        "OLLAMA_HOST=127.0.0.1:11434"};
  // Success means only that the process was started; whether it answers is for `wait_for_ollama`
  // to find out.
  const auto r = platform::start_detached(brain_program(data_folder).string(), {"serve"}, drop, set);
  if (!r.started) return r.system_text;
  return std::nullopt;
}

// Starts the server only if the program is installed and nothing answers yet. It neither waits for
// the server nor reports a failed start.
void start_installed_brain(const BrainPlaces& places) {
  if (!places.data_folder) return;
  struct stat st {};
  if (::stat(brain_program(*places.data_folder).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (ollama_alive()) return;
  start_brain_server(*places.data_folder);
}

shell::Reply give_brain(shell::AppApi& app, const BrainPlaces& places) {
  // The exchange tests and sets in one step, so of two simultaneous calls one is refused. `g_stop`
  // is cleared only after that, so a refused call cannot undo a stop meant for the running
  // install.
  if (g_running.exchange(true)) return shell::fail("Already on it.");
  g_stop.store(false);
  shell::Reply reply = shell::fail("The install broke off.");
  try {
    // The job borrows `app` and `places` by reference, which holds because `get` below waits for
    // its end. The outer catch covers a thread that could not be started.
    auto job = std::async(std::launch::async, [&app, &places]() -> shell::Reply {
      try {
        return install_brain(app, places);
      } catch (const std::exception& e) {
        return shell::fail(e.what());
      }
    });
    reply = job.get();
  } catch (const std::exception& e) {
    reply = shell::fail(e.what());
  }
  g_running.store(false);
  return reply;
}

// Only raises the flag. The download and the model pull look at it; the check and the unpack run
// to their end first.
void stop_brain_install() { g_stop.store(true); }

// Either value is an empty string when it is not known.
shell::json brain_folder_answer() {
  const auto data = platform::app_local_data_dir();
  const char* home = std::getenv("HOME");
  return {{"folder", data ? brain_folder(*data).string() : std::string()}, {"home", home ? home : ""}};
}

void register_brain_install_commands(shell::Dispatcher& d) {
  // `give_brain` returns only when the install has ended, so it runs on the worker pool; stopping
  // just sets a flag and returns at once.
  d.add("give_brain", shell::Mode::A, [](shell::Call& c) -> shell::Reply {
    return give_brain(c.app(), brain_places(c.app().under_test()));
  });
  d.add("stop_brain_install", shell::Mode::S, [](shell::Call&) -> shell::Reply {
    stop_brain_install();
    return nullptr;
  });
  d.add("brain_folder", shell::Mode::S, [](shell::Call&) -> shell::Reply { return brain_folder_answer(); });
}

}  // namespace q::brains
