// Process entry: the desktop app. Features add their managed states, commands and hooks in
// the assembly function given to run_desktop.
#include "shell/desktop.h"

int main(int argc, char** argv) {
  q::shell::run_desktop(argc, argv, [](q::shell::App&) {});
}
