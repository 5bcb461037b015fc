#!/usr/bin/env python3
"""A login manager for tests: owns org.freedesktop.login1 on the bus at argv[1] and answers
Manager.Inhibit(what, who, why, mode) with one end of a pipe. Prints "ready" once it owns the
name, "inhibit what|who|why|mode" for each call, and "released" when the caller closes its end."""
import os
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
</node>
"""

loop = GLib.MainLoop()


def say(text):
    print(text, flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    what, who, why, mode = params.unpack()
    say("inhibit %s|%s|%s|%s" % (what, who, why, mode))
    keep, give = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(give)
    os.close(give)
    # The lock lasts until the holder closes its descriptor: our end then reads end of file.
    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, keep, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          lambda fd, cond: (say("released"), os.close(fd), False)[-1])
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)


conn = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
node = Gio.DBusNodeInfo.new_for_xml(XML)
conn.register_object("/org/freedesktop/login1", node.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(conn, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: say("ready"), lambda *a: (say("lost"), loop.quit()))
loop.run()
