// `sticker_copy` as the page calls it: which names and bodies it takes, where the file goes, and
// on a real X display what a chat app finds on the clipboard, read back with xclip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "play/play.h"
#include "support/fake_app.h"
#include "support/gtk_app.h"
#include "support/private_x.h"
#include "support/x_session.h"

namespace q {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildMarker = "QUORINS_TEST_STICKER_CHILD";

// A run folder of the test's own, so the scratch folder lands where the test can look.
struct RunFolder {
  fs::path dir;
  RunFolder() {
    char tmpl[] = "/tmp/quorins-stickers-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path stickers() const { return dir / "com.tallowmere.quorins" / "tmp" / play::kStickerFolder; }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string run_out(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

shell::Reply copy(test::Invoker& inv, std::string body, const std::string& name) {
  return inv.call_bytes("sticker_copy", std::move(body), {{"name", name}});
}

TEST(StickerCopy, NamesAreDecodedCleanedAndMustBeStickers) {
  struct Case {
    const char* header;
    const char* name;  // "" when refused
  };
  const Case cases[] = {
      {"Dez%20hi.png", "Dez hi.png"},
      {"a%2Fb.png", "b.png"},        // decoded to a/b.png, then only the last part is kept
      {"x%zz.png", "x%zz.png"},      // not a hex byte: kept as it is
      {"sticker.PNG", "sticker.PNG"},
      {"Dez%20wave.gif", "Dez wave.gif"},
      {"Dez.webp", "Dez.webp"},
      {"50%.png", "50%.png"},        // a "%" without two characters after it stays
      {"sticker.jpg", ""},
      {"", ""},                      // "file": no picture extension
      {"%C3%28.png", ""},            // not UTF-8: the empty name
  };
  for (const auto& c : cases) {
    const auto got = play::sticker_file_name(std::string(c.header));
    if (*c.name) {
      ASSERT_TRUE(got) << c.header;
      EXPECT_EQ(*got, c.name) << c.header;
    } else {
      EXPECT_FALSE(got) << c.header << " gave " << got.value_or("");
    }
  }
  EXPECT_FALSE(play::sticker_file_name(std::nullopt));
}

TEST(StickerCopy, RefusesWithThePagesTexts) {
  RunFolder run;
  test::Invoker inv;
  play::register_play_commands(inv.dispatcher);
  const std::string png(100, 'p');
  EXPECT_EQ(test::fail_text(copy(inv, png, "sticker.jpg")), "not a sticker");
  EXPECT_EQ(test::fail_text(copy(inv, png, "")), "not a sticker");
  EXPECT_EQ(test::fail_text(inv.call_bytes("sticker_copy", png, {})), "not a sticker");
  EXPECT_EQ(test::fail_text(copy(inv, "", "Dez hi.png")), "bad size");
  EXPECT_EQ(test::fail_text(copy(inv, std::string(play::kStickerMaxBytes + 1, 'x'), "Dez hi.png")), "bad size");

  shell::Call json_call;
  json_call.name = "sticker_copy";
  json_call.args = nlohmann::json::object();
  json_call.headers = {{"name", "Dez hi.png"}};
  EXPECT_EQ(test::fail_text(inv.run(std::move(json_call))), "bad body");
  EXPECT_FALSE(fs::exists(run.stickers())) << "nothing is written for a refused call";
}

TEST(StickerCopy, WritesTheFileEvenWithoutADisplayButSaysItCouldNotCopy) {
  RunFolder run;
  ::unsetenv("DISPLAY");
  test::Invoker inv;
  play::register_play_commands(inv.dispatcher);
  const std::string biggest(play::kStickerMaxBytes, 'g');
  EXPECT_EQ(test::fail_text(copy(inv, biggest, "Dez%20hi.gif")), play::kCopyFailed);
  const fs::path file = run.stickers() / "Dez hi.gif";
  EXPECT_EQ(slurp(file), biggest) << "4 MiB exactly is taken";

  // The next copy of the same name replaces it.
  EXPECT_EQ(test::fail_text(copy(inv, "GIF89a", "Dez%20hi.gif")), play::kCopyFailed);
  EXPECT_EQ(slurp(file), "GIF89a");
  struct stat st {};
  ASSERT_EQ(::stat(run.stickers().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is private";
}

// A real PNG (1 x 1, red), so a clipboard manager or an image viewer would take it too.
std::string tiny_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
      0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
      0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// In the child, on the private display: the app's GTK loop owns the clipboard while xclip reads it.
void copy_on_display() {
  RunFolder run;
  test::GtkLoopApp app;
  ASSERT_TRUE(app.ok());
  shell::Dispatcher d;
  shell::States states;
  play::register_play_commands(d);
  auto call = [&](const std::string& body, const std::string& name) {
    shell::Call c;
    c.name = "sticker_copy";
    c.is_bytes = true;
    c.body = body;
    c.headers = {{"name", name}};
    c.ctx = {&app, &states};
    std::optional<shell::Reply> got;
    EXPECT_TRUE(d.handle(std::move(c), [&](shell::Reply r) { got = std::move(r); }));
    return std::move(*got);
  };

  const std::string png = tiny_png();
  const auto r = call(png, "Dez%20hi.png");
  ASSERT_FALSE(test::is_fail(r)) << test::fail_text(r);
  EXPECT_TRUE(test::value_of(r).is_null());

  const std::string targets = run_out("/usr/bin/xclip -selection clipboard -t TARGETS -o");
  for (const char* t : {"text/uri-list", "x-special/gnome-copied-files", "image/png"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " not in " << targets;
  EXPECT_EQ(run_out("/usr/bin/xclip -selection clipboard -t image/png -o"), png);
  const fs::path file = run.stickers() / "Dez hi.png";
  // The file's URI, in the private folder (the run folder's name has no character to escape).
  std::string uri = "file://" + file.string();
  for (size_t at; (at = uri.find(' ')) != std::string::npos;) uri.replace(at, 1, "%20");
  EXPECT_EQ(run_out("/usr/bin/xclip -selection clipboard -t text/uri-list -o"), uri + "\r\n");
  EXPECT_EQ(run_out("/usr/bin/xclip -selection clipboard -t x-special/gnome-copied-files -o"), "copy\n" + uri);
  EXPECT_EQ(slurp(file), png);

  // A moving sticker goes as a file only.
  const auto g = call("GIF89a....", "Dez%20wave.gif");
  ASSERT_FALSE(test::is_fail(g)) << test::fail_text(g);
  const std::string gif_targets = run_out("/usr/bin/xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(gif_targets.find("text/uri-list"), std::string::npos) << gif_targets;
  EXPECT_EQ(gif_targets.find("image/png"), std::string::npos) << gif_targets;
}

TEST(StickerCopyOnADisplay, AChatAppFindsTheFileAndThePicture) {
  if (std::getenv(kChildMarker)) {
    copy_on_display();
    return;
  }
  test::PrivateX x(320, 240);
  ASSERT_FALSE(x.display.empty());
  EXPECT_TRUE(test::run_self_on_display(x.display, kChildMarker, "StickerCopyOnADisplay.*")) << "the run on the display failed";
}

}  // namespace
}  // namespace q
