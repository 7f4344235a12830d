#!/usr/bin/python3
"""A stand-in for the desktop portal's Screenshot interface on the session bus, for the tests of
what the program does when a portal misbehaves.

    fake_portal.py [MODE [URI]]

Owns org.freedesktop.portal.Desktop and prints "ready" once it does. MODE says how it answers a
Screenshot call:
    answer         response 0 with the uri URI
    cancel         response 1
    refuse         response 2, as a portal whose stored permission is "no"
    silent         never, as a permission dialog that nobody answers
    no-screenshot  the call fails: no Screenshot interface
    vanish         (through Configure only) gives up the name, as if no portal ran
The test.FakePortal.Configure(mode, uri) method changes the mode while it runs.
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
NODE = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="test.FakePortal">
    <method name="Configure"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>""")
CODES = {"answer": 0, "cancel": 1, "refuse": 2}

state = {"mode": sys.argv[1] if len(sys.argv) > 1 else "answer",
         "uri": sys.argv[2] if len(sys.argv) > 2 else ""}


def on_call(conn, sender, path, interface, method, params, invocation):
    if interface == "test.FakePortal":
        state["mode"], state["uri"] = params.unpack()
        if state["mode"] == "vanish":
            conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", GLib.Variant("(s)", (NAME,)), None,
                           Gio.DBusCallFlags.NONE, -1, None)
        invocation.return_value(None)
        return
    mode = state["mode"]
    if mode == "no-screenshot":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod",
                                     "No such interface")
        return
    _parent, options = params.unpack()
    token = options.get("handle_token", "fake")
    handle = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    if mode == "silent":
        return
    results = {"uri": GLib.Variant("s", state["uri"])} if mode == "answer" else {}
    conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (CODES[mode], results)))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in NODE.interfaces:
        bus.register_object(PATH, interface, on_call, None, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        if state["mode"] != "vanish":
            loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()


if __name__ == "__main__":
    main()
