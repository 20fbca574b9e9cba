#!/usr/bin/python3
"""Reads the program's accessible tree from the AT-SPI bus, as a screen
reader does (needs the AT-SPI bindings: gir1.2-atspi-2.0, python3-gi).

    accessible_tree.py dump PROGRAM
        prints one JSON document: every node a screen reader is shown, with
        its role, name, states, value and extents in window coordinates
    accessible_tree.py listen PROGRAM SECONDS
        prints one JSON line for each event of the program's that a screen
        reader follows (children shown, focus, names changing) for SECONDS

The bus is the one of DBUS_SESSION_BUS_ADDRESS (the program's session bus).
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

STATES = ("focused", "focusable", "showing", "visible", "sensitive")
# GTK 4.8 says "showing" of windows only; "visible" is what it says of the rest.


def application(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and (app.get_name() or "") == name:
            return app
    return None


def describe(node):
    entry = {"role": node.get_role_name(), "name": node.get_name() or ""}
    states = node.get_state_set()
    entry["states"] = [state for state in STATES if states.contains(getattr(Atspi.StateType, state.upper()))]
    interfaces = node.get_interfaces()
    if "Value" in interfaces:
        entry["value"] = {"now": Atspi.Value.get_current_value(node), "min": Atspi.Value.get_minimum_value(node),
                          "max": Atspi.Value.get_maximum_value(node)}
    if "Component" in interfaces:
        rect = Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)
        entry["extents"] = [rect.x, rect.y, rect.width, rect.height]
    return entry


def walk(node, depth, out):
    if node is None or depth > 40:
        return
    entry = describe(node)
    entry["depth"] = depth
    out.append(entry)
    for index in range(node.get_child_count()):
        walk(node.get_child_at_index(index), depth + 1, out)


def dump(name):
    app = application(name)
    if app is None:
        print(json.dumps({"error": f"no application {name!r} on the bus"}))
        return 1
    nodes = []
    walk(app, 0, nodes)
    print(json.dumps({"nodes": nodes}, ensure_ascii=False))
    return 0


def listen(name, seconds):
    def received(event):
        try:
            source = event.source
            if source is None or (source.get_application() is None) or source.get_application().get_name() != name:
                return
            line = {"type": event.type, "source": describe(source), "detail1": event.detail1}
            if isinstance(event.any_data, Atspi.Accessible):
                line["child"] = describe(event.any_data)
            elif isinstance(event.any_data, str):
                line["data"] = event.any_data
            print(json.dumps(line, ensure_ascii=False), flush=True)
        except GLib.Error:
            pass  # a node that went away meanwhile

    listener = Atspi.EventListener.new(received)
    for kind in ("object:children-changed", "object:state-changed:focused", "object:property-change:accessible-name",
                 "object:state-changed:showing"):
        listener.register(kind)
    print(json.dumps({"listening": True}), flush=True)
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()
    return 0


def main(argv):
    Atspi.init()
    if len(argv) == 3 and argv[1] == "dump":
        return dump(argv[2])
    if len(argv) == 4 and argv[1] == "listen":
        return listen(argv[2], float(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
