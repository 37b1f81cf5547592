"""Test rig for end-to-end tests: the real binary, its own HOME, an Xvfb display with
software GL, an optional private network namespace with loopback multicast, screenshots.

Paths come from the environment that CTest sets: TAMSO_BIN, TAMSO_BROADCASTER,
TAMSO_TEST_CACHE (a folder shared by the tests, for the GStreamer registry).
"""

import array
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

NETNS_MARK = "TAMSO_TEST_IN_NETNS"


def enter_private_network():
    """Re-runs the calling script inside a new network namespace whose loopback carries
    multicast. Nothing sent in there can leave the machine."""
    if os.environ.get(NETNS_MARK) == "1":
        return
    env = dict(os.environ, **{NETNS_MARK: "1"})
    # The source address makes senders show as 127.0.0.1 rather than 0.0.0.0.
    setup = ("ip link set lo up && ip link set lo multicast on && "
             "ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && exec \"$0\" \"$@\"")
    unshare = ["unshare", "--net"]
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    cmd = unshare + ["sh", "-c", setup, sys.executable] + sys.argv
    os.execvpe("unshare", cmd, env)


def in_private_network():
    return os.environ.get(NETNS_MARK) == "1"


def binary():
    return os.environ["TAMSO_BIN"]


def broadcaster_binary():
    return os.environ["TAMSO_BROADCASTER"]


def end_process(proc, timeout=5, sig=signal.SIGTERM):
    """Asks a child process to end (with `sig`), kills it if it has not after `timeout`
    seconds; returns its exit code."""
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def wait_until(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Xvfb:
    """An X server of the test's own, with Mesa's software GL; `options` go to the server
    as they are."""

    def __init__(self, width=1280, height=800, options=()):
        self.width, self.height = width, height
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "+extension", "GLX", "-noreset"] + list(options),
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def screenshot(self):
        data = subprocess.run(["import", "-display", self.display, "-window", "root",
                               "-depth", "8", "ppm:-"],
                              check=True, capture_output=True).stdout
        return Image.from_ppm(data)

    def window_ids(self, name):
        out = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"],
                             capture_output=True, text=True).stdout
        return re.findall(r"(0x[0-9a-f]+) \"%s\"" % re.escape(name), out)

    def close(self):
        end_process(self.proc)


class Image:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @staticmethod
    def from_ppm(data):
        # P6, width, height, maxval, then one whitespace byte before the pixels.
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        pos += 1
        return Image(int(fields[1]), int(fields[2]), data[pos:])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def count(self, predicate, box=None, step=4):
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        hits = 0
        for y in range(y0, y1, step):
            for x in range(x0, x1, step):
                if predicate(self.pixel(x, y)):
                    hits += 1
        return hits

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + self.pixels)


def near(colour, target, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


# The colour bars of the "smpte" pattern, in its top two thirds, left to right, as the
# channels that are lit: the level on screen depends on the colour range of the path.
SMPTE_BARS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1)]


def lit(pixel):
    """Which channels are clearly on, as 0 or 1 each; None for a mixed colour."""
    if all(v >= 150 or v <= 70 for v in pixel):
        return tuple(int(v >= 150) for v in pixel)
    return None


def shows_bars(image, box=None, step=6, ordered=True):
    """The seven bars in their order, at any bar level, in the top half of the box (below
    them the pattern has other blocks): every bar colour covers a fair part of it and their
    centres run from left to right in the pattern's order. A scrolling pattern wraps a bar
    round the edges, which moves its centre: `ordered=False` asks only for the colours."""
    x0, y0, x1, y1 = box or (0, 0, image.width, image.height)
    y1 = y0 + (y1 - y0) // 2
    columns = {bar: [] for bar in SMPTE_BARS}
    samples = 0
    for y in range(y0, y1, step):
        for x in range(x0, x1, step):
            samples += 1
            bar = lit(image.pixel(x, y))
            if bar in columns:
                columns[bar].append(x)
    # A bar fills a seventh of a box the picture fills; a picture with borders gives less.
    if any(len(xs) < max(20, samples / 7 * 0.4) for xs in columns.values()):
        return False
    if not ordered:
        return True
    centres = [sum(columns[bar]) / len(columns[bar]) for bar in SMPTE_BARS]
    return centres == sorted(centres)


class Tamso:
    """One run of the real binary, in a folder of its own: its own copy of the executable
    (so its single-instance key meets no other test), its own HOME, optional tamso.ini."""

    def __init__(self, workdir, display=None, ini=None, env=None, copy_binary=True):
        self.workdir = workdir
        self.home = os.path.join(workdir, "home")
        os.makedirs(self.home, exist_ok=True)
        if copy_binary:
            bindir = os.path.join(workdir, "bin")
            os.makedirs(bindir, exist_ok=True)
            self.exe = os.path.join(bindir, "tamso")
            if not os.path.exists(self.exe):
                shutil.copy2(binary(), self.exe)
        else:
            self.exe = binary()
        if ini is not None:
            with open(os.path.join(self.home, "tamso.ini"), "w") as f:
                f.write(ini)
        self.env = self._environment(display, env or {})
        self.proc = None
        self.stdout_path = os.path.join(workdir, "stdout.txt")
        self.stderr_path = os.path.join(workdir, "stderr.txt")

    def _environment(self, display, extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TAMSO_", "GST_", "XRDP_", "X2GO_", "NXSESSION", "SSH_", "QT_"))
               and k not in ("LOCALAPPDATA", "USERNAME")}
        env.update({
            "HOME": self.home,
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "QT_QPA_PLATFORM": "xcb" if display else "offscreen",
        })
        cache = os.environ.get("TAMSO_TEST_CACHE")
        if cache:
            os.makedirs(cache, exist_ok=True)
            env["LOCALAPPDATA"] = cache
        if display:
            env["DISPLAY"] = display
        env.update(extra)
        return env

    def start(self, *args, cwd=None, prefix=()):
        """Starts the binary with `args`; `prefix` is a command that execs it in the end
        (so the process is the binary's), unshare, say."""
        self.stdout = open(self.stdout_path, "wb")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(list(prefix) + [self.exe] + list(args), env=self.env, cwd=cwd or self.home,
                                     stdout=self.stdout, stderr=self.stderr,
                                     stdin=subprocess.DEVNULL)
        return self

    def run(self, *args, timeout=20, cwd=None):
        """Runs to the end; returns the exit code."""
        self.start(*args, cwd=cwd)
        try:
            return self.proc.wait(timeout)
        finally:
            self._close_files()

    def log_path(self):
        return os.path.join(self.home, "tamso-app.log")

    def log(self):
        try:
            with open(self.log_path(), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def output(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_log(self, text, timeout=20):
        """Waits until the text log holds `text` (a string or a compiled pattern)."""
        def found():
            log = self.log()
            if hasattr(text, "search"):
                return text.search(log)
            return text in log
        return wait_until(found, timeout)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, timeout=10):
        """Ends the run politely (the window closes) and returns the exit code."""
        if self.proc is None:
            return None
        code = end_process(self.proc, timeout)
        self._close_files()
        return code

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._close_files()

    def _close_files(self):
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f and not f.closed:
                f.close()


class Broadcaster:
    """The project's broadcaster, sending inside the private network namespace: on an IPv4
    group in 239.255.0.0/16 with TTL 0, or on an IPv6 group in ff15::/16 over the link of
    add_ipv6_link, where a TTL of 1 reaches the peer. Stops when the test ends, or at the
    end of a with block."""

    def __init__(self, group, port, *args, output=None, ttl=0, prefix=()):
        assert group.startswith(("239.255.", "ff15:")), "tests use groups in 239.255.0.0/16 only"
        assert in_private_network(), "multicast only inside the test's own namespace"
        # What it prints (the stamp's rate lines, say) goes to `output` when a test reads it;
        # `prefix` runs it under another command (nice, say).
        self.output_path = output
        self.output = open(output, "a") if output else None
        self.proc = subprocess.Popen(
            list(prefix) + [broadcaster_binary(), "--group", group, "--port", str(port),
                            "--ttl", str(ttl)] + list(args),
            stdout=self.output or subprocess.DEVNULL, stderr=subprocess.STDOUT if output else None)

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """Waits for the broadcaster to end by itself; its exit code, or None if it has not
        ended after `timeout` seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def printed(self):
        """What it has printed so far, with `output` given."""
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM, timeout=5):
        """Ends it with `sig`, kills it after `timeout` seconds; returns the exit code."""
        code = end_process(self.proc, timeout, sig)
        if self.output:
            self.output.close()
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def add_ipv6_link(test, sender="tamso6a", receiver="tamso6b"):
    """A veth pair inside the namespace that carries IPv6 multicast (the loopback does not
    loop it) from `sender` (fd00::1) to `receiver` (fd00::2), where ff15::/16 is routed."""
    assert in_private_network()
    for command in (["ip", "link", "add", sender, "type", "veth", "peer", "name", receiver],
                    ["ip", "link", "set", sender, "up"], ["ip", "link", "set", receiver, "up"],
                    ["ip", "-6", "addr", "add", "fd00::1/64", "dev", sender, "nodad"],
                    ["ip", "-6", "addr", "add", "fd00::2/64", "dev", receiver, "nodad"],
                    ["ip", "-6", "route", "add", "ff15::/16", "dev", receiver, "table", "local"]):
        subprocess.run(command, check=True)
    test.addCleanup(subprocess.run, ["ip", "link", "del", sender])


def _parents():
    """The parent of every process on the machine, by process id."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                # The name is in parentheses and may hold blanks or parentheses itself.
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
    return parents


def child_processes(pid):
    """Process ids whose parent is `pid`."""
    return [child for child, parent in _parents().items() if parent == pid]


def process_tree(pid):
    """The process and all its living descendants."""
    children = {}
    for child, parent in _parents().items():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        if os.path.exists("/proc/%d" % p):
            found.append(p)
        todo.extend(children.get(p, []))
    return found


def send_datagrams(group, port, payloads, ttl=0):
    assert group.startswith("239.255.") and in_private_network()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, ttl)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    for payload in payloads:
        sock.sendto(payload, (group, port))
    sock.close()


class SoundServer:
    """A private PulseAudio server whose only output is a null sink, recorded to a file, so
    a test can check what a run played. Runs given `env` play into it."""

    SINK = "tamso_capture"

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "pulse")
        os.makedirs(self.dir, exist_ok=True)
        socket_path = os.path.join(self.dir, "native")
        env = dict(os.environ, HOME=self.dir, PULSE_RUNTIME_PATH=self.dir)
        self.files = [open(os.path.join(self.dir, "log.txt"), "wb")]
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--load=module-null-sink sink_name=%s rate=48000 channels=2" % self.SINK,
             "--load=module-native-protocol-unix auth-anonymous=1 socket=%s" % socket_path],
            env=env, stdout=subprocess.DEVNULL, stderr=self.files[0])
        if not wait_until(lambda: os.path.exists(socket_path) or self.proc.poll() is not None, 10) \
                or self.proc.poll() is not None:
            raise RuntimeError("pulseaudio did not start")
        self.env = {"PULSE_SERVER": "unix:" + socket_path}
        self.recording = os.path.join(self.dir, "played.raw")
        self.files.append(open(self.recording, "wb"))
        self.recorder = subprocess.Popen(
            ["parec", "--server", "unix:" + socket_path, "--device", self.SINK + ".monitor", "--raw",
             "--format=s16le", "--rate=48000", "--channels=2"],
            env=env, stdout=self.files[1], stderr=subprocess.DEVNULL)

    def level(self, start=0):
        """Mean absolute value of the samples recorded from byte `start` on, and the end of
        the recording; (None, start) when nothing new has been recorded."""
        start -= start % 4
        with open(self.recording, "rb") as f:
            f.seek(start)
            data = f.read()
        data = data[:len(data) - len(data) % 4]
        if not data:
            return None, start
        samples = array.array("h", data)
        if sys.byteorder != "little":
            samples.byteswap()
        return sum(abs(v) for v in samples) / len(samples), start + len(data)

    def mean_level(self, seconds):
        """Mean level of what is played from now on, over `seconds` (a measuring window, not
        a wait for something); 0 when nothing played."""
        _, start = self.level()
        time.sleep(seconds)
        value, _ = self.level(start)
        return value or 0.0

    def stop(self):
        for proc in (self.recorder, self.proc):
            end_process(proc)
        for f in self.files:
            f.close()


class TamsoTestCase(unittest.TestCase):
    """Gives each test a scratch folder, and an X server when `needs_display` is set."""

    needs_display = False

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tamso-test-")
        self.runs = []
        self.helpers = []
        self.x = Xvfb() if self.needs_display else None
        self.addCleanup(self._cleanup)

    def tamso(self, name="run", **kwargs):
        run = Tamso(os.path.join(self.workdir, name), display=self.x.display if self.x else None,
                    **kwargs)
        self.runs.append(run)
        return run

    def sound(self):
        """A recorded sound server of the test's own, stopped with the test."""
        sound = SoundServer(self.workdir)
        self.addCleanup(sound.stop)
        return sound

    def broadcast(self, group, port, *args, **kwargs):
        b = Broadcaster(group, port, *args, **kwargs)
        self.helpers.append(b)
        return b

    def _cleanup(self):
        for helper in self.helpers:
            helper.stop()
        for run in self.runs:
            run.kill()
        if self.x:
            self.x.close()
        result = getattr(getattr(self, "_outcome", None), "result", None)
        failed = bool(result) and any(
            test is self for test, _ in result.errors + result.failures)
        if os.environ.get("TAMSO_KEEP_TEST_DIRS") or failed:
            sys.stderr.write(f"test folder kept: {self.workdir}\n")
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)


def main(private_network=False):
    """Runs the script's tests, or those named on its command line. A run in which no test
    ran fails: a misspelt name or a script without tests would otherwise pass."""
    if private_network:
        enter_private_network()
    result = unittest.main(verbosity=2, exit=False).result
    if not result.testsRun:
        sys.stderr.write("no test ran\n")
        sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)
