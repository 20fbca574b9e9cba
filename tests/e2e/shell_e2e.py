#!/usr/bin/env python3
"""End-to-end scenarios: the real program in a real window under the
current X display (scripts/with-display gives one), against the bundled
reference service, with its dialogs answered by the test-only automation
script and the workspace page driven by its self-test or a test page script.

    shell_e2e.py SCENARIO [--keep]

Each scenario runs in a private folder (HOME, XDG folders and TMPDIR all
inside it) with its own session bus and window manager, and leaves its
program log, the service's log, the dialog transcript and a screenshot in
$LIRANO_E2E_OUTPUT/SCENARIO (default: build/tests/e2e/output/SCENARIO).
With LIRANO_E2E_HOME set, that (empty) folder is the home instead.
"""
import hashlib
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUNDLE = Path(os.environ.get("LIRANO_BUNDLE_DIR", HERE.parents[1] / "build" / "Lirano Music.app"))
OUTPUT_ROOT = Path(os.environ.get("LIRANO_E2E_OUTPUT", Path(os.environ.get("LIRANO_BUILD_DIR", HERE.parents[1] / "build")) / "tests" / "e2e" / "output"))


class ScenarioFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise ScenarioFailed(message)


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as handle:
            return handle.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def empty_folder(folder):
    for entry in folder.iterdir():
        if entry.is_dir() and not entry.is_symlink():
            shutil.rmtree(entry, ignore_errors=True)
        else:
            entry.unlink(missing_ok=True)


class Shell:
    """One run of the program in a private home."""

    def __init__(self, scenario, bundle=BUNDLE, home_name="home", data_home=None):
        self.scenario = scenario
        self.root = Path(tempfile.mkdtemp(prefix=f"lirano-e2e-{scenario}-"))
        self.output = OUTPUT_ROOT / scenario
        shutil.rmtree(self.output, ignore_errors=True)
        self.output.mkdir(parents=True)
        # LIRANO_E2E_HOME names an empty folder to use as the home instead
        # (the screenshots' /home/lin, tests/e2e/docs_screenshots.sh).
        given_home = os.environ.get("LIRANO_E2E_HOME")
        self.home = Path(given_home) if given_home else self.root / home_name
        self.own_home = bool(given_home)
        if self.own_home:
            empty_folder(self.home)
        (self.home / "Music").mkdir(parents=True)
        self.tmp = self.root / "tmp"
        self.tmp.mkdir()
        self.data_home = self.root / data_home if data_home else self.home / ".local" / "share"
        self.cache_home = self.home / ".cache"
        self.config_home = self.home / ".config"
        for folder in (self.data_home, self.cache_home, self.config_home):
            folder.mkdir(parents=True, exist_ok=True)
        self.data_root = self.data_home / "Lirano Music Service"
        self.bundle = bundle
        self.dialog_script = self.root / "dialogs.json"
        self.dialog_log = self.output / "dialogs.jsonl"
        self.page_script = None
        self.dialog_script.write_text("[]")
        self.process = None
        self.helpers = []
        self.log_file = None
        self.extra_env = {}
        # Runs with the environment once the session bus is up, before the program starts.
        self.before_program = None
        self.wrapper = None  # a command the program runs under
        # The program's arguments (a bare baseline window takes some).
        self.arguments = []

    # ---- set-up ---------------------------------------------------------
    def dev_options(self, options):
        self.data_root.mkdir(mode=0o700, parents=True, exist_ok=True)
        path = self.data_root / "dev-options.json"
        path.write_text(json.dumps(options))
        path.chmod(0o600)

    def dialogs(self, steps):
        # Written whole and renamed, as the program re-reads it at every dialog.
        staging = self.root / "dialogs.json.new"
        staging.write_text(json.dumps(steps))
        staging.replace(self.dialog_script)

    def page(self, source):
        self.page_script = self.root / "page.js"
        self.page_script.write_text(source)

    def environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": os.environ["DISPLAY"],
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_RUNTIME_DIR": str(self.root / "runtime"),
            "TMPDIR": str(self.tmp),
            # The interface language comes from LANGUAGE; the C library's
            # locale stays one every machine has.
            "LANG": "C.UTF-8",
            "LANGUAGE": "zh_CN",
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            "G_MESSAGES_DEBUG": "pro.tamsel.lirano.music",
            "LIRANO_TEST_DIALOG_SCRIPT": str(self.dialog_script),
            "LIRANO_TEST_DIALOG_LOG": str(self.dialog_log),
        }
        if "XAUTHORITY" in os.environ:
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        (self.root / "runtime").mkdir(mode=0o700, exist_ok=True)
        if self.page_script:
            env["LIRANO_TEST_PAGE_SCRIPT"] = str(self.page_script)
        env.update(self.extra_env)
        # A value of None takes a variable away (for example LANGUAGE).
        return {name: value for name, value in env.items() if value is not None}

    def start(self):
        env = self.environment()
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, env=env, check=True).stdout.split()
        env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.helpers.append(int(bus[1]))
        self.env = env
        if env.pop("LIRANO_BENCH_PORTAL", None):
            # As on a running desktop: the portal is up before the program starts.
            subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.StartServiceByName",
                            "org.freedesktop.portal.Desktop", "0"], env=env, capture_output=True, timeout=30)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(wm.pid)
        time.sleep(0.3)
        if self.before_program:
            self.before_program(env)
        self.log_file = open(self.output / "program.log", "wb")
        self.started_at = time.time()
        # LIRANO_E2E_WRAPPER (for example "gdb -batch -ex run -ex bt --args")
        # runs the program under a debugger.
        wrapper = (self.wrapper or []) + os.environ.get("LIRANO_E2E_WRAPPER", "").split()
        self.process = subprocess.Popen(wrapper + [str(self.bundle / "Contents" / "MacOS" / "lirano-music"), *self.arguments], env=env,
                                        stdout=self.log_file, stderr=subprocess.STDOUT, cwd=str(self.home))
        return self

    # ---- observation ----------------------------------------------------
    def wait_for(self, condition, what, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            if self.process and self.process.poll() is not None and not getattr(self, "exit_expected", False):
                raise ScenarioFailed(f"the program ended ({self.process.returncode}) while waiting for {what}")
            time.sleep(0.1)
        raise ScenarioFailed(f"timed out after {timeout} s waiting for {what}")

    def program_log(self):
        self.log_file.flush()
        return (self.output / "program.log").read_text(errors="replace")

    def selftest(self):
        path = self.data_root / "selftest.jsonl"
        if not path.exists():
            return []
        entries = []
        for line in path.read_text().splitlines():
            try:
                entries.append(json.loads(line))
            except ValueError:
                pass
        return entries

    def step(self, channel, name):
        for entry in self.selftest():
            if entry.get("channel") == channel and entry.get("step") == name:
                return entry
        return None

    def wait_step(self, channel, name, timeout=120):
        return self.wait_for(lambda: self.step(channel, name), f"self-test step {channel} {name}", timeout)

    def transcript(self, kind=None):
        if not self.dialog_log.exists():
            return []
        entries = [json.loads(line) for line in self.dialog_log.read_text().splitlines() if line.strip()]
        return [entry for entry in entries if kind is None or entry.get("kind") == kind]

    def screenshot(self, name):
        path = self.output / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return path

    def workspace(self):
        config = json.loads((self.data_root / "config.json").read_text())
        return Path(config["workspace_directory"])

    def workspace_kept(self):
        return self.home / "Music" / "Lirano Music"

    def service_pid(self):
        lock = self.data_root / "service.lock"
        try:
            return json.loads(lock.read_text())["pid"]
        except (OSError, ValueError, KeyError):
            return None

    # ---- ending ---------------------------------------------------------
    def request_quit(self):
        self.exit_expected = True
        self.process.send_signal(signal.SIGTERM)

    def wait_exit(self, timeout=60):
        self.exit_expected = True
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise ScenarioFailed(f"the program did not end within {timeout} s")

    def close(self, keep=False):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        pid = self.service_pid()
        if pid and process_alive(pid):
            os.kill(pid, signal.SIGKILL)
        for helper in reversed(self.helpers):
            try:
                os.kill(helper, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.log_file:
            self.log_file.close()
        service_log = self.data_root / "logs" / "service.log"
        if service_log.exists():
            shutil.copy(service_log, self.output / "service.log")
        if self.data_root.joinpath("selftest.jsonl").exists():
            shutil.copy(self.data_root / "selftest.jsonl", self.output / "selftest.jsonl")
        if not keep:
            # The document portal mounts a FUSE folder in the runtime
            # directory; it goes first, or removing the tree trips over it.
            subprocess.run(["fusermount", "-u", "-z", str(self.root / "runtime" / "doc")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            try:
                shutil.rmtree(self.root, ignore_errors=True)
            except OSError:
                pass
            if self.own_home:
                empty_folder(self.home)


# ---- page scripts ------------------------------------------------------------
REPORT_JS = r"""
const __report = (step, ok, result) => fetch('/api/call', {method: 'POST', headers: {'Content-Type': 'application/json'},
  body: JSON.stringify({capability: 'music.selftest.report', arguments: {entry: {run: 'e2e', seq: 0, channel: 'page', step, ok, result}}})});
"""

LOADED_JS = REPORT_JS + r"""
__report('e2e-loaded', true, {path: location.pathname, flags: [window.__liranoMP4Progress === true, window.__liranoPairedLyrics === true]});
"""


def answer_storage(shell):
    return {"kind": "folder", "path": str(shell.home / "Music"), "repeat": True}


def started_workspace(shell, steps=(), page=LOADED_JS, options=None, env=None):
    shell.dialogs([answer_storage(shell), *steps])
    if options is not None:
        shell.dev_options(options)
    if page:
        shell.page(page)
    if env:
        shell.extra_env.update(env)
    return shell.start()


# ---- scenarios ---------------------------------------------------------------
def window_icons(window):
    """The images of a window's _NET_WM_ICON as {(width, height): [ARGB, ...]}."""
    out = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"], capture_output=True, text=True)
    if "=" not in out.stdout:
        return {}
    values = [int(v) for v in out.stdout.split("=", 1)[1].replace(",", " ").split()]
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


def scenario_launch(shell):
    started_workspace(shell)
    shell.wait_for(lambda: "Launch screen first frame" in shell.program_log(), "the launch screen's first frame", 30)
    time.sleep(0.4)
    shell.screenshot("launch-start")
    loaded = shell.wait_step("page", "e2e-loaded", 60)
    check(loaded["result"]["flags"] == [True, True], f"the page flags were not set: {loaded}")
    time.sleep(1.5)
    shell.screenshot("workspace-loaded")
    time.sleep(4)
    shell.screenshot("workspace-later")
    folders = shell.transcript("folder")
    check(len(folders) == 1 and folders[0]["title"] == "确认本机工作数据位置", f"storage panel: {folders}")
    menus = shell.transcript("menu")
    check(menus and menus[0]["menus"][1]["title"] == "编辑", f"menus: {menus}")
    # Taskbars on X11 show the window's _NET_WM_ICON: the application's icon,
    # here the bundle's own copy (nothing is installed).
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(shell.process.pid), "--name",
                              "^Lirano Music$"], capture_output=True, text=True).stdout.split()
    check(windows, "no main window found")
    icons = window_icons(windows[0])
    expected = png_argb(shell.bundle / "Contents" / "Resources" / "icons" / "hicolor" / "48x48" / "apps" /
                        "pro.tamsel.lirano.music.png")
    check((48, 48) in icons and same_icon(icons[(48, 48)], expected),
          f"the window's icon is not the application's: sizes {sorted(icons)}")
    shell.request_quit()
    code = shell.wait_exit(60)
    check(code == 0, f"the program did not end cleanly ({code})")
    receipts = list((shell.cache_home / "Lirano Music" / "quit-receipts").glob("native-*.json"))
    check(len(receipts) == 1, "no quit receipt")
    receipt = json.loads(receipts[0].read_text())
    check(receipt.get("reason") == "runtime_receipt" and receipt.get("cleanup_confirmed") is True, f"receipt: {receipt}")


def scenario_storage_cancelled(shell):
    # Nobody picks a workspace folder: the launch screen shows the failure
    # with its retry button and starts nothing else.
    # The desktop names its music folder in Chinese (xdg-user-dirs): the
    # panel opens there, with its help text.
    music = shell.home / "音乐"
    music.mkdir()
    (shell.config_home / "user-dirs.dirs").write_text('XDG_MUSIC_DIR="$HOME/音乐"\n')
    shell.dialogs([{"kind": "folder", "cancel": True}])
    shell.start()
    shell.wait_for(lambda: shell.transcript("folder"), "the storage panel", 60)
    time.sleep(2.0)
    shell.screenshot("failure-retry")
    folders = shell.transcript("folder")
    check(len(folders) == 1 and folders[0]["answer"] is None, f"storage panel: {folders}")
    check(folders[0]["directory"] == str(music), f"the panel did not open in the music folder: {folders[0]}")
    check(folders[0]["message"] == "建议将作品、任务记录和本机数据放在系统盘。模型位置可在设置中单独更改。",
          f"the panel's help text: {folders[0]}")
    check(not shell.step("page", "e2e-loaded"), "the workspace loaded without storage")
    check(not (shell.home / "Music" / "Lirano Music").exists(), "a storage folder was made")
    shell.request_quit()
    code = shell.wait_exit(60)
    check(code == 0, f"the program did not end cleanly ({code})")


def scenario_export(shell):
    out = shell.root / "exports"
    out.mkdir()
    started_workspace(shell, [{"kind": "save", "directory": str(out)}], options={"selftest": "save", "render_seconds": 0})
    exported = shell.wait_step("liranoSave", "export", 180)
    check(exported["ok"], f"export failed: {exported}")
    result = exported["result"]
    check(result.get("saved") is True, f"not saved: {result}")
    work = shell.step("page", "work")["result"]
    saved = out / f"{work['title']}.wav"
    check(saved.exists(), f"no file at {saved}: {list(out.iterdir())}")
    original = shell.workspace() / "works" / f"{work['id']}.wav"
    check(sha256_file(saved) == result["digest"] == sha256_file(original), "the saved export differs from the work")
    # A new file gets the mode of a new document: 0666 less the umask the
    # program inherited from here.
    mask = os.umask(0)
    os.umask(mask)
    check(saved.stat().st_mode & 0o7777 == 0o666 & ~mask, f"mode {oct(saved.stat().st_mode & 0o7777)}")
    for refusal in ("refuse-bad-type", "refuse-empty-body"):
        check(shell.step("liranoSave", refusal)["ok"], f"{refusal} failed")
    shell.screenshot("export")


# Three exports through the save channel, one after the other; each answer
# (or its refusal text) is reported.
SAVE_AS_JS = REPORT_JS + r"""
const __save = (body) => window.webkit.messageHandlers.liranoSave.postMessage(body);
async function __export(name, text) {
  const bytes = new TextEncoder().encode(text);
  const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const { id } = await __save({ op: 'start', name, bytes: bytes.length, sha256: digest });
  await __save({ op: 'chunk', id, offset: 0, data: btoa(String.fromCharCode(...bytes)) });
  return __save({ op: 'finish', id });
}
(async () => {
  const results = {};
  for (const [name, text] of [['Take.wav', 'first take'], ['Mix.wav', 'second mix'], ['Fresh.wav', 'fresh take']]) {
    try { results[name] = await __export(name, text); } catch (e) { results[name] = { error: String(e && e.message) }; }
  }
  await __report('e2e-save-as', true, results);
})();
"""


def scenario_save_replace(shell):
    # The user types names without the extension next to files that have
    # it: the chooser never asked about those files, so the shell asks, and
    # only a confirmed one is replaced, keeping its mode.
    out = shell.root / "exports"
    out.mkdir()
    for name in ("Take.wav", "Mix.wav"):
        (out / name).write_text(f"the user's {name}")
        (out / name).chmod(0o640)
    music = shell.home / "Music"
    (shell.config_home / "user-dirs.dirs").write_text(f'XDG_MUSIC_DIR="{music}"\n')
    steps = [{"kind": "save", "path": str(out / stem)} for stem in ("Take", "Mix", "Fresh")]
    steps.append({"kind": "alert", "match": "Mix.wav", "button": 1})
    started_workspace(shell, steps, page=SAVE_AS_JS)
    results = shell.wait_step("page", "e2e-save-as", 120)["result"]
    check(results["Take.wav"] == {"cancelled": True}, f"Take.wav: {results['Take.wav']}")
    check((out / "Take.wav").read_text() == "the user's Take.wav", "Take.wav was replaced without the user's word")
    check(results["Mix.wav"].get("saved") is True, f"Mix.wav: {results['Mix.wav']}")
    check((out / "Mix.wav").read_text() == "second mix", "the confirmed Mix.wav was not replaced")
    check((out / "Mix.wav").stat().st_mode & 0o777 == 0o640, f"Mix.wav mode {oct((out / 'Mix.wav').stat().st_mode)}")
    check((out / "Fresh.wav").read_text() == "fresh take", "Fresh.wav")
    mask = os.umask(0)
    os.umask(mask)  # the program's, inherited from here
    check((out / "Fresh.wav").stat().st_mode & 0o777 == 0o666 & ~mask, f"Fresh.wav mode {oct((out / 'Fresh.wav').stat().st_mode)}")
    check(sorted(p.name for p in out.iterdir()) == ["Fresh.wav", "Mix.wav", "Take.wav"], f"left behind: {list(out.iterdir())}")
    saves = shell.transcript("save")
    check([s["answer"] for s in saves] == [str(out / n) for n in ("Take.wav", "Mix.wav", "Fresh.wav")], f"saves: {saves}")
    check(not any(s["replaceConfirmed"] for s in saves), f"a changed name counted as confirmed: {saves}")
    # The first panel opens in the music folder, the next where the user saved a WAV last.
    check(saves[0]["directory"] == str(music) and saves[1]["directory"] == str(out), f"panel folders: {saves}")
    questions = [a for a in shell.transcript("alert") if "已存在" in a["message"]]
    check([(q["message"], q["buttons"], q["answer"]) for q in questions] ==
          [("“Take.wav”已存在。要替换它吗？", ["取消", "替换"], None), ("“Mix.wav”已存在。要替换它吗？", ["取消", "替换"], 1)],
          f"questions: {questions}")
    shell.screenshot("save-replace")


# An export that stops half-way in each of the first three pages (the test
# ends the first two pages' web process there, the third reloads itself),
# then three whole exports in a row;
# each reloaded page reports the notice the workspace page showed for the
# "lirano:export-interrupted" event it got as it loaded. The chunks go as
# Uint8Arrays, through the view's shared ring once it is there.
CRASH_EXPORT_JS = REPORT_JS + r"""
const __save = (body) => window.webkit.messageHandlers.liranoSave.postMessage(body);
const __round = Number(localStorage.getItem('e2e-round') || '0');
localStorage.setItem('e2e-round', String(__round + 1));
async function __notice() {
  for (let i = 0; i < 100; i += 1) {
    const notice = document.getElementById('notice');
    if (notice && !notice.hidden && notice.textContent) return notice.textContent;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return null;
}
function __bytes(length, seed) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 31 + seed) & 255;
  return bytes;
}
async function __digest(bytes) {
  return [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
}
async function __export(name, bytes, stopAt) {
  const { id } = await __save({ op: 'start', name, bytes: bytes.length, sha256: await __digest(bytes) });
  for (let offset = 0; offset < bytes.length; offset += 262144) {
    if (stopAt !== undefined && offset >= stopAt) return { id, stopped: offset };
    await __save({ op: 'chunk', id, offset, data: bytes.subarray(offset, offset + 262144) });
  }
  return __save({ op: 'finish', id });
}
(async () => {
  if (__round > 0) await __report('e2e-notice-' + __round, true, { text: await __notice() });
  if (__round < 3) {
    const stopped = await __export(`Crash${__round}.wav`, __bytes(4 << 20, __round), 2 << 20);
    await __report('e2e-mid-export-' + __round, true, stopped);
    // The test ends the first two pages' web process now; the third reloads itself.
    if (__round === 2) location.reload();
    return;
  }
  const results = [];
  for (const n of [0, 1, 2]) {
    try { results.push(await __export(`Take${n}.wav`, __bytes((3 << 20) + n, 10 + n))); }
    catch (error) { results.push({ error: String(error && error.message) }); }
  }
  await __report('e2e-three-exports', true, { results });
})();
"""


def web_processes(shell):
    """The program's web content processes (inside their sandbox's own
    process namespace, but seen here with their real ids)."""
    parents, names = {}, {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        names[int(entry.name)] = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry.name)] = int(stat[stat.rindex(")") + 2:].split()[1])

    def descends(pid):
        while pid > 1:
            if pid == shell.process.pid:
                return True
            pid = parents.get(pid, 0)
        return False
    return [pid for pid, name in names.items() if name.startswith("WebKitWebProces") and descends(pid)]


def scenario_export_crash(shell):
    out = shell.root / "exports"
    out.mkdir()
    started_workspace(shell, [{"kind": "save", "directory": str(out)} for _ in range(3)], page=CRASH_EXPORT_JS)
    staged = lambda: sorted(shell.tmp.glob("lirano-export-*"))
    for round in (0, 1):
        shell.wait_step("page", f"e2e-mid-export-{round}", 120)
        check(len(staged()) == 1, f"round {round}: staging while the export is open: {staged()}")
        check((staged()[0] / "export.data").stat().st_size == 2 << 20, "the staging does not hold the chunks sent")
        processes = web_processes(shell)
        check(processes, "no web process of the program found")
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        shell.wait_for(lambda: not staged(), f"round {round}: the interrupted transfer's staging to go", 30)
    # A reload in the middle of an export discards it just the same (the
    # reloaded page's notice below says so; the next exports stage anew).
    shell.wait_step("page", "e2e-mid-export-2", 120)
    finished = shell.wait_step("page", "e2e-three-exports", 180)["result"]
    for n, result in enumerate(finished["results"]):
        check(result.get("saved") is True, f"export {n} after two crashes: {result}")
        saved = out / f"Take{n}.wav"
        expected = bytes(((i * 31 + 10 + n) & 255) for i in range((3 << 20) + n))
        check(saved.read_bytes() == expected, f"{saved.name} is not what the page sent")
    check(not staged(), f"staging left behind: {staged()}")
    check(sorted(p.name for p in out.iterdir()) == ["Take0.wav", "Take1.wav", "Take2.wav"], f"in the folder: {list(out.iterdir())}")
    # Each reloaded page learnt that the export of the page before it was
    # interrupted, and that the work was kept.
    for round in (1, 2, 3):
        notice = shell.step("page", f"e2e-notice-{round}")
        check(notice and notice["result"]["text"] == "导出已中断，原作品保留。", f"page {round} showed: {notice}")
    check("no shared byte ring" not in shell.program_log(), "a view ran out of shared byte rings")
    shell.screenshot("export-crash")


# Every channel with a body it would accept from the workspace itself.
PROBE_JS = r"""
const __channels = ['liranoSave', 'liranoCapture', 'liranoUninstall', 'liranoInterfaceLocale', 'liranoSongbook'];
async function __probe(handlers) {
  const bodies = {liranoSave: {op: 'start', name: 'x.txt', bytes: 1, sha256: '0'.repeat(64)},
    liranoCapture: {op: 'stop', id: '6c6f2a9e-0b8e-4a57-9d0e-2f6b1c8d4e10'}, liranoUninstall: {confirmed: true},
    liranoInterfaceLocale: 'en', liranoSongbook: {op: 'share'}};
  const out = {};
  for (const name of __channels) {
    try { const value = await handlers[name].postMessage(bodies[name]); out[name] = {resolved: value === undefined ? null : value}; }
    catch (e) { out[name] = {rejected: String(e && e.message)}; }
  }
  return out;
}
"""

# Runs in every frame (a user script, so the page's policy does not stop it):
# the sandboxed frame probes the channels itself, asks for every dialog a
# page can raise and for the file picker, and tells its parent.
FRAME_JS = PROBE_JS + r"""
if (window.name === 'sandboxed' && window !== top)
  __probe(window.webkit.messageHandlers).then((out) => {
    const dialogs = {alert: String(alert('e2e-refused-alert')), confirm: confirm('e2e-refused-confirm'),
      prompt: prompt('e2e-refused-prompt', 'typed')};
    const picker = document.createElement('input');
    picker.type = 'file';
    (document.body || document.documentElement).append(picker);
    picker.click();
    parent.postMessage({probe: 'sandboxed', origin: self.origin, out, dialogs}, '*');
  });
"""

CROSS_ORIGIN_JS = REPORT_JS + PROBE_JS + r"""
// The workspace itself may open the picker and an alert: both reach the
// transcript, so a dialog of the refused frame would be seen there too.
const __picker = document.createElement('input');
__picker.type = 'file';
document.body.append(__picker);
__picker.click();
(async () => {
  const results = {};
  window.addEventListener('message', (event) => { if (event.data && event.data.probe) results[event.data.probe] = event.data; });
  const add = (name, attributes) => {
    const frame = document.createElement('iframe');
    frame.name = name;
    for (const [key, value] of Object.entries(attributes)) frame.setAttribute(key, value);
    document.body.append(frame);
    return frame;
  };
  // allow-modals: the engine lets its dialogs through, the shell must refuse them.
  add('sandboxed', {sandbox: 'allow-scripts allow-modals', src: '/api/health'});
  add('foreign', {src: FOREIGN + '/frame.html'});
  const blank = add('blank', {});
  results.blank = {origin: blank.contentWindow.origin, out: await __probe(blank.contentWindow.webkit.messageHandlers)};
  for (let i = 0; i < 100 && !results.sandboxed; i++) await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 1500));
  alert('e2e-control-alert');
  await __report('e2e-cross-origin', true, {results, lang: document.documentElement.lang});
})();
"""


class CountingHandler(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        CountingHandler.requests.append(self.path)
        body = b"<script>parent.postMessage({probe: 'foreign', out: {loaded: true}}, '*')</script>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def scenario_cross_origin(shell):
    server = socketserver.TCPServer(("127.0.0.1", 0), CountingHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        foreign = f"http://127.0.0.1:{server.server_address[1]}"
        frame_script = shell.root / "frames.js"
        frame_script.write_text(FRAME_JS)
        shell.extra_env["LIRANO_TEST_FRAME_SCRIPT"] = str(frame_script)
        started_workspace(shell, [{"kind": "alert", "match": "e2e-control-alert", "button": 0}],
                          page=CROSS_ORIGIN_JS.replace("FOREIGN", json.dumps(foreign)))
        entry = shell.wait_step("page", "e2e-cross-origin", 90)
        shell.screenshot("cross-origin")
        results = entry["result"]["results"]
        refused = {
            "liranoCapture": {"rejected": "只允许当前本机窗口采集音色。"},
            "liranoUninstall": {"rejected": "只允许当前本机主窗口确认卸载。"},
            "liranoInterfaceLocale": {"resolved": None},
            "liranoSongbook": {"rejected": "请选择此窗口已准备好的本机分享文件。"},
        }
        # A frame with an opaque origin is refused on every channel.
        check("sandboxed" in results, f"the sandboxed frame never reported: {results}")
        check(results["sandboxed"]["origin"] == "null", f"sandboxed origin: {results['sandboxed']}")
        opaque = dict(refused, liranoSave={"rejected": "不允许此来源保存文件。"})
        for channel, answer in opaque.items():
            check(results["sandboxed"]["out"][channel] == answer, f"sandboxed {channel}: {results['sandboxed']['out'][channel]}")
        # A same-origin subframe may save (this body is refused on its content,
        # not its frame) and nothing else.
        blank = dict(refused, liranoSave={"rejected": "导出数据不完整或格式无效，原作品保留。"})
        for channel, answer in blank.items():
            check(results["blank"]["out"][channel] == answer, f"subframe {channel}: {results['blank']['out'][channel]}")
        # A frame of another origin never even loads.
        check("foreign" not in results and not CountingHandler.requests,
              f"a frame of another origin was loaded: {results.get('foreign')} {CountingHandler.requests}")
        check(entry["result"]["lang"] != "en", "a refused language switch changed the page")
        # The refused frame's alert, confirm, prompt and file picker showed
        # nothing; the workspace's own alert and picker did.
        dialogs = results["sandboxed"].get("dialogs")
        check(dialogs and dialogs["confirm"] is False and dialogs["prompt"] is None, f"sandboxed dialogs: {dialogs}")
        alerts = [a["informative"] for a in shell.transcript("alert")]
        check(alerts == ["e2e-control-alert"], f"alerts shown: {alerts}")
        check(len(shell.transcript("open")) == 1, f"file pickers shown: {shell.transcript('open')}")
        check(len(shell.transcript("menu")) == 1, "a refused language switch rebuilt the menus")
    finally:
        server.shutdown()


def scenario_mp4(shell):
    out = shell.root / "downloads"
    out.mkdir()
    # Progress is followed from the save panel's answer on, so the transfer
    # is paced to outlast the panel: the work's MP4 is ten 16 KiB chunks, and
    # at the default 15 ms each a panel answered a little late found the
    # whole body already in (the download complete, no progress to tell).
    started_workspace(shell, [{"kind": "save", "directory": str(out)}],
                      options={"selftest": "mp4", "render_seconds": 0, "mp4_chunk_delay_ms": 80})
    entry = shell.wait_step("download-mp4", "download", 180)
    result = entry["result"]
    check(entry["ok"] and result["state"] == "complete", f"mp4: {entry}")
    check(result["downloading_events"] > 0, f"no downloading events: {result}")
    check(result["bytes"] == result["expected_bytes"], f"bytes: {result}")
    files = list(out.glob("*.mp4"))
    check(len(files) == 1 and files[0].stat().st_size == result["expected_bytes"], f"files: {files}")
    check(files[0].read_bytes()[4:8] == b"ftyp", "not an MP4 file")
    saves = shell.transcript("save")
    check(saves and saves[0]["title"] in ("保存文件", "Save file") or saves[0]["title"], f"save panel: {saves}")
    shell.screenshot("mp4")


BLOB_JS = REPORT_JS + r"""
(async () => {
  const make = (seed, size) => { const b = new Uint8Array(size); for (let i = 0; i < size; i++) b[i] = (i * seed + 7) & 255; return b; };
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([make(31, 300000)], {type: 'application/octet-stream'}));
  link.download = 'blob-link.bin';
  document.body.append(link);
  link.click();
  await new Promise((r) => setTimeout(r, 3000));
  await __report('e2e-blob-link', true, {});
  location.href = URL.createObjectURL(new Blob([make(17, 123457)], {type: 'application/octet-stream'}));
  await new Promise((r) => setTimeout(r, 3000));
  await __report('e2e-blob-navigation', true, {path: location.pathname});
})();
"""


def scenario_blob(shell):
    out = shell.root / "downloads"
    out.mkdir()
    started_workspace(shell, [{"kind": "save", "directory": str(out), "repeat": True}], page=BLOB_JS)
    shell.wait_step("page", "e2e-blob-navigation", 90)

    def expected(seed, size):
        return bytes(((i * seed + 7) & 255) for i in range(size))

    def files():
        return {path.name: path for path in out.iterdir() if path.is_file() and not path.name.startswith(".")}

    shell.wait_for(lambda: len(files()) >= 2, "both blob downloads on disk", 30)
    found = files()
    check(found.get("blob-link.bin") and found["blob-link.bin"].read_bytes() == expected(31, 300000),
          f"the <a download> blob: {sorted(found)}")
    others = [path for name, path in found.items() if name != "blob-link.bin"]
    check(len(others) == 1 and others[0].read_bytes() == expected(17, 123457), f"the navigated blob: {sorted(found)}")
    check(shell.step("page", "e2e-blob-navigation")["result"]["path"] == "/", "the page left the workspace")
    shell.screenshot("blob")


def scenario_lyrics(shell):
    out = shell.root / "downloads"
    out.mkdir()
    started_workspace(shell, [{"kind": "save", "directory": str(out)}], options={"selftest": "share", "render_seconds": 0})
    entry = shell.wait_step("download-share", "download", 120)
    check(entry["ok"] and entry["result"]["include_lyrics"] is True, f"share download: {entry}")
    work = shell.step("page", "work")["result"]
    song, lyrics = out / f"{work['title']}.mp3", out / f"{work['title']}.lrc"
    shell.wait_for(lambda: song.exists() and lyrics.exists(), "the song and its lyrics", 60)
    share = shell.workspace() / "share-exports" / entry["result"]["share_id"]
    shell.wait_for(lambda: song.stat().st_size == (share / "song.mp3").stat().st_size, "the whole song", 30)
    check(song.read_bytes() == (share / "song.mp3").read_bytes(), "the song differs")
    check(lyrics.read_bytes() == (share / "lyrics.lrc").read_bytes(), "the lyrics differ")
    shell.screenshot("lyrics")


def scenario_songbook(shell):
    started_workspace(shell, [{"kind": "share", "action": "close"}], options={"selftest": "songbook", "render_seconds": 0})
    entry = shell.wait_step("liranoSongbook", "share", 120)
    check(entry["ok"] and entry["result"].get("presented") is True, f"share: {entry}")
    check(shell.step("liranoSongbook", "refuse-bad-url")["ok"], "the bad address was not refused")
    shares = shell.transcript("share")
    # The verified audio first, then the notice the page asked to share with it.
    check(len(shares) == 1 and len(shares[0]["files"]) == 2, f"share picker: {shares}")
    shared = Path(shares[0]["files"][0])
    check(shared.name == entry["result"]["name"], f"shared file name: {shared}")
    check(shared.exists() and sha256_file(shared) == entry["result"]["sha256"], "the shared file is not the verified audio")
    check(shared.parent.parent == shell.tmp, f"the shared file is not in a private folder: {shared}")
    shell.screenshot("songbook")


def scenario_capture(shell):
    started_workspace(shell, [{"kind": "alert", "match": "麦克风", "button": 0}],
                      options={"selftest": "capture"}, env={"LIRANO_AUDIO_SOURCE": "test-tone"})
    # The steps after the read land in the log a moment later: wait for the last one.
    shell.wait_step("selftest", "done", 180)
    read = shell.step("liranoCapture", "read")
    check(read and read["ok"], f"read back: {read}")
    for name in ("refuse-bad-id", "start", "state", "stop", "discard", "after-discard"):
        entry = shell.step("liranoCapture", name)
        check(entry and entry["ok"], f"capture {name}: {entry}")
    samples = shell.step("liranoCapture", "state")["result"]["samples"]
    check(any(s["recording"] for s in samples) and max(s["bytes"] for s in samples) > 44, f"state: {samples}")
    # The test tone is a sine of amplitude 0.5: its RMS is 0.5/sqrt(2).
    recording = [s for s in samples if s["recording"] and s["duration_seconds"] > 0.1]
    check(recording and all(abs(s["rms"] - 0.3536) < 0.02 and abs(s["peak"] - 0.5) < 0.02 for s in recording),
          f"the tone is not in the meters: {samples}")
    check(read["result"]["bytes"] == shell.step("liranoCapture", "stop")["result"]["bytes"], "read-back size")
    consent = [a for a in shell.transcript("alert") if "麦克风" in a["message"] + a["informative"]]
    check(len(consent) == 1, f"consent asked {len(consent)} times")
    shell.screenshot("capture")


# One capture, a pause for the test to count the program's descriptors, then
# twenty more: start, a little of the tone, stop, discard.
CAPTURES_JS = REPORT_JS + r"""
(async () => {
  const capture = window.webkit.messageHandlers.liranoCapture;
  const once = async (n) => {
    const id = '7c1d2e3f-4a5b-4c6d-8e7f-' + String(n).padStart(12, '0');
    await capture.postMessage({op: 'start', id});
    await new Promise((r) => setTimeout(r, 150));
    await capture.postMessage({op: 'stop', id});
    await capture.postMessage({op: 'discard', id});
  };
  try {
    await once(0);
    await __report('e2e-captures-first', true, {});
    await new Promise((r) => setTimeout(r, 2000));
    for (let n = 1; n <= 20; n++) await once(n);
    await __report('e2e-captures-done', true, {});
  } catch (e) {
    await __report('e2e-captures-done', false, {error: String(e && e.message)});
  }
})();
"""


def open_descriptors(pid):
    """The program's open descriptors: all of them, and its sockets."""
    links = []
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            links.append(os.readlink(f"/proc/{pid}/fd/{name}"))
        except OSError:
            pass  # closed meanwhile
    return len(links), sum(1 for link in links if link.startswith("socket:"))


def scenario_capture_descriptors(shell):
    # Every capture gives back what it took: twenty more leave the program
    # with the descriptors it had after the first (each used to keep two).
    started_workspace(shell, [{"kind": "alert", "match": "麦克风", "button": 0}], page=CAPTURES_JS,
                      env={"LIRANO_AUDIO_SOURCE": "test-tone"})
    first = shell.wait_step("page", "e2e-captures-first", 120)
    check(first["ok"], f"first capture: {first}")
    before, sockets_before = open_descriptors(shell.process.pid)
    done = shell.wait_step("page", "e2e-captures-done", 180)
    check(done["ok"], f"captures: {done}")
    after, sockets_after = open_descriptors(shell.process.pid)
    print(f"open descriptors of the program: {before} ({sockets_before} sockets) after one capture, "
          f"{after} ({sockets_after} sockets) after twenty more")
    check(sockets_after == sockets_before, f"sockets grew from {sockets_before} to {sockets_after} over twenty captures")
    # WebKit opens its memory monitor's files (/proc/meminfo, the cgroup's)
    # once, some time after the start: room for those, not for two a capture.
    check(after <= before + 10, f"descriptors grew from {before} to {after} over twenty captures")


def scenario_language(shell):
    started_workspace(shell, options={"selftest": "locale"})
    shell.wait_step("liranoInterfaceLocale", "switch-back", 90)
    menus = [entry["menus"] for entry in shell.transcript("menu")]
    check(len(menus) == 3, f"menus built {len(menus)} times: {menus}")
    check([m[1]["title"] for m in menus] == ["编辑", "Edit", "编辑"], f"edit menu titles: {[m[1]['title'] for m in menus]}")
    check(menus[1][0]["items"][-1] == "Quit Lirano Music", f"quit item: {menus[1][0]}")
    shell.screenshot("language")


# Waits until the page shows its language, then reports what it shows.
PAGE_LANGUAGE_JS = REPORT_JS + r"""
(async () => {
  const root = document.documentElement;
  for (let i = 0; i < 150 && root.classList.contains('locale-pending'); i++) await new Promise((r) => setTimeout(r, 100));
  await __report('e2e-language', true, {lang: root.lang, pending: root.classList.contains('locale-pending'),
    title: document.querySelector('h1') && document.querySelector('h1').textContent,
    pressed: [...document.querySelectorAll('[data-locale][aria-pressed="true"]')].map((b) => b.dataset.locale),
    save_label: root.getAttribute('data-native-save-file')});
})();
"""


def scenario_first_start_english(shell):
    # An English system and no language chosen yet: the shell's menus and the
    # page both start in English, and nothing is saved on the user's behalf.
    started_workspace(shell, page=PAGE_LANGUAGE_JS, env={"LANG": "en_US.UTF-8", "LANGUAGE": None})
    result = shell.wait_step("page", "e2e-language", 90)["result"]
    time.sleep(2.0)  # the launch screen fades out first
    shell.screenshot("first-start-english")
    check(result["lang"] == "en" and not result["pending"], f"page language: {result}")
    check(result["title"] == "Local studio" and result["pressed"] == ["en"], f"page texts: {result}")
    check(result["save_label"] == "Save file", f"native labels: {result}")
    menus = [entry["menus"] for entry in shell.transcript("menu")]
    check(len(menus) == 1, f"the menus were rebuilt, so the page switched the language: {menus}")
    check(menus[0][1]["title"] == "Edit" and menus[0][0]["items"][-1] == "Quit Lirano Music", f"menus: {menus[0]}")
    selection = shell.data_root / "data" / "runtime" / "language-packs" / "selection.json"
    check(not selection.exists(), "a language choice was saved without the user choosing one")


def scenario_quit_with_task(shell):
    start_task = REPORT_JS + r"""
    (async () => {
      const r = await fetch('/api/call', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({capability: 'music.tasks.render', arguments: {title: 'Long', render_seconds: 60}})});
      await __report('e2e-task', r.ok, await r.json());
    })();
    """
    started_workspace(shell, [{"kind": "alert", "match": "保存任务并退出", "button": 0}], page=start_task,
                      options={"render_seconds": 60})
    task = shell.wait_step("page", "e2e-task", 90)
    check(task["ok"], f"render: {task}")
    time.sleep(1.0)
    shell.request_quit()
    shell.wait_for(lambda: shell.transcript("alert"), "the quit alert", 30)
    time.sleep(0.2)
    shell.screenshot("quit")
    code = shell.wait_exit(60)
    check(code == 0, f"the program did not end cleanly ({code})")
    alert = shell.transcript("alert")[0]
    check(alert["buttons"][0] == "保存任务并退出" and alert["answer"] == 0, f"alert: {alert}")
    receipt = json.loads(next((shell.cache_home / "Lirano Music" / "quit-receipts").glob("native-*.json")).read_text())
    check(receipt.get("reason") == "runtime_receipt" and receipt.get("cleanup_confirmed") is True, f"receipt: {receipt}")
    tasks = json.loads((shell.workspace() / "tasks.json").read_text())["tasks"]
    long = [t for t in tasks if t["id"] == task["result"]["id"]][0]
    check(long["status"] == "interrupted" and long["resume_required"] is True, f"task: {long}")


def scenario_uninstall(shell):
    copy = shell.root / "apps" / "Lirano Music.app"
    shutil.copytree(BUNDLE, copy, symlinks=True)
    shell.bundle = copy
    started_workspace(shell, [{"kind": "alert", "match": "卸载完成", "button": 0, "delay": 1.0}],
                      options={"selftest": "environment", "selftest_uninstall": True})
    shell.wait_for(lambda: "卸载完成" in json.dumps(shell.transcript("alert"), ensure_ascii=False) or None,
                   "the final uninstall alert", 180)
    shell.screenshot("uninstall")
    check(shell.wait_exit(60) == 0, "the program did not end after the uninstall")
    check(not copy.exists(), "the bundle copy is still in place")
    trashed = list((shell.data_home / "Trash" / "files").glob("Lirano Music.app*"))
    check(len(trashed) == 1 and (trashed[0] / "Contents" / "MacOS" / "lirano-music").exists(), f"trash: {trashed}")
    receipts = list(shell.tmp.glob("lirano-native-uninstall-*.json"))
    check(len(receipts) == 1, f"receipts: {receipts}")
    receipt = json.loads(receipts[0].read_text())
    check(receipt["status"] == "uninstalled" and receipt["preserve_personal_data"] is True, f"receipt: {receipt}")
    final = [a for a in shell.transcript("alert") if a["message"] == "卸载完成"][0]
    check(final["presentation"] == "application-modal" and "已保留个人作品" in final["informative"], f"alert: {final}")
    # The service removed its data root's logs and its own files; the workspace itself stays.
    for entry in ("logs", "selftest.jsonl", "control.json", "dev-options.json"):
        check(not (shell.data_root / entry).exists(), f"{entry} is still in the data root")
    check((shell.workspace_kept() / "workspace.json").exists(), "the personal data was removed")


# Opens the page's uninstall dialog, reports its help line in Chinese and in
# English, then confirms an uninstall that keeps models and personal data.
UNINSTALL_DIALOG_JS = REPORT_JS + r"""
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let i = 0; i < 300 && document.documentElement.classList.contains('locale-pending'); i++) await sleep(50);
  document.getElementById('uninstall-local').click();
  const help = () => document.getElementById('uninstall-help').textContent;
  const zh = help();
  document.querySelector('[data-locale="en"]').click();
  await sleep(500);
  const en = help();
  document.querySelector('[data-locale="zh-CN"]').click();
  await sleep(500);
  await __report('e2e-uninstall-help', true, {zh, en, removal: window.__liranoApplicationRemoval ?? null});
  await sleep(1500);  // the test takes its screenshot of the dialog
  document.getElementById('uninstall-form').requestSubmit();
})();
"""


def system_owned_copy(shell):
    # A bundle of the system's: another owner's (as root), else in a folder
    # the user cannot change.
    apps = shell.root / "system-apps"
    copy = apps / "Lirano Music.app"
    shutil.copytree(BUNDLE, copy, symlinks=True)
    if os.geteuid() == 0:
        os.chown(copy, 65534, 65534)
    else:
        apps.chmod(0o555)
    return copy


def scenario_uninstall_system_package(shell):
    copy = system_owned_copy(shell)
    shell.bundle = copy
    try:
        started_workspace(shell, [{"kind": "alert", "match": "本机资料已按你的选择清理", "button": 0, "delay": 1.0}],
                          page=UNINSTALL_DIALOG_JS)
        help_texts = shell.wait_step("page", "e2e-uninstall-help", 120)["result"]
        time.sleep(0.5)
        shell.screenshot("uninstall-dialog")
        check(help_texts["removal"] == "package_manager", f"the page was not told: {help_texts}")
        check("软件包管理器" in help_texts["zh"] and not help_texts["zh"].startswith("应用会移至废纸篓"),
              f"the Chinese dialog: {help_texts['zh']}")
        check("package manager" in help_texts["en"] and "will be moved to the Trash" not in help_texts["en"],
              f"the English dialog: {help_texts['en']}")
        outcome = shell.wait_for(lambda: [a for a in shell.transcript("alert")
                                          if a["message"] in ("本机资料已按你的选择清理", "卸载尚未完成")],
                                 "the uninstall's outcome", 180)[0]
        shell.screenshot("uninstall-system-package")
        check(outcome["message"] == "本机资料已按你的选择清理", f"the uninstall failed: {outcome}")
        check("软件包管理器" in outcome["informative"], f"alert: {outcome}")
        check(shell.wait_exit(60) == 0, "the program did not end after the uninstall")
        check((copy / "Contents" / "MacOS" / "lirano-music").exists(), "the system's bundle was touched")
        check(not list((shell.data_home / "Trash").glob("files/Lirano Music.app*")), "the bundle went to the Trash")
        receipts = list(shell.tmp.glob("lirano-native-uninstall-*.json"))
        check(len(receipts) == 1, f"receipts: {receipts}")
        receipt = json.loads(receipts[0].read_text())
        check(receipt["status"] == "system_package", f"receipt: {receipt}")
    finally:
        (shell.root / "system-apps").chmod(0o755)


# Renders a work, then (after a pause long enough for the test to see it on
# disk) confirms the removal of everything, as the page's dialog would.
UNINSTALL_ALL_JS = REPORT_JS + r"""
(async () => {
  const call = async (capability, args = {}) => (await fetch('/api/call', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({capability, arguments: args})})).json();
  const task = await call('music.tasks.render', {title: 'Before uninstall', render_seconds: 0});
  let done = null;
  for (let i = 0; i < 600 && !done; i++) {
    done = (await call('music.runtime.tasks.list')).find((t) => t.id === task.id && t.status === 'complete') || null;
    if (!done) await new Promise((r) => setTimeout(r, 100));
  }
  await __report('e2e-work', Boolean(done), done);
  if (!done) return;
  await new Promise((r) => setTimeout(r, 2000));
  window.webkit.messageHandlers.liranoUninstall.postMessage({confirmed: true, remove_models: true,
    remove_personal_data: true, delete_confirmation: 'DELETE'}).catch(() => {});
})();
"""


def scenario_uninstall_data_home(shell):
    # The user's data lives in a non-default XDG_DATA_HOME, below a home whose
    # path has a blank and Chinese characters: the removal must act there.
    copy = shell.root / "apps" / "Lirano Music.app"
    shutil.copytree(BUNDLE, copy, symlinks=True)
    shell.bundle = copy
    # An earlier quit's receipt, and a file of the user's beside the receipts.
    receipts_folder = shell.cache_home / "Lirano Music" / "quit-receipts"
    receipts_folder.mkdir(parents=True)
    (receipts_folder / "native-4242.json").write_text('{"schema": "music.native-quit/v1"}')
    users_file = shell.cache_home / "Lirano Music" / "notes.txt"
    users_file.write_text("mine")
    consent = shell.config_home / "pro.tamsel.lirano.music" / "microphone-consent.json"
    consent.parent.mkdir(parents=True)
    consent.write_text('{"schema":"music.microphone-consent/v1","granted":true}\n')
    started_workspace(shell, [{"kind": "alert", "match": "卸载完成", "button": 0, "delay": 1.0}],
                      page=UNINSTALL_ALL_JS, options={"render_seconds": 0})
    work = shell.wait_step("page", "e2e-work", 120)
    check(work["ok"], f"render: {work}")
    workspace = shell.workspace()
    wav = workspace / "works" / f"{work['result']['work_id']}.wav"
    check(wav.exists(), f"the work is not on disk: {wav}")
    check((shell.data_root / "config.json").exists(), "the service keeps its data elsewhere than XDG_DATA_HOME")
    default_root = shell.home / ".local" / "share" / "Lirano Music Service"
    outcome = shell.wait_for(lambda: [a for a in shell.transcript("alert") if a["message"] in ("卸载完成", "卸载尚未完成")],
                             "the uninstall's outcome", 180)[0]
    shell.screenshot("uninstall-data-home")
    check(outcome["message"] == "卸载完成", f"the uninstall failed: {outcome}")
    check(shell.wait_exit(60) == 0, "the program did not end after the uninstall")
    check(not wav.exists() and not (workspace / "works").exists(), f"the works are still there: {workspace}")
    check(not workspace.exists(), f"the workspace folder is still there: {workspace}")
    check(not shell.data_root.exists(), f"the service data is still there: {shell.data_root}")
    check(not default_root.exists(), "the removal made or used the default data folder")
    check(not copy.exists(), "the bundle copy is still in place")
    trashed = list((shell.data_home / "Trash" / "files").glob("Lirano Music.app*"))
    check(len(trashed) == 1, f"trash: {trashed}")
    receipts = list(shell.tmp.glob("lirano-native-uninstall-*.json"))
    check(len(receipts) == 1, f"receipts: {receipts}")
    receipt = json.loads(receipts[0].read_text())
    check(receipt["status"] == "uninstalled" and receipt["preserve_personal_data"] is False and
          receipt["remove_models"] is True, f"receipt: {receipt}")
    check("已删除个人作品" in outcome["informative"], f"alert: {outcome}")
    # What the shell and its web engine made for this user went too; the
    # uninstall receipt and the user's own file stay.
    engine_folders = [shell.data_home / "pro.tamsel.lirano.music", shell.cache_home / "pro.tamsel.lirano.music"]
    check(not any(folder.exists() for folder in engine_folders),
          f"the web engine's data is still there: {[str(f) for f in engine_folders if f.exists()]}")
    check(not receipts_folder.exists(), "the quit receipts are still there")
    check(not consent.parent.exists(), "the microphone consent is still there")
    check(users_file.read_text() == "mine", "a file the shell did not make was removed")
    check("未能删除" not in outcome["informative"], f"alert: {outcome}")


def missing_library(shell, soname):
    # A system without the library: a file of its name that is no library
    # comes first in the search path. The window stays, the launch screen
    # says what is missing, and the program still quits in order.
    missing = shell.root / "missing-libraries"
    missing.mkdir()
    (missing / soname).write_text("not a library\n")
    shell.extra_env["LD_LIBRARY_PATH"] = str(missing)
    shell.dialogs([answer_storage(shell)])
    shell.start()
    shell.wait_for(lambda: f"A system library is missing: {soname}" in shell.program_log(),
                   "the missing library's failure", 60)
    time.sleep(1.5)
    shell.screenshot("missing-library")
    check(shell.process.poll() is None, f"the program ended when {soname} was missing")
    check("web engine module" not in shell.program_log(), "the web engine module needs the library at start")
    shell.request_quit()
    code = shell.wait_exit(60)
    check(code == 0, f"the program did not end cleanly ({code})")


def scenario_missing_libcurl(shell):
    missing_library(shell, "libcurl.so.4")
    check(not shell.step("page", "e2e-loaded"), "the workspace loaded without libcurl")


def scenario_missing_libcrypto(shell):
    missing_library(shell, "libcrypto.so.3")


def scenario_sigkill(shell):
    start_task = REPORT_JS + r"""
    (async () => {
      const r = await fetch('/api/call', {method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({capability: 'music.tasks.render', arguments: {title: 'Long', render_seconds: 120}})});
      await __report('e2e-task', r.ok, await r.json());
    })();
    """
    started_workspace(shell, page=start_task, options={"render_seconds": 120, "owner_poll_ms": 100})
    task = shell.wait_step("page", "e2e-task", 90)
    service = shell.service_pid()
    check(service and process_alive(service), "no running service")
    shell.screenshot("sigkill-before")
    shell.exit_expected = True
    shell.process.send_signal(signal.SIGKILL)
    shell.process.wait()
    shell.wait_for(lambda: not process_alive(service), "the service to notice its owner is gone", 20)
    tasks = json.loads((shell.workspace() / "tasks.json").read_text())["tasks"]
    long = [t for t in tasks if t["id"] == task["result"]["id"]][0]
    check(long["status"] == "interrupted" and long["resume_required"] is True, f"task: {long}")
    log = (shell.data_root / "logs" / "service.log").read_text()
    check("owner" in log, "the service log says nothing of the owner")


def scenario_crash_leftover(shell):
    # The program is killed while a download is being written into its
    # hidden sibling; the next start removes that sibling, and only that.
    out = shell.root / "downloads"
    out.mkdir()
    (out / ".lirano-not-ours").write_text("the user's")
    started_workspace(shell, [{"kind": "save", "directory": str(out)}],
                      options={"selftest": "mp4", "render_seconds": 0, "mp4_chunk_delay_ms": 1000})
    # WebKit writes into a partial file beside the hidden sibling it made.
    shell.wait_for(lambda: [p for p in out.glob(".lirano-download-*") if p.stat().st_size > 0],
                   "the download's data in its hidden sibling", 180)
    service = shell.service_pid()
    # The whole program at once, its web engine's processes too (as when the
    # session ends): a network process left alone would remove the file itself.
    children = subprocess.run(["pgrep", "-P", str(shell.process.pid)], capture_output=True, text=True).stdout.split()
    shell.exit_expected = True
    for pid in [shell.process.pid] + [int(child) for child in children]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    shell.process.wait()
    time.sleep(1.0)
    left = sorted(out.glob(".lirano-download-*"))
    check(len(left) == 2, f"the killed run's siblings: {left}")
    if service:
        shell.wait_for(lambda: not process_alive(service), "the service to notice its owner is gone", 20)
    shell.exit_expected = False
    shell.start()
    shell.wait_for(lambda: not any(path.exists() for path in left), "the leftovers' removal at the next start", 60)
    shell.wait_for(lambda: "Launch screen first frame" in shell.program_log(), "the second run's launch screen", 30)
    check((out / ".lirano-not-ours").read_text() == "the user's", "a file the program did not make was touched")
    shell.request_quit()
    code = shell.wait_exit(60)
    check(code == 0, f"the second run did not end cleanly ({code})")


def scenario_link_environment(shell):
    # A page link opens the user's browser, which gets the user's environment
    # as it was: none of the program's own start-up settings (which it makes
    # on a machine without a GPU render node, as the test machines are).
    seen = shell.root / "browser-environment"
    browser = shell.root / "browser.sh"
    browser.write_text(f"#!/bin/sh\nenv > '{seen}.part' && mv '{seen}.part' '{seen}'\n")
    browser.chmod(0o755)
    applications = shell.data_home / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "lirano-test-browser.desktop").write_text(
        f"[Desktop Entry]\nType=Application\nName=Test browser\nExec={browser} %u\nMimeType=x-scheme-handler/https;\n")
    (shell.config_home / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/https=lirano-test-browser.desktop\n")
    page = REPORT_JS + r"""
    const link = document.createElement('a');
    link.href = 'https://example.invalid/help';
    link.textContent = 'help';
    document.body.append(link);
    link.click();
    __report('e2e-link', true, {});
    """
    started_workspace(shell, page=page, env={"LIRANO_USERS_OWN": "kept"})
    shell.wait_for(lambda: seen.exists(), "the browser the link opened", 90)
    variables = dict(line.split("=", 1) for line in seen.read_text().splitlines() if "=" in line)
    for name in ("GSK_RENDERER", "WEBKIT_DISABLE_DMABUF_RENDERER", "GDK_DEBUG"):
        check(name not in variables, f"the browser got the program's {name}={variables.get(name)}")
    check(variables.get("LIRANO_USERS_OWN") == "kept", "the browser lost a variable of the user's")


# ---- accessibility and small screens -----------------------------------------
# The AT-SPI bindings are the system Python's (python3-gi, gir1.2-atspi-2.0).
ACCESSIBLE_TREE = [os.environ.get("LIRANO_SYSTEM_PYTHON", "/usr/bin/python3"), str(HERE / "accessible_tree.py")]
PROGRAM_NAME = "pro.tamsel.lirano.music"  # the name GTK gives the application on the bus


def accessibility_bus(env):
    # The accessibility bus of the scenario's own session bus (at-spi2-core
    # starts it on demand), named to the program and to every reader: left
    # to themselves they would also look at the X display's root window,
    # where an earlier session may have left the address of its own.
    reply = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                            "--method", "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True, timeout=30)
    check(reply.returncode == 0 and "'" in reply.stdout, f"no accessibility bus: {reply.stderr}")
    env["AT_SPI_BUS_ADDRESS"] = reply.stdout.split("'")[1]


def with_screen_reader_bus(shell):
    # GTK speaks AT-SPI only where it is not turned off.
    shell.extra_env.update({"GTK_A11Y": None, "NO_AT_BRIDGE": None})
    shell.before_program = accessibility_bus


def accessible_nodes(shell):
    result = subprocess.run(ACCESSIBLE_TREE + ["dump", PROGRAM_NAME], env=shell.env, capture_output=True, text=True,
                            timeout=60)
    try:
        return json.loads(result.stdout).get("nodes", [])
    except ValueError:
        raise ScenarioFailed(f"the accessible tree could not be read: {result.stdout} {result.stderr}")


def first(nodes, role, name=None):
    for node in nodes:
        if node["role"] == role and "visible" in node["states"] and (name is None or node["name"] == name):
            return node
    return None


def failure_shown(shell):
    nodes = accessible_nodes(shell)
    alert, retry = first(nodes, "alert"), first(nodes, "push button", "重新连接本机服务")
    return (nodes, alert, retry) if alert and alert["name"] and retry else None


def keys(shell, *names):
    subprocess.run(["xdotool", "key", "--delay", "150", *names], env=shell.env, check=True, timeout=30)


def scenario_accessibility(shell):
    # What a screen reader reads of the launch screen at a start failure,
    # and the keyboard alone running the retry.
    with_screen_reader_bus(shell)
    shell.dialogs([{"kind": "folder", "cancel": True, "repeat": True}])
    events_path = shell.output / "atspi-events.jsonl"

    def listen(env):
        # The listener is in place before the program starts, so that it
        # hears the first failure however soon it comes.
        accessibility_bus(env)
        listener = subprocess.Popen(ACCESSIBLE_TREE + ["listen", PROGRAM_NAME, "120"], env=env,
                                    stdout=open(events_path, "w"),
                                    stderr=open(shell.output / "atspi-listener.log", "w"))
        shell.helpers.append(listener.pid)
        deadline = time.time() + 30
        while not events_path.read_text():
            check(time.time() < deadline and listener.poll() is None, "the event listener did not start")
            time.sleep(0.05)
    shell.before_program = listen
    shell.start()
    shell.wait_for(lambda: "Launch screen first frame" in shell.program_log(), "the launch screen's first frame", 30)

    def events():
        return [json.loads(line) for line in (shell.output / "atspi-events.jsonl").read_text().splitlines() if line]

    def announced(since=0):
        return [e for e in events()[since:] if e.get("type") == "object:children-changed:add" and
                e.get("child", {}).get("role") == "alert"]

    nodes, alert, retry = shell.wait_for(lambda: failure_shown(shell), "a failure on the launch screen", 90)
    (shell.output / "accessible-tree.json").write_text(json.dumps(nodes, ensure_ascii=False, indent=1))
    progress = first(nodes, "progress bar")
    check(progress and progress.get("value"), f"no progress bar with a value: {nodes}")
    check(progress["value"]["min"] == 0 and progress["value"]["max"] == 3 and 0 <= progress["value"]["now"] <= 3,
          f"progress value: {progress}")
    check(progress["name"] in ("启动服务", "连接工作区", "准备创作"), f"progress name: {progress}")
    check("focused" in retry["states"], f"the retry button has not the focus: {retry}")
    # The letter-spaced brand, the 116-point disc and the backdrop only decorate.
    check(not [n for n in nodes if n["name"] == "L I R A N O   M U S I C" or n.get("extents", [0] * 4)[2:] == [116, 116]
               or n["role"] == "drawing area"], f"decoration is shown to the screen reader: {nodes}")
    check(first(nodes, "label", alert["name"]) is None, "the failure is also a plain label")
    page = first(nodes, "filler", "Lirano Music")
    check(page is None or "focused" not in page["states"], f"the page under the launch screen has the focus: {page}")
    shell.wait_for(lambda: announced(), "the failure announced as an alert", 10)
    check(announced()[0]["child"]["name"] == alert["name"], f"announced: {announced()}")
    shell.screenshot("failure-keyboard")

    # Tab stays on the retry button (the page beneath is out of reach),
    # and Return presses it: the screen says it reconnects, then shows (and
    # announces) the failure again with the retry button focused.
    before = len(events())
    keys(shell, "Tab", "Return")

    def reconnecting():
        return [e for e in events()[before:] if e.get("type") == "object:property-change:accessible-name" and
                e["source"]["role"] == "label" and e.get("data") and e.get("data") != alert["name"]]
    shell.wait_for(reconnecting, "the retry to run from the keyboard", 60)
    shell.wait_for(lambda: announced(before), "the new failure announced", 60)
    shell.wait_for(lambda: (lambda shown: shown and "focused" in shown[2]["states"])(failure_shown(shell)),
                   "the retry button focused again", 30)
    (shell.output / "accessible-tree-after-retry.json").write_text(json.dumps(accessible_nodes(shell),
                                                                              ensure_ascii=False, indent=1))
    shell.request_quit()
    check(shell.wait_exit(60) == 0, "the program did not end cleanly")


def own_display(shell, width, height):
    # A screen of its own size, for as long as the scenario runs.
    for number in range(90, 140):
        if not Path(f"/tmp/.X{number}-lock").exists() and not Path(f"/tmp/.X11-unix/X{number}").exists():
            break
    server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shell.helpers.insert(0, server.pid)
    deadline = time.time() + 30
    while not Path(f"/tmp/.X11-unix/X{number}").exists():
        check(time.time() < deadline and server.poll() is None, "Xvfb did not start")
        time.sleep(0.05)
    os.environ["DISPLAY"] = f":{number}"
    os.environ.pop("XAUTHORITY", None)


def window_on_screen(shell):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(shell.process.pid)], env=shell.env,
                         capture_output=True, text=True).stdout.split()
    rects = []
    for window in ids:
        info = subprocess.run(["xwininfo", "-id", window], env=shell.env, capture_output=True, text=True).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        rect = [int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
        extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=shell.env, capture_output=True,
                                 text=True).stdout
        sides = [int(v) for v in extents.split("=", 1)[1].split(",")] if "=" in extents else [0, 0, 0, 0]
        rects.append({"window": rect, "frame": [rect[0] - sides[0], rect[1] - sides[2], rect[2] + sides[0] + sides[1],
                                                rect[3] + sides[2] + sides[3]]})
    return max(rects, key=lambda r: r["window"][2] * r["window"][3]) if rects else None


def inside(rect, width, height):
    x, y, w, h = rect
    return x >= 0 and y >= 0 and x + w <= width and y + h <= height


def on_screen(width, height):
    def scenario(shell):
        # The whole window, frame included, on a screen of this size, with
        # the launch screen's failure and its retry button in view.
        own_display(shell, width, height)
        with_screen_reader_bus(shell)
        shell.dialogs([{"kind": "folder", "cancel": True}])
        shell.start()
        nodes, alert, retry = shell.wait_for(lambda: failure_shown(shell), "a failure on the launch screen", 90)
        time.sleep(1.0)
        placed = shell.wait_for(lambda: window_on_screen(shell), "the window on the screen", 10)
        (shell.output / "placement.json").write_text(json.dumps(placed))
        shell.screenshot(f"screen-{width}x{height}")
        check(inside(placed["frame"], width, height), f"the window sticks out of the {width}x{height} screen: {placed}")
        content = [0, 0, placed["window"][2], placed["window"][3]]
        for node in (alert, retry):
            x, y, w, h = node["extents"]
            check(w > 0 and h > 0 and inside([x, y, w, h], content[2], content[3]),
                  f"{node['role']} is cut off in a {content[2]}x{content[3]} window: {node}")
        shell.request_quit()
        check(shell.wait_exit(60) == 0, "the program did not end cleanly")
    return scenario
# A bubblewrap that cannot make its namespaces, as where unprivileged user
# namespaces are denied: bound over the one WebKit runs, in a mount
# namespace of the program's own.
FAILING_BWRAP = """#!/bin/sh
echo "bwrap: setting up uid map: Permission denied" >&2
exit 1
"""


def mount_namespace_wrapper(shell):
    fake = shell.root / "bwrap"
    fake.write_text(FAILING_BWRAP)
    fake.chmod(0o755)
    wrap = shell.root / "in-namespace.sh"
    wrap.write_text(f'#!/bin/sh\nmount --bind "{fake}" /usr/bin/bwrap || exit 99\nexec "$@"\n')
    wrap.chmod(0o755)
    for unshare in (["unshare", "--mount", "--propagation", "private"],
                    ["unshare", "--map-root-user", "--mount", "--propagation", "private"]):
        if subprocess.run(unshare + [str(wrap), "true"], capture_output=True).returncode == 0:
            return unshare + [str(wrap)]
    return None


def expect_web_engine_failure(shell, reason):
    # The window stays with the failure on its launch screen; quitting stops
    # the service as always.
    shell.wait_for(lambda: "Web engine processes cannot start" in shell.program_log(), "the web engine's failure", 120)
    log = shell.program_log()
    check(reason in log, f"the failure does not say why: {log[-2000:]}")
    check("Failed to fully launch dbus-proxy" not in log, "WebKit tried to start its processes all the same")
    service = shell.service_pid()
    time.sleep(3.0)
    check(shell.process.poll() is None, "the window vanished")
    shell.screenshot("web-engine-failure")
    shell.request_quit()
    check(shell.wait_exit(60) == 0, "the program did not end cleanly")
    check(not service or not process_alive(service), "the service outlived the program")


def scenario_web_engine_no_sandbox(shell):
    wrapper = mount_namespace_wrapper(shell)
    if not wrapper:
        print("web_engine_no_sandbox: skipped (no mount namespace here)")
        raise SystemExit(77)
    shell.wrapper = wrapper
    started_workspace(shell)
    expect_web_engine_failure(shell, "bwrap: setting up uid map: Permission denied")


def scenario_web_engine_bus_path(shell):
    # No XDG_RUNTIME_DIR: the accessibility bus's socket lies below a home
    # whose path its address escapes, where WebKit's sandbox cannot find it.
    if not Path("/usr/share/dbus-1/services/org.a11y.Bus.service").exists():
        print("web_engine_bus_path: skipped (no accessibility bus here)")
        raise SystemExit(77)
    started_workspace(shell, env={"XDG_RUNTIME_DIR": None})
    expect_web_engine_failure(shell, "does not exist as WebKit names it")


# Scenarios whose user keeps their places somewhere unusual.
SHELL_OPTIONS = {
    "uninstall_data_home": {"home_name": "home 用户", "data_home": "数据 目录/share"},
    "web_engine_bus_path": {"home_name": "home 用户"},
}

SCENARIOS = {
    "launch": scenario_launch,
    "storage_cancelled": scenario_storage_cancelled,
    "export": scenario_export,
    "export_crash": scenario_export_crash,
    "save_replace": scenario_save_replace,
    "cross_origin": scenario_cross_origin,
    "mp4": scenario_mp4,
    "blob": scenario_blob,
    "lyrics": scenario_lyrics,
    "songbook": scenario_songbook,
    "capture": scenario_capture,
    "capture_descriptors": scenario_capture_descriptors,
    "language": scenario_language,
    "first_start_english": scenario_first_start_english,
    "quit_with_task": scenario_quit_with_task,
    "uninstall": scenario_uninstall,
    "uninstall_data_home": scenario_uninstall_data_home,
    "uninstall_system_package": scenario_uninstall_system_package,
    "sigkill": scenario_sigkill,
    "crash_leftover": scenario_crash_leftover,
    "link_environment": scenario_link_environment,
    "missing_libcurl": scenario_missing_libcurl,
    "missing_libcrypto": scenario_missing_libcrypto,


    "accessibility": scenario_accessibility,
    "screen_1024x600": on_screen(1024, 600),
    "screen_1366x768": on_screen(1366, 768),
    "web_engine_no_sandbox": scenario_web_engine_no_sandbox,
    "web_engine_bus_path": scenario_web_engine_bus_path,
}


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in SCENARIOS:
        print(f"usage: {sys.argv[0]} {{{','.join(SCENARIOS)}}} [--keep]", file=sys.stderr)
        return 2
    if "DISPLAY" not in os.environ:
        print("no X display: run through scripts/with-display", file=sys.stderr)
        return 77
    name = sys.argv[1]
    shell = Shell(name, **SHELL_OPTIONS.get(name, {}))
    try:
        SCENARIOS[name](shell)
        if not any(shell.output.glob("*.png")):
            shell.screenshot("end")
        print(f"{name}: passed ({shell.output})")
        return 0
    except ScenarioFailed as failure:
        shell.screenshot("failure")
        print(f"{name}: FAILED: {failure}\n  logs and screenshot in {shell.output}", file=sys.stderr)
        return 1
    finally:
        shell.close(keep="--keep" in sys.argv)


if __name__ == "__main__":
    sys.exit(main())
