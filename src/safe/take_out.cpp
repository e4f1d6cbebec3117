// Taking items out: the pages decrypt an item into a staging file of its own, which is opened
// with its app, watched, copied to Downloads, or deleted again. Each person has a staging
// folder of their own, so one person's lock never wipes another person's open files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/text.h"
#include "drop/folders.h"
#include "platform/desktop.h"
#include "platform/file_use.h"
#include "platform/idle.h"
#include "platform/known_folders.h"
#include "safe/safe.h"
#include "safe/safe_files.h"
#include "safe/take_out.h"

namespace fs = std::filesystem;

namespace q::safe {

using shell::Call;
using shell::fail;
using shell::header_text;
using shell::json;
using shell::Reply;

// Only builds the path and creates nothing. It lies outside the "safe" folder, so clearing the
// staging files leaves the items and key.json alone.
PathOr staging_folder(std::string_view label) {
  auto data = app_data_folder();
  if (!data.ok()) return data;
  return {data.path / "safe-open" / safe_owner(label), {}};
}

// Compares whole path parts, not text: under ".../safe-open/main" a path with "main2" in that
// place is refused, although its text begins the same way. An empty path runs out at the first
// step and is refused as well.
PathOr safe_out_check(std::string_view label, const fs::path& path) {
  auto folder = staging_folder(label);
  if (!folder.ok()) return folder;
  auto p = path.begin();
  for (auto f = folder.path.begin(); f != folder.path.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return {{}, "not ours"};
  // The prefix test alone would let ".../main/../p2/x" pass, since its first parts match before it
  // climbs out into another person's folder.
  for (const auto& part : path)
    if (part == "..") return {{}, "not ours"};
  return {path, {}};
}

namespace {

// A Linux file name may hold any bytes but slash and zero, while a json string has to be UTF-8.
std::string path_text(const fs::path& p) { return utf8_valid(p.string()); }

PathOr checked(const Call& call, const std::string& text) { return safe_out_check(call.label, fs::path(text)); }

Reply safe_out_new(Call& call) {
  const std::string name = call.text("name");
  // Nine random bytes become an 18-digit folder name, so two items with the same file name get
  // separate places and each keeps its own name.
  const std::string sub = hex_string(random_bytes(9));
  auto folder = staging_folder(call.label);
  if (!folder.ok()) return fail(folder.error);
  const fs::path dir = folder.path / sub;
  if (auto err = make_private_folders(dir)) return fail(*err);
  const fs::path file = dir / safe_file_name(name);
  // Plain bytes of an item: readable by this account only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  ::close(fd);
  return json(path_text(file));
}

Reply safe_out_write(Call& call) {
  const auto at_text = header_text(call, "at");
  const auto at = at_text ? parse_offset(*at_text) : std::nullopt;
  if (!at) return fail("bad offset");
  if (!call.is_bytes) return fail("bad body");
  std::string text;
  // The body carries the raw bytes, so the path travels in a header, as base64url because header
  // text can't hold every character. Without the header the text stays empty and checked refuses
  // it.
  if (auto h = header_text(call, "path")) {
    auto raw = base64url_decode(*h);
    if (!raw) return fail("bad path");
    text = utf8_valid(*raw);
  }
  auto path = checked(call, text);
  if (!path.ok()) return fail(path.error);
  if (auto err = write_at_offset(path.path, *at, call.body)) return fail(*err);
  return json(nullptr);
}

Reply safe_out_read(Call& call) {
  const std::string text = call.text("path");
  const uint64_t at = call.u64("at");
  const uint64_t len = call.u64("len");
  auto path = checked(call, text);
  if (!path.ok()) return fail(path.error);
  auto got = read_at_offset(path.path, at, len);
  if (!got.ok()) return fail(got.error);
  return shell::Bytes{std::move(got.bytes)};
}

Reply safe_out_stat(Call& call) {
  auto path = checked(call, call.text("path"));
  if (!path.ok()) return fail(path.error);
  struct stat st {};
  if (::stat(path.path.c_str(), &st) != 0) return fail(errno_text(errno));
  // Whole milliseconds: 12 s and 345678901 ns give 12000 + 345 = 12345. A time before 1970 comes
  // out negative and is reported as 0 below.
  const int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return json{{"size", static_cast<uint64_t>(st.st_size)},
              {"changed", ms < 0 ? 0 : ms},
              {"busy", platform::file_open_elsewhere(path.path)}};
}

Reply safe_out_launch(Call& call) {
  auto path = checked(call, call.text("path"));
  if (!path.ok()) return fail(path.error);
  if (auto err = platform::open_with_default_app(path.path)) return fail(*err);
  return json(nullptr);
}

// With a path it deletes one staged file and then its folder; without one it wipes this person's
// whole staging folder.
Reply safe_out_clear(Call& call) {
  const auto text = call.opt_text("path");
  if (!text) {
    auto folder = staging_folder(call.label);
    if (!folder.ok()) return fail(folder.error);
    std::error_code ec;
    // Errors are dropped here, so a null reply doesn't prove that the folder is gone.
    fs::remove_all(folder.path, ec);
    return json(nullptr);
  }
  auto path = checked(call, *text);
  if (!path.ok()) return fail(path.error);
  ::unlink(path.path.c_str());
  ::rmdir(path.path.parent_path().c_str());  // only the emptied random folder goes
  return json(nullptr);
}

// The staged file stays after the copy; removing it takes a separate safe_out_clear.
Reply safe_take_out(Call& call) {
  auto path = checked(call, call.text("path"));
  if (!path.ok()) return fail(path.error);
  auto copied = copy_to_downloads(path.path);
  if (!copied.ok()) return fail(copied.error);
  platform::show_in_file_manager(copied.path);  // the copy is there either way
  return json(path_text(copied.path));
}

// Where the system gives no idle time the answer is 0, the same as for a person active right now.
Reply safe_idle_secs(Call&) { return json(platform::idle_seconds().value_or(0)); }

}  // namespace

PathOr copy_to_downloads(const fs::path& from) {
  auto downloads = platform::known_folder(platform::KnownFolder::Downloads);
  if (!downloads) return {{}, "I can't find your Downloads folder."};
  std::string name = from.filename().string();
  // A path that ends in a slash has an empty file name.
  if (name.empty()) name = "file";

  // The source is opened before a name is taken in Downloads, so an unreadable source leaves no
  // empty file there.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {{}, errno_text(errno)};
  std::error_code ec;
  fs::create_directories(*downloads, ec);
  // A free name is taken with O_EXCL, so a file that appears meanwhile is never replaced.
  auto out = drop::create_unique_file(*downloads, name);
  if (!out.ok()) {
    ::close(in);
    return {{}, out.error};
  }
  int err = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    // A write may take fewer bytes than offered, so the rest of the buffer is offered again from
    // where it stopped.
    while (done < n) {
      const ssize_t w = ::write(out.fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
    // The break in the write loop leaves that loop alone; this one ends the copy.
    if (err) break;
  }
  ::close(in);
  // The close always runs, but its error is kept only if nothing failed earlier, so the first
  // cause is the one reported. A failure at close also means the copy may be incomplete and
  // removes it.
  if (::close(out.fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(out.path.c_str());  // no half copy left behind
    return {{}, errno_text(err)};
  }
  return {out.path, {}};
}

void register_safe_out_commands(shell::Dispatcher& d) {
  using shell::Mode;
  d.add("safe_out_new", Mode::S, safe_out_new);
  d.add("safe_out_write", Mode::A, safe_out_write);
  d.add("safe_out_read", Mode::A, safe_out_read);
  d.add("safe_out_stat", Mode::S, safe_out_stat);
  d.add("safe_out_launch", Mode::S, safe_out_launch);
  d.add("safe_out_clear", Mode::S, safe_out_clear);
  d.add("safe_take_out", Mode::A, safe_take_out);
  d.add("safe_idle_secs", Mode::S, safe_idle_secs);
}

}  // namespace q::safe
