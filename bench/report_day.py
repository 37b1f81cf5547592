#!/usr/bin/env python3
"""Report bench: tamso-report on a synthetic day of collected records, on one core.

Writes the collector's file of a day (journal entries, one per line, as rsyslog writes them)
for N desktops that each watch one of the day's broadcasts for two hours with a reception
record a minute, plus their session_start, join and session_end records; then runs
`taskset -c 0 tamso-report` on it and prints the seconds and the peak memory (the child's
own maximum resident set, from wait4). The default runs are 10,000 desktops (about 1.2
million records), 1,000 desktops, and 1,000 desktops for twenty hours (as many records as
the first run with a tenth of the sessions): memory follows the sessions, not the records.
Never run by CI.

    python3 bench/report_day.py --report build/tools/report/tamso-report
    python3 bench/report_day.py --runs 10000x2 --keep /tmp/day     # one run, file kept
"""

import argparse
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "report"))

import recordfixture as rf  # noqa: E402

DAY = rf.utc_ms("2026-12-19T07:00:00Z")
MINUTE = 60000
BROADCASTS = ["allhands-%d" % i for i in range(4)]
FEC = "fec://239.255.1.1:5004"
WEB = "https://video.example/allhands.m3u8"


def write_desktops(path, first, last, hours):
    """Desktops first..last-1 into `path`; returns the number of lines."""
    rng = random.Random(first)
    minutes = int(hours * 60)
    lines = 0
    with open(path, "w", encoding="utf-8") as f:
        for d in range(first, last):
            broadcast = d % len(BROADCASTS)
            launch = DAY + broadcast * 150 * MINUTE + rng.randrange(10 * MINUTE)
            s = rf.Session("%032x" % rng.getrandbits(128), BROADCASTS[broadcast], "user%05d" % d,
                           "desk%05d" % d, launch)
            web = d % 20 == 0
            s.start([{"source": FEC, "kind": "fec"}, {"source": WEB, "kind": "web"}])
            s.join(FEC, "fec", "multicast", 800 + rng.randrange(4000))
            for k in range(1, minutes + 1):
                on_web = web and k > minutes // 2
                lost = rng.randrange(20) if not on_web else 0
                s.reception(launch + k * MINUTE, WEB if on_web else FEC, "web" if on_web else "fec",
                            "web" if on_web else "multicast", packets=1000 - lost, lost=lost,
                            recovered=lost - (lost > 15), stalls=int(rng.random() < 0.01),
                            total=1000 * k)
            s.end(launch + minutes * MINUTE + 2000, "closed", multicast_ms=minutes * MINUTE,
                  failovers=int(web))
            for record in s.records:
                f.write(rf.line(rf.journal_entry(record)))
                f.write("\n")
            lines += len(s.records)
    return lines


def write_day(path, desktops, hours):
    """The collector's file: each desktop's records as journal entries, in time order within a
    desktop; desktops one after another (the reader does not depend on the order). Written in
    parts on every core, then joined. Returns the number of lines."""
    parts = min(os.cpu_count() or 1, desktops)
    bounds = [(path + ".%d" % i, desktops * i // parts, desktops * (i + 1) // parts, hours) for i in range(parts)]
    with multiprocessing.Pool(parts) as pool:
        lines = sum(pool.starmap(write_desktops, bounds))
    with open(path, "wb") as out:
        for part, _, _, _ in bounds:
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
            os.remove(part)
    return lines


def run_report(report, path, out):
    """Seconds and peak resident memory (MiB) of tamso-report on one core."""
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", "0", report, "-o", out, path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stderr = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("tamso-report failed (%d): %s" % (proc.returncode, stderr.decode(errors="replace")))
    return seconds, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--report", default=os.path.join(HERE, "..", "build", "tools", "report", "tamso-report"),
                        help="the tamso-report binary (default: build/tools/report/tamso-report)")
    parser.add_argument("--runs", nargs="+", default=["10000x2", "1000x2", "1000x20"],
                        help="DESKTOPSxHOURS of each run (default: 10000x2 1000x2 1000x20)")
    parser.add_argument("--keep", metavar="FOLDER", help="write the files and pages here and keep them")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="tamso-report-bench-")
    os.makedirs(folder, exist_ok=True)
    print("%9s %6s %10s %12s %9s %10s" % ("desktops", "hours", "lines", "file MB", "seconds", "peak MiB"))
    try:
        for run in args.runs:
            desktops, hours = run.split("x")
            desktops, hours = int(desktops), float(hours)
            path = os.path.join(folder, "day-%s.json" % run)
            lines = write_day(path, desktops, hours)
            seconds, peak = run_report(os.path.abspath(args.report), path, os.path.join(folder, "pages-" + run))
            print("%9d %6g %10d %12.0f %9.1f %10.1f" % (desktops, hours, lines, os.path.getsize(path) / 1e6,
                                                      seconds, peak), flush=True)
            if not args.keep:
                os.remove(path)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
