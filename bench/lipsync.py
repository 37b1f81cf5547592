#!/usr/bin/env python3
"""Lip sync: a private sound server the contenders play into, a recording of its output
mapped to wall-clock time, and the starts of the 1 kHz bursts of the stamp broadcast.

    capture = SoundCapture(workdir, uid, gid)   # contenders run with capture.env
    ...
    lags = offsets(capture.onsets(t0, t1), flash_times)   # ms, positive = sound late
    capture.close()

`python3 bench/lipsync.py --selftest` plays bursts at known times into a capture and prints
how far the measured onsets are off; `--stream BUILD` (as root) plays the stamp broadcast of
BUILD through a gst-launch receiver into a capture and prints how evenly the onsets come.
"""

import argparse
import array
import bisect
import collections
import ctypes
import math
import operator
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rig"))

from tamsotest import Broadcaster, end_process, enter_private_network  # noqa: E402

RATE = 48000
BLOCK = 48                      # 1 ms, exactly one period of 1 kHz: blocks add up in phase
WINDOW_BLOCKS = 5               # 5 ms detection window (about 200 Hz wide around 1 kHz)
FULL_SCALE = 32768
ON_LEVEL = 0.05 * FULL_SCALE    # 1 kHz amplitude that starts a burst (-26 dB below the stamp)
QUIET_LEVEL = 0.025 * FULL_SCALE  # anything louder than this is not silence
QUIET_BEFORE_MS = 300
MIN_BURST_MS, MAX_BURST_MS = 20, 250
MIN_PURITY = 0.7                # 1 kHz share of the whole level: a tone, not noise or music
ONSET_FRACTION = 0.5            # onset = first sample above this share of the burst amplitude
RECORDER_LATENCY_MS = 5
# The recorder has a sample this long before the null sink counts it as played (which is
# what players synchronise to): the sink renders ahead by the latency the recorder asks for,
# less the trip to the recorder. --selftest measured 3.5-4.9 ms against the server's own
# latency report (5 ms fragments); it moves with RECORDER_LATENCY_MS.
MONITOR_LEAD = 0.0043
CLOCK_WINDOW = 2.0              # s of reads over which the least-delayed one sets the clock
RING_SAMPLES = RATE             # raw samples kept for refining onsets

_COS = array.array("d", (math.cos(2 * math.pi * i / BLOCK) for i in range(BLOCK)))
_SIN = array.array("d", (math.sin(2 * math.pi * i / BLOCK) for i in range(BLOCK)))


def _as_user(uid, gid):
    if uid == os.geteuid() and gid == os.getegid():
        return []
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--"]


class BurstDetector:
    """Finds 1 kHz bursts in a mono 48 kHz stream, fed in pieces; keeps 1 s of raw samples
    and the bursts found, nothing else. Positions are sample indices from the stream start."""

    def __init__(self):
        self.pending = array.array("h")
        self.block = 0                  # index of the next block
        self.win = collections.deque()  # (i, q, energy) of the last WINDOW_BLOCKS blocks
        self.si = self.sq = self.se = 0.0
        self.ring = array.array("h")
        self.ring_start = 0             # sample index of ring[0]
        self.quiet_since = 0            # first block of the current (or last) run of silence
        self.quiet_end = -1             # last silent block
        self.burst = None               # [start block, amplitudes, purities] while one sounds
        self.found = []                 # (onset sample, amplitude, duration ms)

    def feed(self, samples):
        self.ring.extend(samples)
        if len(self.ring) > 2 * RING_SAMPLES:
            drop = len(self.ring) - RING_SAMPLES
            del self.ring[:drop]
            self.ring_start += drop
        self.pending.extend(samples)
        n = len(self.pending) - len(self.pending) % BLOCK
        for k in range(0, n, BLOCK):
            self._block(self.pending[k:k + BLOCK])
        del self.pending[:n]

    def _block(self, blk):
        i = sum(map(operator.mul, blk, _COS))
        q = sum(map(operator.mul, blk, _SIN))
        e = float(sum(map(operator.mul, blk, blk)))
        self.win.append((i, q, e))
        self.si += i
        self.sq += q
        self.se += e
        if len(self.win) > WINDOW_BLOCKS:
            oi, oq, oe = self.win.popleft()
            self.si -= oi
            self.sq -= oq
            self.se -= oe
        b = self.block
        self.block += 1
        if len(self.win) < WINDOW_BLOCKS:
            return
        n = BLOCK * WINDOW_BLOCKS
        tone = 2.0 * math.hypot(self.si, self.sq) / n          # 1 kHz amplitude
        level = math.sqrt(2.0 * max(self.se, 0.0) / n)         # amplitude of a sine this loud
        purity = tone / level if level > 0 else 0.0
        if self.burst is not None:
            start, amps, purities = self.burst
            if tone >= max(ON_LEVEL / 2, 0.25 * max(amps)):
                amps.append(tone)
                purities.append(purity)
                if b - start > MAX_BURST_MS:           # a steady tone, not a burst
                    self.burst = None
                    self.quiet_since, self.quiet_end = b + 1, b
                return
            self.burst = None
            self.quiet_since, self.quiet_end = b + 1, b
            self._finish(start, b - start, amps, purities)
            return
        if level < QUIET_LEVEL:
            if self.quiet_end != b - 1:
                self.quiet_since = b
            self.quiet_end = b
            return
        # The window sees sound; a burst starts if it is a tone after long enough a silence
        # (the silence ended when the leading edge entered the window).
        silent = self.quiet_end - self.quiet_since + 1
        if (tone >= ON_LEVEL and purity >= MIN_PURITY and b - self.quiet_end <= WINDOW_BLOCKS
                and silent >= QUIET_BEFORE_MS):
            self.burst = [b, [tone], [purity]]

    def _finish(self, start, duration, amps, purities):
        if duration < MIN_BURST_MS or statistics.median(purities) < MIN_PURITY:
            return
        body = amps[WINDOW_BLOCKS:-WINDOW_BLOCKS] or amps
        amp = statistics.median(body)
        # The window crossed the threshold at the end of block `start`: the burst began
        # within the window before it. Search a little earlier for slow edges.
        first = (start - WINDOW_BLOCKS - 10) * BLOCK
        last = (start + 1) * BLOCK
        threshold = ONSET_FRACTION * amp
        onset = None
        for n in range(max(first, self.ring_start), min(last, self.ring_start + len(self.ring))):
            if abs(self.ring[n - self.ring_start]) >= threshold:
                onset = n
                break
        if onset is None:
            onset = (start - WINDOW_BLOCKS + 1) * BLOCK
        self.found.append((onset, amp, duration))


class SoundCapture:
    """A private PulseAudio server with one null sink, its monitor recorded for as long as the
    capture lives. The server and its recorder run as (uid, gid), the user the contenders run
    as, so its socket is theirs."""

    SINK = "lipsync"

    def __init__(self, workdir, uid=None, gid=None):
        uid = os.geteuid() if uid is None else uid
        gid = os.getegid() if gid is None else gid
        self.dir = os.path.join(os.path.abspath(workdir), "lipsync-pulse")
        os.makedirs(self.dir, exist_ok=True)
        os.chown(self.dir, uid, gid)        # pulseaudio wants its runtime folder its own
        os.chmod(self.dir, 0o755)
        socket_path = os.path.join(self.dir, "native")
        self.server = "unix:" + socket_path
        client_conf = os.path.join(self.dir, "client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")     # a dead server must not be replaced unseen
        os.chmod(client_conf, 0o644)
        self.env = {"PULSE_SERVER": self.server, "PULSE_CLIENTCONFIG": client_conf}
        own = {"HOME": self.dir, "PULSE_RUNTIME_PATH": self.dir, "PULSE_STATE_PATH": self.dir,
               "XDG_RUNTIME_DIR": self.dir, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "LANG": "C.UTF-8"}
        self.log = open(os.path.join(self.dir, "log.txt"), "ab")
        self.proc = self.recorder = None
        self.proc = subprocess.Popen(
            _as_user(uid, gid) + [
                "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--realtime=no", "--high-priority=no", "--log-target=stderr",
                f"--load=module-null-sink sink_name={self.SINK} rate={RATE} channels=2",
                f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
            env=own, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket_path):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError(f"pulseaudio did not start (see {self.log.name})")
            time.sleep(0.02)
        self.detector = BurstDetector()
        self.lock = threading.Lock()
        self.samples = 0            # samples read so far
        self.clock = collections.deque()    # (t_read, t_read - samples/RATE), min at front
        self.reads = collections.deque()    # same, in read order, for the window
        self.covered = 0.0          # wall time up to which the recording is processed
        self.heard = []             # (time, amplitude, length ms) of every burst so far
        self.recorder = subprocess.Popen(
            _as_user(uid, gid) + [
                "parec", "--server", self.server, "--device", self.SINK + ".monitor", "--raw",
                "--format=s16le", f"--rate={RATE}", "--channels=1",
                f"--latency-msec={RECORDER_LATENCY_MS}", "--client-name=tamso-bench-lipsync"],
            env=dict(own, **self.env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self.log, bufsize=0)
        self.thread = threading.Thread(target=self._read, name="lipsync-recorder", daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.recorder.stdout.fileno()
        odd = b""
        while True:
            data = os.read(fd, 65536)
            t = time.time()
            if not data:
                return
            data = odd + data
            cut = len(data) - len(data) % 2
            odd = data[cut:]
            samples = array.array("h", data[:cut])
            if sys.byteorder != "little":
                samples.byteswap()
            with self.lock:
                self.samples += len(samples)
                self._clock(t, t - self.samples / RATE)
                self.detector.feed(samples)
                # Onsets get their wall time when found, from the clock of that moment.
                for onset, amp, duration in self.detector.found:
                    self.heard.append((self._time(onset), amp, duration))
                self.detector.found.clear()
                self.covered = self._time(self.detector.block * BLOCK)

    def _clock(self, t, origin):
        # The read that came soonest after its samples sets the clock: later reads were held
        # up by scheduling. A sliding window follows slow drift of time.time().
        self.reads.append((t, origin))
        while self.clock and self.clock[-1][1] >= origin:
            self.clock.pop()
        self.clock.append((t, origin))
        while self.reads[0][0] < t - CLOCK_WINDOW:
            old = self.reads.popleft()
            if self.clock[0] == old:
                self.clock.popleft()

    def _time(self, sample):
        return self.clock[0][1] + sample / RATE + MONITOR_LEAD

    def bursts(self, t0, t1, wait=3.0):
        """(time.time() of the onset, amplitude, length in ms) of the bursts that began in
        [t0, t1]. Waits (up to `wait` s) until the recording has gone past t1 far enough for
        a burst there to have ended."""
        deadline = time.monotonic() + wait
        while True:
            with self.lock:
                covered = self.covered
            if (covered >= t1 + (MAX_BURST_MS + 50) / 1000 or time.monotonic() > deadline
                    or self.recorder.poll() is not None):
                break
            time.sleep(0.02)
        with self.lock:
            return [b for b in self.heard if t0 <= b[0] <= t1]

    def onsets(self, t0, t1):
        """time.time() of the start of each 1 kHz burst heard between t0 and t1."""
        return [b[0] for b in self.bursts(t0, t1)]

    def alive(self):
        return self.proc.poll() is None and self.recorder.poll() is None

    def close(self):
        for proc in (self.recorder, self.proc):
            if proc is not None:
                end_process(proc)
        if getattr(self, "thread", None):
            self.thread.join(5)
        if self.recorder is not None:
            self.recorder.stdout.close()
        self.log.close()


def offsets(onsets, flash_times, window=0.5):
    """For each flash time, (nearest onset within `window` s - flash) in ms; flashes without
    an onset that close are left out. Positive: the sound came late."""
    onsets = sorted(onsets)
    result = []
    for f in flash_times:
        k = bisect.bisect_left(onsets, f)
        near = [o for o in onsets[max(0, k - 1):k + 1] if abs(o - f) <= window]
        if near:
            result.append((min(near, key=lambda o: abs(o - f)) - f) * 1000.0)
    return result


# ---------------------------------------------------------------- self-check

def burst_samples(amplitude=0.5, ms=100):
    n = RATE * ms // 1000
    return array.array("h", (int(amplitude * 32767 * math.sin(2 * math.pi * 1000 * k / RATE))
                             for k in range(n)))


class _SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32),
                ("channels", ctypes.c_uint8)]


class _BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32)
                for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def play_known(server, count, period=1.0):
    """Plays `count` bursts, one a `period`, as one steady stream through libpulse-simple,
    and returns the time.time() at which the server counts each burst's first sample as
    played: from the time of each write plus the latency the server reports for it, so the
    player's own buffering is taken out."""
    pa = ctypes.CDLL("libpulse-simple.so.0")
    pa.pa_simple_new.restype = ctypes.c_void_p
    pa.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                 ctypes.c_char_p, ctypes.POINTER(_SampleSpec), ctypes.c_void_p,
                                 ctypes.POINTER(_BufferAttr), ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                   ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_get_latency.restype = ctypes.c_uint64
    pa.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_free.argtypes = [ctypes.c_void_p]
    err = ctypes.c_int(0)
    spec = _SampleSpec(3, RATE, 1)                      # PA_SAMPLE_S16LE, mono
    chunk = RATE // 200                                 # 5 ms writes
    attr = _BufferAttr(0xFFFFFFFF, 16 * chunk * 2, 0xFFFFFFFF, chunk * 2, 0xFFFFFFFF)
    s = pa.pa_simple_new(server.encode(), b"lipsync-selftest", 1, None, b"bursts",
                         ctypes.byref(spec), None, ctypes.byref(attr), ctypes.byref(err))
    if not s:
        raise RuntimeError(f"libpulse-simple could not connect (error {err.value})")
    tone = burst_samples()
    lead = RATE // 2                                    # silence first, so the stream settles
    total = lead + int(count * period * RATE)
    starts = [lead + int(k * period * RATE) + 37 * k for k in range(count)]
    origins = []
    written = 0
    try:
        while written < total:
            buf = array.array("h", bytes(2 * chunk))
            for k in starts:
                lo, hi = max(k, written), min(k + len(tone), written + chunk)
                if lo < hi:
                    buf[lo - written:hi - written] = tone[lo - k:hi - k]
            if sys.byteorder != "little":
                buf.byteswap()
            if pa.pa_simple_write(s, buf.tobytes(), 2 * chunk, ctypes.byref(err)) < 0:
                raise RuntimeError(f"write failed (error {err.value})")
            written += chunk
            latency = pa.pa_simple_get_latency(s, ctypes.byref(err)) / 1e6
            # Sample `written` plays at now + latency, so sample 0 at this origin; one
            # reading jitters by a millisecond or two, their median does not.
            if written > lead // 2:
                origins.append(time.time() + latency - written / RATE)
        pa.pa_simple_drain(s, ctypes.byref(err))
    finally:
        pa.pa_simple_free(s)
    origins.sort()
    spread = origins[len(origins) * 9 // 10] - origins[len(origins) // 10]
    if spread > 0.005:      # an underrun moved the stream: the times below are off
        print(f"warning: the player's clock readings spread over {spread * 1000:.1f} ms")
    origin = statistics.median(origins)
    return [origin + k / RATE for k in starts]


def play_paplay(server, env, count, period=1.0):
    """Starts paplay once a `period` on a file whose burst begins 0.2 s in; returns the start
    times + 0.2 s. The error measured this way includes paplay's start-up and buffering."""
    folder = tempfile.mkdtemp(prefix="lipsync-")
    path = os.path.join(folder, "burst.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        data = array.array("h", bytes(2 * RATE // 5)) + burst_samples() + \
            array.array("h", bytes(2 * RATE // 10))
        if sys.byteorder != "little":
            data.byteswap()
        w.writeframes(data.tobytes())
    expected = []
    start = time.time() + 0.3
    for k in range(count):
        due = start + k * period
        while time.time() < due:
            time.sleep(min(0.01, max(0.0, due - time.time())))
        t = time.time()
        subprocess.Popen(["paplay", "--server", server, "--latency-msec=20", path],
                         env=dict(os.environ, **env), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
        expected.append(t + 0.2)
    time.sleep(1.0)
    shutil.rmtree(folder, ignore_errors=True)
    return expected


def errors_ms(capture, expected):
    heard = capture.onsets(expected[0] - 0.5, expected[-1] + 0.5)
    return offsets(heard, expected, window=0.3), len(heard)


def summary(name, errs, heard, count):
    if not errs:
        return f"{name}: no bursts heard ({heard} onsets)"
    abs_max = max(errs, key=abs)
    return (f"{name}: {len(errs)}/{count} bursts matched ({heard} onsets), error median "
            f"{statistics.median(errs):+.2f} ms, max {abs_max:+.2f} ms, "
            f"spread {min(errs):+.2f}..{max(errs):+.2f} ms")


def selftest(args):
    uid, gid = os.geteuid(), os.getegid()
    if args.user:
        import pwd
        entry = pwd.getpwnam(args.user)
        uid, gid = entry.pw_uid, entry.pw_gid
    work = tempfile.mkdtemp(prefix="lipsync-selftest-")
    os.chmod(work, 0o755)
    capture = SoundCapture(work, uid, gid)
    ok = True
    try:
        time.sleep(0.5)
        # Silence and a steady tone are no bursts.
        t0 = time.time()
        play_tone = subprocess.Popen(
            ["pacat", "--server", capture.server, "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=20"], stdin=subprocess.PIPE,
            env=dict(os.environ, **capture.env), stdout=subprocess.DEVNULL)
        steady = burst_samples(ms=1000)
        for _ in range(2):
            play_tone.stdin.write(steady.tobytes())
        play_tone.stdin.close()
        play_tone.wait(10)
        time.sleep(0.5)
        false = capture.onsets(t0, time.time())
        print(f"silence and a 2 s steady tone: {len(false)} onsets (want 0)")
        ok &= not false
        expected = play_known(capture.server, args.count)
        errs, heard = errors_ms(capture, expected)
        print(summary("steady stream, server-reported play times (recorder delay left)", errs,
                      heard, args.count))
        ok &= len(errs) == args.count and heard == args.count
        ok &= bool(errs) and max(abs(e) for e in errs) < 10
        time.sleep(0.5)
        expected = play_paplay(capture.server, capture.env, args.count)
        errs, heard = errors_ms(capture, expected)
        print(summary("paplay started at known times (adds paplay's start-up)", errs, heard,
                      args.count))
        print(f"capture clock: reads of {RECORDER_LATENCY_MS} ms fragments, the soonest in "
              f"{CLOCK_WINDOW:.0f} s sets the clock; monitor lead {MONITOR_LEAD * 1000:.1f} ms "
              "added (a median far from 0 means it differs on this machine)")
    finally:
        capture.close()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


# ---------------------------------------------------------------- stamp stream

def stream_check(args):
    """The stamp broadcast through gst-launch into a capture, in a private network namespace:
    onsets should come once a second, evenly."""
    enter_private_network()
    group, port = "239.255.91.7", 5004
    work = tempfile.mkdtemp(prefix="lipsync-stream-")
    os.chmod(work, 0o755)
    capture = SoundCapture(work)
    sender = receiver = None
    try:
        os.environ["TAMSO_BROADCASTER"] = os.path.join(os.path.abspath(args.stream), "tools",
                                                       "tamso-broadcaster")
        sender = Broadcaster(group, port, "--kind", "passthrough", "--stamp", "--width", "1280",
                             "--height", "720", output=os.devnull)
        caps = ("application/x-rtp, media=(string)video, clock-rate=(int)90000, "
                "encoding-name=(string)MP2T")
        # Parsers right after the demuxer, so each of its pads links to the one it fits.
        pipeline = (f"udpsrc address={group} port={port} caps=\"{caps}\" ! rtpjitterbuffer "
                    "! rtpmp2tdepay ! tsdemux name=d d. ! aacparse ! queue ! avdec_aac "
                    "! audioconvert ! audioresample ! pulsesink d. ! h264parse ! queue "
                    "! avdec_h264 ! fakesink sync=true")
        receiver = subprocess.Popen(["gst-launch-1.0", "-q"] + shlex.split(pipeline),
                                    env=dict(os.environ, **capture.env),
                                    stdout=capture.log, stderr=capture.log)
        t0 = time.time()
        time.sleep(args.seconds)
        heard = capture.bursts(t0, time.time())
        gaps = [(b[0] - a[0]) * 1000 for a, b in zip(heard, heard[1:])]
        print(f"{len(heard)} onsets in {args.seconds:.0f} s; spacing, ms: "
              + " ".join(f"{g:.1f}" for g in gaps))
        # The receiver's first second or two is its sink settling (it skips to catch up).
        settled = gaps[2:]
        steady = len(settled) >= args.seconds - 6
        if settled:
            mid = statistics.median(settled)
            print(f"after settling: spacing median {mid:.2f} ms, {min(settled):.2f}.."
                  f"{max(settled):.2f}, stdev {statistics.pstdev(settled):.2f} ms")
            print(f"amplitude {statistics.median(b[1] for b in heard) / FULL_SCALE:.2f} of "
                  f"full scale, length {statistics.median(b[2] for b in heard):.0f} ms")
            steady &= abs(mid - 1000) < 1 and all(abs(g - mid) < 2 for g in settled)
        print("PASS" if steady else "FAIL")
        return 0 if steady else 1
    finally:
        if receiver is not None:
            end_process(receiver, 5, signal.SIGINT)
        if sender is not None:
            sender.stop(signal.SIGINT)
        capture.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--selftest", action="store_true",
                        help="play bursts at known times into a capture, print onset errors")
    parser.add_argument("--user", help="run the sound server as this user (selftest)")
    parser.add_argument("--count", type=int, default=10, help="bursts to play (selftest)")
    parser.add_argument("--stream", metavar="BUILD",
                        help="check the stamp broadcast of BUILD (as root: network namespace)")
    parser.add_argument("--seconds", type=float, default=15, help="length of the stream check")
    args = parser.parse_args()
    if args.stream:
        return stream_check(args)
    if args.selftest:
        return selftest(args)
    parser.print_help()
    return 2


if __name__ == "__main__":
    sys.exit(main())
