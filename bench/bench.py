#!/usr/bin/env python3
"""Tamso side by side with the bare pipeline and the players people use.

Run as root through bench/run.sh. The bench re-runs itself inside a private network namespace
(loopback multicast only, groups in 239.255.0.0/16, TTL 0), starts its own Xvfb, and runs every
contender as one ordinary user that it creates. Results go to --out as results.txt, results.md,
results.csv and results.png.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import proctree  # noqa: E402
import report  # noqa: E402
import xdisplay  # noqa: E402

NETNS_MARK = "TAMSO_BENCH_IN_NETNS"
BENCH_USER = "tamso-bench"
SCREEN_W, SCREEN_H = 1920, 1080
# Rows that cross the colour bars of every contender's picture: Tamso's video area starts at
# y 30, the players' windows at the top or in the middle of the screen.
PROBE_ROWS = [120, 240, 360, 480, 600, 720, 840]
POLL_INTERVAL = 0.01
FIRST_FRAME_TIMEOUT = 20.0

GROUP_1080 = "239.255.90.1"
GROUP_720 = "239.255.90.2"
GROUP_SILENT = "239.255.90.9"
GROUP_FAIL_A = "239.255.90.11"
GROUP_FAIL_B = "239.255.90.12"
GROUP_FEC = "239.255.90.21"
PORT = 5004
FEC_PORT = 5010


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


# ---------------------------------------------------------------- environment

def enter_private_network():
    """Re-runs this script in a new network namespace whose loopback carries multicast."""
    if os.environ.get(NETNS_MARK) == "1":
        return
    env = dict(os.environ, **{NETNS_MARK: "1"})
    setup = ("ip link set lo up && ip link set lo multicast on && "
             "ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && exec \"$0\" \"$@\"")
    os.execvpe("unshare", ["unshare", "--net", "sh", "-c", setup, sys.executable,
                           os.path.abspath(__file__)] + sys.argv[1:], env)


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


class Broadcaster:
    def __init__(self, exe, group, port, *args, logdir):
        assert group.startswith("239.255.")
        self.argv = [exe, "--group", group, "--port", str(port), "--ttl", "0"] + list(args)
        self.logfile = open(os.path.join(logdir, f"broadcaster-{group}-{port}.log"), "ab")
        self.proc = subprocess.Popen(self.argv, stdout=self.logfile, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        """Silences the source at once."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.logfile.close()


# ---------------------------------------------------------------- contenders

class Contender:
    """One program under test. `argv(group, port)` gives its command line; `picture` is False
    for rows that show nothing (decoding alone)."""

    def __init__(self, key, label, argv, env=None, picture=True):
        self.key, self.label, self.argv_for, self.env = key, label, argv, env or {}
        self.picture = picture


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
        pids = proctree.tree(self.pid)
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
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
        self.xvfb = xdisplay.Xvfb(SCREEN_W, SCREEN_H)
        self.display = self.xvfb.display
        self.screen = xdisplay.Screen(self.display)
        self.pages = PageServer(self.mkdir_user("pages"))
        self.broadcasters = []
        self.tamso_exe = self.install_tamso()
        self.variant_exes = self.variants()
        self.description = None

    # -- helpers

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
        b = Broadcaster(os.path.join(self.build, "tools", "tamso-broadcaster"), group, port,
                        *args, logdir=self.workdir)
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
        if self.wait_screen(lambda rows: not xdisplay.shows_bars(rows)
                            and not xdisplay.shows_red(rows), 10) is None:
            log("warning: the screen still shows a picture")

    def launch(self, contender, group, port):
        return Run(self, contender, contender.argv_for(group, port), self.home(contender.key),
                   group, port)

    # -- contenders

    def tamso_contender(self, key="tamso", label="Tamso", url=None, env=None, url_for=None,
                        exe=None):
        def argv(group, port):
            program = exe or self.tamso_exe
            if url_for:
                return [program, url_for(group, port)]
            return [program, url or f"tamso://play?globalUrl=rtp://{group}:{port}"]
        if callable(env):
            return Contender(key, label, argv,
                             lambda g, p: dict({"QT_QPA_PLATFORM": "xcb"}, **env(g, p)))
        return Contender(key, label, argv, dict({"QT_QPA_PLATFORM": "xcb"}, **(env or {})))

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

    def what_if_contenders(self):
        result = []
        for key, exe in self.variant_exes:
            result.append(self.tamso_contender("tamso-" + key, f"what-if Tamso ({key})", exe=exe))
        if self.args.what_if_glcc and self.description:
            sink = re.compile(r'glupload\s*!\s*qmlglsink')
            if sink.search(self.description):
                text = sink.sub("glupload ! glcolorconvert ! qmlglsink", self.description)

                def env(group, port):
                    return {"TAMSO_PIPELINE": text.replace("${ADDRESS}", group)
                            .replace("${PORT}", str(port)).replace("${TIMEOUT}", "5000000000")}
                result.append(self.tamso_contender(
                    "tamso-glcc", "what-if Tamso (glcolorconvert, via TAMSO_PIPELINE)", env=env))
                for key, exe in self.variant_exes:
                    result.append(self.tamso_contender(
                        f"tamso-{key}-glcc", f"what-if Tamso ({key} + glcolorconvert)", env=env,
                        exe=exe))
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

    def floor_contenders(self, description):
        """The floor (the description with glimagesink) and decoding alone (fakesink)."""
        result = []
        sink = re.compile(r'qmlglsink\s+name=\\?"?glsink\\?"?')
        if not sink.search(description):
            self.notes.append("Tamso's description has no qmlglsink named glsink: no floor.")
            return result
        floor = sink.sub("glimagesink", description)
        decode = re.sub(r'(!\s*)?glupload\s*!\s*qmlglsink\s+name=\\?"?glsink\\?"?', "! fakesink",
                        description)
        decode = re.sub(r'videoconvert\s*!\s*fakesink', "fakesink", decode)

        def launcher(text):
            def argv(group, port):
                filled = (text.replace("${ADDRESS}", group).replace("${PORT}", str(port))
                          .replace("${TIMEOUT}", "5000000000"))
                # Split as a shell would: gst-launch escapes blanks inside each argument.
                return ["gst-launch-1.0", "-q"] + shlex.split(filled)
            return argv
        result.append(Contender("floor", "floor (gst-launch, glimagesink)", launcher(floor)))
        if "fakesink" in decode:
            result.append(Contender("decode", "decoding alone (fakesink)", launcher(decode),
                                    picture=False))
        self.floor_text, self.decode_text = floor, decode
        return result

    def player_contenders(self):
        vlc = Contender("vlc", "VLC", lambda g, p: [
            "cvlc", "--aout=adummy", "--no-video-title-show", f"rtp://@{g}:{p}"])
        mpv = Contender("mpv", "mpv (default output)", lambda g, p: [
            "mpv", "--no-terminal", "--ao=null", f"rtp://{g}:{p}"])
        mpv_sw = Contender("mpv-gl", "mpv --vo=gpu --gpu-sw=yes", lambda g, p: [
            "mpv", "--no-terminal", "--ao=null", "--vo=gpu", "--gpu-sw=yes", f"rtp://{g}:{p}"])
        return [vlc, mpv, mpv_sw]

    # -- one launch

    def measure(self, suite, contender, rnd, group, port, cpu, warmup=False):
        self.wait_clear()
        run = self.launch(contender, group, port)
        first = None
        if contender.picture:
            t = self.wait_screen(xdisplay.shows_bars, FIRST_FRAME_TIMEOUT, run)
            if t is not None:
                first = t - run.t0
        else:
            time.sleep(3.0)
        tag = "warm-up" if warmup else f"round {rnd}"
        if not warmup:
            self.record(suite, contender.key, rnd, "first_frame_s", first)
        result = f"first frame {report.fmt(first)} s" if contender.picture else "running"
        if cpu and (first is not None or not contender.picture) and run.alive():
            time.sleep(self.args.warmup)
            peak = proctree.PeakMemory(run.pid)
            peak.update()
            s0, t0 = proctree.CpuSample(run.pid), time.monotonic()
            end = t0 + self.args.cpu_seconds
            while time.monotonic() < end and run.alive():
                time.sleep(min(1.0, max(0.0, end - time.monotonic())))
                peak.update()
            s1, t1 = proctree.CpuSample(run.pid), time.monotonic()
            total, outside = proctree.cpu_percent(s0, s1, t1 - t0)
            raster_threads = proctree.rasteriser_threads(run.pid)
            breakdown = proctree.thread_breakdown(s0, s1, t1 - t0)
            memory = proctree.memory_breakdown(peak.peaks)
            if not warmup and rnd == 1:
                self.breakdowns.append((suite, contender, breakdown, memory))
            still_playing = (not contender.picture) or xdisplay.shows_bars(self.screen_rows())
            if not warmup:
                self.record(suite, contender.key, rnd, "cpu_percent", total)
                self.record(suite, contender.key, rnd, "cpu_outside_raster_percent", outside)
                self.record(suite, contender.key, rnd, "peak_rss_mib", peak.mib())
                self.record(suite, contender.key, rnd, "processes", peak.processes())
                self.record(suite, contender.key, rnd, "raster_threads", raster_threads)
            result += (f", CPU {total:.0f}% ({outside:.0f}% outside llvmpipe, "
                       f"{raster_threads} llvmpipe threads), peak {peak.mib():.0f} MiB"
                       + ("" if still_playing else ", PICTURE LOST"))
        code = run.stop()
        log(f"  {suite} {tag} {contender.key}: {result} (exit {code})")
        return first

    # -- suites

    def suite_stream(self, suite, group, width, height, contenders):
        log(f"suite {suite}: {width}x{height}, {len(contenders)} contenders")
        b = self.broadcast(group, PORT, "--kind", "passthrough", "--width", str(width),
                           "--height", str(height), "--fps", "30", "--bitrate", "4000")
        time.sleep(2.0)
        for c in contenders:
            self.measure(suite, c, 0, group, PORT, cpu=False, warmup=True)
        rounds = max(self.args.rounds, self.args.cpu_rounds)
        for rnd in range(rounds):
            shift = rnd % len(contenders)
            for c in contenders[shift:] + contenders[:shift]:
                # A random point of the one-second keyframe interval.
                time.sleep(0.3 + self.rng.uniform(0.0, 1.0))
                if c.picture and rnd >= self.args.rounds:
                    continue
                do_cpu = rnd < self.args.cpu_rounds
                if not c.picture and not do_cpu:
                    continue
                self.measure(suite, c, rnd + 1, group, PORT, cpu=do_cpu)
            if not b.alive():
                raise RuntimeError("the broadcaster stopped")
        b.stop()
        self.stream_table(suite, f"{width}x{height} H.264/AAC passthrough", contenders)

    def suite_fec(self, contenders):
        suite = "fec720"
        log(f"suite {suite}")
        b = self.broadcast(GROUP_FEC, FEC_PORT, "--kind", "fec", "--width", "1280", "--height",
                           "720", "--fps", "30", "--fec-percentage", "20")
        time.sleep(2.0)
        for c in contenders:
            self.measure(suite, c, 0, GROUP_FEC, FEC_PORT, cpu=False, warmup=True)
        for rnd in range(self.args.cpu_rounds):
            shift = rnd % len(contenders)
            for c in contenders[shift:] + contenders[:shift]:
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
            shift = rnd % len(variants)
            for v in variants[shift:] + variants[:shift]:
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
        floor_key = "floor" if suite != "fec720" else "fec-floor"

        def med(key, metric):
            return report.median(self.values(suite, key, metric))

        t = report.Table(title, ["contender", "first frame s", "min-max", "ok",
                                 "CPU %", "min-max", "CPU % outside llvmpipe", "min-max",
                                 "peak MiB", "min-max", "vs floor"])
        chart = []
        for c in contenders:
            ff = self.values(suite, c.key, "first_frame_s")
            cpu = self.values(suite, c.key, "cpu_percent")
            out = self.values(suite, c.key, "cpu_outside_raster_percent")
            mem = self.values(suite, c.key, "peak_rss_mib")
            versus = []
            if c.key != floor_key and med(floor_key, "cpu_percent"):
                if c.picture and med(c.key, "first_frame_s") is not None and \
                        med(floor_key, "first_frame_s") is not None:
                    versus.append(f"first frame {med(c.key, 'first_frame_s') - med(floor_key, 'first_frame_s'):+.2f} s")
                if med(c.key, "cpu_percent") is not None:
                    versus.append(f"CPU x{med(c.key, 'cpu_percent') / med(floor_key, 'cpu_percent'):.2f}")
                if med(c.key, "cpu_outside_raster_percent") is not None and \
                        med(floor_key, "cpu_outside_raster_percent"):
                    versus.append(f"outside x{med(c.key, 'cpu_outside_raster_percent') / med(floor_key, 'cpu_outside_raster_percent'):.2f}")
                if med(c.key, "peak_rss_mib") is not None:
                    versus.append(f"memory {med(c.key, 'peak_rss_mib') - med(floor_key, 'peak_rss_mib'):+.0f} MiB")
            t.add(c.label,
                  report.fmt(report.median(ff)) if c.picture else "n/a",
                  report.fmt_range(ff) if c.picture else "",
                  f"{len(report._ok(ff))}/{len(ff)}" if c.picture else "",
                  report.fmt(report.median(cpu), 0), report.fmt_range(cpu, 0),
                  report.fmt(report.median(out), 0), report.fmt_range(out, 0),
                  report.fmt(report.median(mem), 0), report.fmt_range(mem, 0),
                  "; ".join(versus))
            chart.append((c.label, report.median(ff) if c.picture else None,
                          report.median(cpu), report.median(out), report.median(mem)))
        self.tables.append(t)
        self.chart_suites.append((title, chart))
        self.check_targets(suite, title)

    def check_targets(self, suite, title):
        floor_key = "floor" if suite != "fec720" else "fec-floor"

        def med(key, metric):
            return report.median(self.values(suite, key, metric))

        if med("tamso", "cpu_percent") is None or med(floor_key, "cpu_percent") is None:
            return
        t = report.Table(f"Targets, {title}", ["target", "Tamso", "floor", "limit", "met"])

        def row(name, value, floor, limit, unit, digits):
            if value is None or floor is None:
                t.add(name, "-", "-", "-", "-")
                return
            t.add(name, f"{value:.{digits}f}{unit}", f"{floor:.{digits}f}{unit}",
                  f"{limit:.{digits}f}{unit}", "yes" if value <= limit else "NO")

        ff, ff_floor = med("tamso", "first_frame_s"), med(floor_key, "first_frame_s")
        row("first frame (median)", ff, ff_floor, (ff_floor or 0) + 0.3, " s", 2)
        out, out_floor = med("tamso", "cpu_outside_raster_percent"), \
            med(floor_key, "cpu_outside_raster_percent")
        row("CPU outside llvmpipe", out, out_floor, (out_floor or 0) * 1.10, "%", 0)
        cpu, cpu_floor = med("tamso", "cpu_percent"), med(floor_key, "cpu_percent")
        row("CPU total", cpu, cpu_floor, cpu_floor * 1.10, "%", 0)
        mem, mem_floor = med("tamso", "peak_rss_mib"), med(floor_key, "peak_rss_mib")
        row("peak memory", mem, mem_floor, (mem_floor or 0) + 150, " MiB", 0)
        self.tables.append(t)

    # -- the whole bench

    def run(self):
        cost = xdisplay.grab_cost(self.screen, PROBE_ROWS)
        log(f"display {self.display}, grab of {len(PROBE_ROWS)} rows + pixel check: "
            f"{cost:.2f} ms; work folder {self.workdir}")
        contenders = []
        tamso = None
        if self.tamso_exe:
            self.description = self.find_description()
            if self.description:
                tamso = self.tamso_contender()
            else:
                self.notes.append("Tamso wrote no \"Final pipeline\" line: no floor.")
                tamso = self.tamso_contender()
        else:
            self.notes.append(f"no Tamso binary in {self.build}")
            self.description = self.args.description or None
        if self.description:
            log("Tamso's description:", self.description)
            contenders += self.floor_contenders(self.description)
        if tamso:
            contenders.insert(0, tamso)
            contenders[1:1] = self.what_if_contenders()
        contenders += self.player_contenders()
        only = set(self.args.only.split(",")) if self.args.only else None
        if only:
            contenders = [c for c in contenders if c.key in only]
        suites = self.args.suites.split(",")
        if "1080" in suites:
            self.suite_stream("1080p", GROUP_1080, 1920, 1080, contenders)
        if "720" in suites:
            keys = set(self.args.only_720.split(",")) if self.args.only_720 else None
            self.suite_stream("720p", GROUP_720, 1280, 720,
                              [c for c in contenders if not keys or c.key in keys])
        if tamso and "startup" in suites:
            self.suite_startup()
        if tamso and "failover" in suites:
            self.suite_failover()
        if "fec" in suites:
            keys = set(self.args.only_fec.split(",")) if self.args.only_fec else only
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
        result.append(Contender("fec-floor", "floor (same elements, glimagesink)",
                                lambda g, p: [floor_exe, fec_floor_description(g, p)]))
        return result

    def breakdown_tables(self):
        for suite, contender, threads, memory in self.breakdowns:
            if not (contender.key.startswith("tamso") or contender.key in ("floor", "fec-floor")):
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
            f"Xvfb {SCREEN_W}x{SCREEN_H}x24 with Mesa software GL (llvmpipe); screen grab of "
            f"{len(PROBE_ROWS)} rows + pixel check {grab_ms:.2f} ms, polled every "
            f"{POLL_INTERVAL * 1000:.0f} ms",
            f"rounds: first frame {self.args.rounds}, CPU/memory {self.args.cpu_rounds} "
            f"({self.args.warmup:.0f} s warm-up, {self.args.cpu_seconds:.0f} s sample), start-up "
            f"{self.args.startup_rounds}, failover {self.args.failover_rounds}; order rotated "
            f"each round; seed {self.args.seed}",
            "CPU in percent of one core over the process tree; memory is VmHWM summed over the "
            "tree (MiB)",
        ]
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
        self.pages.close()
        self.screen.close()
        self.xvfb.close()
        if not self.args.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)
        else:
            log("work folder kept:", self.workdir)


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


def uses_webengine(pid):
    for p in proctree.tree(pid):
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
    parser.add_argument("--out", default="build-bench/bench-results")
    parser.add_argument("--rounds", type=int, default=11, help="first-frame launches per contender")
    parser.add_argument("--cpu-rounds", type=int, default=5, help="CPU and memory rounds")
    parser.add_argument("--warmup", type=float, default=5.0)
    parser.add_argument("--cpu-seconds", type=float, default=30.0)
    parser.add_argument("--startup-rounds", type=int, default=5)
    parser.add_argument("--startup-settle", type=float, default=6.0,
                        help="seconds after the window is mapped before memory is read")
    parser.add_argument("--failover-rounds", type=int, default=5)
    parser.add_argument("--suites", default="1080,720,startup,failover,fec")
    parser.add_argument("--only", default="", help="comma-separated contender keys")
    parser.add_argument("--only-720", default="", help="contender keys for the 720p suite")
    parser.add_argument("--only-fec", default="", help="contender keys for the FEC suite")
    parser.add_argument("--description", default="", help="override Tamso's description")
    parser.add_argument("--seed", type=int, default=9)
    parser.add_argument("--tamso-variant", action="append", default=[], metavar="KEY=PATH",
                        help="also measure another Tamso build (a proposed change)")
    parser.add_argument("--what-if-glcc", action="store_true",
                        help="also measure Tamso with GL colour conversion (TAMSO_PIPELINE)")
    parser.add_argument("--app-log", action="store_true",
                        help="switch Tamso's text log on (for finding out where time goes)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder and its logs")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench.py needs root (user creation, network namespace): use bench/run.sh")
    enter_private_network()
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
