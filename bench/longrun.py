#!/usr/bin/env python3
"""Long run: hours of playing a broadcast whose sender's clock is not the viewer's.

Two stamp broadcasts, one whose clock runs fast and one slow (`tamso-broadcaster --clock-ppm`),
each played at the same time by every contender (Tamso, mpv, VLC) for hours. Every contender
has an X server and a sound server of its own, so nothing it shows or plays mixes with another;
a watch of its own reads the stamp off its screen all the time and the bursts off its sound.
Each minute every lane appends one line to its CSV: frames seen, dropped and repeated,
glass-to-glass latency, sound bursts heard and irregular ones, lip sync, memory and CPU.

Runs as root inside a private network namespace (loopback multicast only, TTL 0); the
contenders run as the bench's own user. Never run by CI.

    python3 bench/longrun.py --build build --hours 2 --out bench/longrun-out
    python3 bench/longrun.py --chart bench/longrun-out      (the chart of what is there so far)
"""

import argparse
import csv
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "rig"))

import proctree  # noqa: E402
import stamp  # noqa: E402
import tamsotest  # noqa: E402
import xdisplay  # noqa: E402

BENCH_USER = "tamso-longrun"
PORT = 5004
GROUPS = {"fast": "239.255.94.1", "slow": "239.255.94.2"}
FPS = 30
# One grab every few ms sees every frame that is up for a frame period.
WATCH_INTERVAL = 0.005
REPEAT_PERIODS = 2.5
SAMPLE_S = 60.0
# A burst interval this far from the sender's second is a gap or a repeat in the sound.
BURST_SLACK_MS = 8.0
# With no decodable stamp this long the strip is searched for again.
RELOCATE_S = 2.0
CSV_FIELDS = ["utc", "minute", "clock", "ppm", "contender", "frames_seen", "sent_frames", "drops",
              "repeats", "backwards", "latency_median_ms", "latency_p95_ms", "bursts",
              "burst_irregular", "burst_interval_ms", "lipsync_ms", "rss_mib", "cpu_percent",
              "restarts"]


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


def contender_argv(key, exe, group):
    if key == "tamso":
        return [exe, f"tamso://play?globalUrl=rtp://{group}:{PORT}"]
    if key == "mpv":
        # The like-for-like anchor of the bench: GL through the same software rasteriser.
        return ["mpv", "--no-terminal", "--ao=pulse", "--vo=gpu", "--gpu-sw=yes", f"rtp://{group}:{PORT}"]
    if key == "vlc":
        return ["cvlc", "--aout=pulse", "--no-video-title-show", f"rtp://@{group}:{PORT}"]
    raise ValueError(key)


def frames_sent_between(points, t0, t1):
    inside = [p for p in points if t0 <= p[0] <= t1]
    if len(inside) < 2:
        return None
    (ta, fa), (tb, fb) = inside[0], inside[-1]
    return (fb - fa) * (t1 - t0) / (tb - ta) if tb > ta else None


def tree_rss_mib(pid):
    total = 0
    for p in tamsotest.process_tree(pid):
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


class Lane:
    """One contender playing one broadcast on an X and a sound server of its own."""

    def __init__(self, args):
        self.args = args
        self.key, self.clock = args.lane, args.clock
        self.ppm = args.ppm
        self.dir = os.path.abspath(args.lane_dir)
        user = __import__("pwd").getpwnam(BENCH_USER)
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.x = tamsotest.Xvfb(args.screen_w, args.screen_h, options=("-ac", "-br"))
        self.screen = xdisplay.Screen(self.x.display)
        import lipsync
        self.lipsync = lipsync
        self.sound = lipsync.SoundCapture(self.dir, self.uid, self.gid)
        self.home = self.user_dir("home")
        self.runtime = self.user_dir("runtime", 0o700)
        self.proc = None
        self.restarts = -1
        self.csv_path = args.csv
        new = not os.path.exists(self.csv_path)
        self.csv_file = open(self.csv_path, "a", newline="")
        self.drop_file = open(self.csv_path[:-len(".csv")] + ".drops", "a")
        self.csv = csv.DictWriter(self.csv_file, fieldnames=CSV_FIELDS)
        if new:
            self.csv.writeheader()
            self.csv_file.flush()

    def user_dir(self, name, mode=0o755):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        os.chown(path, self.uid, self.gid)
        os.chmod(path, mode)
        return path

    def launch(self):
        if self.proc is not None:
            tamsotest.end_process(self.proc, 5)
        exe = self.args.tamso
        if self.key == "tamso":
            exe = os.path.join(self.user_dir("bin"), "tamso")
            if not os.path.exists(exe):
                shutil.copy2(self.args.tamso, exe)
                os.chmod(exe, 0o755)
        env = {"HOME": self.home, "USER": BENCH_USER, "LOGNAME": BENCH_USER,
               "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
               "DISPLAY": self.x.display, "XDG_RUNTIME_DIR": self.runtime,
               "LIBGL_ALWAYS_SOFTWARE": "1", "QT_QPA_PLATFORM": "xcb"}
        env.update(self.sound.env)
        out = open(os.path.join(self.dir, "output.log"), "ab")
        self.proc = subprocess.Popen(
            ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", "--"]
            + contender_argv(self.key, exe, self.args.group),
            env=env, cwd=self.home, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        self.restarts += 1
        log(f"{self.clock} {self.key}: started (pid {self.proc.pid})")

    def locate(self, deadline):
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return None
            strip = stamp.locate(self.screen)
            if strip:
                return strip
            time.sleep(0.5)
        return None

    def unwrap_base(self, raw):
        """The sender's own count for a frame seen now with number `raw` (modulo 65536)."""
        points = stamp.rate_points(self.args.sender_log)
        latest = points[-1][1] if points else raw
        return raw + 65536 * round((latest - raw) / 65536)

    def run(self):
        end = time.monotonic() + self.args.hours * 3600
        self.launch()
        strip = self.locate(time.monotonic() + 60)
        minute = 0
        last_n = None           # unwrapped number of the latest frame seen
        last_raw = None
        last_first = None
        last_decoded = time.monotonic()
        bucket = self.new_bucket()
        next_sample = time.time() + SAMPLE_S
        cpu0 = proctree.CpuSample(self.proc.pid)
        t_cpu0 = time.monotonic()
        while time.monotonic() < end:
            t = time.time()
            if self.proc.poll() is not None:
                log(f"{self.clock} {self.key}: ended with {self.proc.returncode}, starting again")
                self.launch()
                strip, last_n, last_raw = self.locate(time.monotonic() + 60), None, None
                cpu0, t_cpu0 = proctree.CpuSample(self.proc.pid), time.monotonic()
                continue
            got = None
            if strip is not None:
                row = self.screen.row(strip.y, strip.x0, strip.width)
                seen_at = (t + time.time()) / 2
                got = stamp.decode(row, strip)
            if got is not None:
                last_decoded = time.monotonic()
                raw, ms = got
                if raw != last_raw:
                    if last_n is None:
                        n = self.unwrap_base(raw)
                    else:
                        step = (raw - last_raw) % 65536
                        n = last_n + (step if step < 32768 else step - 65536)
                    if last_n is not None:
                        if n > last_n + 1:
                            bucket["drops"] += n - last_n - 1
                            # Frames every lane of a sender missed were the sender's or the
                            # machine's; the summary tells them apart.
                            self.drop_file.write(f"{last_n + 1} {n - 1} {seen_at:.3f}\n")
                            self.drop_file.flush()
                        elif n <= last_n:
                            bucket["backwards"] += 1
                        if seen_at - last_first >= REPEAT_PERIODS / FPS:
                            bucket["repeats"] += 1
                        bucket["latency"].append(stamp.latency_ms(ms, seen_at))
                        if n % FPS == 0:
                            bucket["flashes"].append(seen_at)
                    bucket["frames"] += 1
                    last_n, last_raw, last_first = max(n, last_n or n), raw, seen_at
            elif time.monotonic() - last_decoded > RELOCATE_S:
                strip = stamp.locate(self.screen) or strip
                last_decoded = time.monotonic()
            if t >= next_sample:
                cpu1, t_cpu1 = proctree.CpuSample(self.proc.pid), time.monotonic()
                cpu, _ = proctree.cpu_percent(cpu0, cpu1, t_cpu1 - t_cpu0)
                cpu0, t_cpu0 = cpu1, t_cpu1
                self.write(minute, next_sample - SAMPLE_S, next_sample, bucket, cpu)
                minute += 1
                bucket = self.new_bucket()
                next_sample += SAMPLE_S
            time.sleep(max(0.0, WATCH_INTERVAL - (time.time() - t)))
        tamsotest.end_process(self.proc, 10)

    @staticmethod
    def new_bucket():
        return {"frames": 0, "drops": 0, "repeats": 0, "backwards": 0, "latency": [], "flashes": []}

    def write(self, minute, t0, t1, b, cpu):
        bursts = sorted(o for o, _, _ in self.sound.bursts(t0, t1, wait=0.5))
        intervals = [(b2 - b1) * 1000 for b1, b2 in zip(bursts, bursts[1:])]
        # The sender's second in the viewer's time: its clock's rate sets the bursts' pace.
        second_ms = 1000.0 / (1.0 + self.ppm / 1e6)
        irregular = sum(1 for i in intervals if abs(i - second_ms) > BURST_SLACK_MS)
        offsets = self.lipsync.offsets(bursts, b["flashes"])
        lat = sorted(b["latency"])
        row = {
            "utc": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t1)), "minute": minute,
            "clock": self.clock, "ppm": self.ppm, "contender": self.key,
            "frames_seen": b["frames"],
            "sent_frames": fmt(frames_sent_between(stamp.rate_points(self.args.sender_log), t0, t1)),
            "drops": b["drops"], "repeats": b["repeats"], "backwards": b["backwards"],
            "latency_median_ms": fmt(statistics.median(lat) if lat else None),
            "latency_p95_ms": fmt(lat[int(0.95 * (len(lat) - 1))] if lat else None),
            "bursts": len(bursts), "burst_irregular": irregular,
            "burst_interval_ms": fmt(statistics.median(intervals) if intervals else None, 2),
            "lipsync_ms": fmt(statistics.median(offsets) if offsets else None),
            "rss_mib": fmt(tree_rss_mib(self.proc.pid)), "cpu_percent": fmt(cpu),
            "restarts": self.restarts,
        }
        self.csv.writerow(row)
        self.csv_file.flush()

    def close(self):
        if self.proc is not None:
            tamsotest.end_process(self.proc, 10)
        self.sound.close()
        self.screen.close()
        self.x.close()
        self.csv_file.close()
        self.drop_file.close()


def fmt(value, digits=1):
    if value is None:
        return ""
    return round(value) if digits == 0 else round(value, digits)


def ensure_user():
    """True when the user had to be made (and is removed again at the end)."""
    import pwd
    try:
        pwd.getpwnam(BENCH_USER)
        return False
    except KeyError:
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", BENCH_USER], check=True)
        return True


def run_all(args):
    """Both senders, then one lane process per clock and contender, until the hours are up."""
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    created_user = ensure_user()
    workdir = tempfile.mkdtemp(prefix="tamso-longrun-")
    os.chmod(workdir, 0o755)
    # Copies: a rebuild during the hours changes nothing in the run.
    bindir = os.path.join(workdir, "bin")
    os.makedirs(bindir)
    for name in ("tamso", os.path.join("tools", "tamso-broadcaster")):
        shutil.copy2(os.path.join(os.path.abspath(args.build), name), bindir)
    os.chmod(bindir, 0o755)
    os.environ["TAMSO_BROADCASTER"] = os.path.join(bindir, "tamso-broadcaster")
    width, _, height = args.size.partition("x")
    senders, lanes = [], []
    clocks = {"fast": args.ppm, "slow": -args.ppm}
    try:
        for clock, ppm in clocks.items():
            sender_log = os.path.join(out, f"sender-{clock}.log")
            senders.append(tamsotest.Broadcaster(
                GROUPS[clock], PORT, "--kind", "passthrough", "--stamp", "--width", width, "--height", height,
                "--fps", str(FPS), "--bitrate", str(args.bitrate), "--clock-ppm", str(ppm),
                output=sender_log, prefix=("nice", "-n", "-10")))
        time.sleep(5)
        for clock, ppm in clocks.items():
            for key in args.contenders.split(","):
                lane_dir = os.path.join(workdir, f"{clock}-{key}")
                os.makedirs(lane_dir, exist_ok=True)
                os.chmod(lane_dir, 0o755)
                cmd = [sys.executable, os.path.abspath(__file__), "--lane", key, "--clock", clock,
                       "--ppm", str(ppm), "--group", GROUPS[clock], "--lane-dir", lane_dir,
                       "--sender-log", os.path.join(out, f"sender-{clock}.log"),
                       "--csv", os.path.join(out, f"lane-{clock}-{key}.csv"),
                       "--hours", str(args.hours), "--tamso", os.path.join(bindir, "tamso")]
                if key == "tamso":
                    cmd += ["--screen", "1280x800"]
                lanes.append(subprocess.Popen(cmd))
        for lane in lanes:
            lane.wait()
    finally:
        for lane in lanes:
            tamsotest.end_process(lane, 20)
        for s in senders:
            s.stop()
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
        if created_user:
            subprocess.run(["userdel", BENCH_USER], check=False)
    log("done:", out)


def read_rows(out):
    rows = []
    for path in sorted(glob.glob(os.path.join(out, "lane-*.csv"))):
        with open(path, newline="") as f:
            rows.extend(csv.DictReader(f))
    return rows


def num(value):
    return float(value) if value not in ("", None) else None


def dropped_frames(path, since):
    """Frame numbers a lane never saw, from its .drops file, those seen missing after `since`."""
    frames = set()
    try:
        with open(path) as f:
            for line in f:
                first, last, at = line.split()
                if float(at) >= since:
                    frames.update(range(int(first), int(last) + 1))
    except (OSError, ValueError):
        pass
    return frames


def summary(out):
    """One line per lane against the goals: latency within 100 ms of the first minute's,
    no more than 0.1 % of frames lost, no irregular burst, memory flat. The first minute
    (the start) is left out of the losses and bursts; frames every lane of a sender lost are
    the sender's or the machine's and are counted apart."""
    rows = read_rows(out)
    lanes = {}
    for r in rows:
        lanes.setdefault((r["clock"], r["contender"]), []).append(r)
    drops = {}
    for (clock, key), rs in lanes.items():
        start = time.mktime(time.strptime(rs[0]["utc"], "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
        drops[clock, key] = dropped_frames(os.path.join(out, f"lane-{clock}-{key}.drops"), start)
    shared = {}
    for clock in {c for c, _ in lanes}:
        sets = [d for (c, _), d in drops.items() if c == clock]
        shared[clock] = set.intersection(*sets) if sets else set()
    lines = ["| clock | player | minutes | latency first min (ms) | last | max drift (ms) | "
             "frames lost % (own) | repeats | irregular bursts | RSS first -> last (MiB) | CPU % |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for (clock, key), rs in sorted(lanes.items()):
        lat = [num(r["latency_median_ms"]) for r in rs if num(r["latency_median_ms"]) is not None]
        first = lat[0] if lat else None
        drift = max(abs(v - first) for v in lat) if lat else None
        counted = rs[1:]
        seen = sum(int(r["frames_seen"]) for r in counted)
        lost_frames = sum(int(r["drops"]) for r in counted)
        own = len(drops[clock, key] - shared[clock])
        total = seen + lost_frames
        lost = (f"{100.0 * lost_frames / total:.3f} ({100.0 * own / total:.3f})" if total else None)
        rss = [num(r["rss_mib"]) for r in rs if num(r["rss_mib"])]
        cpu = [num(r["cpu_percent"]) for r in rs if num(r["cpu_percent"]) is not None]
        lines.append(
            f"| {clock} ({rs[0]['ppm']} ppm) | {key} | {len(rs)} | {fmt(first, 0)} | {fmt(lat[-1] if lat else None, 0)} "
            f"| {fmt(drift, 0)} | {lost} | {sum(int(r['repeats']) for r in counted)} "
            f"| {sum(int(r['burst_irregular']) for r in counted)} "
            f"| {fmt(rss[0] if rss else None, 0)} -> {fmt(rss[-1] if rss else None, 0)} "
            f"| {fmt(statistics.median(cpu) if cpu else None, 0)} |")
    return lines


def chart(out, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rows = read_rows(out)
    lanes = {}
    for r in rows:
        lanes.setdefault((r["clock"], r["contender"]), []).append(r)
    panels = [("latency_median_ms", "latency, median (ms)"),
              ("latency_change", "latency change from the first minute (ms; goal within 100)"),
              ("drops", "frames dropped a minute"),
              ("burst_irregular", "irregular sound bursts a minute"), ("rss_mib", "memory, RSS (MiB)")]
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 13), sharex=True)
    for rs in lanes.values():
        first = next((num(r["latency_median_ms"]) for r in rs if num(r["latency_median_ms"]) is not None), None)
        for r in rs:
            value = num(r["latency_median_ms"])
            r["latency_change"] = "" if value is None or first is None else value - first
    for ax, (field, title) in zip(axes, panels):
        if field == "latency_change":
            ax.set_ylim(-250, 250)
            for limit in (-100, 100):
                ax.axhline(limit, color="grey", linewidth=0.8, linestyle=":")
        for (clock, key), rs in sorted(lanes.items()):
            xs = [int(r["minute"]) for r in rs if num(r[field]) is not None]
            ys = [num(r[field]) for r in rs if num(r[field]) is not None]
            ax.plot(xs, ys, label=f"{key}, clock {clock} ({rs[0]['ppm']} ppm)",
                    linestyle="-" if clock == "fast" else "--")
        ax.set_title(title)
        ax.grid(True, alpha=0.3)
    axes[0].legend(fontsize=8)
    axes[-1].set_xlabel("minute")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build folder with tamso and tools/tamso-broadcaster")
    parser.add_argument("--hours", type=float, default=2.0)
    parser.add_argument("--ppm", type=float, default=100.0, help="how far off the senders' clocks run, both ways")
    parser.add_argument("--size", default="640x360", help="picture size of the broadcasts")
    parser.add_argument("--bitrate", type=int, default=1500, help="video bit rate, kb/s")
    parser.add_argument("--contenders", default="tamso,mpv,vlc")
    parser.add_argument("--out", default="build/longrun", help="folder for the CSVs and the senders' logs")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (contenders' output)")
    parser.add_argument("--chart", metavar="OUT", help="draw OUT/longrun.png and print the summary, then end")
    # One lane, as run_all starts it.
    parser.add_argument("--lane", help=argparse.SUPPRESS)
    parser.add_argument("--clock", help=argparse.SUPPRESS)
    parser.add_argument("--group", help=argparse.SUPPRESS)
    parser.add_argument("--lane-dir", help=argparse.SUPPRESS)
    parser.add_argument("--sender-log", help=argparse.SUPPRESS)
    parser.add_argument("--csv", help=argparse.SUPPRESS)
    parser.add_argument("--tamso", help=argparse.SUPPRESS)
    parser.add_argument("--screen", default="800x600", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.chart:
        chart(args.chart, os.path.join(args.chart, "longrun.png"))
        print("\n".join(summary(args.chart)))
        return
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    if args.lane:
        args.screen_w, args.screen_h = (int(v) for v in args.screen.split("x"))
        lane = Lane(args)
        try:
            lane.run()
        finally:
            lane.close()
        return
    if os.geteuid() != 0:
        sys.exit("longrun.py runs as root: it makes a network namespace and a user")
    tamsotest.enter_private_network()
    run_all(args)


if __name__ == "__main__":
    main()
