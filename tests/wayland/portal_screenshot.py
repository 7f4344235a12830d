#!/usr/bin/python3
"""Takes one non-interactive screenshot through xdg-desktop-portal, as a program would.

    portal_screenshot.py [--timeout SECONDS]

Prints "response CODE uri URI" and exits 0 when the portal answered 0 with a uri; exits 1 on
any other answer, an error of the call, or no answer within the timeout (default 20 s). Runs
on the session bus of DBUS_SESSION_BUS_ADDRESS.
"""
import argparse
import secrets
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()

    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    except GLib.Error as e:
        print(f"portal_screenshot: no session bus: {e.message}", file=sys.stderr)
        return 1

    # The portal answers through a Request object whose path follows from our unique name and
    # the token; subscribing before the call means an answer that comes at once is not missed.
    token = "portal_check_" + secrets.token_hex(8)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    request_path = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    loop = GLib.MainLoop()
    result = {}

    def on_response(_bus, _sender, _path, _iface, _signal, params):
        code, results = params.unpack()
        result["code"] = code
        result["uri"] = results.get("uri", "")
        loop.quit()

    bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", request_path,
                         None, Gio.DBusSignalFlags.NONE, on_response)

    options = {"handle_token": GLib.Variant("s", token),
               "interactive": GLib.Variant("b", False)}
    try:
        reply = bus.call_sync(PORTAL, PORTAL_PATH, "org.freedesktop.portal.Screenshot",
                              "Screenshot", GLib.Variant("(sa{sv})", ("", options)),
                              GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE,
                              int(args.timeout * 1000), None)
    except GLib.Error as e:
        print(f"portal_screenshot: the Screenshot call failed: {e.message}", file=sys.stderr)
        return 1
    if reply.unpack()[0] != request_path:
        # A portal that ignores handle_token answers on a path nobody watched in time.
        print(f"portal_screenshot: the portal answered on {reply.unpack()[0]}, "
              f"not {request_path}", file=sys.stderr)
        return 1

    def on_timeout():
        loop.quit()
        return False

    GLib.timeout_add(int(args.timeout * 1000), on_timeout)
    loop.run()
    if "code" not in result:
        print(f"portal_screenshot: no answer within {args.timeout:g} s", file=sys.stderr)
        return 1
    print(f"response {result['code']} uri {result['uri']}")
    return 0 if result["code"] == 0 and result["uri"] else 1


if __name__ == "__main__":
    sys.exit(main())
