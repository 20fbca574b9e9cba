#!/usr/bin/env python3
"""Figures of the Linux application, each beside a baseline measured in the
same run on the same display (run it under scripts/with-display):

1. the launch screen's first frame after process start (the program's own
   log line) against the first frame of a bare GTK 4 window that links GTK
   only and of the same window with WebKitGTK linked, all three with the
   Cairo renderer, a private session bus and a window manager, once with the
   desktop portal already running and once with a fresh bus (where
   GtkApplication's start-up waits for the portal to come up); without a
   GPU render node, also the GTK-only window with GDK's GL not set up, as
   the program runs there;
2. the workspace shown for a returning user (storage chosen, the runtime in
   the bundle, caches warm from an earlier start; the program's own log
   line), once with the desktop portal running and once with a fresh bus,
   against the local service alone from spawn to its "ready" line plus a
   bare GTK 4 + WebKitGTK window from process start to the load of the same
   origin with the service already running, all in one round;
3. the RSS of the shell's own process with the workspace page loaded
   against a bare GTK 4 + WebKitGTK window loading the same page (both on
   the Cairo renderer), with both process trees' RSS beside them (the
   service aside);
4. the processor time the shell's processes take at rest with one rendered
   work in the workspace's list, against the bare window on the same page,
   without a sound device and with a PulseAudio null sink;
5. a 200 MiB export through the real page channel, from the page's first
   "start" to the "finish" reply (the saved file checked by its digest),
   against bench_ExportSave's native save of the same 200 MiB run just
   before it: end to end against the native save into place, and the chunks
   alone against the native chunks to the digest check; the page's own form
   (a Uint8Array a chunk) beside the base64 text form.

    bench/gtk_figures.py [--runs N] [--first-frame-only | --start-only | --timeline | --memory-only | --idle-only | --export-only]
"""
import importlib.util
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
spec = importlib.util.spec_from_file_location("shell_e2e", ROOT / "tests" / "e2e" / "shell_e2e.py")
e2e = importlib.util.module_from_spec(spec)
spec.loader.exec_module(e2e)
BUILD = Path(os.environ.get("LIRANO_BUILD_DIR", ROOT / "build"))
BARE = BUILD / "backends" / "gtk" / "lirano-bare-window"
NATIVE_EXPORT = BUILD / "bench" / "bench_ExportSave"
BARE_WEBKIT = BUILD / "backends" / "gtk" / "lirano-bare-webkit-window"
FIRST_FRAME_GOAL = 1.15  # the launch screen against the GTK-only window


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().split(")")[-1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(children.get(current, []))
    return found


def status_kib(pid, field):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss_mib(pid):
    return sum(status_kib(p, "VmRSS") for p in descendants(pid)) / 1024


def first_frame_of(name, portal_running, bare=None, env=None):
    """One start in a private home with its own session bus and window
    manager, as the end-to-end runs have them: the shell itself, or a bare
    window put where the bundle's program would be."""
    bundle = None
    if bare:
        bundle = Path(tempfile.mkdtemp(prefix="lirano-bench-bare-")) / "Bare.app"
        (bundle / "Contents" / "MacOS").mkdir(parents=True)
        (bundle / "Contents" / "MacOS" / "lirano-music").symlink_to(bare)
    shell = e2e.Shell(name, bundle=bundle) if bundle else e2e.Shell(name)
    try:
        shell.dialogs([e2e.answer_storage(shell)])
        # The same renderer for all three; the program keeps an explicit one.
        shell.extra_env["GSK_RENDERER"] = "cairo"
        shell.extra_env.update(env or {})
        if portal_running:
            # The shell's own bus, with the portal already up, as on a running desktop.
            shell.extra_env["LIRANO_BENCH_PORTAL"] = "1"
        pattern = r"first_frame_ms ([\d.]+)" if bare else r"Launch screen first frame ([\d.]+) ms"
        # A bare window ends once it has painted.
        shell.exit_expected = bool(bare)
        shell.start()
        line = shell.wait_for(lambda: re.search(pattern, shell.program_log()), "the first frame", 60)
        return float(line.group(1))
    finally:
        shell.close()
        if bundle:
            shutil.rmtree(bundle.parent, ignore_errors=True)


def first_frames(runs):
    """Medians over `runs` rounds; each round starts the three programs one
    after another, so a busy moment of the machine touches all of them."""
    figures = {}
    for portal in (True, False):
        shell_ms, gtk_ms, webkit_ms, gtk_no_gl_ms = [], [], [], []
        for i in range(runs):
            shell_ms.append(first_frame_of(f"bench-first-frame-{int(portal)}-{i}", portal))
            gtk_ms.append(first_frame_of(f"bench-first-frame-gtk-{int(portal)}-{i}", portal, BARE))
            webkit_ms.append(first_frame_of(f"bench-first-frame-webkit-{int(portal)}-{i}", portal, BARE_WEBKIT))
            # Without a GPU the program keeps GDK from setting up GL, which
            # a bare GTK window does even for the Cairo renderer: the same
            # window without it shows how much of the difference that is.
            if not has_render_node():
                gtk_no_gl_ms.append(first_frame_of(f"bench-first-frame-gtk-no-gl-{int(portal)}-{i}", portal, BARE,
                                                   {"GDK_DEBUG": "gl-disable"}))
        figures[portal] = (shell_ms, gtk_ms, webkit_ms, gtk_no_gl_ms)
    return figures


def has_render_node():
    dri = Path("/dev/dri")
    return dri.is_dir() and any(p.name.startswith("renderD") and os.access(p, os.R_OK | os.W_OK) for p in dri.iterdir())


def print_first_frames(figures):
    runs_text = lambda values: ", ".join(f"{v:.0f}" for v in values)
    for portal, (shell_ms, gtk_ms, webkit_ms, gtk_no_gl_ms) in figures.items():
        state = "the desktop portal already running" if portal else "a fresh session bus (the portal starts on demand)"
        shell, gtk, webkit = (statistics.median(v) for v in (shell_ms, gtk_ms, webkit_ms))
        paired = statistics.median(s / g for s, g in zip(shell_ms, gtk_ms))
        print(f"first frame with {state}, ms after process start (median of {len(shell_ms)}):")
        print(f"  launch screen          {shell:6.0f}  ({runs_text(shell_ms)})")
        print(f"  bare window, GTK only  {gtk:6.0f}  ({runs_text(gtk_ms)})")
        print(f"  bare window + WebKit   {webkit:6.0f}  ({runs_text(webkit_ms)})")
        if gtk_no_gl_ms:
            no_gl = statistics.median(gtk_no_gl_ms)
            # As the program runs without a GPU.
            print(f"  bare window, no GL     {no_gl:6.0f}  ({runs_text(gtk_no_gl_ms)}); "
                  f"launch screen / it {shell / no_gl:.2f}")
        verdict = "within" if shell / gtk <= FIRST_FRAME_GOAL else "above"
        print(f"  ratios: launch screen / GTK only {shell / gtk:.2f} (paired rounds {paired:.2f}; goal at most "
              f"{FIRST_FRAME_GOAL:.2f}: {verdict}); launch screen / WebKit-linked {shell / webkit:.2f}; "
              f"WebKit-linked / GTK only {webkit / gtk:.2f}")


RENDER_WORK_JS = e2e.REPORT_JS + r"""
(async () => {
  const call = async (capability, args = {}) => {
    const answer = await fetch('/api/call', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({capability, arguments: args})});
    return answer.json();
  };
  if (!(await call('music.works.list')).length) {
    const task = await call('music.tasks.render', {title: 'Bench', render_seconds: 0});
    for (;;) {
      await new Promise((r) => setTimeout(r, 200));
      const found = (await call('music.runtime.tasks.list')).find((candidate) => candidate.id === task.id);
      if (found?.status === 'complete') break;
      if (!found || ['failed', 'cancelled', 'interrupted'].includes(found.status)) throw new Error(found?.status);
    }
  }
  await __report('e2e-loaded', true, {works: (await call('music.works.list')).length});
})().catch((error) => __report('e2e-loaded', false, {error: String(error)}));
"""

WORKSPACE_SHOWN = r"Workspace shown ([\d.]+) ms after process start"


class ReturningUser:
    """One private home that a first start has set up: the storage folder
    chosen, the runtime in the bundle, WebKit's and the system's caches
    warm; optionally with one rendered work in the workspace's list. Every
    later start in it is a returning user's, with its own fresh session bus
    and window manager."""

    def __init__(self, name, with_work=False):
        self.shell = e2e.Shell(name)
        self.shell.extra_env["GSK_RENDERER"] = "cairo"
        e2e.started_workspace(self.shell, page=RENDER_WORK_JS if with_work else e2e.LOADED_JS)
        step = self.shell.wait_step("page", "e2e-loaded", 120)
        e2e.check(step["ok"], f"the first start failed: {step}")
        self.stop()
        self.shell.page(e2e.LOADED_JS)
        self.resources = self.shell.bundle / "Contents" / "Resources"
        self.node = self.shell.bundle / "Contents" / "Helpers" / "node"
        self.service = None

    def stop(self):
        """The program quits as the user would have it, the helpers go."""
        shell = self.shell
        if shell.process and shell.process.poll() is None:
            shell.request_quit()
            try:
                shell.wait_exit(60)
            except e2e.ScenarioFailed:
                shell.process.kill()
                shell.process.wait()
        for helper in reversed(shell.helpers):
            try:
                os.kill(helper, 15)
            except ProcessLookupError:
                pass
        shell.helpers.clear()
        if shell.log_file:
            shell.log_file.close()
            shell.log_file = None
        shell.exit_expected = False

    def start_shell(self, portal):
        """The program again; the workspace shown, ms after process start."""
        self.shell.bundle = e2e.BUNDLE
        self.shell.arguments = []
        self.shell.extra_env.pop("LIRANO_BENCH_PORTAL", None)
        if portal:
            self.shell.extra_env["LIRANO_BENCH_PORTAL"] = "1"
        self.shell.start()
        line = self.shell.wait_for(lambda: re.search(WORKSPACE_SHOWN, self.shell.program_log()), "the workspace", 90)
        return float(line.group(1))

    def start_service(self):
        """The local service alone, as the shell starts it; ms from spawn to its "ready" line, and its origin."""
        env = {name: value for name, value in self.shell.environment().items()
               if name in ("PATH", "HOME", "TMPDIR", "LANG", "USER", "LOGNAME")}
        env["LIRANO_DESKTOP_CONTAINER"] = str(self.shell.data_home)
        env["LIRANO_DESKTOP_OWNER_PID"] = str(os.getpid())
        env["LIRANO_DESKTOP_INTERFACE_LOCALE"] = "zh-CN"
        started = time.monotonic()
        self.service = subprocess.Popen([str(self.node), str(self.resources / "desktop-entry.mjs"), str(self.resources)],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        for line in self.service.stdout:
            if line.startswith("LIRANO_DESKTOP "):
                message = json.loads(line[len("LIRANO_DESKTOP "):])
                if message.get("type") == "ready":
                    return (time.monotonic() - started) * 1000, message["origin"]
        raise e2e.ScenarioFailed("the service ended before it was ready")

    def stop_service(self):
        if self.service:
            self.service.terminate()
            try:
                self.service.wait(30)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()
            self.service = None

    def start_bare(self, origin, portal):
        """The bare WebKit window on the origin in the same home, on the
        same display set-up; ms from process start to the load finished."""
        bundle = Path(tempfile.mkdtemp(prefix="lirano-bench-bare-")) / "Bare.app"
        (bundle / "Contents" / "MacOS").mkdir(parents=True)
        (bundle / "Contents" / "MacOS" / "lirano-music").symlink_to(BARE_WEBKIT)
        self.shell.bundle = bundle
        self.shell.arguments = ["--webkit", origin + "/", "0"]
        self.shell.extra_env.pop("LIRANO_BENCH_PORTAL", None)
        if portal:
            self.shell.extra_env["LIRANO_BENCH_PORTAL"] = "1"
        self.shell.start()
        line = self.shell.wait_for(lambda: re.search(r"loaded_ms ([\d.]+)", self.shell.program_log()), "the bare load", 90)
        self.bare_bundle = bundle
        return float(line.group(1))

    def stop_bare(self):
        self.shell.process.kill()
        self.shell.process.wait()
        self.stop()
        shutil.rmtree(self.bare_bundle.parent, ignore_errors=True)
        self.shell.bundle = e2e.BUNDLE

    def close(self):
        self.stop_service()
        self.shell.bundle = e2e.BUNDLE
        self.shell.close()


def workspace_shown(runs):
    """Rounds of: the program, the service alone, the bare window with the
    service running, in one returning user's home, so a busy moment of the
    machine touches all three."""
    user = ReturningUser("bench-workspace-shown")
    figures = {}
    try:
        for portal in (True, False):
            shown, service, bare = [], [], []
            for _ in range(runs):
                shown.append(user.start_shell(portal))
                user.stop()
                service_ms, origin = user.start_service()
                service.append(service_ms)
                bare.append(user.start_bare(origin, portal))
                user.stop_bare()
                user.stop_service()
            figures[portal] = (shown, service, bare)
    finally:
        user.close()
    return figures


def process_start_ms(pid):
    """The process's start, ms since boot (the kernel's clock ticks)."""
    text = Path(f"/proc/{pid}/stat").read_text()
    return float(text[text.rfind(")") + 2:].split()[19]) * 1000 / os.sysconf("SC_CLK_TCK")


LOG_LINE = re.compile(r"(\d\d):(\d\d):(\d\d)\.(\d\d\d) pro\.tamsel\.lirano\.music\[(\w*)\] \w+: (.*)")


def timeline(portal):
    """One returning user's start: the program's own log lines and the start
    of every process it started, ms after its own start."""
    user = ReturningUser("bench-timeline")
    try:
        shell = user.shell
        shell.extra_env.pop("LIRANO_BENCH_PORTAL", None)
        if portal:
            shell.extra_env["LIRANO_BENCH_PORTAL"] = "1"
        shell.start()
        pid = shell.process.pid
        start = process_start_ms(pid)
        # The wall clock at the process's start, for the log's time stamps.
        wall_start = time.time() * 1000 - (time.clock_gettime(time.CLOCK_BOOTTIME) * 1000 - start)
        seen = {}
        deadline = time.time() + 90
        while time.time() < deadline and not re.search(WORKSPACE_SHOWN, shell.program_log()):
            for child in descendants(pid):
                if child != pid and child not in seen:
                    try:
                        program = Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
                        seen[child] = (Path(program).name or command_of(child), process_start_ms(child) - start)
                    except OSError:
                        pass
            time.sleep(0.005)
        events = [(at, f"process {name} started") for name, at in seen.values()]
        midnight = time.mktime(time.localtime(wall_start / 1000)[:3] + (0, 0, 0, 0, 0, -1)) * 1000
        for line in shell.program_log().splitlines():
            match = LOG_LINE.match(line)
            if match:
                h, m, sec, ms = (int(v) for v in match.groups()[:4])
                at = midnight + ((h * 60 + m) * 60 + sec) * 1000 + ms - wall_start
                events.append((at, f"[{match.group(5)}] {match.group(6)}"))
        state = "the desktop portal already running" if portal else "a fresh session bus"
        print(f"timeline of a returning user's start with {state}, ms after process start "
              "(process starts to the kernel's 10 ms):")
        for at, what in sorted(events):
            print(f"  {at:6.0f}  {what}")
    finally:
        user.close()


START_GOAL = 0.9  # the workspace shown against the service plus the bare window


def print_workspace_shown(figures):
    text = lambda values: ", ".join(f"{v:.0f}" for v in values)
    for portal, (shown, service, bare) in figures.items():
        state = "the desktop portal already running" if portal else "a fresh session bus"
        sums = [a + b for a, b in zip(service, bare)]
        shown_ms, sum_ms = statistics.median(shown), statistics.median(sums)
        paired = statistics.median(a / b for a, b in zip(shown, sums))
        verdict = "within" if shown_ms / sum_ms <= START_GOAL else "above"
        print(f"workspace shown for a returning user with {state}, ms (median of {len(shown)}):")
        print(f"  the program, after process start      {shown_ms:6.0f}  ({text(shown)})")
        print(f"  service alone, spawn to ready         {statistics.median(service):6.0f}  ({text(service)})")
        print(f"  bare WebKit window, start to loaded   {statistics.median(bare):6.0f}  ({text(bare)})")
        print(f"  ratio program / (service + bare) {shown_ms / sum_ms:.2f} (paired rounds {paired:.2f}; "
              f"goal at most {START_GOAL:.2f}: {verdict})")


def rss_mib(pid):
    return status_kib(pid, "VmRSS") / 1024


def memory_round(user):
    """The shell and the bare window, each on the loaded workspace page of
    the same service, 5 s after the load; the service is left out of both
    trees."""
    shell = user.shell
    user.start_shell(True)
    time.sleep(5)
    pid = shell.process.pid
    service = shell.service_pid()
    service_tree = set(descendants(service)) if service else set()
    figures = {"shell_rss": rss_mib(pid), "shell_peak": status_kib(pid, "VmHWM") / 1024,
               "shell_tree": sum(rss_mib(p) for p in descendants(pid) if p not in service_tree)}
    user.stop()
    _, origin = user.start_service()
    try:
        user.start_bare(origin, True)
        time.sleep(5)
        bare = shell.process.pid
        figures.update({"bare_rss": rss_mib(bare), "bare_peak": status_kib(bare, "VmHWM") / 1024,
                        "bare_tree": tree_rss_mib(bare)})
        user.stop_bare()
    finally:
        user.stop_service()
    return figures


MEMORY_GOAL = 1.05


def memory(runs):
    user = ReturningUser("bench-memory")
    try:
        rounds = [memory_round(user) for _ in range(runs)]
    finally:
        user.close()
    median = lambda key: statistics.median(r[key] for r in rounds)
    text = lambda key: ", ".join(f"{r[key]:.0f}" for r in rounds)
    ratio = median("shell_rss") / median("bare_rss")
    verdict = "within" if ratio <= MEMORY_GOAL else "above"
    print(f"memory with the workspace loaded, a returning user, Cairo renderer, MiB (median of {len(rounds)}):")
    print(f"  shell UI process RSS {median('shell_rss'):.0f} ({text('shell_rss')}), peak {median('shell_peak'):.0f}; "
          f"bare window RSS {median('bare_rss'):.0f} ({text('bare_rss')}), peak {median('bare_peak'):.0f}; "
          f"ratio {ratio:.2f} (goal at most {MEMORY_GOAL:.2f}: {verdict})")
    print(f"  process trees (service aside): shell {median('shell_tree'):.0f} ({text('shell_tree')}); "
          f"bare window {median('bare_tree'):.0f} ({text('bare_tree')}); ratio "
          f"{median('shell_tree') / median('bare_tree'):.2f} (goal at most 1.00)")


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total


def command_of(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def rest_share(root, leave_out=(), rest=15, sample=20):
    """Per cent of one core that `root`'s tree (less `leave_out`) takes over
    `sample` seconds after `rest` seconds at rest, in all and per command."""
    time.sleep(rest)
    left_out = set()
    for pid in leave_out:
        left_out.update(descendants(pid))
    pids = [p for p in descendants(root) if p not in left_out]
    before = {p: cpu_ticks([p]) for p in pids}
    started = time.monotonic()
    time.sleep(sample)
    wall = time.monotonic() - started
    ticks = os.sysconf("SC_CLK_TCK")
    per = {}
    for p in pids:
        name = command_of(p)
        per[name] = per.get(name, 0) + (cpu_ticks([p]) - before[p]) / ticks / wall * 100
    return sum(per.values()), per


IDLE_GOAL = 1.0  # per cent of one core, the whole tree


def pulse_null_sink(shell):
    """A PulseAudio server with only a null sink, for this home's runtime
    directory: the sound device of the test set-up."""
    env = shell.environment()
    daemon = subprocess.Popen(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                               "--load=module-native-protocol-unix", "--load=module-null-sink", "--log-target=stderr"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    while time.time() < deadline:
        if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
            return daemon
        time.sleep(0.2)
    daemon.kill()
    raise e2e.ScenarioFailed("the PulseAudio null sink did not come up")


def idle_round(user, sound):
    shell = user.shell
    daemon = pulse_null_sink(shell) if sound else None
    try:
        user.start_shell(True)
        service = shell.service_pid()
        shell_share, shell_per = rest_share(shell.process.pid, [service] if service else [])
        user.stop()
        _, origin = user.start_service()
        try:
            user.start_bare(origin, True)
            bare_share, bare_per = rest_share(shell.process.pid)
            user.stop_bare()
        finally:
            user.stop_service()
    finally:
        if daemon:
            daemon.terminate()
            daemon.wait()
    return shell_share, shell_per, bare_share, bare_per


def idle(runs):
    user = ReturningUser("bench-idle", with_work=True)
    try:
        for sound in (False, True):
            rounds = [idle_round(user, sound) for _ in range(runs)]
            shell = statistics.median(r[0] for r in rounds)
            bare = statistics.median(r[2] for r in rounds)
            text = lambda index: ", ".join(f"{r[index]:.2f}" for r in rounds)
            per = lambda index: "; ".join(f"{name} {statistics.median(r[index].get(name, 0) for r in rounds):.2f}"
                                          for name in sorted({n for r in rounds for n in r[index]}))
            verdict = "within" if shell <= IDLE_GOAL else "above"
            device = "a PulseAudio null sink" if sound else "no sound device"
            print(f"at rest with one work listed, {device}, % of one core over 20 s after 15 s (median of {len(rounds)}):")
            print(f"  shell tree (service aside) {shell:.2f} ({text(0)}; goal at most {IDLE_GOAL:.1f}: {verdict}): {per(1)}")
            print(f"  bare window tree           {bare:.2f} ({text(2)}): {per(3)}")
    finally:
        user.close()


EXPORT_JS = e2e.REPORT_JS + r"""
(async () => {
  const size = 200 * 1024 * 1024;
  const data = new Uint8Array(size);
  for (let at = 0; at < size; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const digest = hex(await crypto.subtle.digest('SHA-256', data));
  // The page's own transfer (several chunks in flight, as bytes or base64 text).
  const { saveBytes, SAVE_CHUNKS_IN_FLIGHT } = await import('/features.js');
  const started = performance.now();
  let transferred = started;
  const finish = await saveBytes(data, 'bench-export.wav', digest, (done) => { if (done === size) transferred = performance.now(); },
    __OPTIONS__);
  const ended = performance.now();
  await __report('e2e-bench-export', true, {bytes: size, digest, finish, in_flight: SAVE_CHUNKS_IN_FLIGHT,
    transfer_ms: transferred - started, total_ms: ended - started});
})().catch((error) => __report('e2e-bench-export', false, {error: String(error)}));
"""


def export(options=None):
    shell = e2e.Shell("bench-export")
    out = shell.root / "exports"
    out.mkdir()
    try:
        e2e.started_workspace(shell, [{"kind": "save", "directory": str(out)}],
                              page=EXPORT_JS.replace("__OPTIONS__", json.dumps(options or {})))
        step = shell.wait_step("page", "e2e-bench-export", 300)
        e2e.check(step["ok"], f"the export failed: {step['result']}")
        entry = step["result"]
        saved = out / "bench-export.wav"
        entry["identical"] = saved.exists() and e2e.sha256_file(saved) == entry["digest"]
        return entry
    finally:
        shell.close()


def native_export():
    """bench_ExportSave's MB/s for the same 200 MiB, the chunks as the window
    hands them over: to the digest check, and with the save into place."""
    out = subprocess.run([str(NATIVE_EXPORT), "--benchmark_filter=ExportSave800ByteChunks", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True, timeout=300).stdout
    rates = {entry["name"].split("/")[0]: entry["bytes_per_second"] / 1e6 for entry in json.loads(out)["benchmarks"]}
    return rates["ExportSave800ByteChunks"], rates["ExportSave800ByteChunksSavedInPlace"]


def export_figures(runs):
    """The page's own form (chunks as bytes where the shell takes them) and
    the base64 text form, alternating, each run beside a native save."""
    forms = {"bytes": {}, "base64 text": {"asBytes": False}}
    ends = {form: [] for form in forms}
    chunks = {form: [] for form in forms}
    native_ends, native_chunks, identical, in_flight = [], [], True, 0
    for _ in range(runs):
        native_chunk, native_end = native_export()
        native_ends.append(native_end)
        native_chunks.append(native_chunk)
        for form, options in forms.items():
            result = export(options)
            mb = result["bytes"] / 1e6
            ends[form].append(mb / (result["total_ms"] / 1000))
            chunks[form].append(mb / (result["transfer_ms"] / 1000))
            identical = identical and result["identical"] and result["finish"].get("saved") is True
            in_flight = result["in_flight"]
    text = lambda values: ", ".join(f"{v:.0f}" for v in values)
    native_end, native_chunk = statistics.median(native_ends), statistics.median(native_chunks)
    print(f"export of 200 MiB through the window, start to saved ({in_flight} chunks in flight); "
          f"bench_ExportSave with the save into place {native_end:.0f} MB/s ({text(native_ends)}), "
          f"to the digest check {native_chunk:.0f} MB/s ({text(native_chunks)}); saved files identical: {identical}")
    for form in forms:
        end, chunk = statistics.median(ends[form]), statistics.median(chunks[form])
        print(f"  chunks as {form}: median {end:.0f} MB/s ({text(ends[form])}); ratio {end / native_end:.2f}; "
              f"the chunks alone {chunk:.0f} MB/s ({text(chunks[form])}), ratio {chunk / native_chunk:.2f}")


def main():
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    if "--export-only" in sys.argv:
        export_figures(runs)
        return
    if "--timeline" in sys.argv:
        timeline(True)
        timeline(False)
        return
    if "--start-only" in sys.argv:
        print_workspace_shown(workspace_shown(runs))
        return
    if "--memory-only" in sys.argv:
        memory(runs)
        return
    if "--idle-only" in sys.argv:
        idle(max(1, runs // 2))
        return
    print_first_frames(first_frames(runs))
    if "--first-frame-only" in sys.argv:
        return
    print_workspace_shown(workspace_shown(runs))
    memory(max(1, runs // 2))
    idle(max(1, runs // 2))
    export_figures(max(1, runs // 2))


if __name__ == "__main__":
    main()
