// The bare window of bench/bare_window.h with a script of the caller's run before its page's own;
// the first message that script posts (window.webkit.messageHandlers.bench) is printed on one
// line and the window closes. bench/frames/frames.mjs times the bare page's frames with it, by the
// same code that times the app's.
//   bench_frames SCRIPT_FILE
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../bare_window.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_frames SCRIPT_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  q::bench::BareExtras extras{text.str(), [](const std::string& message) {
                                std::printf("%s\n", message.c_str());
                                std::fflush(stdout);
                                return false;
                              }};
  int gtk_argc = 1;
  return q::bench::bare_window(gtk_argc, argv, &extras);
}
