#!/usr/bin/env python3
"""Tamso side by side with its own pipeline under gst-launch and the players people use.

Run as root through bench/run.sh. The bench re-runs itself inside a private network namespace
(loopback multicast only, groups in 239.255.0.0/16, TTL 0), starts its own Xvfb, and runs every
contender as one ordinary user that it creates. Every contender gets the same stamped
1920x1080 broadcast and shows it at the same size; the bench reads the frame numbers and
paint times off the screen. Results go to --out as results.txt, results.md, results.csv and
results.png.
"""

import argparse
import http.server
import json
import os
import pwd
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "rig"))

import proctree  # noqa: E402
import report  # noqa: E402
import tamsotest  # noqa: E402
import xdisplay  # noqa: E402

try:
    import stamp  # noqa: E402
except ImportError:
    stamp = None
try:
    import lipsync  # noqa: E402
except ImportError:
    lipsync = None

BENCH_USER = "tamso-bench"
SCREEN_W, SCREEN_H = 1920, 1080
# Rows that cross the colour bars of every contender's picture: Tamso's video area starts at
# y 30, the players' windows at the top or in the middle of the screen.
PROBE_ROWS = [120, 240, 360, 480, 600, 720, 840]
POLL_INTERVAL = 0.01
FIRST_FRAME_TIMEOUT = 20.0

# The stamped broadcast every stream suite shows, and the sizes it is shown at.
FPS = 30
STREAM_W, STREAM_H = 1920, 1080
WINDOW_W, WINDOW_H = 1280, 720
MODE_SIZE = {"window": (WINDOW_W, WINDOW_H), "fullscreen": (SCREEN_W, SCREEN_H)}
# One row through the strip every few ms: several grabs of every frame at 30 fps.
WATCH_INTERVAL = 0.003
# A frame still on screen this many frame periods after it came (its own period and 1.5 more).
REPEAT_PERIODS = 2.5
# A round counts only when the sender kept its rate over the sample window: a slow sender
# measures the sender, and one catching up sends a burst of frames painted late.
SENT_MIN_SHARE, SENT_MAX_SHARE = 0.99, 1.01
# Broadcast practice for sound against picture, in ms (negative: sound early).
LIPSYNC_AHEAD_MS, LIPSYNC_BEHIND_MS = -45.0, 125.0
# Scheduling priority of the senders (negative: ahead of the contenders and the load).
SENDER_NICE = -10
# Picture sizes that differ by more than this from the suite's are flagged.
SIZE_SLACK = 4

# The contenders of the load suite, with any --tamso-variant builds (then narrowed by --only).
LOAD_KEYS = ("tamso", "mpv-gl", "mpv")

GROUP_WINDOW = "239.255.90.1"
GROUP_FULLSCREEN = "239.255.90.2"
GROUP_LOAD = "239.255.90.3"
GROUP_SILENT = "239.255.90.9"
GROUP_FAIL_A = "239.255.90.11"
GROUP_FAIL_B = "239.255.90.12"
GROUP_FEC = "239.255.90.21"
PORT = 5004
FEC_PORT = 5010
# "Start-up: first frame shown at 412 ms" in Tamso's text log.
TIMELINE_LINE = re.compile(r"Start-up: (.+?) at (\d+) ms")


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


# ---------------------------------------------------------------- environment

def ensure_user():
    try:
        return pwd.getpwnam(BENCH_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                        "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", BENCH_USER],
                       check=True)
        log("created user", BENCH_USER)
        return pwd.getpwnam(BENCH_USER)


class PageServer:
    """Web pages for the panels, on 127.0.0.1 inside the namespace."""

    def __init__(self, root):
        self.requests = 0
        for name, colour in (("qa.html", "#3060a0"), ("cc.html", "#306030")):
            with open(os.path.join(root, name), "w") as f:
                f.write(f"<html><body style='background:{colour};color:white'>"
                        f"<h1>{name}</h1><p>Bench panel page.</p></body></html>")
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=root, **kw)

            def do_GET(self):
                server.requests += 1
                super().do_GET()

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def close(self):
        self.httpd.shutdown()


class Broadcaster(tamsotest.Broadcaster):
    """A test sender. It runs at a higher priority than the contenders and any load: it is
    the yardstick, and a sender that falls behind measures nothing but itself."""

    def __init__(self, group, port, *args, logdir):
        self.group = group
        self.log_path = os.path.join(logdir, f"broadcaster-{group}-{port}.log")
        super().__init__(group, port, *args, output=self.log_path,
                         prefix=("nice", "-n", str(SENDER_NICE)))

    def rate_points(self):
        """(unix s, frames encoded so far) of every "stamp-rate" line the sender printed."""
        return stamp.rate_points(self.log_path) if stamp else []

    def sent(self, t0, t1):
        """(frames per second sent between the first and last report inside [t0, t1], frames
        sent by the latest report), or (None, None) without two reports in the window."""
        points = self.rate_points()
        inside = [p for p in points if t0 <= p[0] <= t1]
        latest = points[-1][1] if points else None
        if len(inside) < 2 or inside[-1][0] <= inside[0][0]:
            return None, latest
        (ta, fa), (tb, fb) = inside[0], inside[-1]
        return (fb - fa) / (tb - ta), latest

    def kill(self):
        """Silences the source at once."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# ---------------------------------------------------------------- contenders

class Contender:
    """One program under test. `argv(group, port, mode)` gives its command line for a mode
    ("window", "fullscreen", or None for the suites that do not size the picture); `modes`
    are the modes it can show; `f11` when the bench must press F11 for full screen."""

    def __init__(self, key, label, argv, env=None, modes=("window", "fullscreen"), f11=False):
        self.key, self.label, self.argv_for, self.env = key, label, argv, env or {}
        self.modes, self.f11 = modes, f11


class Run:
    """One launch of a contender as the bench user."""

    def __init__(self, bench, contender, argv, home, group=None, port=None):
        self.contender = contender
        env = {
            "HOME": home,
            "USER": BENCH_USER,
            "LOGNAME": BENCH_USER,
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "DISPLAY": bench.display,
            "XDG_RUNTIME_DIR": bench.runtime_dir,
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }
        env.update(bench.sound.env if bench.sound else {})
        env.update(contender.env(group, port) if callable(contender.env) else contender.env)
        os.makedirs(os.path.join(bench.workdir, "logs"), exist_ok=True)
        self.log_path = os.path.join(bench.workdir, "logs", f"{contender.key}.log")
        self.output = open(self.log_path, "ab")
        self.output.write(("\n==== " + " ".join(argv) + "\n").encode())
        self.output.flush()
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(
            ["setpriv", f"--reuid={bench.uid}", f"--regid={bench.gid}", "--init-groups", "--"]
            + argv, env=env, cwd=home, stdout=self.output, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def stop(self, timeout=8):
        pids = tamsotest.process_tree(self.pid)
        tamsotest.end_process(self.proc, timeout)
        # Helpers that outlived their parent (web engine processes, for example).
        for pid in pids:
            if pid != self.pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.output.close()
        return self.proc.returncode


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        os.environ["TAMSO_BROADCASTER"] = os.path.join(self.build, "tools", "tamso-broadcaster")
        self.out = os.path.abspath(args.out)
        user = ensure_user()
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.workdir = tempfile.mkdtemp(prefix="tamso-bench-")
        os.chmod(self.workdir, 0o755)
        self.runtime_dir = self.mkdir_user("xdg-runtime", mode=0o700)
        self.rng = random.Random(args.seed)
        self.records = []
        self.breakdowns = []
        self.tables = []
        self.chart_suites = []
        self.notes = []
        # Reachable by any local user (-ac): the contenders run as the bench's own user.
        self.xvfb = tamsotest.Xvfb(SCREEN_W, SCREEN_H, options=("-ac", "-br"))
        self.display = self.xvfb.display
        self.screen = xdisplay.Screen(self.display)
        self.pages = PageServer(self.mkdir_user("pages"))
        self.broadcasters = []
        self.tamso_exe = self.install_tamso()
        self.variant_exes = self.variants()
        self.description = None
        self.first_strips = {}
        self.rejected = {}
        self.sound = self.start_sound()

    # -- helpers

    def start_sound(self):
        """One private sound server for the whole bench: every contender plays into it and
        its output is recorded with wall-clock times, for lip sync."""
        if lipsync is None:
            self.notes.append("bench/lipsync.py is missing: contenders play no sound, no lip "
                              "sync figures.")
            return None
        try:
            return lipsync.SoundCapture(self.workdir, self.uid, self.gid)
        except Exception as e:  # the bench still measures the picture without it
            self.notes.append(f"no sound capture ({e}): contenders play no sound, no lip sync.")
            return None

    def mkdir_user(self, name, mode=0o755):
        path = os.path.join(self.workdir, name)
        os.makedirs(path, exist_ok=True)
        os.chown(path, self.uid, self.gid)
        os.chmod(path, mode)
        return path

    def home(self, key):
        """A home of each contender's own, kept for the whole bench so caches (the GStreamer
        registry, fonts) are warm after the first, discarded, launch."""
        home = self.mkdir_user("home-" + key)
        if self.args.app_log and key.startswith("tamso"):
            ini = os.path.join(home, "tamso.ini")
            with open(ini, "w") as f:
                f.write("appLog\n")
            os.chown(ini, self.uid, self.gid)
        return home

    def install_tamso(self):
        # Its own copy, so its single-instance key meets no other run on the machine.
        src = os.path.join(self.build, "tamso")
        if not os.path.exists(src):
            return None
        bindir = self.mkdir_user("bin")
        exe = os.path.join(bindir, "tamso")
        shutil.copy2(src, exe)
        os.chmod(exe, 0o755)
        return exe

    def broadcast(self, group, port, *args):
        b = Broadcaster(group, port, *args, logdir=self.workdir)
        self.broadcasters.append(b)
        return b

    def record(self, suite, contender, rnd, metric, value):
        self.records.append({"suite": suite, "contender": contender, "round": rnd,
                             "metric": metric, "value": value})

    def values(self, suite, contender, metric):
        return [r["value"] for r in self.records
                if r["suite"] == suite and r["contender"] == contender and r["metric"] == metric]

    def screen_rows(self):
        return self.screen.rows(PROBE_ROWS)

    def wait_screen(self, predicate, timeout, run=None):
        """Polls the screen until predicate(rows); returns the time of the matching grab."""
        deadline = time.monotonic() + timeout
        while True:
            t = time.monotonic()
            if predicate(self.screen_rows()):
                return t
            if t >= deadline or (run is not None and not run.alive()):
                return None
            time.sleep(max(0.0, POLL_INTERVAL - (time.monotonic() - t)))

    def wait_clear(self):
        """Until the last contender's picture (bars, red or a stamp) has left the screen."""
        def clear(rows):
            return (not xdisplay.shows_bars(rows) and not xdisplay.shows_red(rows)
                    and (stamp is None or stamp.locate(self.screen, step=8) is None))
        if self.wait_screen(clear, 10) is None:
            log("warning: the screen still shows a picture")

    def launch(self, contender, group, port, mode=None):
        return Run(self, contender, contender.argv_for(group, port, mode),
                   self.home(contender.key), group, port)

    # -- contenders

    def tamso_contender(self, key="tamso", label="Tamso", url=None, env=None, url_for=None,
                        exe=None):
        def argv(group, port, mode=None):
            program = exe or self.tamso_exe
            if url_for:
                return [program, url_for(group, port)]
            return [program, url or f"tamso://play?globalUrl=rtp://{group}:{port}"]
        return Contender(key, label, argv, dict({"QT_QPA_PLATFORM": "xcb"}, **(env or {})),
                         f11=True)

    def variants(self):
        """Other Tamso builds given with --tamso-variant KEY=PATH, each in its own copy."""
        result = []
        for given in self.args.tamso_variant:
            key, _, path = given.partition("=")
            bindir = self.mkdir_user("bin-" + key)
            exe = os.path.join(bindir, "tamso")
            shutil.copy2(path, exe)
            os.chmod(exe, 0o755)
            result.append((key, exe))
        return result

    def tamso_settings(self):
        """Tamso with its opt-in settings, and the other builds given with --tamso-variant."""
        result = [
            self.tamso_contender("tamso-gpucc", "Tamso, GPU colour conversion",
                                 env={"TAMSO_GPU_COLOR_CONVERSION": "1"}),
            self.tamso_contender(
                "tamso-lowlat", f"Tamso, receive latency {self.args.low_latency_ms} ms",
                env={"TAMSO_RECEIVE_LATENCY_MS": str(self.args.low_latency_ms)}),
        ]
        for key, exe in self.variant_exes:
            result.append(self.tamso_contender("tamso-" + key, f"what-if Tamso ({key})", exe=exe))
        return result

    def find_description(self):
        """Tamso's own receive/decode description, as its text log shows it."""
        if self.args.description:
            return self.args.description
        home = self.home("probe")
        with open(os.path.join(home, "tamso.ini"), "w") as f:
            f.write("appLog\n")
        os.chown(os.path.join(home, "tamso.ini"), self.uid, self.gid)
        probe = self.tamso_contender(key="probe")
        run = Run(self, probe, probe.argv_for(GROUP_SILENT, 65000), home)
        logfile = os.path.join(home, "tamso-app.log")
        description = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and description is None and run.alive():
            time.sleep(0.2)
            try:
                with open(logfile, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        if "Final pipeline: " in line:
                            description = parse_logged_description(line)
                            break
            except FileNotFoundError:
                pass
        run.stop()
        if description is None:
            return None
        return (description.replace("address=" + GROUP_SILENT, "address=${ADDRESS}")
                .replace("port=65000", "port=${PORT}"))

    def reference_contender(self, description):
        """Tamso's description under gst-launch, glimagesink in place of qmlglsink: the same
        elements without Tamso's window. glimagesink's window takes the screen's size whatever
        its render-rectangle says, so it shows only full screen."""
        sink = re.compile(r'qmlglsink\s+name=\\?"?glsink\\?"?')
        if not sink.search(description):
            self.notes.append("Tamso's description has no qmlglsink named glsink: no "
                              "gst-launch reference.")
            return []
        text = sink.sub("glimagesink", description)

        def argv(group, port, mode=None):
            filled = (text.replace("${ADDRESS}", group).replace("${PORT}", str(port))
                      .replace("${TIMEOUT}", "5000000000"))
            # Split as a shell would: gst-launch escapes blanks inside each argument.
            return ["gst-launch-1.0", "-q"] + shlex.split(filled)
        self.reference_text = text
        return [Contender("gst-ref", "gst-launch glimagesink (reference)", argv,
                          modes=("fullscreen",))]

    def player_contenders(self):
        """VLC and mpv sized without a window manager: VLC zooms the 1920x1080 picture to
        1280x720 and shows it at its own size at 0,0 for full screen (its --fullscreen needs a
        window manager); mpv takes --geometry, and --fs keeps its window where it was placed,
        so the corner is given too."""
        ao = "pulse" if self.sound else "null"
        aout = "pulse" if self.sound else "adummy"

        def vlc(g, p, mode=None):
            size = ["--zoom=0.667", "--no-autoscale"] if mode == "window" else []
            return (["cvlc", f"--aout={aout}", "--no-video-title-show"] + size
                    + [f"rtp://@{g}:{p}"])

        def mpv(*vo):
            def argv(g, p, mode=None):
                size = {"window": [f"--geometry={WINDOW_W}x{WINDOW_H}"],
                        "fullscreen": ["--fs", "--geometry=+0+0"]}.get(mode, [])
                return ["mpv", "--no-terminal", f"--ao={ao}"] + list(vo) + size + [f"rtp://{g}:{p}"]
            return argv
        return [Contender("mpv-gl", "mpv --vo=gpu --gpu-sw=yes", mpv("--vo=gpu", "--gpu-sw=yes")),
                Contender("mpv", "mpv (default output)", mpv()),
                Contender("vlc", "VLC", vlc)]

    # -- one launch

    def measure(self, suite, contender, rnd, group, port, cpu, warmup=False):
        """One launch of the FEC suite: first picture by the colour bars, then CPU and memory."""
        self.wait_clear()
        run = self.launch(contender, group, port)
        t = self.wait_screen(xdisplay.shows_bars, FIRST_FRAME_TIMEOUT, run)
        first = None if t is None else t - run.t0
        figures = {"first_frame_s": first}
        result = f"first frame {report.fmt(first)} s"
        if cpu and first is not None and run.alive():
            time.sleep(self.args.warmup)
            usage = self.usage(suite, contender, rnd, run, warmup)
            figures.update(usage)
            still_playing = xdisplay.shows_bars(self.screen_rows())
            result += ", " + describe_usage(usage) + ("" if still_playing else ", PICTURE LOST")
        code = run.stop()
        if not warmup:
            self.record_all(suite, contender.key, rnd, figures)
            if rnd == 1 and "cpu_percent" in figures:
                self.breakdowns.append(self.last_breakdown)
        log(f"  {suite} {'warm-up' if warmup else f'round {rnd}'} {contender.key}: {result} "
            f"(exit {code})")

    def usage(self, suite, contender, rnd, run, warmup, during=None):
        """CPU and peak memory of the contender's process tree over one sample window;
        during() runs first in the window (it starts the frame watch)."""
        peak = proctree.PeakMemory(run.pid)
        peak.update()
        if during:
            during()
        s0, t0 = proctree.CpuSample(run.pid), time.monotonic()
        end = t0 + self.args.cpu_seconds
        while time.monotonic() < end and run.alive():
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
            peak.update()
        s1, t1 = proctree.CpuSample(run.pid), time.monotonic()
        total, outside = proctree.cpu_percent(s0, s1, t1 - t0)
        self.last_breakdown = (suite, contender, proctree.thread_breakdown(s0, s1, t1 - t0),
                               proctree.memory_breakdown(peak.peaks))
        return {"cpu_percent": total, "cpu_outside_raster_percent": outside,
                "peak_rss_mib": peak.mib(), "processes": peak.processes(),
                "raster_threads": proctree.rasteriser_threads(run.pid)}

    def record_all(self, suite, key, rnd, figures):
        for metric, value in figures.items():
            self.record(suite, key, rnd, metric, value)

    # -- what is shown

    def wait_stamp(self, suite, contender, run):
        """(seconds from launch to the first decodable stamp, the strip). Without a window
        manager a contender's picture lands where it did last time, so that strip is polled
        at the watch's pace; a search of the whole screen (slow) covers a first launch and a
        picture that moved."""
        key = (suite, contender.key)
        strip = self.first_strips.get(key)
        deadline = run.t0 + FIRST_FRAME_TIMEOUT
        search_at = run.t0 + (4.0 if strip else 0.0)
        while run.alive():
            t = time.monotonic()
            if strip and stamp.decode(self.screen.row(strip.y, strip.x0, strip.width), strip):
                self.first_strips[key] = strip
                return t - run.t0, strip
            if t >= deadline:
                break
            if t >= search_at:
                found = stamp.locate(self.screen)
                search_at = time.monotonic() + 1.0
                if found:
                    strip = found
                    continue
            time.sleep(max(0.0, WATCH_INTERVAL - (time.monotonic() - t)))
        return None, strip

    def go_fullscreen(self, run):
        """F11 to Tamso's window, given the keyboard first (no window manager would), then
        waits until the strip is as wide as the screen; returns the strip last seen."""
        env = {"DISPLAY": self.display, "PATH": "/usr/bin:/bin"}
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tamso$",
                        "windowfocus", "--sync", "key", "F11"], env=env, timeout=15,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        strip = None
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline and run.alive():
            strip = stamp.locate(self.screen) or strip
            if strip and abs(strip.width - SCREEN_W) <= SIZE_SLACK:
                break
            time.sleep(0.2)
        return strip

    def measure_shown(self, suite, mode, contender, rnd, sender, sample, warmup=False):
        """One launch of a stream suite: the first picture, then over the sample window the
        frames shown, the sound against them, CPU and memory. Returns the round's figures."""
        self.wait_clear()
        log_at = self.app_log_size(contender)
        run = self.launch(contender, sender.group, PORT, mode)
        first, strip = self.wait_stamp(suite, contender, run)
        figures = {"first_frame_s": first}
        result = f"first frame {report.fmt(first)} s"
        if first is not None and mode == "fullscreen" and contender.f11 and run.alive():
            strip = self.go_fullscreen(run) or strip
        if sample and first is not None and run.alive():
            time.sleep(self.args.warmup)
            strip = stamp.locate(self.screen) or strip
            watch = xdisplay.RowWatch(self.display, strip.y, strip.x0, strip.width,
                                      lambda row: stamp.decode(row, strip),
                                      WATCH_INTERVAL)
            usage = self.usage(suite, contender, rnd, run, warmup, during=watch.start)
            seen = watch.stop()
            t0, t1 = watch.started, watch.stopped
            sent_fps, frames_sent = sender.sent(t0, t1)
            frames = unwrap_frames(seen, frames_sent)
            shown = frame_figures(frames, t1 - t0, FPS)
            figures.update(picture_width=strip.width, picture_height=round(strip.width * 9 / 16),
                           sent_fps=sent_fps, watch_grabs_per_s=watch.grabs / (t1 - t0))
            figures.update(shown)
            if sent_fps:
                figures["delivered_share"] = shown["delivered_fps"] / sent_fps
            figures.update(per_frame(usage, shown["delivered_fps"]))
            figures.update(usage)
            flashes = flash_times(frames, FPS)
            figures.update(self.lip_sync(t0, t1, flashes))
            result += (f", {strip.width}x{figures['picture_height']}, "
                       f"{shown['delivered_fps']:.1f}/{report.fmt(sent_fps, 1)} fps, "
                       f"{shown['drops']} dropped, {shown['repeats']} repeats, latency "
                       f"{report.fmt(shown['latency_median_ms'], 0)}/"
                       f"{report.fmt(shown['latency_p95_ms'], 0)} ms, lip sync "
                       f"{report.fmt(figures.get('lipsync_offset_ms'), 0)} ms "
                       f"({figures.get('lipsync_pairs', 0)} of {len(flashes)} "
                       f"flashes heard), "
                       + describe_usage(usage)
                       + f", {watch.grabs / (t1 - t0):.0f} grabs/s")
        elif sample and first is None:
            result += ", NO PICTURE"
        code = run.stop()
        figures.update(self.timeline(contender, log_at))
        log(f"  {suite} {'warm-up' if warmup else f'round {rnd}'} {contender.key}: {result} "
            f"(exit {code})")
        return figures

    def app_log_path(self, contender):
        if not (self.args.app_log and contender.key.startswith("tamso")):
            return None
        return os.path.join(self.home(contender.key), "tamso-app.log")

    def app_log_size(self, contender):
        path = self.app_log_path(contender)
        try:
            return os.path.getsize(path) if path else None
        except OSError:
            return 0

    def timeline(self, contender, offset):
        """The start-up marks Tamso's text log gave for this launch, in ms from its start."""
        path = self.app_log_path(contender)
        if path is None or offset is None:
            return {}
        try:
            with open(path, "rb") as f:
                # A log started afresh (rotated) begins with this launch.
                f.seek(offset if os.path.getsize(path) >= offset else 0)
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return {}
        return {"timeline_" + name.replace(" ", "_").replace("'", ""): float(ms)
                for name, ms in TIMELINE_LINE.findall(text)}

    def timeline_table(self):
        """Medians of Tamso's start-up marks in each suite, for every Tamso contender."""
        metrics = []
        for r in self.records:
            if r["metric"].startswith("timeline_") and r["metric"] not in metrics:
                metrics.append(r["metric"])
        if not metrics:
            return
        columns = sorted({(r["suite"], r["contender"]) for r in self.records
                          if r["metric"].startswith("timeline_")})
        order = {m: report.median(self.values(columns[0][0], columns[0][1], m)) or 0 for m in metrics}
        metrics.sort(key=lambda m: order[m])
        t = report.Table("Start-up timeline (Tamso's text log, ms from its start, medians)",
                         ["mark"] + [f"{key}, {suite}" for suite, key in columns])
        for m in metrics:
            t.add(m[len("timeline_"):].replace("_", " "),
                  *[report.fmt_cell(self.values(suite, key, m), 0) for suite, key in columns])
        ff = [report.fmt_cell([v * 1000 for v in report._ok(self.values(suite, key, "first_frame_s"))], 0)
              for suite, key in columns]
        t.add("first stamp read off the screen (bench, from the launch)", *ff)
        self.tables.append(t)

    def lip_sync(self, t0, t1, flashes):
        """Sound onsets against the flash frames' first sightings: median offset (ms, sound
        minus picture) and its spread (10th to 90th percentile)."""
        if not self.sound:
            return {}
        try:
            onsets = self.sound.onsets(t0, t1)
        except Exception as e:  # a broken capture costs the lip sync column, not the round
            log("  lip sync failed:", e)
            return {}
        offsets = lipsync.offsets(onsets, flashes)
        figures = {"flashes_seen": len(flashes), "sound_onsets": len(onsets),
                   "lipsync_pairs": len(offsets)}
        if offsets:
            figures.update(lipsync_offset_ms=report.median(offsets),
                           lipsync_spread_ms=report.percentile(offsets, 90)
                           - report.percentile(offsets, 10))
        return figures

    def sampled_round(self, suite, mode, contender, rnd, sender, sample):
        """A round, run again once when the sender fell below the nominal rate during its
        sample window: such a round measured the sender, not the contender."""
        for attempt in (1, 2):
            figures = self.measure_shown(suite, mode, contender, rnd, sender, sample)
            sent = figures.get("sent_fps")
            if sent is None or SENT_MIN_SHARE * FPS <= sent <= SENT_MAX_SHARE * FPS:
                self.record_all(suite, contender.key, rnd, figures)
                if rnd == 1 and sample:
                    self.breakdowns.append(self.last_breakdown)
                return
            self.rejected[suite] = self.rejected.get(suite, 0) + 1
            self.record(suite, contender.key, rnd, "rejected_round", float(attempt))
            self.record(suite, contender.key, rnd, "rejected_sent_fps", sent)
            log(f"  {suite} round {rnd} {contender.key}: REJECTED, the sender sent {sent:.2f} "
                f"fps (not {SENT_MIN_SHARE * FPS:.1f}-{SENT_MAX_SHARE * FPS:.1f})"
                + (", once more" if attempt == 1 else ""))

    # -- suites

    def stamp_sender(self, group):
        """The stamp broadcast, once it has sent at its rate for a few seconds (its encoder
        starts slow on a busy machine), or after 30 s."""
        b = self.broadcast(group, PORT, "--kind", "passthrough", "--stamp", "--preset",
                           self.args.preset, "--width", str(STREAM_W), "--height",
                           str(STREAM_H), "--fps", str(FPS), "--bitrate", "4000")
        deadline = time.time() + 30.0
        while time.time() < deadline and b.alive():
            time.sleep(1.0)
            now = time.time()
            rate, _ = b.sent(now - 4.5, now)
            if rate is not None and SENT_MIN_SHARE * FPS <= rate <= SENT_MAX_SHARE * FPS:
                return b
        log(f"warning: the sender is not at {FPS} fps after 30 s")
        return b

    def suite_shown(self, suite, mode, group, contenders, load_cmd=None):
        """Every contender shows the one stamped broadcast at the mode's size, in rotated
        order, each launch at a random point of the one-second keyframe interval."""
        w, h = MODE_SIZE[mode]
        contenders = [c for c in contenders if mode in c.modes]
        log(f"suite {suite}: {STREAM_W}x{STREAM_H} shown at {w}x{h}, {len(contenders)} "
            f"contenders" + (f", under load: {load_cmd}" if load_cmd else ""))
        b = self.stamp_sender(group)
        load = Load(load_cmd, self.workdir) if load_cmd else None
        try:
            for c in contenders:
                self.measure_shown(suite, mode, c, 0, b, sample=False, warmup=True)
            for rnd in range(max(self.args.rounds, self.args.cpu_rounds)):
                for c in rotated(contenders, rnd):
                    time.sleep(0.3 + self.rng.uniform(0.0, 1.0))
                    self.sampled_round(suite, mode, c, rnd + 1, b, rnd < self.args.cpu_rounds)
                if not b.alive():
                    raise RuntimeError("the broadcaster stopped")
        finally:
            if load:
                load.stop()
            b.stop()
        title = {"window": f"Window: {w}x{h} picture",
                 "fullscreen": f"Full screen: {w}x{h} picture",
                 "load": f"Under load: {w}x{h} picture"}[suite]
        self.shown_table(suite, f"{title} of a {STREAM_W}x{STREAM_H} {FPS} fps H.264/AAC stamp "
                         f"broadcast", (w, h), contenders)

    def suite_fec(self, contenders):
        suite = "fec720"
        log(f"suite {suite}")
        b = self.broadcast(GROUP_FEC, FEC_PORT, "--kind", "fec", "--width", "1280", "--height",
                           "720", "--fps", "30", "--fec-percentage", "20")
        time.sleep(2.0)
        for c in contenders:
            self.measure(suite, c, 0, GROUP_FEC, FEC_PORT, cpu=False, warmup=True)
        for rnd in range(self.args.cpu_rounds):
            for c in rotated(contenders, rnd):
                time.sleep(0.3 + self.rng.uniform(0.0, 1.0))
                self.measure(suite, c, rnd + 1, GROUP_FEC, FEC_PORT, cpu=True)
        b.stop()
        self.stream_table(suite, "1280x720 VP8/Opus with 20% ULP FEC", contenders)

    def suite_startup(self):
        suite = "startup"
        log("suite startup without a stream")
        silent = f"tamso://play?globalUrl=rtp://{GROUP_SILENT}:{PORT}"
        panels = (f"{silent}&qaUrl:on={self.pages.url('qa.html')}"
                  f"&ccUrl:on={self.pages.url('cc.html')}")
        variants = [self.tamso_contender("tamso-bare", "Tamso, no panel URL", silent),
                    self.tamso_contender("tamso-panels", "Tamso, Q&A and captions URLs", panels)]
        for key, exe in self.variant_exes:
            variants.append(self.tamso_contender(f"tamso-{key}-bare", f"what-if Tamso ({key}), no panel URL", silent, exe=exe))
            variants.append(self.tamso_contender(f"tamso-{key}-panels", f"what-if Tamso ({key}), Q&A and captions URLs", panels, exe=exe))
        for v in variants:
            self.startup_once(suite, v, 0, warmup=True)
        for rnd in range(self.args.startup_rounds):
            for v in rotated(variants, rnd):
                self.startup_once(suite, v, rnd + 1)
        t = report.Table("Start-up without a stream (Tamso)",
                         ["variant", "window mapped s (median)", "min-max", "peak MiB (median)",
                          "min-max", "processes", "web engine loaded", "idle CPU %",
                          "pages fetched"])
        for v in variants:
            mapped = self.values(suite, v.key, "window_mapped_s")
            mem = self.values(suite, v.key, "peak_rss_mib")
            t.add(v.label, report.fmt(report.median(mapped)), report.fmt_range(mapped),
                  report.fmt(report.median(mem), 0), report.fmt_range(mem, 0),
                  report.fmt(report.median(self.values(suite, v.key, "processes")), 0),
                  report.fmt(report.median(self.values(suite, v.key, "webengine_loaded")), 0),
                  report.fmt(report.median(self.values(suite, v.key, "idle_cpu_percent")), 1),
                  report.fmt(report.median(self.values(suite, v.key, "pages_fetched")), 0))
        bare = report.median(self.values(suite, "tamso-bare", "peak_rss_mib"))
        with_panels = report.median(self.values(suite, "tamso-panels", "peak_rss_mib"))
        if bare and with_panels:
            t.note = f"Panel URLs add {with_panels - bare:.0f} MiB (medians)."
        self.tables.append(t)

    def startup_once(self, suite, contender, rnd, warmup=False):
        self.wait_clear()
        fetched = self.pages.requests
        run = self.launch(contender, GROUP_SILENT, PORT)
        mapped = None
        deadline = run.t0 + FIRST_FRAME_TIMEOUT
        while time.monotonic() < deadline and run.alive():
            t = time.monotonic()
            if "Tamso" in self.screen.viewable_windows():
                mapped = t - run.t0
                break
            time.sleep(POLL_INTERVAL)
        peak = proctree.PeakMemory(run.pid)
        settle_end = time.monotonic() + self.args.startup_settle
        while time.monotonic() < settle_end and run.alive():
            peak.update()
            time.sleep(0.5)
        s0, t0 = proctree.CpuSample(run.pid), time.monotonic()
        time.sleep(3.0)
        peak.update()
        idle, _ = proctree.cpu_percent(s0, proctree.CpuSample(run.pid), time.monotonic() - t0)
        webengine = uses_webengine(run.pid)
        if rnd == 1:
            self.breakdowns.append((suite, contender, [], proctree.memory_breakdown(peak.peaks)))
        fetched = self.pages.requests - fetched
        code = run.stop()
        if not warmup:
            self.record(suite, contender.key, rnd, "window_mapped_s", mapped)
            self.record(suite, contender.key, rnd, "peak_rss_mib", peak.mib())
            self.record(suite, contender.key, rnd, "processes", peak.processes())
            self.record(suite, contender.key, rnd, "webengine_loaded", 1.0 if webengine else 0.0)
            self.record(suite, contender.key, rnd, "idle_cpu_percent", idle)
            self.record(suite, contender.key, rnd, "pages_fetched", float(fetched))
        log(f"  startup {'warm-up' if warmup else f'round {rnd}'} {contender.key}: mapped "
            f"{report.fmt(mapped)} s, peak {peak.mib():.0f} MiB over {peak.processes()} "
            f"processes, web engine {'loaded' if webengine else 'not loaded'}, "
            f"{fetched} pages fetched, idle {idle:.1f}% (exit {code})")

    def suite_failover(self):
        suite = "failover"
        log("suite failover")
        timeout = 2
        b = self.broadcast(GROUP_FAIL_B, PORT, "--kind", "passthrough", "--pattern", "red")
        url = (f"tamso://play?globalUrl=rtp://{GROUP_FAIL_A}:{PORT}"
               f"&failoverUrl=rtp://{GROUP_FAIL_B}:{PORT}&timeout={timeout}")
        # A passthrough source takes its time-out from the environment, not from the URL.
        contender = self.tamso_contender("tamso-failover", "Tamso", url, env={
            "TAMSO_PASSTHROUGH_TIMEOUT_MS": str(timeout * 1000)})
        for rnd in range(self.args.failover_rounds):
            self.wait_clear()
            a = self.broadcast(GROUP_FAIL_A, PORT, "--kind", "passthrough", "--pattern", "smpte")
            time.sleep(1.5)
            run = self.launch(contender, GROUP_FAIL_A, PORT)
            first = self.wait_screen(xdisplay.shows_bars, FIRST_FRAME_TIMEOUT, run)
            gap = None
            if first is not None:
                time.sleep(2.0 + self.rng.uniform(0.0, 1.0))
                a.kill()
                silent = time.monotonic()
                seen = self.wait_screen(
                    lambda rows: xdisplay.shows_red(rows) and not xdisplay.shows_bars(rows),
                    timeout + 15.0, run)
                if seen is not None:
                    gap = seen - silent
            a.stop()
            code = run.stop()
            self.record(suite, "tamso", rnd + 1, "failover_gap_s", gap)
            log(f"  failover round {rnd + 1}: first source "
                f"{'shown' if first is not None else 'NOT shown'}, gap {report.fmt(gap)} s "
                f"(exit {code})")
        b.stop()
        gaps = self.values(suite, "tamso", "failover_gap_s")
        t = report.Table("Failover gap (Tamso, 2 s time-out)",
                         ["gap s (median)", "min-max", "runs ok", "target"])
        t.add(report.fmt(report.median(gaps)), report.fmt_range(gaps),
              f"{len(report._ok(gaps))}/{len(gaps)}", f"<= {timeout + 1.3:.1f} s")
        self.tables.append(t)

    # -- tables

    def stream_table(self, suite, title, contenders):
        """The FEC suite's table: first picture, CPU and memory."""
        t = report.Table(title, ["contender", "first frame s", "min-max", "ok",
                                 "CPU %", "min-max", "CPU % outside llvmpipe", "min-max",
                                 "peak MiB", "min-max"])
        first, cpu, mem = [], [], []
        for c in contenders:
            ff = self.values(suite, c.key, "first_frame_s")
            total = self.values(suite, c.key, "cpu_percent")
            out = self.values(suite, c.key, "cpu_outside_raster_percent")
            peak = self.values(suite, c.key, "peak_rss_mib")
            t.add(c.label, report.fmt(report.median(ff)), report.fmt_range(ff),
                  f"{len(report._ok(ff))}/{len(ff)}",
                  report.fmt(report.median(total), 0), report.fmt_range(total, 0),
                  report.fmt(report.median(out), 0), report.fmt_range(out, 0),
                  report.fmt(report.median(peak), 0), report.fmt_range(peak, 0))
            first.append((c.label, report.median(ff), None))
            cpu.append((c.label, report.median(total), report.median(out)))
            mem.append((c.label, report.median(peak), None))
        self.tables.append(t)
        self.chart_suites.append((title, [("First frame (s)", first),
                                          ("CPU, % of one core (outside llvmpipe)", cpu),
                                          ("Peak memory (MiB)", mem)]))

    def shown_table(self, suite, title, size, contenders):
        """One row a contender: medians over the rounds, min-max beside them."""
        def cell(metric, key, digits=0):
            return report.fmt_cell(self.values(suite, key, metric), digits)

        t = report.Table(title, [
            "contender", "picture shown", "first frame s", "delivered / sent fps", "drops %",
            "repeats", "latency median / p95 ms", "lip sync ms (spread)", "CPU %",
            "CPU % outside llvmpipe", "core-ms per frame (total / outside)", "peak MiB"])
        flagged = []
        chart = {"cpf": [], "delivered": [], "latency": [], "lipsync": []}
        for c in contenders:
            widths = report._ok(self.values(suite, c.key, "picture_width"))
            shown = "-"
            if widths:
                w = report.median(widths)
                shown = f"{w:.0f}x{round(w * 9 / 16)}"
                if any(abs(x - size[0]) > SIZE_SLACK for x in widths):
                    shown += " (!)"
                    flagged.append(c.label)
            med = lambda metric: report.median(self.values(suite, c.key, metric))  # noqa: E731
            offset = cell("lipsync_offset_ms", c.key)
            if med("lipsync_spread_ms") is not None:
                offset += f" ({med('lipsync_spread_ms'):.0f})"
            t.add(c.label, shown, cell("first_frame_s", c.key, 2),
                  f"{cell('delivered_fps', c.key, 1)} / {cell('sent_fps', c.key, 1)}",
                  cell("drop_percent", c.key, 1), cell("repeats", c.key),
                  f"{cell('latency_median_ms', c.key)} / {cell('latency_p95_ms', c.key)}",
                  offset, cell("cpu_percent", c.key), cell("cpu_outside_raster_percent", c.key),
                  f"{cell('cpu_ms_per_frame', c.key, 1)} / "
                  f"{cell('cpu_outside_ms_per_frame', c.key, 1)}",
                  cell("peak_rss_mib", c.key))
            share = med("delivered_share")
            chart["cpf"].append((c.label, med("cpu_ms_per_frame"), med("cpu_outside_ms_per_frame")))
            chart["delivered"].append((c.label, None if share is None else 100 * share, None))
            chart["latency"].append((c.label, med("latency_median_ms"), None))
            chart["lipsync"].append((c.label, med("lipsync_offset_ms"), None))
        notes = [f"Medians over the rounds, min-max in brackets. Rounds rejected because the "
                 f"sender did not send {SENT_MIN_SHARE:.0%}-{SENT_MAX_SHARE:.0%} of {FPS} fps in "
                 f"their sample window (each run once more): {self.rejected.get(suite, 0)}."]
        if flagged:
            notes.append("(!) picture not " + f"{size[0]}x{size[1]}: " + ", ".join(flagged) + ".")
        left_out = [c for c in self.all_contenders if c.key in self.suite_keys(suite)
                    and c not in contenders]
        if left_out:
            notes.append("Left out (cannot show this size): "
                         + ", ".join(c.label for c in left_out) + ".")
        t.note = "\n".join(notes)
        self.tables.append(t)
        self.chart_suites.append((title.split(":")[0], [
            ("core-ms per frame (orange: outside llvmpipe)", chart["cpf"]),
            ("delivered, % of sent", chart["delivered"]),
            ("latency median, ms", chart["latency"]),
            ("lip sync, ms (+: sound late)", chart["lipsync"])]))

    def goals_table(self):
        """Tamso against its goals, each with the figures it rests on."""
        def med(suite, key, metric):
            return report.median(self.values(suite, key, metric))

        t = report.Table("Goals (Tamso, medians)", ["goal", "Tamso", "compared with", "met"])

        def row(goal, ours, theirs, ok):
            t.add(goal, ours, theirs, "-" if ok is None else ("met" if ok else "NOT met"))

        suites = [s for s in ("window", "fullscreen") if self.values(s, "tamso", "cpu_percent")]
        for s in suites:
            share = med(s, "tamso", "delivered_share")
            row(f"{s}: delivers >= {SENT_MIN_SHARE:.0%} of the frames sent",
                report.fmt(None if share is None else 100 * share, 1, " %"),
                f"{report.fmt(med(s, 'tamso', 'delivered_fps'), 1)} of "
                f"{report.fmt(med(s, 'tamso', 'sent_fps'), 1)} fps",
                None if share is None else share >= SENT_MIN_SHARE)
        for s in suites:
            ours, theirs = med(s, "tamso", "cpu_ms_per_frame"), med(s, "mpv-gl", "cpu_ms_per_frame")
            row(f"{s}: CPU per delivered frame <= mpv-gl's",
                f"{report.fmt(ours, 1)} core-ms ({report.fmt(med(s, 'tamso', 'cpu_outside_ms_per_frame'), 1)} outside llvmpipe)",
                f"{report.fmt(theirs, 1)} core-ms ({report.fmt(med(s, 'mpv-gl', 'cpu_outside_ms_per_frame'), 1)} outside)",
                None if ours is None or theirs is None else ours <= theirs)
        for s in suites:
            ours, theirs = med(s, "tamso", "first_frame_s"), med(s, "vlc", "first_frame_s")
            row(f"{s}: first frame <= VLC's", report.fmt(ours, 2, " s"),
                report.fmt(theirs, 2, " s"),
                None if ours is None or theirs is None else ours <= theirs)
        for s in suites:
            ours = med(s, "tamso-lowlat", "latency_median_ms")
            peers = [(med(s, k, "latency_median_ms"), k) for k in ("mpv-gl", "mpv", "vlc")]
            peers = [p for p in peers if p[0] is not None]
            best = min(peers) if peers else None
            row(f"{s}: latency (receive latency {self.args.low_latency_ms} ms) <= the best peer's",
                report.fmt(ours, 0, " ms"),
                f"{best[1]} {best[0]:.0f} ms" if best else "-",
                None if ours is None or best is None else ours <= best[0])
        if self.values("load", "tamso", "drops"):
            # Where mpv drops none Tamso must drop none; where both mpv outputs drop, Tamso
            # drops no more than the better of them (windows of equal length).
            ours = med("load", "tamso", "drops")
            theirs = [(med("load", k, "drops"), k) for k in ("mpv-gl", "mpv")
                      if self.values("load", k, "drops")]
            row("under load: no frame dropped where mpv drops none (else no more than mpv)",
                f"{report.fmt(ours, 0)} dropped ({report.fmt(med('load', 'tamso', 'drop_percent'), 1)} %)",
                ", ".join(f"{k} {d:.0f}" for d, k in theirs) or "-",
                ours <= min(theirs)[0] if theirs else None)
        for s in suites:
            ours = med(s, "tamso", "lipsync_offset_ms")
            row(f"{s}: lip sync within {LIPSYNC_AHEAD_MS:+.0f}..{LIPSYNC_BEHIND_MS:+.0f} ms",
                report.fmt(ours, 0, " ms"), "broadcast practice",
                None if ours is None else LIPSYNC_AHEAD_MS <= ours <= LIPSYNC_BEHIND_MS)
        if t.rows:
            self.tables.append(t)

    # -- the whole bench

    def suite_keys(self, suite):
        """Contender keys a stream suite is for (before the size check)."""
        only = set(self.args.only.split(",")) if self.args.only else None
        keys = [c.key for c in self.all_contenders]
        if suite == "load":
            # Other Tamso builds too: whether a change holds frames under load is the point.
            variants = {"tamso-" + given.partition("=")[0] for given in self.args.tamso_variant}
            keys = [k for k in keys if k in LOAD_KEYS or k in variants]
        return [k for k in keys if not only or k in only]

    def run(self):
        cost = xdisplay.grab_cost(self.screen, PROBE_ROWS)
        log(f"display {self.display}, grab of {len(PROBE_ROWS)} rows + pixel check: "
            f"{cost:.2f} ms; work folder {self.workdir}")
        log(f"estimated time: about {estimate_minutes(self.args):.0f} minutes")
        contenders = []
        if self.tamso_exe:
            self.description = self.find_description()
            if not self.description:
                self.notes.append("Tamso wrote no \"Final pipeline\" line: no gst-launch "
                                  "reference.")
            contenders = [self.tamso_contender()] + self.tamso_settings()
        else:
            self.notes.append(f"no Tamso binary in {self.build}")
            self.description = self.args.description or None
        if self.description:
            log("Tamso's description:", self.description)
            contenders += self.reference_contender(self.description)
        contenders += self.player_contenders()
        self.all_contenders = contenders
        suites = self.args.suites.split(",")
        shown = [s for s in ("window", "fullscreen", "load") if s in suites]
        if shown and stamp is None:
            self.notes.append("bench/stamp.py is missing: no window, fullscreen or load suite.")
            shown = []
        if "load" in shown and not self.args.load_cmd:
            self.notes.append("no --load-cmd: no load suite.")
            shown.remove("load")
        for suite in shown:
            keys = self.suite_keys(suite)
            mode = "fullscreen" if suite == "fullscreen" else "window"
            group = {"window": GROUP_WINDOW, "fullscreen": GROUP_FULLSCREEN, "load": GROUP_LOAD}
            self.suite_shown(suite, mode, group[suite], [c for c in contenders if c.key in keys],
                             self.args.load_cmd if suite == "load" else None)
        if shown:
            self.goals_table()
            self.timeline_table()
        if self.tamso_exe and "startup" in suites:
            self.suite_startup()
        if self.tamso_exe and "failover" in suites:
            self.suite_failover()
        if "fec" in suites:
            only = self.args.only_fec or self.args.only
            keys = set(only.split(",")) if only else None
            fec = [c for c in self.fec_contenders() if not keys or c.key in keys]
            if fec:
                self.suite_fec(fec)
        self.finish(cost)

    def fec_contenders(self):
        def fec_url(group, port):
            return f"tamso://play?globalUrl=fec://{group}:{port}"
        result = []
        if self.tamso_exe:
            result.append(self.tamso_contender("tamso", "Tamso", url_for=fec_url))
        for key, variant_exe in self.variant_exes:
            result.append(self.tamso_contender("tamso-" + key, f"what-if Tamso ({key})",
                                               exe=variant_exe, url_for=fec_url))
        floor_exe = build_fecfloor(self.build)
        result.append(Contender("fec-ref", "reference (same elements, glimagesink)",
                                lambda g, p, mode=None: [floor_exe, fec_floor_description(g, p)]))
        return result

    def breakdown_tables(self):
        for suite, contender, threads, memory in self.breakdowns:
            if not (contender.key.startswith("tamso") or contender.key in ("gst-ref", "fec-ref")):
                continue
            t = report.Table(f"Where the time and memory go: {contender.label}, {suite}, round 1",
                             ["process/threads", "CPU % of one core", "", "process", "peak MiB"])
            top = threads[:12]
            for i in range(max(len(top), len(memory))):
                cells = list(top[i]) if i < len(top) else ["", None]
                mem = list(memory[i]) if i < len(memory) else ["", None]
                t.add(cells[0], report.fmt(cells[1], 1) if cells[1] is not None else "", "",
                      mem[0], report.fmt(mem[1], 0) if mem[1] is not None else "")
            self.tables.append(t)

    def finish(self, grab_ms):
        self.breakdown_tables()
        header = [
            time.strftime("%Y-%m-%d %H:%M"),
            f"machine: {os.cpu_count()} cores, {platform_line()}",
            f"Xvfb {SCREEN_W}x{SCREEN_H}x24 with Mesa software GL (llvmpipe), no window manager",
            f"broadcast: one {STREAM_W}x{STREAM_H} {FPS} fps H.264/AAC stamp broadcast (x264 "
            f"preset {self.args.preset}, 4000 kb/s, nice {SENDER_NICE}); every contender shows it at the suite's "
            f"size: window {WINDOW_W}x{WINDOW_H}, full screen {SCREEN_W}x{SCREEN_H}",
            f"frames shown: one row through the stamp grabbed every {WATCH_INTERVAL * 1000:.0f} ms "
            f"over the sample window; a repeat is a frame still up {REPEAT_PERIODS} frame "
            f"periods after it came; latency is first sighting minus paint time",
            f"rounds: first frame {self.args.rounds}, CPU/memory/frames {self.args.cpu_rounds} "
            f"({self.args.warmup:.0f} s warm-up, {self.args.cpu_seconds:.0f} s sample), start-up "
            f"{self.args.startup_rounds}, failover {self.args.failover_rounds}; order rotated "
            f"each round; seed {self.args.seed}",
            "CPU in percent of one core over the process tree; core-ms per frame is CPU time "
            "over the sample window per frame delivered; memory is VmHWM summed over the "
            "tree (MiB)",
            f"lip sync: sound minus picture at each flash frame, ms (positive: sound late); "
            f"{'recorded from the bench sound server' if self.sound else 'not measured'}",
        ]
        if self.args.load_cmd:
            header.append(f"load suite: `{self.args.load_cmd}` through sh, again whenever it "
                          f"ends")
        if self.description:
            header.append("Tamso's description: " + self.description)
        header += ["note: " + n for n in self.notes]
        text, charted = report.write_all(self.out, "\n".join(header), self.tables, self.records,
                                         self.chart_suites)
        with open(os.path.join(self.out, "records.json"), "w") as f:
            json.dump(self.records, f, indent=1)
        print()
        print(text)
        log(f"results in {self.out}" + ("" if charted else " (no chart: matplotlib missing)"))

    def close(self):
        for b in self.broadcasters:
            b.stop()
        if self.sound:
            self.sound.close()
        self.pages.close()
        self.screen.close()
        self.xvfb.close()
        if not self.args.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)
        else:
            log("work folder kept:", self.workdir)


class Load:
    """A load command run through sh, again whenever it ends, in a process group of its own
    so that it ends with everything it started."""

    def __init__(self, command, workdir):
        self.output = open(os.path.join(workdir, "load.log"), "ab")
        self.proc = subprocess.Popen(["sh", "-c", f"while :; do {command}; done"],
                                     stdout=self.output, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.proc.wait(5)
                break
            except subprocess.TimeoutExpired:
                pass
        self.output.close()


def rotated(items, rnd):
    """The contenders in the order of round `rnd`: each round starts one further on, so no
    contender always follows the same one."""
    shift = rnd % len(items)
    return items[shift:] + items[:shift]


# ---------------------------------------------------------------- frames shown

def unwrap_frames(seen, frames_sent):
    """[(frame, first seen, last seen, ms painted)] in the order first seen, from the watch's
    {frame modulo 65536: [first, last, ms]}. Numbers run on across the wrap, and whole wraps
    are added so they match the sender's running total (flash frames are its multiples of
    the frame rate)."""
    out, prev = [], None
    for raw, (first, last, ms) in sorted(seen.items(), key=lambda item: item[1][0]):
        if prev is None:
            n = raw
        else:
            step = (raw - prev[0]) % 65536
            n = prev[1] + (step if step < 32768 else step - 65536)
        out.append([n, first, last, ms])
        prev = (raw, n)
    if out and frames_sent is not None:
        shift = 65536 * round((frames_sent - out[-1][0]) / 65536)
        for f in out:
            f[0] += shift
    return out


def frame_figures(frames, seconds, fps):
    """What the screen showed over a sample window of `seconds`. Drops are the numbers
    between the first and the last frame seen that never were; a repeat is a frame still the
    latest one REPEAT_PERIODS frame periods after it came; latency is first sighting minus
    paint time. The frame already up when the watch began came earlier: no latency of its
    own, and its time on screen is cut short."""
    numbers = sorted({f[0] for f in frames})
    if not numbers:
        return {"delivered_fps": 0.0, "frames_seen": 0, "drops": 0, "drop_percent": None,
                "repeats": 0, "latency_median_ms": None, "latency_p95_ms": None}
    span = numbers[-1] - numbers[0] + 1
    drops = span - len(numbers)
    hold = REPEAT_PERIODS / fps
    repeats = sum(1 for a, b in zip(frames, frames[1:]) if b[1] - a[1] >= hold)
    latencies = [stamp.latency_ms(ms, first) for _, first, _, ms in frames[1:]]
    return {"delivered_fps": len(numbers) / seconds, "frames_seen": len(numbers),
            "drops": drops, "drop_percent": 100.0 * drops / span, "repeats": repeats,
            "latency_median_ms": report.median(latencies),
            "latency_p95_ms": report.percentile(latencies, 95)}


def flash_times(frames, fps):
    """First sightings of the flash frames (the first frame of each second of the sender)."""
    return [first for n, first, _, _ in frames[1:] if n % fps == 0]


def per_frame(usage, delivered_fps):
    """Core-milliseconds of CPU per delivered frame, in all and outside the rasteriser."""
    if not delivered_fps:
        return {}
    return {"cpu_ms_per_frame": usage["cpu_percent"] * 10.0 / delivered_fps,
            "cpu_outside_ms_per_frame": usage["cpu_outside_raster_percent"] * 10.0 / delivered_fps}


def describe_usage(usage):
    return (f"CPU {usage['cpu_percent']:.0f}% ({usage['cpu_outside_raster_percent']:.0f}% "
            f"outside llvmpipe, {usage['raster_threads']} llvmpipe threads), peak "
            f"{usage['peak_rss_mib']:.0f} MiB")


def fec_floor_description(group, port):
    """The elements of Tamso's FEC pipeline, in order and with their settings, as one
    description; fecfloor adds the rtpbin handlers and glimagesink stands in for qmlglsink."""
    return (
        f"rtpbin name=rtpbin do-lost=true "
        f"udpsrc name=udpvideo auto-multicast=true address={group} port={port} reuse=true "
        f"timeout=5000000000 caps=\"application/x-rtp, clock-rate=(int)90000\" "
        f"! netsim drop-probability=0 ! rtpbin.recv_rtp_sink_0 "
        f"udpsrc auto-multicast=true address={group} port={port + 1} ! rtpbin.recv_rtcp_sink_0 "
        f"udpsrc name=udpaudio auto-multicast=true address={group} port={port + 2} "
        f"caps=\"application/x-rtp, clock-rate=(int)48000\" "
        f"! netsim drop-probability=0 ! rtpbin.recv_rtp_sink_1 "
        f"udpsrc auto-multicast=true address={group} port={port + 3} ! rtpbin.recv_rtcp_sink_1 "
        f"rtpbin. ! rtpvp8depay ! queue ! vp8dec ! queue ! videoconvert ! videoscale "
        f"! video/x-raw,width=1920,height=1080 ! glupload ! glimagesink sync=true "
        f"rtpbin. ! rtpopusdepay ! queue ! opusdec plc=true use-inband-fec=true ! audioconvert "
        f"! audioresample ! volume name=volume ! autoaudiosink")


def build_fecfloor(build):
    """Compiles bench/fecfloor.c into the build folder once."""
    exe = os.path.join(build, "bench", "fecfloor")
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fecfloor.c")
    if os.path.exists(exe) and os.path.getmtime(exe) >= os.path.getmtime(src):
        return exe
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gstreamer-1.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-Wall", "-o", exe, src] + flags, check=True)
    return exe


def parse_logged_description(line):
    """The description from a text-log line holding "Final pipeline: ", whether the message
    was written as one text or as quoted pieces."""
    rest = line.split("Final pipeline: ", 1)[1]
    rest = rest.lstrip('" ')
    if 'udpsrc' not in rest[:40]:
        return None
    # A quoted piece ends at the first unescaped quote; unquoted text ends at the line's end
    # (the source context that follows is separated by a tab or by " (").
    out, i, quoted = [], 0, line.split("Final pipeline: ", 1)[1].lstrip(" ").startswith('"')
    while i < len(rest):
        ch = rest[i]
        if ch == "\\" and i + 1 < len(rest) and rest[i + 1] in '"\\':
            out.append(rest[i + 1])
            i += 2
            continue
        if ch == '"' and quoted:
            break
        if ch in "\r\n":
            break
        out.append(ch)
        i += 1
    text = "".join(out)
    if not quoted:
        text = text.split("\t")[0]
    return text.strip()


def estimate_minutes(args):
    """Rough length of a run with these options, from the contenders each suite has and a
    launch's fixed costs (start, first picture, stop, the waits between launches)."""
    shown = {"window": 6, "fullscreen": 7, "load": len(LOAD_KEYS)}
    if args.only:
        only = args.only.split(",")
        shown = {"window": len(only), "fullscreen": len(only),
                 "load": len([k for k in only if k in LOAD_KEYS])}
    shown = {k: v + len(args.tamso_variant) for k, v in shown.items()}
    launch = 6.0
    sampled = launch + args.warmup + args.cpu_seconds + 2.0
    per = max(0, args.rounds - args.cpu_rounds) * launch + args.cpu_rounds * sampled + launch
    suites = args.suites.split(",")
    total = sum(n * per for k, n in shown.items() if k in suites
                and (k != "load" or args.load_cmd))
    if "startup" in suites:
        total += 2 * (1 + len(args.tamso_variant)) * (args.startup_rounds + 1) * (
            args.startup_settle + 8)
    if "failover" in suites:
        total += args.failover_rounds * 14
    if "fec" in suites:
        total += (2 + len(args.tamso_variant)) * (args.cpu_rounds * sampled + launch)
    return total / 60.0


def uses_webengine(pid):
    for p in tamsotest.process_tree(pid):
        try:
            with open(f"/proc/{p}/maps") as f:
                if "libQt5WebEngineCore" in f.read():
                    return True
        except (FileNotFoundError, PermissionError, ProcessLookupError):
            pass
    return False


def platform_line():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--build", default="build-bench", help="build folder with tamso and "
                        "tools/tamso-broadcaster")
    parser.add_argument("--out", default="build-bench/bench-results",
                        help="folder for results.{txt,md,csv,png} and records.json")
    parser.add_argument("--rounds", type=int, default=3,
                        help="launches per contender and suite for the first frame")
    parser.add_argument("--cpu-rounds", type=int, default=3,
                        help="of those, launches that also sample frames shown, CPU, memory "
                        "and lip sync")
    parser.add_argument("--warmup", type=float, default=5.0,
                        help="seconds from the first picture to the sample window")
    parser.add_argument("--cpu-seconds", type=float, default=25.0,
                        help="length of the sample window, s")
    parser.add_argument("--startup-rounds", type=int, default=5,
                        help="launches of each start-up variant")
    parser.add_argument("--startup-settle", type=float, default=6.0,
                        help="seconds after the window is mapped before memory is read")
    parser.add_argument("--failover-rounds", type=int, default=5,
                        help="failovers measured")
    parser.add_argument("--suites", default="window,fullscreen,load,startup,failover,fec",
                        help="window (a 1280x720 picture), fullscreen (1920x1080), load (the "
                        "window size under --load-cmd), startup, failover, fec")
    parser.add_argument("--only", default="", help="comma-separated contender keys: tamso, "
                        "tamso-gpucc, tamso-lowlat, tamso-KEY (variants), gst-ref, mpv-gl, "
                        "mpv, vlc")
    parser.add_argument("--only-fec", default="", help="contender keys for the FEC suite "
                        "(tamso, tamso-KEY, fec-ref)")
    parser.add_argument("--preset", default="veryfast",
                        help="x264 speed preset of the stamp broadcast")
    parser.add_argument("--low-latency-ms", type=int, default=200,
                        help="TAMSO_RECEIVE_LATENCY_MS of the tamso-lowlat contender")
    parser.add_argument("--load-cmd", default="",
                        help="command (run through sh, again whenever it ends, killed with "
                        "its process group) that loads the machine during the load suite, "
                        "e.g. \"ctest --test-dir build -j 12\"")
    parser.add_argument("--description", default="", help="override Tamso's description")
    parser.add_argument("--seed", type=int, default=9,
                        help="seed of the random waits before each launch")
    parser.add_argument("--tamso-variant", action="append", default=[], metavar="KEY=PATH",
                        help="also measure another Tamso build (a proposed change)")
    parser.add_argument("--app-log", action="store_true",
                        help="switch Tamso's text log on (for finding out where time goes)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder and its logs")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench.py needs root (user creation, network namespace): use bench/run.sh")
    tamsotest.enter_private_network()
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
