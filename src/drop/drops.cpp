// Receiving a file in pieces: a hidden part file named after the drop id, written at offsets,
// then moved to a free name. The part file outlives restarts, so a transfer can resume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/files.h"
#include "common/text.h"
#include "drop/drop.h"
#include "drop/folders.h"

namespace fs = std::filesystem;

namespace q::drop {

using shell::Call;
using shell::fail;
using shell::header_text;
using shell::json;
using shell::Reply;

namespace {

// Pieces of the device pipe are this long; a resume starts on such a boundary.
constexpr uint64_t kPiece = 65536;

std::string last_error_text() { return IoError{std::error_code(errno, std::system_category())}.text(); }

bool valid_drop_id(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (unsigned char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
      return false;
  return true;
}

Reply drop_open(Call& call) {
  const std::string id = call.text("id");
  const std::string name = call.text("name");
  const std::string kind = call.text("kind");
  if (!valid_drop_id(id)) return fail("bad id");
  const bool pictures = kind.rfind("image/", 0) == 0;
  auto folder = user_folder(call.label, pictures);
  if (!folder.ok()) return fail(folder.error);
  const fs::path temp = folder.path / (".quorins-" + id);

  uint64_t offset = 0;
  struct stat st {};
  if (::stat(temp.c_str(), &st) == 0) offset = static_cast<uint64_t>(st.st_size) / kPiece * kPiece;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_error_text());
  // A piece that was cut off part way is sent again in full.
  if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
    const std::string err = last_error_text();
    ::close(fd);
    return fail(err);
  }
  ::close(fd);

  auto& drops = call.state<Drops>();
  {
    std::lock_guard lk(drops.mu);
    drops.open.insert_or_assign(id, DropEntry{temp, folder.path, safe_file_name(name)});
  }
  return json(offset);
}

Reply drop_write(Call& call) {
  const auto at_text = header_text(call, "at");
  const auto at = at_text ? parse_offset(*at_text) : std::nullopt;
  if (!at) return fail("bad offset");
  if (!call.is_bytes) return fail("bad body");
  const std::string id = header_text(call, "id").value_or("");

  fs::path temp;
  {
    auto& drops = call.state<Drops>();
    std::lock_guard lk(drops.mu);
    auto it = drops.open.find(id);
    if (it == drops.open.end()) return fail("not open");
    temp = it->second.temp;
  }

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string err = last_error_text();
    ::close(fd);
    return fail(err);
  }
  if (*at > static_cast<uint64_t>(st.st_size)) {
    ::close(fd);
    return fail("bad offset");
  }
  if (!pwrite_all(fd, call.body, *at)) {
    const std::string err = last_error_text();
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(last_error_text());
  return json(nullptr);
}

Reply drop_done(Call& call) {
  const std::string id = call.text("id");
  DropEntry entry;
  {
    auto& drops = call.state<Drops>();
    std::lock_guard lk(drops.mu);
    auto it = drops.open.find(id);
    if (it == drops.open.end()) return fail("not open");
    entry = std::move(it->second);
    drops.open.erase(it);
  }
  // Never over a file that is there already, also not one that appeared just now.
  auto moved = move_to_unique_path(entry.temp, entry.folder, entry.name);
  if (!moved.ok()) return fail(moved.error);
  return json(utf8_valid(moved.path.string()));
}

Reply person_folder_command(Call& call) {
  person_folder(call.label, call.text("name"));
  return json(nullptr);
}

}  // namespace

void manage_drop_states(shell::States& states) { states.manage<Drops>(); }

void register_drop_files_commands(shell::Dispatcher& d);  // local_files.cpp

void register_drop_commands(shell::Dispatcher& d) {
  using shell::Mode;
  d.add("person_folder", Mode::S, person_folder_command);
  d.add("drop_open", Mode::S, drop_open);
  d.add("drop_write", Mode::A, drop_write);
  d.add("drop_done", Mode::S, drop_done);
  register_drop_files_commands(d);
}

}  // namespace q::drop
