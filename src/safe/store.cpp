// The item store: one folder per person, one file per item, a staging file per item while it is
// written. No state in memory: every command resolves its paths again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "safe/safe.h"
#include "safe/safe_files.h"

namespace fs = std::filesystem;

namespace q::safe {

using shell::Call;
using shell::fail;
using shell::header_text;
using shell::json;
using shell::Reply;

// The result becomes a folder name, so a label is not passed on unless it is one of the two known
// ones.
std::string safe_owner(std::string_view label) {
  if (label == "p2" || label == "p3") return std::string(label);
  return "main";
}

PathOr app_data_folder() {
  try {
    return {fs::path(platform::app_local_data_folder()), {}};
  } catch (const std::runtime_error&) {  // no home folder to put it under
    return {{}, "I can't find your home folder."};
  }
}

// Walks down from the root: for "/a/b" it tries "/", "/a" and "/a/b". A level that exists gives
// EEXIST and is passed over, also when another process made it a moment ago. Existing folders keep
// their mode.
std::optional<std::string> make_private_folders(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  // Each missing level is made 0700: the safe's files are nobody else's business.
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
  }
  // EEXIST is also what a plain file of that name gives, so the end result is looked at once more.
  if (::stat(folder.c_str(), &st) != 0) return errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return errno_text(ENOTDIR);
  return std::nullopt;
}

// Returns the person's folder, the parent of "items", because key.json is kept beside "items" and
// not in it.
PathOr safe_folder(std::string_view label) {
  auto data = app_data_folder();
  if (!data.ok()) return data;
  const fs::path person = data.path / "safe" / safe_owner(label);
  if (auto err = make_private_folders(person / "items")) return {{}, *err};
  return {person, {}};
}

// The id becomes part of a file name. With no dot or slash allowed it can't point outside the
// items folder. Lengths 16 and 64 pass; 15 and 65 do not.
bool valid_item_id(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
      return false;
  return true;
}

namespace {

PathOr item_file(std::string_view label, std::string_view id, const char* ext) {
  if (!valid_item_id(id)) return {{}, "bad id"};
  auto folder = safe_folder(label);
  if (!folder.ok()) return folder;
  return {folder.path / "items" / (std::string(id) + ext), {}};
}

}  // namespace

PathOr safe_item_path(std::string_view label, std::string_view id) { return item_file(label, id, ".qs"); }
PathOr safe_part_path(std::string_view label, std::string_view id) { return item_file(label, id, ".part"); }

BytesOr read_at_offset(const fs::path& path, uint64_t at, uint64_t len) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno_text(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // An offset the system cannot seek to fails as the seek would.
  if (at > static_cast<uint64_t>(LLONG_MAX)) return {{}, errno_text(EINVAL)};
  if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) return {{}, errno_text(errno)};
  // The cap is applied before the buffer is made, so a request for 5000000 bytes allocates
  // 1048576.
  const size_t want = static_cast<size_t>(std::min(len, kMaxRead));
  std::string out(want, '\0');
  size_t got = 0;
  // One read may return less than asked for, so the loop goes on until the buffer is full or the
  // file ends; a signal just repeats the read.
  while (got < want) {
    const ssize_t n = ::read(fd, out.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, errno_text(errno)};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // With a 100-byte file, at = 60 and len = 64, the first read gives 40 bytes and the next gives
  // 0, so the result shrinks from 64 to 40 bytes.
  out.resize(got);
  return {std::move(out), {}};
}

std::optional<std::string> write_at_offset(const fs::path& path, uint64_t at, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  if (!pwrite_all(fd, bytes, at)) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return errno_text(err);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return errno_text(errno);
  return std::nullopt;
}

namespace {

Reply safe_items(Call& call) {
  auto folder = safe_folder(call.label);
  if (!folder.ok()) return fail(folder.error);
  const fs::path items = folder.path / "items";
  FolderListing listing(items);
  if (listing.fd() < 0) return fail(errno_text(errno));
  json out = json::array();
  while (auto e = listing.next_listed_entry()) {
    // Takes what follows the last dot. A name such as "a.b.qs" leaves the stem "a.b", which fails
    // the id test because of its dot.
    const auto dot = e->name.rfind('.');
    if (dot == std::string::npos || e->name.compare(dot + 1, std::string::npos, "qs") != 0) continue;
    const std::string stem = e->name.substr(0, dot);
    if (!valid_item_id(stem)) continue;
    struct stat st {};
    // Looks the name up in the folder already open and doesn't follow a link. An entry that has
    // vanished since it was listed is skipped, so it doesn't fail the whole listing.
    if (::fstatat(listing.fd(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({{"id", stem}, {"size", static_cast<uint64_t>(st.st_size)}});
  }
  return out;
}

Reply safe_read(Call& call) {
  const std::string id = call.text("id");
  const uint64_t at = call.u64("at");
  const uint64_t len = call.u64("len");
  auto path = safe_item_path(call.label, id);
  if (!path.ok()) return fail(path.error);
  auto got = read_at_offset(path.path, at, len);
  if (!got.ok()) return fail(got.error);
  return shell::Bytes{std::move(got.bytes)};
}

Reply safe_part_open(Call& call) {
  auto path = safe_part_path(call.label, call.text("id"));
  if (!path.ok()) return fail(path.error);
  // There is no O_TRUNC: a staging file left from an earlier attempt keeps its bytes, and the
  // returned size tells the caller where to go on. A new file gives 0.
  const int fd = ::open(path.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) return fail(errno_text(err));
  return json(static_cast<uint64_t>(st.st_size));
}

// safe_part_write and safe_patch: offset, then body, then id, each with its own failure.
Reply write_raw(Call& call, PathOr (*resolve)(std::string_view, std::string_view)) {
  // A missing header and one that doesn't parse end in the same "bad offset".
  const auto at_text = header_text(call, "at");
  const auto at = at_text ? parse_offset(*at_text) : std::nullopt;
  if (!at) return fail("bad offset");
  if (!call.is_bytes) return fail("bad body");
  // A missing id becomes empty text, which is shorter than 16 and so comes back as "bad id".
  auto path = resolve(call.label, header_text(call, "id").value_or(""));
  if (!path.ok()) return fail(path.error);
  if (auto err = write_at_offset(path.path, *at, call.body)) return fail(*err);
  return json(nullptr);
}

Reply safe_part_write(Call& call) { return write_raw(call, safe_part_path); }
// Writes into the finished item in place, not into its staging file. The item must already exist,
// as write_at_offset creates nothing.
Reply safe_patch(Call& call) { return write_raw(call, safe_item_path); }

// Sets the staging file to exactly len bytes: 0 empties it, and a len beyond the end extends it
// with zero bytes.
Reply safe_part_cut(Call& call) {
  const std::string id = call.text("id");
  const uint64_t len = call.u64("len");
  auto path = safe_part_path(call.label, id);
  if (!path.ok()) return fail(path.error);
  const int fd = ::open(path.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // A len above LLONG_MAX would turn negative as off_t, so it is given EFBIG by hand and takes the
  // same error path as a failed ftruncate.
  const int rc = len > static_cast<uint64_t>(LLONG_MAX) ? (errno = EFBIG, -1) : ::ftruncate(fd, static_cast<off_t>(len));
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(errno_text(err));
  return json(nullptr);
}

Reply safe_part_done(Call& call) {
  const std::string id = call.text("id");
  auto part = safe_part_path(call.label, id);
  if (!part.ok()) return fail(part.error);
  auto item = safe_item_path(call.label, id);
  if (!item.ok()) return fail(item.error);
  // Both names are in the same folder, so the rename swaps the item in as one step and readers see
  // the old file or the new one. The staging name is gone afterwards, so a second call fails
  // unless the file is opened anew.
  if (::rename(part.path.c_str(), item.path.c_str()) != 0) return fail(errno_text(errno));
  return json(nullptr);
}

// The staging file goes first, and its absence is no error. A missing item counts as removed too,
// so the command can be repeated.
Reply safe_remove(Call& call) {
  const std::string id = call.text("id");
  auto part = safe_part_path(call.label, id);
  if (!part.ok()) return fail(part.error);
  ::unlink(part.path.c_str());
  auto item = safe_item_path(call.label, id);
  if (!item.ok()) return fail(item.error);
  if (::unlink(item.path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  return json(nullptr);
}

}  // namespace

void register_safe_store_commands(shell::Dispatcher& d) {
  using shell::Mode;
  d.add("safe_items", Mode::S, safe_items);
  d.add("safe_read", Mode::A, safe_read);
  d.add("safe_part_open", Mode::S, safe_part_open);
  d.add("safe_part_write", Mode::A, safe_part_write);
  d.add("safe_part_cut", Mode::S, safe_part_cut);
  d.add("safe_part_done", Mode::S, safe_part_done);
  d.add("safe_patch", Mode::A, safe_patch);
  d.add("safe_remove", Mode::S, safe_remove);
}

// Each group can also be registered alone; this adds the three together.
void register_safe_commands(shell::Dispatcher& d) {
  register_safe_store_commands(d);
  register_safe_key_commands(d);
  register_safe_out_commands(d);
}

}  // namespace q::safe
