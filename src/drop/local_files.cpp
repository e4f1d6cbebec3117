// The pages' narrow window on local files: exact paths an agent named, pictures the Codex app
// made; and opening received files without ever running what they hold.
#include "drop/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "agent/grants.h"
#include "common/files.h"
#include "common/text.h"
#include "drop/drop.h"
#include "drop/folders.h"
#include "platform/desktop.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace q::drop {

using shell::Call;
using shell::fail;
using shell::json;
using shell::Reply;

namespace {

// Upper bound on one reply; a larger request is shortened, not refused, so a long file takes
// several calls with a growing "at".
constexpr uint64_t kMaxRead = 1048576;

std::string errno_text(int err) { return IoError{std::error_code(err, std::system_category())}.text(); }

// Changes ASCII letters alone and ignores the locale, so the bytes of a UTF-8 name stay intact.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Opening any of these would run code, so such files are shown in their folder instead.
// The last few are what runs code on this desktop.
constexpr std::array<std::string_view, 51> kBlocked = {
    "exe", "com", "scr", "pif", "bat", "cmd", "ps1", "psm1", "vbs", "vbe", "js", "jse", "wsf",
    "wsh", "hta", "msi", "msp", "msix", "appx", "appxbundle", "lnk", "url", "reg", "jar", "cpl",
    "dll", "sys", "scf", "inf", "chm", "hlp", "application", "appref-ms", "gadget", "iso", "img",
    "vhd", "vhdx", "py", "pyw", "sh", "library-ms", "search-ms", "settingcontent-ms", "website",
    "xll", "docm", "xlsm", "pptm", "desktop", "appimage"};

// Compares whole path components, so "/a/bc" isn't inside "/a/b", while "/a/b" is inside itself.
// Dots and links aren't resolved here: both paths must be canonical already.
bool has_prefix(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// canonical needs the path to exist, so a missing file or a dangling link answers none.
std::optional<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// The picture rule on a real path: a picture inside the Codex app's picture folder.
bool real_path_is_codex_picture(const fs::path& real) {
  // The folder is resolved as well; otherwise a home reached through a link would never match the
  // real path of its pictures.
  auto dir = codex_images_dir();
  if (!dir) return false;
  auto real_dir = real_path(*dir);
  return real_dir && is_picture_name(real) && has_prefix(real, *real_dir);
}

// The real path of an open file, as the kernel knows it.
std::optional<fs::path> open_file_path(int fd) {
  std::error_code ec;
  // For a file deleted since it was opened, the kernel adds " (deleted)" to this path. The
  // extension then no longer matches a picture, and the read is refused.
  fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return p;
}

std::string file_name_text(const fs::path& p) {
  std::string name = p.filename().string();
  // The name is empty when the path ends in a slash.
  return name.empty() ? std::string("file") : utf8_valid(name);
}

Reply file_stat(Call& call) {
  const std::string path = call.text("path");
  struct stat st {};
  // A path that may not be read and one that doesn't exist get the same text, so the page can't
  // learn which files exist.
  if (!may_read_file(path) || ::stat(path.c_str(), &st) != 0) return fail(kCantFindText);
  if (!fs::path(path).is_absolute() || !S_ISREG(st.st_mode)) return fail(kNotAFileText);
  return json{{"name", file_name_text(path)}, {"size", static_cast<uint64_t>(st.st_size)}};
}

Reply file_read(Call& call) {
  const std::string path = call.text("path");
  const uint64_t at = call.u64("at");
  const uint64_t len = call.u64("len");
  // Asked once and kept, so the check after the open follows the same decision. A granted path is
  // read wherever it leads; anything else must prove its real location.
  const bool granted = agent::is_read_path_granted(path);
  if (!granted && !may_read_file(path)) return fail(kCantFindText);

  // Non-blocking, so a named pipe cannot hold the worker; it is refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno_text(errno));
  // Closes the descriptor on each return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotAFileText);
  if (!granted) {
    // Judge what was opened, not the name: a link swapped in meanwhile cannot lead out.
    auto real = open_file_path(fd);
    if (!real || !real_path_is_codex_picture(*real)) return fail(kCantFindText);
  }
  // off_t is signed, so a larger offset would turn negative in the pread call.
  if (at > static_cast<uint64_t>(INT64_MAX)) return fail(errno_text(EINVAL));

  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // With size 1500000, at 1048576 and len 2000000 the remaining 451424 bytes win. An offset at or
  // past the end gives 0 and so an empty reply, not an error; testing `at < size` first keeps the
  // subtraction from wrapping.
  const uint64_t want = std::min({len, kMaxRead, at < size ? size - at : uint64_t{0}});
  std::string out(static_cast<size_t>(want), '\0');
  size_t got = 0;
  // pread may deliver less than asked or be interrupted by a signal, so it repeats from `at +
  // got`.
  while (got < want) {
    const ssize_t n = ::pread(fd, out.data() + got, want - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // The file shrank after fstat; the resize below cuts the unfilled zero bytes off.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return shell::Bytes{std::move(out)};
}

Reply drop_launch(Call& call) {
  // From here on the resolved path is used, so the file that was checked for its folder is also
  // the one handed to the desktop.
  auto real = path_in_bot_folders(call.text("path"));
  struct stat st {};
  if (!real || ::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kNotOursText);
  const auto err = runs_code(*real) ? platform::show_in_file_manager(*real) : platform::open_with_default_app(*real);
  if (err) return fail(*err);
  return json(nullptr);
}

// Unlike drop_launch this accepts folders too, since nothing is opened with an app.
Reply drop_show(Call& call) {
  auto real = path_in_bot_folders(call.text("path"));
  if (!real) return fail(kNotOursText);
  if (auto err = platform::show_in_file_manager(*real)) return fail(*err);
  return json(nullptr);
}

}  // namespace

std::optional<fs::path> codex_images_dir() {
  // An empty variable counts as unset.
  if (const char* v = std::getenv("CODEX_HOME"); v && *v) return fs::path(v) / "generated_images";
  auto home = platform::home_folder();
  if (!home) return std::nullopt;
  return *home / ".codex" / "generated_images";
}

bool is_picture_name(const fs::path& path) {
  // A file called just ".png" has no extension by the library's rule, so it isn't a picture.
  const std::string ext = lower_ascii(path.extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

bool may_read_file(std::string_view path) {
  if (agent::is_read_path_granted(path)) return true;
  const fs::path p{std::string(path)};
  // The cheap name test comes before the disk is touched. The real name is tested again below, so
  // a link "a.png" to "notes.txt" is refused.
  if (!is_picture_name(p) || !codex_images_dir()) return false;
  auto real = real_path(p);
  return real && real_path_is_codex_picture(*real);
}

std::optional<fs::path> path_in_bot_folders(std::string_view path) {
  const fs::path p{std::string(path)};
  if (!p.is_absolute()) return std::nullopt;
  auto real = real_path(p);
  if (!real) return std::nullopt;
  for (const auto& base : {picture_base_folder(), drop_base_folder()}) {
    // A base that is unknown, or not created yet, is passed over, and the other one can still
    // match.
    if (!base) continue;
    auto real_base = real_path(*base);
    if (real_base && has_prefix(*real, *real_base)) return real;
  }
  return std::nullopt;
}

bool runs_code(const fs::path& path) {
  struct stat st {};
  // One execute bit is enough, be it for owner, group or others.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111)) return true;
  // Trailing dots and spaces are dropped first, so "setup.exe. " is still judged as "exe".
  std::string name = path.filename().string();
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  name = lower_ascii(name);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return true;
  // The last extension decides: "photo.png.exe" is blocked, and a hidden file ".sh" counts as
  // "sh".
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return std::find(kBlocked.begin(), kBlocked.end(), ext) != kBlocked.end();
}

// `top_` is built from the member folder_, so folder_ must stay declared before it.
PictureWalk::PictureWalk(fs::path folder, uint64_t threshold)
    : folder_(std::move(folder)), threshold_(threshold), top_(std::make_unique<FolderListing>(folder_)) {}
// Defaulted here because the header just forward-declares FolderListing, and destroying a
// unique_ptr needs the full type.
PictureWalk::~PictureWalk() = default;
PictureWalk::PictureWalk(PictureWalk&&) noexcept = default;

// Resumes where the last call stopped: the open sub-folder is finished first, then `top_` supplies
// the next one. Once `top_` is used up, further calls keep answering none.
std::optional<WalkedPicture> PictureWalk::next() {
  for (;;) {
    if (sub_) {
      while (auto e = sub_->next_listed_entry()) {
        if (!is_picture_name(e->name)) continue;
        struct stat st {};
        // Looks the name up relative to the open folder and follows links, so a link to a regular
        // file counts and a dangling one is skipped.
        if (::fstatat(sub_->fd(), e->name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        const uint64_t t = filetime_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        // Returning leaves `sub_` open, which is what lets the next call go on in the same
        // sub-folder.
        if (t >= threshold_) return WalkedPicture{t, sub_path_ / e->name};
      }
      sub_.reset();
    }
    if (!top_) return std::nullopt;
    auto e = top_->next_listed_entry();
    if (!e) {
      top_.reset();
      return std::nullopt;
    }
    struct stat st {};
    if (::fstatat(top_->fd(), e->name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    sub_path_ = folder_ / e->name;
    sub_ = std::make_unique<FolderListing>(sub_path_);
  }
}

// drops.cpp declares this function by itself, not through a header, so a changed signature shows
// up only at link time unless both places change.
void register_drop_files_commands(shell::Dispatcher& d) {
  using shell::Mode;
  d.add("file_stat", Mode::A, file_stat);
  d.add("file_read", Mode::A, file_read);
  d.add("drop_launch", Mode::S, drop_launch);
  d.add("drop_show", Mode::S, drop_show);
}

}  // namespace q::drop
