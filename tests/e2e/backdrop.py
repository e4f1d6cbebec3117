#!/usr/bin/python3
"""A plain window of one colour, to look through the bot's window at in screenshots.

    backdrop.py NAME #RRGGBB X Y W H [full]

Undecorated, kept below other windows, and closed by SIGTERM. With "full", a full-screen window
that takes the focus instead, as a film or a game played full screen.
"""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    name, colour = sys.argv[1], sys.argv[2]
    x, y, w, h = (int(v) for v in sys.argv[3:7])
    full = sys.argv[7:8] == ["full"]
    win = Gtk.Window(title=name)
    win.set_decorated(False)
    win.set_skip_taskbar_hint(True)
    if not full:
        win.set_keep_below(True)
        win.set_accept_focus(False)
        win.set_type_hint(Gdk.WindowTypeHint.DESKTOP)
    rgba = Gdk.RGBA()
    if not rgba.parse(colour):
        sys.exit(f"not a colour: {colour}")
    # Painted by the theme machinery (no cairo bindings needed).
    css = Gtk.CssProvider()
    css.load_from_data(f"window {{ background-color: {colour}; background-image: none; }}".encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
    win.set_default_size(w, h)
    win.move(x, y)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    if full:
        win.fullscreen()
        win.present()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
