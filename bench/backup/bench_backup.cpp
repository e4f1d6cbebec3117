// Pull throughput over loopback in a private network, beside raw AES-256-GCM opening of the
// same bytes in the same frame sizes, measured in the same run. Run through run.sh.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "backup/backup.h"
#include "support/fake_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Plays the phone's side of a backup in one thread while backup_pull fetches from it in the same
// process, then times AES-GCM opening alone. main prepares the loopback address, the home folder
// and the listening socket, starts the sender thread, and passes the address and key to the
// command; the outcome comes back as events that it polls. One Sealer serves both directions of
// the connection, and only the sender thread seals and opens with it. The baseline uses a second
// Sealer after that thread has ended.
constexpr const char* kHost = "10.77.0.1";
// The body of a full frame is exactly 2 MiB: 12 bytes of nonce, 16 of tag, 5 of counter and kind,
// and 2097119 of data. The 4-byte length comes on top.
constexpr size_t kRoom = 2097152 - 12 - 16 - 5;  // data bytes per full frame

// Brings the loopback interface up and gives it kHost as a second address. The flags are read
// first so that the existing ones are kept, and each ioctl runs only if those before it succeeded.
bool private_net() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ifreq addr{};
  std::strcpy(addr.ifr_name, "lo:1");
  auto* sin = reinterpret_cast<sockaddr_in*>(&addr.ifr_addr);
  sin->sin_family = AF_INET;
  ::inet_pton(AF_INET, kHost, &sin->sin_addr);
  ok = ok && ::ioctl(s, SIOCSIFADDR, &addr) == 0;
  ::close(s);
  return ok;
}

struct Sealer {
  unsigned char key[32];
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  uint32_t seq = 0;
  Sealer() {
    RAND_bytes(key, 32);
    EVP_EncryptInit_ex(enc, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_DecryptInit_ex(dec, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  }
  // length, nonce, sealed(seq, kind, payload), tag
  std::vector<unsigned char> frame(uint8_t kind, const unsigned char* p, size_t n) {
    // For a 3-byte payload out is 40 bytes and len is 36, written high byte first: the length does
    // not count its own 4 bytes.
    std::vector<unsigned char> out(4 + 12 + 5 + n + 16);
    const uint32_t len = static_cast<uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(len >> (24 - 8 * i));
    unsigned char* nonce = out.data() + 4;
    unsigned char* plain = nonce + 12;
    // GCM needs a different nonce for each frame sealed under one key.
    RAND_bytes(nonce, 12);
    for (int i = 0; i < 4; ++i) plain[i] = static_cast<unsigned char>(seq >> (24 - 8 * i));
    seq++;
    plain[4] = kind;
    std::memcpy(plain + 5, p, n);
    int a = 0, b = 0;
    EVP_EncryptInit_ex(enc, nullptr, nullptr, key, nonce);
    EVP_EncryptUpdate(enc, plain, &a, plain, static_cast<int>(5 + n));
    EVP_EncryptFinal_ex(enc, plain + a, &b);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, plain + 5 + n);
    return out;
  }
  // Takes a frame without its length and decrypts it in place, leaving the counter at byte 12, the
  // kind at 16 and the payload at 17. The tag is set before the final call because that call
  // checks it, so a changed byte gives false.
  bool open(unsigned char* body, size_t len) {
    unsigned char* sealed = body + 12;
    const size_t plain = len - 28;
    int a = 0, b = 0;
    return EVP_DecryptInit_ex(dec, nullptr, nullptr, key, body) == 1 &&
           EVP_DecryptUpdate(dec, sealed, &a, sealed, static_cast<int>(plain)) == 1 &&
           EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, sealed + plain) == 1 &&
           EVP_DecryptFinal_ex(dec, sealed + a, &b) == 1;
  }
};

bool read_exact(int fd, unsigned char* p, size_t n) {
  while (n) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void send_all(int fd, const std::vector<unsigned char>& f) { ::send(fd, f.data(), f.size(), MSG_NOSIGNAL); }

// Reads one computer message (opened with the receive counter ignored: the bench trusts it).
json read_msg(int fd, Sealer& s) {
  unsigned char head[4];
  if (!read_exact(fd, head, 4)) return nullptr;
  const size_t len = (size_t(head[0]) << 24) | (size_t(head[1]) << 16) | (size_t(head[2]) << 8) | head[3];
  std::vector<unsigned char> body(len);
  if (!read_exact(fd, body.data(), len) || !s.open(body.data(), len)) return nullptr;
  return json::parse(std::string(reinterpret_cast<char*>(body.data()) + 17, len - 12 - 16 - 5), nullptr, false);
}

void send_msg(int fd, Sealer& s, const json& m) {
  const std::string t = m.dump();
  send_all(fd, s.frame(0, reinterpret_cast<const unsigned char*>(t.data()), t.size()));
}

}  // namespace

int main(int argc, char** argv) {
  size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const size_t file_mib = 16;
  // Sizes round down to whole files, with one as the least: 100 gives 6 files and 96 MiB, 10 gives
  // 1 file and 16 MiB.
  const size_t files = std::max<size_t>(1, total_mib / file_mib);
  total_mib = files * file_mib;
  if (!private_net()) {
    std::fprintf(stderr, "needs a private network namespace: run bench/backup/run.sh\n");
    return 2;
  }
  char tmpl[] = "/tmp/quorins-bench-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

  std::vector<unsigned char> content(file_mib << 20);
  RAND_bytes(content.data(), static_cast<int>(content.size()));

  Sealer phone;
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, kHost, &addr.sin_addr);
  ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(server, 1);
  socklen_t alen = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &alen);

  std::thread sender([&] {
    const int fd = ::accept(server, nullptr, nullptr);
    read_msg(fd, phone);  // hi
    // The reads keep the two sides in step: data follows the answer to the file message, and the
    // next file follows the answer to end.
    for (size_t i = 0; i < files; ++i) {
      std::memcpy(content.data(), &i, sizeof i);  // every file different: none is stored once for two
      send_msg(fd, phone, {{"t", "file"}, {"id", std::to_string(100000 + i)}, {"size", content.size()},
                           {"ym", "2024/01"}, {"name", "VID_" + std::to_string(i) + ".mp4"}, {"video", true}});
      read_msg(fd, phone);  // bytes at 0
      // A 16 MiB file takes 9 frames: 8 full ones and a last one with 264 bytes of data.
      for (size_t at = 0; at < content.size(); at += kRoom)
        send_all(fd, phone.frame(1, content.data() + at, std::min(kRoom, content.size() - at)));
      send_msg(fd, phone, {{"t", "end"}});
      read_msg(fd, phone);  // ok
    }
    send_msg(fd, phone, {{"t", "bye"}, {"left", 0}});
    ::close(fd);
  });

  q::test::Invoker inv;
  q::backup::register_backup_commands(inv.dispatcher);
  // Base64 turns 32 bytes into 44 characters and EVP_EncodeBlock adds a NUL, hence 45 bytes of
  // room and the cut back to 44.
  std::string sk(45, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sk.data()), phone.key, 32);
  sk.resize(44);
  const auto t0 = Clock::now();
  auto r = inv.call("backup_pull", {{"host", kHost}, {"port", ntohs(addr.sin_port)}, {"token", "bench"}, {"sk", sk}});
  if (q::test::is_fail(r)) {
    std::fprintf(stderr, "pull refused: %s\n", q::test::fail_text(r).c_str());
    return 1;
  }
  json end;
  // The clock runs until a done or failed event is seen, so the 2 ms pause between polls can add
  // about that much to the measured time.
  while (end.is_null()) {
    for (auto& e : inv.app.take_events())
      if (e.payload["op"] == "done" || e.payload["op"] == "failed") end = e.payload;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double pull_s = std::chrono::duration<double>(Clock::now() - t0).count();
  sender.join();
  if (end["op"] != "done" || end["copied"] != files) {
    std::fprintf(stderr, "pull did not finish: %s\n", end.dump().c_str());
    return 1;
  }

  // Baseline: opening the same bytes, frame by frame, with AES-256-GCM alone.
  Sealer raw;
  std::vector<unsigned char> sealed = raw.frame(1, content.data(), kRoom);
  // Each file counts as 9 full frames here, though its last real one is short. aes_rate is worked
  // out from frames times kRoom, so it still divides the bytes this loop opens.
  const size_t frames = files * ((content.size() + kRoom - 1) / kRoom);
  const auto t1 = Clock::now();
  for (size_t i = 0; i < frames; ++i) {
    // open overwrites its input, so each pass needs a fresh copy of the sealed body; opening the
    // same buffer twice would fail the tag check. The copy is part of the measured time.
    std::vector<unsigned char> body(sealed.begin() + 4, sealed.end());
    if (!raw.open(body.data(), body.size())) return 1;
  }
  const double aes_s = std::chrono::duration<double>(Clock::now() - t1).count();

  std::error_code ec;
  fs::remove_all(home, ec);
  const double pull_rate = static_cast<double>(total_mib) / pull_s;
  const double aes_rate = static_cast<double>(frames) * static_cast<double>(kRoom) / (1 << 20) / aes_s;
  std::printf("data set: %zu files of %zu MiB = %zu MiB\n", files, file_mib, total_mib);
  std::printf("pull (loopback, private network, hashed and written to disk): %.1f MiB/s\n", pull_rate);
  std::printf("raw AES-256-GCM opening of 2 MiB frames, one thread:         %.1f MiB/s\n", aes_rate);
  std::printf("ratio pull / raw AES-256-GCM: %.3f\n", pull_rate / aes_rate);
  return 0;
}
