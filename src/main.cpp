// Process entry. For now: the desktop app's empty main window; the shell fills it.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <csignal>

#include "mcp/mcp.h"

static gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Second-process modes come first and never touch GTK. The server's call threads may still
  // be running when its input ends, so it leaves without static destructors.
  if (argc > 1 && q::mcp::is_mcp_mode(argv[1])) _exit(q::mcp::run_mcp_server());
  if (argc > 1 && q::mcp::is_tool_mode(argv[1])) return q::mcp::run_tool_mode(argc, argv);
  if (!gtk_init_check(&argc, &argv)) return 101;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Quorins");
  gtk_window_set_default_size(GTK_WINDOW(win), 320, 240);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
