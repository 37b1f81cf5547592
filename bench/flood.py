#!/usr/bin/env python3
"""What hostile input costs the viewer: memory during a flood of garbage datagrams, and the
start-up time with a huge tamso.ini. CI never runs it.

    python3 bench/flood.py datagrams --binary build/tamso [--seconds 60] [--rate 3000] [--app-log]
    python3 bench/flood.py ini --binary build/tamso [--lines 50000]

Runs in a network namespace of its own (loopback multicast only, a group in 239.255.0.0/16,
TTL 0) under an Xvfb of its own, through the test rig.
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rig"))

import tamsotest  # noqa: E402
from tamsotest import send_datagrams, wait_until  # noqa: E402

GROUP, PORT = "239.255.91.1", 5004


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def datagrams(args, x, work):
    run = tamsotest.Tamso(work, display=x.display, ini="appLog\n" if args.app_log else "",
                          env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": str(3600 * 1000)})
    run.start("tamso://play?globalUrl=rtp://%s:%d" % (GROUP, PORT))
    if not wait_until(lambda: x.window_ids("Tamso"), 30):
        sys.exit("no main window")
    time.sleep(5)  # settle: the pipeline is up and the first allocations are done
    start = rss_mb(run.proc.pid)
    rng = random.Random(11)
    batch = args.rate // 100
    sent, peak, samples = 0, start, []
    began = last_sample = time.monotonic()
    while time.monotonic() - began < args.seconds:
        send_datagrams(GROUP, PORT, [rng.randbytes(rng.randrange(1, 1400)) for _ in range(batch)])
        sent += batch
        now = time.monotonic()
        if now - last_sample >= 1:
            last_sample = now
            samples.append(rss_mb(run.proc.pid))
            peak = max(peak, samples[-1])
        ahead = sent / args.rate - (time.monotonic() - began)
        if ahead > 0:
            time.sleep(ahead)
    elapsed = time.monotonic() - began
    end = rss_mb(run.proc.pid)
    log_size = os.path.getsize(run.log_path()) if os.path.exists(run.log_path()) else 0
    alive = run.alive()
    run.stop()
    print("datagrams: %d in %.1f s (%.0f/s), text log %s" % (sent, elapsed, sent / elapsed,
                                                             "on" if args.app_log else "off"))
    print("memory (VmRSS): start %.1f MB, peak %.1f MB, end %.1f MB, growth %+.1f MB" %
          (start, peak, end, end - start))
    print("every 10 s: " + " ".join("%.0f" % s for s in samples[9::10]))
    print("text log: %d bytes; still running: %s" % (log_size, alive))


def ini(args, x, work):
    text = "appLog\n" + "".join("G%05d=\n" % i for i in range(args.lines))
    run = tamsotest.Tamso(work, display=x.display, ini=text)
    began = time.monotonic()
    run.start()
    # Lines held before the log starts are capped, so the file's own lines may not all be there.
    loading = run.wait_for_log("Load root qml file from", timeout=300) and time.monotonic() - began
    window = wait_until(lambda: x.window_ids("Tamso"), 300) and time.monotonic() - began
    run.stop()
    print("tamso.ini of %d bytes (%d G lines): window loading after %.2f s, shown after %.2f s" %
          (len(text), args.lines, loading or -1, window or -1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=("datagrams", "ini"))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rate", type=int, default=3000)
    parser.add_argument("--app-log", action="store_true")
    parser.add_argument("--lines", type=int, default=50000)
    args = parser.parse_args()
    os.environ["TAMSO_BIN"] = os.path.abspath(args.binary)
    tamsotest.enter_private_network()

    x = tamsotest.Xvfb()
    work = tempfile.mkdtemp(prefix="tamso-flood-")
    try:
        (datagrams if args.what == "datagrams" else ini)(args, x, work)
    finally:
        x.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
