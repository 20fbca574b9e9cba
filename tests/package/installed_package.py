#!/usr/bin/env python3
"""The Debian package as a user gets it: built by scripts/package, checked by
lintian, installed with apt into this machine, started as /usr/bin/lirano-music
from a fresh home under the current X display (scripts/with-display gives
one), answered like a first-time user (the workspace folder panel accepted
with Return), quit with Ctrl+Q, then purged, leaving nothing under /usr.

    installed_package.py [--deb PATH]

Needs root (apt and dpkg); without it the test is skipped (exit 77). It
refuses to run when lirano-music is already installed: it would replace and
then purge that installation. The release build has no test hooks, so
everything is observed from outside: the service's lock, control and log
files in the data folder, the process list, the loopback origin, the window
list and the quit receipt. Logs and a screenshot go to
$LIRANO_PACKAGE_TEST_OUTPUT (default build/tests/package/output).
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LIRANO_BUILD_DIR", ROOT / "build"))
OUTPUT = Path(os.environ.get("LIRANO_PACKAGE_TEST_OUTPUT", BUILD / "tests" / "package" / "output"))
PACKAGE = "lirano-music"
PREFIX = Path("/usr/lib/lirano-music")
BUNDLE = PREFIX / "Lirano Music.app"
IDENTIFIER = "pro.tamsel.lirano.music"
STORAGE_PANEL_TITLE = "确认本机工作数据位置"
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
SKIP = 77


class TestFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailed(message)


def log(message):
    print(f"installed-package: {message}", flush=True)


def run(command, **options):
    options.setdefault("capture_output", True)
    options.setdefault("text", True)
    return subprocess.run(command, **options)


def installed():
    result = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE])
    return result.returncode == 0 and "install ok installed" in result.stdout


def wait_for(condition, what, timeout, process=None):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise TestFailed(f"the program ended ({process.returncode}) while waiting for {what}")
        time.sleep(0.2)
    raise TestFailed(f"timed out after {timeout} s waiting for {what}")


# ---- building and checking the package ------------------------------------------
def build_package():
    started = time.time()
    result = run([str(ROOT / "scripts" / "package")], capture_output=False, stdout=subprocess.PIPE)
    check(result.returncode == 0, "scripts/package failed")
    deb = Path(result.stdout.strip().splitlines()[-1])
    debs = sorted(BUILD.glob("*.deb"))
    check(debs == [deb], f"build/ should hold exactly the package, it holds {[d.name for d in debs]}")
    log(f"built {deb.name} in {time.time() - started:.0f} s")
    return deb


def lint(deb):
    result = run(["lintian", "--fail-on", "error", "--display-info", str(deb)])
    (OUTPUT / "lintian.txt").write_text(result.stdout + result.stderr)
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    check(result.returncode == 0 and not errors, f"lintian reports errors:\n{result.stdout}{result.stderr}")
    log(f"lintian: no errors ({len(result.stdout.splitlines())} other lines, in lintian.txt)")


def check_runtime(deb):
    """The package brings its own Node.js: the bundle's Helpers/node is the build the runtime plan
    pins (and the one desktop.json names), and Debian's nodejs is no dependency."""
    depends = run(["dpkg-deb", "--field", str(deb), "Depends"], check=True).stdout
    names = {alternative.split()[0] for field in depends.split(",") for alternative in field.split("|")
             if alternative.strip()}
    check("nodejs" not in names and not any(name.startswith("libnode") for name in names),
          f"the package depends on Debian's Node.js: {depends.strip()}")
    expected = run([str(ROOT / "scripts" / "pinned-node"), "--expected"], check=True).stdout.split()
    node = BUNDLE / "Contents" / "Helpers" / "node"
    digest = run(["sha256sum", str(node)], check=True).stdout.split()[0]
    check([str(node.stat().st_size), digest] == expected,
          f"{node} is {node.stat().st_size} bytes, sha256 {digest}; the runtime plan pins {expected}")
    profile = json.loads((BUNDLE / "Contents" / "Resources" / "desktop.json").read_text())
    check(profile.get("node_sha256") == digest, f"desktop.json names {profile.get('node_sha256')}")
    version = run([str(node), "--version"]).stdout.strip()
    log(f"Helpers/node is the pinned Node.js {version} ({expected[0]} bytes); no dependency on nodejs")


def command_line():
    """--help and --version print and end without a display, and write nothing into the home."""
    root = Path(tempfile.mkdtemp(prefix="lirano-package-cli-"))
    try:
        env = {"PATH": "/usr/bin:/bin", "HOME": str(root), "LANG": "C.UTF-8", "TMPDIR": str(root),
               "XDG_RUNTIME_DIR": str(root)}
        for option, expected in (("--help", "--swap-application-update INSTALLED STAGED"),
                                 ("--version", "Lirano Music ")):
            result = run([f"/usr/bin/{PACKAGE}", option], env=env, cwd=str(root), timeout=30)
            check(result.returncode == 0 and expected in result.stdout and not result.stderr,
                  f"{PACKAGE} {option} without a display: {result.returncode} {result.stdout!r} {result.stderr!r}")
        left = list(root.iterdir())
        check(not left, f"--help and --version made files: {left}")
        log(f"--help and --version without a display: exit 0, nothing written ({result.stdout.strip()})")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def validate_installed():
    desktop = Path(f"/usr/share/applications/{IDENTIFIER}.desktop")
    metainfo = Path(f"/usr/share/metainfo/{IDENTIFIER}.metainfo.xml")
    result = run(["desktop-file-validate", str(desktop)])
    check(result.returncode == 0 and not result.stdout.strip(), f"desktop-file-validate: {result.stdout}{result.stderr}")
    result = run(["appstreamcli", "validate", "--no-net", "--no-color", str(metainfo)])
    check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")
    check("W:" not in result.stdout and "E:" not in result.stdout, f"appstreamcli validate warns: {result.stdout}")
    entry = desktop.read_text()
    check(f"Exec=/usr/bin/{PACKAGE}\n" in entry, f"the desktop entry does not start /usr/bin/{PACKAGE}")
    check(f"<launchable type=\"desktop-id\">{desktop.name}</launchable>" in metainfo.read_text(),
          "the metainfo does not launch the desktop entry")
    for size in ("48x48", "128x128", "256x256"):
        icon = Path(f"/usr/share/icons/hicolor/{size}/apps/{IDENTIFIER}.png")
        check(icon.is_file(), f"no {size} icon")
        width, height = png_size(icon)
        check(f"{width}x{height}" == size, f"the {size} icon is {width}x{height}")
    check(Path(f"/usr/share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg").is_file(), "no scalable icon")
    program = Path(f"/usr/bin/{PACKAGE}")
    check(program.is_symlink() and program.resolve() == BUNDLE / "Contents" / "MacOS" / PACKAGE,
          f"/usr/bin/{PACKAGE} does not lead into the bundle: {program.resolve()}")
    return entry


def png_size(path):
    header = path.read_bytes()[:24]
    check(header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def desktop_value(entry, key):
    for line in entry.splitlines():
        if line.startswith(key + "="):
            return line.split("=", 1)[1]
    return None


# ---- one start of the installed program -----------------------------------------
class Session:
    """The program in a fresh home with its own session bus and window manager."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="lirano-package-test-"))
        self.home = self.root / "home"
        (self.home / "Music").mkdir(parents=True)
        self.data_home = self.home / ".local" / "share"
        self.cache_home = self.home / ".cache"
        self.config_home = self.home / ".config"
        for folder in (self.data_home, self.cache_home, self.config_home, self.root / "tmp"):
            folder.mkdir(parents=True, exist_ok=True)
        (self.root / "runtime").mkdir(mode=0o700)
        self.data_root = self.data_home / "Lirano Music Service"
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "DISPLAY": os.environ["DISPLAY"],
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_RUNTIME_DIR": str(self.root / "runtime"),
            "TMPDIR": str(self.root / "tmp"),
            "LANG": "C.UTF-8",
            "LANGUAGE": "zh_CN",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        if "XAUTHORITY" in os.environ:
            self.env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        self.process = None
        self.log_file = None

    def start(self):
        bus = run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                  env=self.env, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        self.log_file = open(OUTPUT / "program.log", "wb")
        self.process = subprocess.Popen([f"/usr/bin/{PACKAGE}"], env=self.env, cwd=str(self.home),
                                        stdout=self.log_file, stderr=subprocess.STDOUT)
        return self

    def xdotool(self, *arguments, check_result=True):
        result = run(["xdotool", *arguments], env=self.env)
        if check_result:
            check(result.returncode == 0, f"xdotool {' '.join(arguments)}: {result.stderr.strip()}")
        return result.stdout.split()

    def windows(self, name):
        return self.xdotool("search", "--onlyvisible", "--name", f"^{name}$", check_result=False)

    def window_class(self, window):
        return run(["xprop", "-id", window, "WM_CLASS"], env=self.env).stdout.strip()

    def screenshot(self, name):
        run(["import", "-window", "root", str(OUTPUT / f"{name}.png")], env=self.env)

    def content(self, window):
        """The window's pixels below its menu bar, and whether they are more than one flat colour."""
        shot = subprocess.run(["import", "-window", window, "png:-"], env=self.env, capture_output=True)
        if shot.returncode != 0:
            return None, False
        area = ["png:-", "-gravity", "South", "-crop", "100%x85%+0+0", "+repage"]
        pixels = subprocess.run(["convert", *area, "rgb:-"], input=shot.stdout, capture_output=True).stdout
        spread = subprocess.run(["convert", *area, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"],
                                input=shot.stdout, capture_output=True).stdout
        try:
            return pixels, float(spread) > 0.02
        except ValueError:
            return pixels, False

    def shows_page(self, window):
        """The page is drawn and still: the launch screen animates, an unpainted view is one colour."""
        first, drawn = self.content(window)
        if not drawn:
            return False
        time.sleep(1.0)
        second, drawn = self.content(window)
        return drawn and first == second

    def service_pid(self):
        try:
            return json.loads((self.data_root / "service.lock").read_text())["pid"]
        except (OSError, ValueError, KeyError, TypeError):
            return None

    def control(self):
        try:
            return json.loads((self.data_root / "control.json").read_text())
        except (OSError, ValueError):
            return None

    def service_log(self):
        try:
            return (self.data_root / "logs" / "service.log").read_text(errors="replace")
        except OSError:
            return ""

    def own_processes(self):
        """Every process started for this session: its environment names the private root."""
        mine = []
        marker = str(self.root).encode()
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                if marker in (entry / "environ").read_bytes():
                    mine.append(int(entry.name))
            except OSError:
                pass
        return mine

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.log_file:
            self.log_file.close()
        source = self.data_root / "logs" / "service.log"
        if source.exists():
            shutil.copy(source, OUTPUT / "service.log")
        # The document portal mounts a FUSE folder in the runtime directory;
        # it goes before the processes and the folder.
        run(["fusermount", "-u", "-z", str(self.root / "runtime" / "doc")])
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in self.own_processes():
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            time.sleep(0.5)
        shutil.rmtree(self.root, ignore_errors=True)


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def loaded_files(pids):
    """Every file the processes run or have mapped: the linked libraries and what they opened later
    (GIO, GStreamer and GTK modules, the web engine's processes and their libraries, caches).
    GStreamer's plugin scanner loads whatever is installed to survey it, so it does not count."""
    files = set()
    for pid in pids:
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == "gst-plugin-scan":
                continue
            files.add(os.readlink(f"/proc/{pid}/exe"))
            for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and fields[5].startswith("/") and not fields[5].endswith("(deleted)"):
                    files.add(fields[5])
        except OSError:
            pass
    return files


# GStreamer elements made only when used: the voice recorder's pipeline, and
# what the page's audio element plays a WAV recording with.
MEDIA_ELEMENTS = ["autoaudiosrc", "audioconvert", "audioresample", "capsfilter", "level", "wavenc", "filesink",
                  "playbin", "wavparse", "autoaudiosink"]


def element_files(env):
    files = set()
    for element in MEDIA_ELEMENTS:
        details = run(["gst-inspect-1.0", element], env=env)
        check(details.returncode == 0, f"the GStreamer element {element} is not installed")
        for line in details.stdout.splitlines():
            if line.strip().startswith("Filename"):
                files.add(line.split(None, 1)[1].strip())
    return files


def dependency_closure():
    result = run(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
                  "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", PACKAGE], check=True)
    names = set()
    for line in result.stdout.splitlines():
        line = line.strip().lstrip("|")
        if ":" in line:
            line = line.split(":", 1)[1].strip()
        names.add(line.strip("<>").split(":")[0])
    return names


def owners_of(files):
    """The package owning each file dpkg knows; files made on the machine (caches, compiled
    schemas) belong to none. dpkg records some files under /lib or /bin, reached through /usr."""
    candidates = {}
    for path in files:
        candidates[path] = path
        for merged in ("/lib/", "/bin/", "/sbin/", "/lib64/"):
            if path.startswith("/usr" + merged):
                candidates[path[len("/usr"):]] = path
            elif path.startswith(merged):
                candidates["/usr" + path] = path
    found = run(["dpkg-query", "-S", *sorted(candidates)])
    owners = {}
    for line in found.stdout.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        names, path = line.split(": ", 1)
        if path in candidates:
            for name in names.split(","):
                owners.setdefault(name.strip().split(":")[0], candidates[path])
    return owners


def undeclared_packages(files):
    """Packages owning a loaded file that neither the package's Depends, followed down, bring
    nor every system has (Essential)."""
    # Fonts are chosen among those installed (the Depends bring a Chinese one),
    # and message catalogues are optional.
    loaded = {path for path in files
              if not path.startswith((str(PREFIX), "/tmp/", "/dev/", "/proc/", "/usr/share/fonts/", "/usr/share/locale/"))}
    essential = {line.split()[0] for line in run(["dpkg-query", "-W", "-f=${Package} ${Essential}\\n"]).stdout.splitlines()
                 if line.endswith(" yes")}
    closure = dependency_closure() | essential
    return {name: path for name, path in owners_of(loaded).items() if name not in closure}


def window_icons(window, env):
    """The images of a window's _NET_WM_ICON (what X11 taskbars show) as {(width, height): [ARGB, ...]}."""
    out = run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], env=env).stdout
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def png_argb(path):
    raw = subprocess.run(["convert", str(path), "rgba:-"], capture_output=True, check=True).stdout
    return [raw[i + 3] << 24 | raw[i] << 16 | raw[i + 1] << 8 | raw[i + 2] for i in range(0, len(raw), 4)]


def same_icon(shown, expected):
    """Equal but for rounding; GTK 4.8 writes the colours premultiplied, so either form is taken."""
    def near(a, b):
        return all(abs((a >> s & 0xff) - (b >> s & 0xff)) <= 2 for s in (24, 16, 8, 0))

    def premultiplied(c):
        alpha = c >> 24
        return alpha << 24 | sum(((c >> s & 0xff) * alpha + 127) // 255 << s for s in (16, 8, 0))
    return len(shown) == len(expected) and all(
        (a >> 24 == 0 and b >> 24 == 0) or near(a, b) or near(a, premultiplied(b)) for a, b in zip(shown, expected))


def health(origin):
    host = origin.removeprefix("http://")
    connection = http.client.HTTPConnection(host, timeout=5)
    try:
        connection.request("GET", "/api/health", headers={"Host": host})
        response = connection.getresponse()
        return response.status, json.loads(response.read() or b"null")
    finally:
        connection.close()


def first_start(entry):
    session = Session().start()
    try:
        program = session.process
        # A fresh home has no workspace: the folder panel opens beside the
        # suggested folder, and Return accepts that place, as a user would.
        panel = wait_for(lambda: session.windows(STORAGE_PANEL_TITLE), "the workspace folder panel", 90, program)
        time.sleep(0.5)
        session.screenshot("storage-panel")
        session.xdotool("windowactivate", "--sync", panel[0], "key", "Return")

        pid = wait_for(session.service_pid, "the service's lock file", 90, program)
        exe = Path(os.readlink(f"/proc/{pid}/exe"))
        arguments = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
        check(exe == BUNDLE / "Contents" / "Helpers" / "node", f"the service runs {exe}")
        check(str(BUNDLE / "Contents" / "Resources" / "desktop-entry.mjs").encode() in arguments,
              f"the service is not the installed one: {arguments}")
        control = wait_for(lambda: (c := session.control()) and c.get("state") == "ready" and c,
                           "the service to be ready", 90, program)
        attached = f"lifecycle owner is now {program.pid}"
        wait_for(lambda: attached in session.service_log(), "the program to attach as lifecycle owner", 60, program)
        status, body = health(control["origin"])
        check(status == 200 and body.get("status") == "ok", f"/api/health answered {status} {body}")
        workspace = session.home / "Music" / "Lirano Music" / "workspace.json"
        check(workspace.is_file(), f"no workspace at {workspace.parent}")
        log(f"the service from {exe.parent.parent} answers at {control['origin']}, owned by the program")

        main = wait_for(lambda: session.windows("Lirano Music"), "the main window", 30, program)
        window_class = session.window_class(main[0])
        wm_class = desktop_value(entry, "StartupWMClass")
        check(f'"{wm_class}"' in window_class, f"the window's {window_class} does not match StartupWMClass={wm_class}")
        icons = window_icons(main[0], session.env)
        expected = png_argb(Path(f"/usr/share/icons/hicolor/48x48/apps/{IDENTIFIER}.png"))
        check((48, 48) in icons and same_icon(icons[(48, 48)], expected),
              f"the window's _NET_WM_ICON is not the installed icon: sizes {sorted(icons)}")
        wait_for(lambda: session.shows_page(main[0]), "the window to show the workspace page", 60, program)
        session.screenshot("workspace")

        # With the page shown, the program, its web engine's processes and the service have
        # loaded what they need: each package a file of theirs comes from must be depended on.
        files = loaded_files(descendants(program.pid)) | element_files(session.env)
        (OUTPUT / "loaded-files.txt").write_text("\n".join(sorted(files)) + "\n")
        undeclared = undeclared_packages(files)
        check(not undeclared, f"loaded from packages the Depends do not bring: {undeclared}")
        log(f"{len(files)} files loaded or to be loaded: every package they come from is depended on")

        session.xdotool("windowactivate", "--sync", main[0], "key", "ctrl+q")
        try:
            code = program.wait(60)
        except subprocess.TimeoutExpired:
            raise TestFailed("the program did not end within 60 s of Ctrl+Q")
        check(code == 0, f"the program ended with {code}")
        receipts = list((session.cache_home / "Lirano Music" / "quit-receipts").glob("native-*.json"))
        check(len(receipts) == 1, f"quit receipts: {receipts}")
        receipt = json.loads(receipts[0].read_text())
        check(receipt.get("schema") == "music.native-quit/v1" and receipt.get("pid") == program.pid
              and receipt.get("reason") == "runtime_receipt" and receipt.get("cleanup_confirmed") is True,
              f"receipt: {receipt}")
        wait_for(lambda: not Path(f"/proc/{pid}").exists(), "the service to end", 30)
        log(f"Ctrl+Q ended the program; receipt {receipts[0].name}: {receipt['reason']}")
    finally:
        session.close()


# ---- removing it again ----------------------------------------------------------
def purge(listed):
    result = run(APT + ["purge", PACKAGE], env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    check(result.returncode == 0, f"apt-get purge failed: {result.stdout}{result.stderr}")
    check(not installed(), "the package is still installed after the purge")
    left = []
    for path in listed:
        if not path.startswith("/usr") or not os.path.lexists(path):
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            # Folders shared with other packages stay; one only this package had must go.
            if run(["dpkg-query", "-S", path]).returncode != 0:
                left.append(path)
        else:
            left.append(path)
    check(not left, f"left under /usr after the purge: {left}")
    check(not PREFIX.exists(), f"{PREFIX} is still there")
    strays = run(["find", "/usr", "-xdev", "-iname", "*lirano*"]).stdout.split("\n")
    check(not [stray for stray in strays if stray], f"left under /usr after the purge: {strays}")
    log(f"purged; none of its {len(listed)} paths is left")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", type=Path, help="test this package instead of building one")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("installed-package: skipped: installing a package needs root", flush=True)
        return SKIP
    if not os.environ.get("DISPLAY"):
        print("installed-package: skipped: no X display (run it under scripts/with-display)", flush=True)
        return SKIP
    if installed():
        print(f"installed-package: {PACKAGE} is installed on this machine; this test would replace and purge it. "
              f"Remove it first (apt-get purge {PACKAGE}).", file=sys.stderr)
        return 1
    shutil.rmtree(OUTPUT, ignore_errors=True)
    OUTPUT.mkdir(parents=True)
    started = time.time()
    listed = []
    try:
        deb = options.deb.resolve() if options.deb else build_package()
        lint(deb)
        # A path, not a name: apt installs that file and fetches what it depends on.
        result = run(APT + ["install", str(deb)], env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        (OUTPUT / "apt-install.txt").write_text(result.stdout + result.stderr)
        check(result.returncode == 0, f"apt-get install failed:\n{result.stdout}{result.stderr}")
        listed = run(["dpkg-query", "-L", PACKAGE], check=True).stdout.splitlines()
        log(f"installed with apt: {len(listed)} paths")
        entry = validate_installed()
        log("desktop-file-validate and appstreamcli validate --no-net: clean")
        check_runtime(deb)
        command_line()
        first_start(entry)
    except TestFailed as failure:
        print(f"installed-package: FAILED: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        if installed():
            if not listed:
                listed = run(["dpkg-query", "-L", PACKAGE]).stdout.splitlines()
            try:
                purge(listed)
            except TestFailed as failure:
                print(f"installed-package: FAILED: {failure}", file=sys.stderr, flush=True)
                return 1
    log(f"passed in {time.time() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
