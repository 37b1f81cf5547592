#!/usr/bin/env python3
"""Soak: one viewer plays while its source is killed and started again, over and over.

Every cycle the sender runs, is killed, the viewer's source times out and the viewer rebuilds
its pipeline, and the sender starts again with the other of two pictures (colour bars, solid
red), so a cycle only counts as recovered when the new picture is on the screen. At the end of
each playing phase the viewer's memory, threads and open descriptors are sampled from /proc.
The growth is reported from the sample after the second restart to the last one, so the
warm-up of the first pipelines (plug-ins loaded, GL set up, caches filled) is left out.

Runs inside a private network namespace (loopback multicast only, TTL 0) under an Xvfb of its
own with Mesa's software GL, through the test rig in tests/rig. Never run by CI.

    python3 bench/soak.py --build build-mem --kind fec --restarts 22 --period 10
"""

import argparse
import csv
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "rig"))

import tamsotest  # noqa: E402
from tamsotest import wait_until  # noqa: E402

GROUP = "239.255.91.1"
PORT = 5004
PATTERNS = ["smpte", "red"]
VIDEO_BOX = (0, 60, 1280, 450)
# The lit channels of the colour bars, and of the solid red picture.
BARS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1)]
RED = (1, 0, 0)
CLK_TCK = os.sysconf("SC_CLK_TCK")
SETTLE_S = 4.0
# Memory is read several times over this last part of each playing phase.
READINGS_S = 2.0
# Growth is measured from this restart on.
WARM_UP_RESTARTS = 2


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def sample(pid):
    """Memory in kB (resident and its anonymous part), threads, descriptors."""
    status = read(f"/proc/{pid}/status") or ""
    fields = {}
    for line in status.splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.split()[0] if value.split() else "0"
    try:
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        fds = 0
    return {
        "rss_kb": int(fields.get("VmRSS", 0)),
        "anon_kb": int(fields.get("RssAnon", 0)),
        "threads": int(fields.get("Threads", 0)),
        "fds": fds,
    }


def cpu_seconds(pid):
    stat = read(f"/proc/{pid}/stat") or ""
    fields = stat.rpartition(")")[2].split()
    # utime and stime are fields 14 and 15; the list starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLK_TCK if len(fields) > 12 else 0.0


def viewer_pid(run):
    """The viewer itself, also when a wrapper (heaptrack, valgrind) started it."""
    todo = [run.proc.pid]
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(run.exe):
                return pid
        except OSError:
            pass
        todo.extend(tamsotest.child_processes(pid))
    return None


def lit(pixel):
    return tuple(int(v >= 150) for v in pixel) if all(v >= 150 or v <= 70 for v in pixel) else None


def shows(image, pattern):
    """Every bar colour in a fair share of the video area, or the area mostly red."""
    x0, y0, x1, y1 = VIDEO_BOX
    counts = {}
    samples = 0
    for y in range(y0, y1, 8):
        for x in range(x0, x1, 8):
            samples += 1
            key = lit(image.pixel(x, y))
            counts[key] = counts.get(key, 0) + 1
    if pattern == "smpte":
        return all(counts.get(bar, 0) >= samples / 7 * 0.3 for bar in BARS)
    return counts.get(RED, 0) >= samples * 0.4


def launch_url(kind, timeout_s):
    scheme = "fec" if kind == "fec" else "rtp"
    return f"tamso://play?globalUrl={scheme}://{GROUP}:{PORT}&timeout={timeout_s}"


def sender_args(args, pattern):
    width, _, height = args.size.partition("x")
    return ["--kind", args.kind, "--pattern", pattern, "--width", width, "--height", height]


def start_viewer(args, display, workdir):
    ini = "appLog\n" if args.app_log else None
    if args.json_log:
        ini = (ini or "") + "jsonLog\n"
    env = {"TAMSO_PASSTHROUGH_TIMEOUT_MS": str(args.timeout * 1000)}
    env.update(item.split("=", 1) for item in args.env)
    run = tamsotest.Tamso(os.path.join(workdir, "viewer"), display=display, ini=ini, env=env)
    url = launch_url(args.kind, args.timeout)
    if not args.wrap:
        return run.start(url)
    # Same files and environment as the rig's own start, with the wrapper in front.
    run.stdout = open(run.stdout_path, "wb")
    run.stderr = open(run.stderr_path, "wb")
    run.proc = subprocess.Popen(shlex.split(args.wrap) + [run.exe, url], env=run.env, cwd=run.home,
                                stdout=run.stdout, stderr=run.stderr, stdin=subprocess.DEVNULL)
    return run


def rebuilds(run):
    return run.log().count("PipelineManager::restartPipeline() - finished.")


def soak(args, workdir):
    x = tamsotest.Xvfb()
    run = None
    sender = None
    rows = []
    try:
        run = start_viewer(args, x.display, workdir)
        pid = wait_until(lambda: viewer_pid(run), 30)
        if not pid:
            raise RuntimeError("the viewer did not start")
        off = args.timeout * 1.5
        play = max(args.period - off, 3.0)
        for cycle in range(args.restarts + 1):
            pattern = PATTERNS[cycle % 2]
            sender = tamsotest.Broadcaster(GROUP, PORT, *sender_args(args, pattern))
            started = time.monotonic()
            cpu_start = cpu_seconds(pid)
            seen = wait_until(lambda: shows(x.screenshot(), pattern), args.picture_deadline, 0.3)
            first_picture = time.monotonic() - started if seen else None
            # Read in steady play: a late picture still gets its settling time.
            now = time.monotonic()
            since_picture = now - started - first_picture if seen else 0.0
            end = now + max(started + play - now, SETTLE_S - since_picture, READINGS_S)
            time.sleep(max(end - READINGS_S - time.monotonic(), 0))
            readings = []
            while not readings or time.monotonic() < end:
                readings.append(sample(pid))
                time.sleep(0.25)
            if not run.alive():
                raise RuntimeError("the viewer ended in cycle %d" % cycle)
            cpu = 100 * (cpu_seconds(pid) - cpu_start) / (time.monotonic() - started)
            # Frames in flight come and go within a reading or two; the lowest reading is
            # what the viewer keeps.
            kept = min(readings, key=lambda r: r["rss_kb"])
            row = dict(restart=cycle, pattern=pattern, recovered=bool(seen),
                       picture_s=round(first_picture, 2) if first_picture is not None else "",
                       cpu_percent=round(cpu, 1), **kept)
            rows.append(row)
            log("restart %2d  %-5s  picture %-5s  cpu %5.1f %%  rss %7.1f MB  anon %7.1f MB  "
                "threads %3d  fds %3d"
                % (cycle, pattern, row["picture_s"] if seen else "none", cpu, row["rss_kb"] / 1024,
                   row["anon_kb"] / 1024, row["threads"], row["fds"]))
            before = rebuilds(run) if args.app_log else 0
            sender.stop()
            sender = None
            if cycle == args.restarts:
                break
            if args.app_log:
                # The source times out and the viewer rebuilds; then the sender comes back.
                wait_until(lambda: rebuilds(run) > before, args.timeout + 30, 0.1)
            else:
                time.sleep(off)
    finally:
        if sender:
            sender.stop()
        if run:
            run.stop(timeout=60 if args.wrap else 10)
        x.close()
    return rows


def slope(xs, ys):
    """Least-squares slope: one sample caught in a busy moment moves it little."""
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def summary(rows, args):
    lines = []
    recovered = sum(1 for r in rows if r["recovered"])
    lines.append(f"kind {args.kind}, restart period {args.period} s, time-out {args.timeout} s, "
                 f"text log {'on' if args.app_log else 'off'}")
    lines.append(f"cycles with the new picture on screen: {recovered} of {len(rows)}")
    if len(rows) > WARM_UP_RESTARTS + 1:
        first, last = rows[WARM_UP_RESTARTS], rows[-1]
        restarts = last["restart"] - first["restart"]
        counted = rows[WARM_UP_RESTARTS:]
        for key, name in (("rss_kb", "resident"), ("anon_kb", "anonymous")):
            growth = (last[key] - first[key]) / 1024
            trend = slope([r["restart"] for r in counted], [r[key] / 1024 for r in counted])
            lines.append(f"{name} memory growth over {restarts} restarts after the first "
                         f"{WARM_UP_RESTARTS}: {growth:+.1f} MB (first to last sample); "
                         f"trend {trend * restarts:+.1f} MB ({trend:+.2f} MB a restart)")
        lines.append(f"threads {first['threads']} -> {last['threads']}, "
                     f"descriptors {first['fds']} -> {last['fds']}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build folder with tamso and tools/tamso-broadcaster")
    parser.add_argument("--kind", choices=["passthrough", "fec"], default="passthrough")
    parser.add_argument("--size", default="1920x1080", help="picture size of the broadcast, WIDTHxHEIGHT")
    parser.add_argument("--restarts", type=int, default=22)
    parser.add_argument("--period", type=float, default=60.0, help="seconds from one sender start to the next")
    parser.add_argument("--timeout", type=int, default=2, help="the source's time-out in whole seconds")
    parser.add_argument("--picture-deadline", type=float, default=30.0,
                        help="seconds a restarted source may take to show its picture")
    parser.add_argument("--app-log", action="store_true", help="switch the viewer's text log on")
    parser.add_argument("--json-log", action="store_true", help="switch the viewer's JSON log on")
    parser.add_argument("--wrap", default="", help="command in front of the viewer, e.g. 'heaptrack -o /tmp/soak'")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the viewer (GST_DEBUG, GST_TRACERS, ...)")
    parser.add_argument("--out", help="CSV file for one line a restart")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (viewer log and home)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    os.environ.setdefault("TAMSO_BIN", os.path.join(build, "tamso"))
    os.environ.setdefault("TAMSO_BROADCASTER", os.path.join(build, "tools", "tamso-broadcaster"))
    os.environ.setdefault("TAMSO_TEST_CACHE", os.path.join(build, "soak-cache"))
    tamsotest.enter_private_network()

    # A stopped soak still ends its viewer, sender and X server.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    workdir = tempfile.mkdtemp(prefix="tamso-soak-")
    rows = soak(args, workdir)
    if args.out:
        with open(args.out, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
            writer.writeheader()
            writer.writerows(rows)
    for line in summary(rows, args):
        log(line)
    if args.keep:
        log("work folder kept:", workdir)
    else:
        subprocess.run(["rm", "-rf", workdir], check=False)


if __name__ == "__main__":
    main()
