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
2. the peak RSS of the shell's own process with the workspace page loaded
   against a bare GTK 4 + WebKitGTK window loading the same page, with both
   process trees' RSS beside them;
3. a 200 MiB export through the real page channel, from the page's first
   "start" to the "finish" reply (the saved file checked by its digest),
   against bench_ExportSave's native save of the same 200 MiB run just
   before it: end to end against the native save into place, and the chunks
   alone against the native chunks to the digest check; the page's own form
   (a Uint8Array a chunk) beside the base64 text form.

    bench/gtk_figures.py [--runs N] [--first-frame-only | --export-only]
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


def memory():
    shell = e2e.Shell("bench-memory")
    try:
        e2e.started_workspace(shell)
        shell.wait_step("page", "e2e-loaded", 90)
        time.sleep(5)
        shell_peak = status_kib(shell.process.pid, "VmHWM") / 1024
        shell_tree = tree_rss_mib(shell.process.pid)
        service = shell.service_pid()
        service_rss = tree_rss_mib(service) if service else 0
        origin = json.loads((shell.data_root / "control.json").read_text())["origin"]
        bare = subprocess.Popen([str(BARE_WEBKIT), "--webkit", origin + "/", "5"], stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, GTK_A11Y="none"))
        try:
            bare_peak = None
            deadline = time.time() + 90
            while time.time() < deadline and bare_peak is None:
                line = bare.stdout.readline()
                match = re.match(r"peak_rss_kib (\d+)", line)
                if match:
                    bare_peak = int(match.group(1)) / 1024
            bare_tree = tree_rss_mib(bare.pid)
        finally:
            bare.kill()
            bare.wait()
        return {
            "shell_peak_mib": shell_peak,
            "shell_tree_mib": shell_tree - service_rss,
            "service_tree_mib": service_rss,
            "bare_peak_mib": bare_peak,
            "bare_tree_mib": bare_tree,
        }
    finally:
        shell.close()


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
    print_first_frames(first_frames(runs))
    if "--first-frame-only" in sys.argv:
        return
    figures = memory()
    print(f"peak RSS, shell process with the workspace loaded: {figures['shell_peak_mib']:.0f} MiB; "
          f"bare GTK 4 + WebKitGTK window on the same page: {figures['bare_peak_mib']:.0f} MiB; "
          f"ratio {figures['shell_peak_mib'] / figures['bare_peak_mib']:.2f}")
    print(f"process tree RSS: shell and its web processes {figures['shell_tree_mib']:.0f} MiB "
          f"(+ local service {figures['service_tree_mib']:.0f} MiB); bare window tree {figures['bare_tree_mib']:.0f} MiB")
    export_figures(max(1, runs // 2))


if __name__ == "__main__":
    main()
