#!/usr/bin/python3
"""A minimal StatusNotifierWatcher on the session bus, standing in for a desktop's tray host.

Prints "ready" once it owns the name and "item <bus name> <object path>" for each status
notifier item that registers. Commands on standard input, one per line, each answered with one
JSON line about the last registered item:
  show           {"title": ..., "labels": [menu item labels], "icon": the icon name}
  click <label>  {"clicked": <menu item id>} after sending the menu's "clicked" event
Ends when its standard input closes.
"""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []  # (bus name, object path)
loop = GLib.MainLoop()
bus = None


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (arg,) = params.unpack()
        name, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
        items.append((name, obj))
        print(f"item {name} {obj}", flush=True)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (name + obj,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [n + p for n, p in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def call(name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()


def prop(name, path, key):
    return call(name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", key)), "(v)")[0]


def menu_items(name, path):
    menu = prop(name, path, "Menu")
    _, layout = call(name, menu, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                     "(u(ia{sv}av))")
    found = []

    def walk(node):
        node_id, props, children = node
        if "label" in props:
            found.append((node_id, props["label"]))
        for child in children:
            walk(child)

    walk(layout)
    return menu, found


def on_line(line):
    line = line.strip()
    if not items:
        return {"error": "no item"}
    name, path = items[-1]
    try:
        if line == "show":
            _, found = menu_items(name, path)
            return {"title": prop(name, path, "Title"), "labels": [label for _, label in found],
                    "icon": prop(name, path, "IconName")}
        if line.startswith("click "):
            menu, found = menu_items(name, path)
            for node_id, label in found:
                if label == line[6:]:
                    call(name, menu, "com.canonical.dbusmenu", "Event",
                         GLib.Variant("(isvu)", (node_id, "clicked", GLib.Variant("i", 0), 0)), "()")
                    return {"clicked": node_id}
            return {"error": "no such item"}
    except GLib.Error as e:
        return {"error": e.message}
    return {"error": "unknown command"}


def on_stdin(channel, cond):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    print(json.dumps(on_line(line)), flush=True)
    return True


def on_bus(conn, name):
    global bus
    bus = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: print("ready", flush=True), lambda c, n: (print("lost", flush=True), loop.quit()))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
