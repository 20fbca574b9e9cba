#!/usr/bin/env python3
"""On Wayland the main window's surface carries the bundle identifier as its
app id, the name of the desktop entry, so that a desktop matches the window
to its entry; the GtkApplication id (with its per-copy digest) is not it.

Runs the program from the build tree in a private home on a headless Weston
compositor and reads the client's Wayland requests (WAYLAND_DEBUG). Skipped
(exit 77) without Weston.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUNDLE = Path(os.environ.get("LIRANO_BUNDLE_DIR", HERE.parents[1] / "build" / "Lirano Music.app"))
IDENTIFIER = os.environ.get("LIRANO_BUNDLE_IDENTIFIER", "pro.tamsel.lirano.music")
REQUEST = re.compile(r"-> xdg_toplevel@(\d+)\.set_app_id\(\"([^\"]*)\"\)")


def app_ids(trace):
    """The app ids each toplevel was given, in order, toplevels in order of appearance."""
    toplevels = {}
    for match in REQUEST.finditer(trace):
        toplevels.setdefault(match.group(1), []).append(match.group(2))
    return list(toplevels.values())


def main():
    weston = shutil.which("weston")
    if not weston:
        print("wayland_app_id: skipped: weston is not installed", flush=True)
        return 77
    root = Path(tempfile.mkdtemp(prefix="lirano-e2e-wayland-"))
    runtime = root / "runtime"
    runtime.mkdir(mode=0o700)
    home = root / "home"
    (home / "Music").mkdir(parents=True)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "XDG_RUNTIME_DIR": str(runtime),
        "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "TMPDIR": str(root),
        "LANG": "C.UTF-8",
        "GTK_A11Y": "none",
        "NO_AT_BRIDGE": "1",
    }
    compositor = subprocess.Popen([weston, "--backend=headless-backend.so", "--socket=wayland-lirano", "--idle-time=0"],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    trace_path = root / "wayland.trace"
    try:
        socket = runtime / "wayland-lirano"
        deadline = time.time() + 20
        while not socket.exists() and time.time() < deadline:
            time.sleep(0.1)
        if not socket.exists():
            print("wayland_app_id: FAILED: weston did not start", file=sys.stderr)
            return 1
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1"], env=env,
                             capture_output=True, text=True, check=True).stdout.split()
        program_env = {**env, "WAYLAND_DISPLAY": "wayland-lirano", "GDK_BACKEND": "wayland", "WAYLAND_DEBUG": "1",
                       "DBUS_SESSION_BUS_ADDRESS": bus[0]}
        with open(trace_path, "wb") as trace:
            program = subprocess.Popen([str(BUNDLE / "Contents" / "MacOS" / "lirano-music")], env=program_env,
                                       stdout=trace, stderr=subprocess.STDOUT, cwd=str(home))
            ids = []
            deadline = time.time() + 60
            while time.time() < deadline and program.poll() is None:
                ids = app_ids(trace_path.read_text(errors="replace"))
                if ids and ids[0][-1] == IDENTIFIER:
                    break
                time.sleep(0.2)
        if not ids:
            print(f"wayland_app_id: FAILED: the program made no toplevel (ended: {program.poll()})", file=sys.stderr)
            return 1
        if ids[0][-1] != IDENTIFIER:
            print(f"wayland_app_id: FAILED: the main window's app id is {ids[0][-1]!r}, not {IDENTIFIER!r} "
                  f"(all it was given: {ids[0]})", file=sys.stderr)
            return 1
        print(f"wayland_app_id: the main window's app id ends as {IDENTIFIER} (given {ids[0]})")
        return 0
    finally:
        if program and program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(30)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        # Everything started for this run names the private root in its environment.
        marker = str(root).encode()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for entry in Path("/proc").iterdir():
                if entry.name.isdigit() and int(entry.name) != os.getpid():
                    try:
                        if marker in (entry / "environ").read_bytes():
                            os.kill(int(entry.name), sig)
                    except OSError:
                        pass
            time.sleep(0.3)
        subprocess.run(["fusermount", "-u", "-z", str(runtime / "doc")], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
