/*
 * Copies photos and videos from a phone on the home network into a person's receiving folder.
 * backup_pull checks the arguments, claims a busy key and starts a detached thread; pull_thread
 * runs one Exchange, frees the key and reports the outcome as an event. In the exchange the phone
 * offers one file at a time, which is either already held or received into a partial file, hashed,
 * moved into place and written to the index. The ok is sent last, so the phone hears it only for a
 * file that is stored and recorded.
 */
#include "backup/pull.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "backup/hash_cache.h"
#include "backup/index.h"
#include "backup/jsonl.h"
#include "backup/person.h"
#include "backup/places.h"
#include "backup/wire.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/text.h"
#include "drop/folders.h"
#include "platform/file_shell.h"
#include "shell/app.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace q::backup {

namespace {

constexpr size_t kHashPiece = 262144;  // 256 KiB

std::string os_text(int err) { return IoError{std::error_code(err, std::system_category())}.text(); }

// What a running pull is known by in the busy list. Own-phone pulls go by the window label;
// a family member's pull goes by the member's name whatever window started it, since all such
// pulls share one index file.
std::string busy_key(const std::string& label, const std::optional<std::string>& who) {
  return who ? "family-" + *who : label;
}

// mu guards keys. backup_pull inserts a key, and pull_thread erases it when the pull ends,
// whatever the outcome.
struct Busy {
  std::mutex mu;
  std::set<std::string> keys;
};
Busy& busy() {
  static auto* b = new Busy();  // pull threads may outlive everything else
  return *b;
}

// The pull thread owns this by value and Exchange keeps only a reference, so it has to outlive the
// exchange. pull_key is wiped when the pull is over.
struct PullContext {
  shell::AppApi* app = nullptr;
  std::string name;   // label, or label + "/family/" + who
  std::string label;
  std::string key;    // busy_key
  std::string token;
  std::vector<unsigned char> pull_key;
  std::optional<std::string> who;
  std::string host;
  uint16_t port = 0;
};

// The counts are filled in only when the phone ends the pull with "bye"; until then done is false
// and why holds the reason.
struct Outcome {
  bool done = false;
  std::string why;
  uint32_t copied = 0;
  uint32_t videos = 0;
  uint64_t left = 0;
};

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An offered id: 3 to 40 of 0-9 and "-".
bool valid_id(const std::string& id) {
  // The id becomes part of a file name in partial_path, so slashes and dots must not get through.
  if (id.size() < 3 || id.size() > 40) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// "YYYY/MM" gives the folder YYYY/MM; anything else the backup folder itself.
fs::path target_folder(const fs::path& folder, const std::string& ym) {
  // The text comes from the phone. Only digits ever reach the path, so "../../x" falls back to the
  // backup folder instead of leading out of it.
  if (ym.size() != 7 || ym[4] != '/') return folder;
  for (size_t i = 0; i < 7; ++i)
    if (i != 4 && !(ym[i] >= '0' && ym[i] <= '9')) return folder;
  return folder / ym.substr(0, 4) / ym.substr(5, 2);
}

// The unfinished copy of a phone file. Pulls other than the main window's own phone add their
// name after the id (ids hold no dots), so two phones whose people share a folder never resume
// each other's files.
fs::path partial_path(const fs::path& folder, const std::string& id, const std::string& name) {
  if (name == "main") return folder / (".quorins-backup-" + id + ".part");
  // The name can be "w2/family/anna", whose slashes would be read as folders, so the tag becomes
  // "w2-family-anna" before safe_file_name sees it.
  std::string tag = name;
  for (char& c : tag)
    if (c == '/') c = '-';
  return folder / (".quorins-backup-" + id + "." + safe_file_name(tag) + ".part");
}

// What the phone is told it may fill: the free space less the reserve. The comparison keeps the
// unsigned subtraction from wrapping, and an unknown figure is reported as 0.
uint64_t free_figure(const std::optional<uint64_t>& free) {
  return free && *free > kReserve ? *free - kReserve : 0;
}

struct Offer {
  std::string id;
  uint64_t size = 0;
  std::string ym;
  std::string name;
  bool video = false;
};

// Missing or mistyped fields get defaults instead of failing here. An empty id or a size of 0 is
// then refused by run, while an empty ym puts the file directly in the backup folder.
Offer read_offer(const json& msg) {
  Offer o;
  if (auto it = msg.find("id"); it != msg.end() && it->is_string()) o.id = it->get<std::string>();
  if (auto it = msg.find("size"); it != msg.end()) o.size = json_u64(*it).value_or(0);
  if (auto it = msg.find("ym"); it != msg.end() && it->is_string()) o.ym = it->get<std::string>();
  if (auto it = msg.find("name"); it != msg.end() && it->is_string())
    o.name = it->get<std::string>();
  else
    o.name = "photo.jpg";
  if (auto it = msg.find("video"); it != msg.end()) o.video = it->is_boolean() && it->get<bool>();
  return o;
}

// Nanoseconds since 1970 of a file's last change; 0 before 1970.
uint64_t mtime_ns(const struct stat& st) {
  // 0 also means "no usable time" to serve, which then leaves the file out of the checked cache.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

// One conversation with one phone, from greeting to "bye". run sets up the link and the index and
// reads the offers; serve handles a single offer and relies on both being ready. The first error
// ends the whole pull, but files stored before it stay stored and recorded.
class Exchange {
 public:
  Exchange(const PullContext& ctx, fs::path folder, std::optional<fs::path> index)
      : ctx_(ctx), folder_(std::move(folder)), index_(std::move(index)) {}

  Outcome run() {
    Outcome out;
    if (ctx_.pull_key.size() != 32) return fail("key");
    auto sock = connect_phone(ctx_.host, ctx_.port);
    if (auto* err = std::get_if<std::string>(&sock)) return fail(*err);
    PullKey key{};
    std::copy(ctx_.pull_key.begin(), ctx_.pull_key.end(), key.begin());
    PhoneLink link(std::get<int>(sock), key);
    // The local copy of the key is wiped as soon as the link is built, so it does not stay on the
    // stack for the length of the pull.
    OPENSSL_cleanse(key.data(), key.size());
    link_ = &link;

    std::error_code ec;
    // The folder has to exist before the greeting, because the free space sent there is measured
    // on it.
    fs::create_directories(folder_, ec);
    if (ec) return fail(IoError{ec}.text());
    if (auto err = link.send({{"t", "hi"}, {"token", ctx_.token}, {"free", free_figure(platform::free_space(folder_))}}))
      return fail(*err);

    // Without an index path the list starts empty and cache_ stays null, so copies from earlier
    // pulls are not recognised.
    if (index_) {
      cache_ = load_checked(*index_);
      index_writer_ = index_open(*index_, read_had_list(*index_));
    } else {
      index_writer_ = index_in_memory({});
    }

    for (;;) {
      auto got = link.read();
      if (auto* err = std::get_if<std::string>(&got)) return fail(*err);
      const Frame frame = std::get<Frame>(got);
      if (frame.kind != kMessage) return fail("expected a message");
      json msg;
      try {
        msg = json::parse(frame.payload);
      } catch (const json::exception& e) {
        return fail(e.what());
      }
      // A message that is no object, or whose "t" is missing or no text, gives "" and is refused
      // below as odd. The tests must come before msg["t"], which throws on an array and would add
      // a missing key to an object.
      const std::string t = msg.is_object() && msg.contains("t") && msg["t"].is_string() ? msg["t"].get<std::string>() : "";
      if (t == "bye") {
        out.done = true;
        out.copied = copied_;
        out.videos = videos_;
        if (auto it = msg.find("left"); it != msg.end()) out.left = json_u64(*it).value_or(0);
        return out;
      }
      if (t != "file") return fail("odd message");
      const Offer offer = read_offer(msg);
      // A bad offer ends the pull instead of being skipped. serve can therefore count on a size of
      // at least 1 and an id fit for a file name.
      if (!valid_id(offer.id) || offer.size < 1 || offer.size > kMaxFileSize) return fail("bad file");
      if (auto err = serve(offer)) return fail(*err);
    }
  }

 private:
  Outcome fail(std::string why) {
    Outcome o;
    o.why = std::move(why);
    return o;
  }

  // One offered file, from "already held" to "ok" (or "bad"). Answers the pull's failure.
  std::optional<std::string> serve(const Offer& offer) {
    // Same id, same size and a file still in place: the stored hash is sent and no bytes are
    // copied. If the copy was deleted or the size changed, the file is fetched again.
    HadMap& entries = index_writer_->entries;
    if (auto it = entries.find(offer.id); it != entries.end() && it->second.size == offer.size && is_file(it->second.path))
      return link_->send({{"t", "ok"}, {"id", offer.id}, {"sha", it->second.sha}});

    const fs::path part = partial_path(folder_, offer.id, ctx_.name);
    // Where to resume. With 700000 bytes of a 1000000 byte file already in the partial file, the
    // phone is asked for the last 300000. A partial file longer than the offer is limited to the
    // offered size.
    uint64_t offset = 0;
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0) offset = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), offer.size);

    const auto free = platform::free_space(folder_);
    // Only the bytes still to come and the reserve have to fit. offset is at most the size, so the
    // subtraction cannot wrap. When the free space is unknown, the copy goes ahead.
    if (free && *free < offer.size - offset + kReserve) {
      (void)link_->send({{"t", "full"}, {"need", offer.size - offset + kReserve}, {"free", free_figure(free)}});
      return std::string("full");
    }

    // The hash covers the whole file, so the bytes kept from an earlier try are read back and
    // added before new ones arrive.
    Sha256 hash;
    if (offset > 0) {
      const int rfd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
      if (rfd < 0) return os_text(errno);
      std::vector<char> buf(kHashPiece);
      uint64_t left = offset;
      while (left > 0) {
        const ssize_t n = ::read(rfd, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A read of 0 means the partial file ended before offset; errno is not set then, so EIO
          // stands for it. The value is taken before close, which may change errno.
          const int err = n < 0 ? errno : EIO;
          ::close(rfd);
          return os_text(err);
        }
        hash.add(buf.data(), static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
      }
      ::close(rfd);
    }

    // Opened without O_TRUNC, which would throw away the bytes being resumed.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return os_text(errno);
    // Closes the file on the early returns below, until closer.fd is set to -1.
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    // Cuts the file to exactly the bytes already hashed and moves to its end, so that file and
    // hash go on from the same point.
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) return os_text(errno);

    if (auto err = link_->send({{"t", "bytes"}, {"at", offset}})) return err;
    uint64_t count = offset;
    for (;;) {
      auto got = link_->read();
      if (auto* err = std::get_if<std::string>(&got)) return *err;
      const Frame frame = std::get<Frame>(got);
      if (frame.kind == kData) {
        count += frame.payload.size();
        // Tested before the write, so the partial file never grows beyond the offered size.
        if (count > offer.size) return std::string("too long");
        hash.add(frame.payload.data(), frame.payload.size());
        if (!write_all(fd, frame.payload)) return os_text(errno);
        continue;
      }
      if (frame.kind == kMessage) {
        json msg = json::parse(frame.payload, nullptr, false);
        if (!msg.is_discarded() && msg.is_object() && msg.contains("t") && msg["t"] == "end") break;
      }
      return std::string("odd frame");
    }
    // Content is flushed to disk before the file is moved, recorded and confirmed, since the phone
    // may rely on the ok.
    if (::fsync(fd) != 0) return os_text(errno);
    // Ownership is given up first so that the file is not closed twice. The explicit close is
    // there for its result, as a write error can show up only at that point.
    closer.fd = -1;
    if (::close(fd) != 0) return os_text(errno);

    // Too few bytes before "end". The partial file is removed so the next try starts at 0, and the
    // pull goes on with the next offer if "bad" can be sent.
    if (count != offer.size) {
      ::unlink(part.c_str());
      return link_->send({{"t", "bad"}, {"id", offer.id}});
    }
    const std::string sha = hash.hex();

    std::string stored;
    bool same_content = false;
    // The same content may already be held under another id. The new copy is then dropped and the
    // new id recorded with the existing path, provided that file is still there with the right
    // size.
    if (auto it = index_writer_->by_sha.find(sha); it != index_writer_->by_sha.end()) {
      auto entry = entries.find(it->second);
      if (entry != entries.end() && entry->second.size == offer.size && is_file(entry->second.path)) {
        ::unlink(part.c_str());
        stored = entry->second.path;
        same_content = true;
      }
    }
    if (!same_content) {
      const fs::path target = target_folder(folder_, offer.ym);
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return IoError{ec}.text();
      auto moved = drop::move_to_unique_path(part, target, safe_file_name(offer.name));
      if (!moved.ok()) return moved.error;
      // The path is taken from the move's result, because the final name can differ from the
      // offered one.
      stored = moved.path.string();
      if (cache_) {
        // Stat runs after the move so that the cache entry describes the file at its final path.
        // The hash is noted only if the size still matches the offer.
        struct stat done {};
        if (::stat(stored.c_str(), &done) == 0 && mtime_ns(done) != 0 &&
            static_cast<uint64_t>(done.st_size) == offer.size) {
          std::lock_guard lk(cache_->mu);
          append_seen(*cache_, Seen{stored, offer.size, mtime_ns(done), sha});
        }
      }
    }
    // Recorded before the ok is sent: if the link breaks in between, a later pull with the same
    // index finds the id and confirms it without copying again.
    index_writer_->append(offer.id, HadRecord{sha, stored, offer.size});
    if (auto err = link_->send({{"t", "ok"}, {"id", offer.id}, {"sha", sha}})) return err;

    // Content found under another id counts as copied too; files answered as held at the top of
    // serve do not.
    copied_ += 1;
    if (offer.video) videos_ += 1;
    ctx_.app->emit_to(ctx_.label, "backup", {{"op", "progress"}, {"copied", copied_}, {"who", who_json()}});
    return std::nullopt;
  }

  json who_json() const { return ctx_.who ? json(*ctx_.who) : json(nullptr); }

  const PullContext& ctx_;
  fs::path folder_;
  std::optional<fs::path> index_;
  // Points to a local of run, so it is valid only while run is active.
  PhoneLink* link_ = nullptr;
  std::shared_ptr<CheckedCache> cache_;
  std::unique_ptr<IndexWriter> index_writer_;
  uint32_t copied_ = 0;
  uint32_t videos_ = 0;
};

Outcome run_pull(const PullContext& ctx) {
  Outcome failed;
  auto person = backup_person_of(ctx.who, ctx.label);
  if (!person.ok()) {
    failed.why = person.error;
    return failed;
  }
  const PlacesMap places = load_backup_places();
  // Asked before the exchange starts, because its create_directories would otherwise build the
  // missing place, for instance on the empty mount point of an unplugged drive.
  if (!backup_place_reachable(person.person)) {
    failed.why = "away";
    return failed;
  }
  const auto index = ctx.who ? family_index_path(*ctx.who) : label_index_path(ctx.label);
  auto folder = backup_folder_for(person.person, places);
  if (!folder.ok()) {
    failed.why = folder.error;
    return failed;
  }
  try {
    return Exchange(ctx, folder.path, index).run();
  } catch (...) {
    failed.why = "stopped";
    return failed;
  }
}

// An exception leaving a thread function would end the process, so each throwing stage is caught
// and the pull still reports one "done" or "failed" event. The sleep guard lasts only for the
// copying itself.
void pull_thread(PullContext ctx) {
  Outcome out;
  try {
    platform::SleepGuard awake("Copying photos from your phone");
    out = run_pull(ctx);
  } catch (...) {
    out = Outcome{};
    out.why = "stopped";
  }
  OPENSSL_cleanse(ctx.pull_key.data(), ctx.pull_key.size());
  {
    // The key is freed before the closing event goes out, so a window that starts the next pull on
    // hearing it is not told "already copying".
    std::lock_guard lk(busy().mu);
    busy().keys.erase(ctx.key);
  }
  // Stays null unless the person has a stored place. An error while finding it is swallowed, since
  // it must not hold back the closing event.
  json to = nullptr;
  try {
    auto person = backup_person_of(ctx.who, ctx.label);
    const std::string who = person.ok() ? person.person : std::string();
    const PlacesMap places = load_backup_places();
    if (has_backup_place(places, who)) {
      auto folder = backup_folder_for(who, places);
      if (folder.ok()) to = utf8_valid(folder.path.string());
    }
  } catch (...) {
  }
  const json who = ctx.who ? json(*ctx.who) : json(nullptr);
  if (out.done)
    ctx.app->emit_to(ctx.label, "backup",
                     {{"op", "done"}, {"copied", out.copied}, {"videos", out.videos}, {"left", out.left}, {"who", who}, {"to", to}});
  else
    ctx.app->emit_to(ctx.label, "backup", {{"op", "failed"}, {"why", utf8_valid(out.why)}, {"who", who}, {"to", to}});
}

}  // namespace

std::optional<std::array<uint8_t, 4>> parse_ipv4(const std::string& host) {
  if (host.empty() || host.size() > 15) return std::nullopt;
  std::array<uint8_t, 4> out{};
  size_t part = 0, i = 0;
  while (part < 4) {
    size_t start = i;
    unsigned value = 0;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - start < 3) value = value * 10 + unsigned(host[i++] - '0');
    const size_t digits = i - start;
    // No leading zeros: "010" could be read as octal elsewhere.
    if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) return std::nullopt;
    out[part++] = static_cast<uint8_t>(value);
    if (part < 4) {
      if (i >= host.size() || host[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Catches anything left over: in "1.2.3.1234" the last number stops after three digits at 123,
  // and the remaining "4" makes it fail.
  if (i != host.size()) return std::nullopt;
  return out;
}

bool is_home_address(const std::array<uint8_t, 4>& a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

// Strict base64: no white space, full groups of four, padding required. Empty text decodes to zero
// bytes, so the caller has to check the length.
std::optional<std::vector<unsigned char>> decode_base64(const std::string& text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only at the very end: "xx==" or "xxx=".
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad) return std::nullopt;
      auto pos = alphabet.find(c);
      if (pos == std::string_view::npos) return std::nullopt;
      v[k] = static_cast<unsigned>(pos);
    }
    // Four 6-bit values make 24 bits, or three bytes. "TWE=" has the values 19, 22, 4 and 0,
    // giving 0x4D6100, of which the first two bytes, "Ma", are kept. "TWF=" is refused because 5
    // leaves a low bit set.
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits beyond the last whole byte must be zero (one spelling per byte string).
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xf))) return std::nullopt;
    out.push_back(static_cast<unsigned char>(triple >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(triple >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(triple));
  }
  return out;
}

// Answers null as soon as the thread is started; progress and outcome follow as "backup" events to
// the calling window. Bad arguments are refused here, before a key is claimed.
shell::Reply backup_pull(shell::Call& call) {
  const std::string host = call.text("host");
  const uint16_t port = call.u16("port");
  const std::string token = call.text("token");
  const std::string sk = call.text("sk");
  const auto who_arg = call.opt_text("who");

  std::optional<std::string> who;
  std::string name = call.label;
  if (who_arg) {
    auto cleaned = clean_person_name(*who_arg);
    if (auto* refused = std::get_if<NameRefused>(&cleaned)) return shell::fail(refused->text);
    who = std::get<std::string>(cleaned);
    name = call.label + "/family/" + *who;
  }
  auto address = parse_ipv4(host);
  if (!address) return shell::fail("bad host");
  if (!is_home_address(*address)) return shell::fail("not a home address");
  auto key = decode_base64(sk);
  if (!key || key->size() != 32 || token.size() > 64) return shell::fail("bad key");

  PullContext ctx;
  ctx.app = &call.app();
  ctx.name = name;
  ctx.label = call.label;
  ctx.key = busy_key(call.label, who);
  ctx.token = token;
  ctx.pull_key = std::move(*key);
  ctx.who = who;
  // Rebuilt from the parsed numbers, so the address connected to is the one that was checked.
  ctx.host = std::to_string((*address)[0]) + "." + std::to_string((*address)[1]) + "." +
             std::to_string((*address)[2]) + "." + std::to_string((*address)[3]);
  ctx.port = port;

  // Held from the test through the insert to the thread start, so two commands cannot both claim
  // one key. A pull that ends at once waits for this lock before erasing its key.
  std::lock_guard lk(busy().mu);
  if (busy().keys.count(ctx.key)) return shell::fail("already copying");
  busy().keys.insert(ctx.key);
  try {
    std::thread(pull_thread, std::move(ctx)).detach();
  } catch (const std::system_error& e) {
    // ctx may already have been moved from, so the key is worked out again. Without this erase, a
    // failed start would block the key for good.
    busy().keys.erase(busy_key(call.label, who));
    return shell::fail(e.what());
  }
  return json(nullptr);
}

}  // namespace q::backup
