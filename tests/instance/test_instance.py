"""The single-instance guard and its messaging, end to end: several processes of the
peer program (which sets up the guard as the viewer does), the real shared block file,
the real lock and the real local socket, raw socket clients that speak the handshake by
hand, a second local account, and the viewer itself for what a user sees on a failure.

Each test copies the peer into a folder of its own and gives it a runtime folder of its
own: the key includes the executable's path, so no two tests (and no running viewer)
share a block or a server.
"""

import base64
import hashlib
import os
import pwd
import queue
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tamsotest
from tamsotest import wait_until

PEER = os.environ["INSTANCE_PEER"]
MESSAGE_CHANNEL, ANNOUNCE_NEW, ANNOUNCE_SECONDARY, HELD_CHANNEL = 3, 1, 2, 4
ACK, COMMIT = b"\x06", b"\x04"
MAX_MESSAGE = 1024 * 1024
# Far above anything a healthy run needs; only a hang reaches them.
DEADLINE = 60


def crc16_iso3309(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return ~crc & 0xFFFF


def server_name(exe, user=None):
    """The key as the guard builds it for the peer: no version, organisation "Tamso",
    the executable's path in lower case and the user."""
    exe = os.path.realpath(exe)
    digest = hashlib.sha256()
    for part in ("InstanceGuard", os.path.basename(exe), "Tamso", "", "", exe.lower(),
                 user or pwd.getpwuid(os.geteuid()).pw_name):
        digest.update(part.encode("utf-8"))
    return base64.b64encode(digest.digest()).decode("ascii").replace("/", "_")


def handshake(name, kind=MESSAGE_CHANNEL, instance=7, checksum_xor=0, length=None, extra=b""):
    body = struct.pack(">I", len(name)) + name + struct.pack(">bi", kind, instance)
    body += struct.pack(">H", crc16_iso3309(body) ^ checksum_xor) + extra
    return struct.pack(">q", len(body) if length is None else length) + body


def frame(message):
    return struct.pack(">I", len(message)) + message


def private_folder(path, mode=0o700):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)
    return path


class Peer:
    """One running peer process; its stdout lines are collected as they come."""

    def __init__(self, exe, *args, env, prefix=()):
        self.exe = exe
        self.proc = subprocess.Popen(list(prefix) + [exe] + list(args), env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        self.stderr = []
        self.pumps = [threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put),
                                       daemon=True),
                      threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr.append),
                                       daemon=True)]
        for pump in self.pumps:
            pump.start()

    @staticmethod
    def _pump(stream, sink):
        for raw in stream:
            sink(raw.decode("utf-8", "replace").rstrip("\n"))

    def next_line(self, timeout=DEADLINE):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"peer said nothing more; seen {self.seen}, stderr {self.stderr}")
        self.seen.append(line)
        return line

    def quiet_for(self, seconds):
        """The lines that arrive within `seconds`, expected to be none."""
        extra = []
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            try:
                extra.append(self.lines.get(timeout=left))
            except queue.Empty:
                break
        self.seen += extra
        return extra

    def message(self, timeout=DEADLINE):
        """The next received message as (instance id, bytes)."""
        line = self.next_line(timeout)
        kind, instance, data = (line.split(" ") + [""])[:3]
        if kind != "message":
            raise AssertionError(f"expected a message line, got {line!r}")
        return int(instance), bytes.fromhex(data)

    def alive(self):
        return self.proc.poll() is None

    def open_fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGCONT)
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._close()
        return self.proc.returncode

    def kill(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()
        self._close()

    def _close(self):
        for pump in self.pumps:
            pump.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()


class InstanceTestCase(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tamso-instance-")
        self.runtime = private_folder(os.path.join(self.workdir, "run"))
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QT_")}
        self.env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.runtime)
        self.peers = []
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        # Polite ends first, so the shared segment goes away with its last user.
        for peer in self.peers:
            peer.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def install(self, folder="bin"):
        path = os.path.join(self.workdir, folder)
        os.makedirs(path, exist_ok=True)
        exe = os.path.join(path, "instancepeer")
        shutil.copy2(PEER, exe)
        return exe

    def server_path(self, exe):
        return os.path.join(self.runtime, server_name(exe))

    def ipc_namespace(self):
        """A command prefix that runs in a System V IPC namespace of the test's own, so the
        segments in it are the test's alone."""
        holder = subprocess.Popen(["unshare", "--ipc", "sleep", "infinity"])
        self.addCleanup(lambda: (holder.kill(), holder.wait()))
        ours = os.readlink("/proc/self/ns/ipc")
        self.assertTrue(wait_until(lambda: os.readlink(f"/proc/{holder.pid}/ns/ipc") != ours, DEADLINE))
        return ["nsenter", f"--ipc=/proc/{holder.pid}/ns/ipc"]

    @staticmethod
    def segments(namespace):
        """(owner uid, processes attached) of each shared memory segment in the namespace."""
        table = subprocess.run(namespace + ["cat", "/proc/sysvipc/shm"], capture_output=True, text=True,
                               check=True).stdout.splitlines()
        head = table[0].split()
        rows = [dict(zip(head, line.split())) for line in table[1:]]
        return [(int(row["uid"]), int(row["nattch"])) for row in rows]

    def start_peer(self, exe, *args, env=None, prefix=()):
        peer = Peer(exe, *args, env=env or self.env, prefix=prefix)
        self.peers.append(peer)
        return peer

    def start_primary(self, exe, *args, **kwargs):
        peer = self.start_peer(exe, *args, **kwargs)
        self.assertEqual(peer.next_line(), "primary 0 self-send false", peer.stderr)
        return peer

    def run_peer(self, exe, *args, env=None, prefix=()):
        """Runs a start to its end: (exit code, stdout lines, stderr)."""
        done = subprocess.run(list(prefix) + [exe] + list(args), env=env or self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=DEADLINE)
        return done.returncode, done.stdout.decode("utf-8").splitlines(), done.stderr.decode("utf-8", "replace")

    def assert_secondary(self, exe, number, *args):
        code, out, err = self.run_peer(exe, *args)
        self.assertEqual((code, out), (0, [f"secondary {number}", "sent true"]), err)
        return " ".join([os.path.realpath(exe)] + list(args)).encode("utf-8")


class LaunchHandOver(InstanceTestCase):
    def test_later_starts_hand_over_their_command_line(self):
        exe = self.install()
        primary = self.start_primary(exe)
        url = "tamso://join?multicast=239.255.1.2:5000&skin=zoom&title=Gr%C3%BC%C3%9Fe"
        sent = self.assert_secondary(exe, 1, url, "ümlaut", "")
        self.assertEqual(primary.message(), (1, sent))
        sent = self.assert_secondary(exe, 2, url)
        self.assertEqual(primary.message(), (2, sent))
        self.assertEqual(primary.quiet_for(0.3), [], "no announcement with these options")

    def test_announced_secondaries_hand_over_too(self):
        exe = self.install()
        self.env["INSTANCE_PEER_NOTIFY"] = "1"
        primary = self.start_primary(exe)
        for number in (1, 2):
            sent = self.assert_secondary(exe, number, f"launch {number}")
            self.assertEqual(primary.next_line(), "started")
            self.assertEqual(primary.message(), (number, sent))
        self.assertEqual(primary.quiet_for(0.3), [])
        self.assertFalse(any("unfinished message" in line for line in primary.stderr), primary.stderr)

    def test_paths_decide_the_key(self):
        # A blank in the path must reach the primary unchanged; a path that differs only in
        # letter case is the same program; another folder is another program.
        first = self.install("Viewer Dir")
        same = self.install("viewer dir")
        other = self.install("elsewhere")
        primary = self.start_primary(first)
        sent = self.assert_secondary(same, 1, "tamso://join?multicast=239.255.1.2:5000")
        self.assertEqual(primary.message(), (1, sent))
        self.assertIn(b"/viewer dir/instancepeer tamso://", sent)
        self.start_primary(other)

    def test_normal_end_frees_the_registration(self):
        exe = self.install()
        first = self.start_primary(exe)
        self.assert_secondary(exe, 1)
        self.assertEqual(first.stop(), 0)
        self.assertFalse(os.path.exists(self.server_path(exe)), "the primary removes its socket")
        second = self.start_primary(exe)
        # The last user left, so the block was made afresh and counts from 1 again.
        sent = self.assert_secondary(exe, 1, "again")
        self.assertEqual(second.message(), (1, sent))


class CrashedPrimary(InstanceTestCase):
    def test_start_after_kill_takes_over(self):
        exe = self.install()
        crashed = self.start_primary(exe)
        self.assert_secondary(exe, 1)
        crashed.kill()
        successor = self.start_primary(exe)
        sent = self.assert_secondary(exe, 1, "tamso://join?multicast=239.255.1.3:5000")
        self.assertEqual(successor.message(), (1, sent))

    def test_start_after_kill_with_unreaped_primary_takes_over(self):
        # A killed child whose parent has not reaped it still answers kill(pid, 0); only
        # its refusing socket shows it is gone.
        exe = self.install()
        crashed = self.start_primary(exe)
        crashed.proc.send_signal(signal.SIGKILL)
        self.assertTrue(wait_until(lambda: open(f"/proc/{crashed.proc.pid}/stat").read()
                                   .split(") ")[1].startswith("Z"), DEADLINE))
        successor = self.start_primary(exe)
        sent = self.assert_secondary(exe, 1, "after")
        self.assertEqual(successor.message(), (1, sent))
        crashed.kill()

    def test_kill_leaves_no_segment_and_only_files_the_next_start_reuses(self):
        namespace = self.ipc_namespace()
        exe = self.install()
        name = server_name(exe)
        crashed = self.start_primary(exe, prefix=namespace)
        code, out, err = self.run_peer(exe, prefix=namespace)
        self.assertEqual((code, out), (0, ["secondary 1", "sent true"]), err)
        crashed.kill()
        self.assertEqual(self.segments(namespace), [])
        # The block and the socket stay in the private folder until the next start takes them over.
        self.assertEqual(sorted(os.listdir(self.runtime)), sorted([name, name + ".block", "tamso-instances.lock"]))
        successor = self.start_primary(exe, prefix=namespace)
        code, out, err = self.run_peer(exe, "after", prefix=namespace)
        self.assertEqual((code, out), (0, ["secondary 1", "sent true"]), err)
        self.assertEqual(successor.message()[1], f"{os.path.realpath(exe)} after".encode())
        self.assertEqual(successor.stop(), 0)
        self.assertEqual(os.listdir(self.runtime), ["tamso-instances.lock"])
        self.assertEqual(self.segments(namespace), [])

    def test_unreachable_primary_is_replaced_and_does_not_clear_the_successor(self):
        exe = self.install()
        stranded = self.start_primary(exe)
        os.unlink(self.server_path(exe))
        successor = self.start_primary(exe)
        self.assertEqual(stranded.stop(), 0)
        sent = self.assert_secondary(exe, 1, "still served")
        self.assertEqual(successor.message(), (1, sent))


class RawClients(InstanceTestCase):
    def setUp(self):
        super().setUp()
        self.exe = self.install()
        self.name = server_name(self.exe).encode("latin-1")
        self.primary = self.start_primary(self.exe)

    def connect(self):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.settimeout(DEADLINE)
        client.connect(self.server_path(self.exe))
        return client

    @staticmethod
    def closed_by_server(client):
        try:
            while data := client.recv(64):
                if data.strip(ACK):
                    return False
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def test_malformed_handshakes_close_only_that_connection(self):
        valid = handshake(self.name)
        rejected = {
            "negative length": struct.pack(">q", -1) + valid[8:],
            "huge length": struct.pack(">q", 1 << 40),
            "just above the limit": struct.pack(">q", 64 * 1024 + 1) + b"\0" * 64,
            "shorter than any body": struct.pack(">q", 3) + b"abc",
            "bad checksum": handshake(self.name, checksum_xor=1),
            "wrong name": handshake(b"A" * 44),
            "name longer than the body": struct.pack(">q", 55) + struct.pack(">I", 1000) + b"x" * 51,
            "bytes after the checksum": handshake(self.name, length=len(valid) - 8 + 1, extra=b"!"),
            "message above the limit": valid + struct.pack(">I", MAX_MESSAGE + 1) + b"x" * 64,
            "garbage": b"GET / HTTP/1.1\r\nHost: tamso\r\n\r\n",
        }
        baseline = self.primary.open_fds()
        for label, payload in rejected.items():
            with self.subTest(label), self.connect() as client:
                client.sendall(payload + frame(b"tamso://join?multicast=239.255.9.9:5000"))
                self.assertTrue(self.closed_by_server(client), "connection left open")
        # Unfinished handshakes are given a few seconds, then closed; an unfinished
        # message is not delivered when its sender goes.
        idle = {"nothing": b"", "header cut": valid[:5], "body cut": valid[:30]}
        clients = {}
        for label, payload in idle.items():
            clients[label] = self.connect()
            clients[label].sendall(payload)
        with self.connect() as client:
            client.sendall(valid + frame(b"cut short")[:-3])
        for label, client in clients.items():
            with self.subTest(label), client:
                self.assertTrue(self.closed_by_server(client), "idle connection left open")
        self.assertEqual(self.primary.quiet_for(0.5), [], "nothing from a bad peer is a message")
        self.assertTrue(self.primary.alive())
        self.assertTrue(wait_until(lambda: self.primary.open_fds() <= baseline, DEADLINE),
                        "closed connections are released")
        sent = self.assert_secondary(self.exe, 1, "tamso://join?multicast=239.255.1.4:5000")
        self.assertEqual(self.primary.message(), (1, sent))

    def test_handshake_kinds_and_names(self):
        cases = [
            ("message channel", handshake(self.name, MESSAGE_CHANNEL, 11), 11, False),
            ("announced new instance", handshake(self.name, ANNOUNCE_NEW, 12), 12, True),
            # The primary itself does not ask for secondaries' announcements.
            ("announced secondary", handshake(self.name, ANNOUNCE_SECONDARY, 13), 13, False),
            ("name ends at a NUL", handshake(self.name + b"\0tail", MESSAGE_CHANNEL, 14), 14, False),
        ]
        for label, greeting, instance, announced in cases:
            with self.subTest(label), self.connect() as client:
                client.sendall(greeting + frame(b"hello"))
                if announced:
                    self.assertEqual(self.primary.next_line(), "started")
                self.assertEqual(self.primary.message(), (instance, b"hello"))
                self.assertEqual(client.recv(1), ACK, "each whole message is confirmed")

    def test_a_held_message_needs_its_commit(self):
        greeting = handshake(self.name, HELD_CHANNEL, 31)
        cases = [
            ("committed", COMMIT, True, False),
            ("withdrawn by closing", b"", False, False),
            ("wrong byte for the commit", b"x", False, True),
        ]
        for label, commit, shown, refused in cases:
            with self.subTest(label), self.connect() as client:
                client.sendall(greeting + frame(label.encode()))
                self.assertEqual(client.recv(1), ACK, "the primary says it holds the message")
                self.assertEqual(self.primary.quiet_for(0.3), [], "held, not shown")
                client.sendall(commit)
                if refused:
                    self.assertTrue(self.closed_by_server(client))
                if shown:
                    self.assertEqual(self.primary.message(), (31, label.encode()))
            if not shown and not refused:
                self.assertTrue(wait_until(lambda: any("Dropped the message of instance 31" in line
                                                       for line in self.primary.stderr), DEADLINE))
        self.assertEqual(self.primary.quiet_for(0.3), [])

    def test_a_message_in_pieces_is_read_whole(self):
        url = b"tamso://join?multicast=239.255.1.5:5000&skin=webex"
        data = handshake(self.name, MESSAGE_CHANNEL, 21) + frame(url)
        with self.connect() as client:
            # Cuts inside the header, the body, the message's length and the message.
            for start, end in zip((0, 3, 20, 58, 61, 70), (3, 20, 58, 61, 70, len(data))):
                client.sendall(data[start:end])
                if end < len(data):
                    time.sleep(0.05)
            self.assertEqual(self.primary.message(), (21, url))
            self.assertEqual(client.recv(1), ACK)
            # Two messages in one write stay two; one sent just before the close still counts.
            client.sendall(frame(b"first") + frame(b"second"))
            self.assertEqual(self.primary.message(), (21, b"first"))
            self.assertEqual(self.primary.message(), (21, b"second"))
            client.sendall(frame(b"last words"))
        self.assertEqual(self.primary.message(), (21, b"last words"))
        self.assertEqual(self.primary.quiet_for(0.3), [])
        self.assertTrue(self.primary.alive(), "an answer to a peer that left does no harm")


class PrivateFolder(InstanceTestCase):
    def fallback_env(self, home):
        """No session folder: the fallback under `home`; the temporary folder is open to all."""
        env = dict(self.env, HOME=home, TMPDIR=private_folder(os.path.join(self.workdir, "tmp"), 0o1777))
        del env["XDG_RUNTIME_DIR"]
        return env

    def test_without_a_runtime_folder_one_is_made_in_the_cache_folder(self):
        home = private_folder(os.path.join(self.workdir, "home"))
        cache = os.path.join(self.workdir, "cache")
        # A socket's address holds fewer bytes than this home's socket path takes.
        long_home = private_folder(os.path.join(self.workdir, "h" * 100))
        cases = [
            ("home", home, {}, os.path.join(home, ".cache")),
            ("XDG_CACHE_HOME", home, {"XDG_CACHE_HOME": cache}, cache),
            ("long home", long_home, {}, os.path.join(long_home, ".cache")),
        ]
        for label, home, extra, expected in cases:
            with self.subTest(label):
                exe = self.install(label.replace(" ", "-"))
                env = dict(self.fallback_env(home), **extra)
                primary = self.start_primary(exe, env=env)
                folder = os.path.join(expected, "tamso", "run")
                info = os.lstat(folder)
                self.assertEqual((stat.S_ISDIR(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid),
                                 (True, 0o700, os.geteuid()))
                self.assertTrue(stat.S_ISSOCK(os.lstat(os.path.join(folder, server_name(exe))).st_mode))
                code, out, err = self.run_peer(exe, "via fallback", env=env)
                self.assertEqual((code, out), (0, ["secondary 1", "sent true"]), err)
                self.assertEqual(primary.message()[1], f"{os.path.realpath(exe)} via fallback".encode())
                self.assertFalse(os.path.lexists(os.path.join(env["TMPDIR"], f"tamso-{os.geteuid()}")))
                self.assertEqual(primary.stop(), 0)

    def test_a_block_that_is_no_plain_file_leaves_a_plain_viewer(self):
        target = os.path.join(self.workdir, "target")
        cases = [
            ("link", lambda path: os.symlink(target, path), "Too many levels of symbolic links"),
            ("pipe", os.mkfifo, "is not a regular file"),
        ]
        for label, arrange, reason in cases:
            with self.subTest(label):
                exe = self.install(label)
                arrange(self.server_path(exe) + ".block")
                code, out, err = self.run_peer(exe)
                self.assertEqual((code, out), (0, ["standalone"]), err)
                self.assertIn(reason, err)
        self.assertFalse(os.path.lexists(target), "nothing is made through the link")

    def test_a_folder_others_could_enter_leaves_a_plain_viewer(self):
        # Each start then runs on its own and says why; none listens, none hands over.
        elsewhere = private_folder(os.path.join(self.workdir, "elsewhere"))

        def open_runtime(env):
            env["XDG_RUNTIME_DIR"] = private_folder(os.path.join(self.workdir, "open-run"), 0o755)

        def open_fallback(env):
            private_folder(os.path.join(env["HOME"], ".cache", "tamso", "run"), 0o755)

        def linked_fallback(env):
            os.makedirs(os.path.join(env["HOME"], ".cache", "tamso"))
            os.symlink(elsewhere, os.path.join(env["HOME"], ".cache", "tamso", "run"))

        def open_cache(env):
            private_folder(os.path.join(env["HOME"], ".cache"), 0o777)

        def open_home(env):
            os.chmod(env["HOME"], 0o777)

        def relative_runtime(env):
            env["XDG_RUNTIME_DIR"] = "run"

        def relative_home(env):
            env["HOME"] = "home"

        cases = [
            ("runtime folder others can enter", open_runtime, "has mode 755 instead of 700"),
            ("fallback folder others can enter", open_fallback, "has mode 755 instead of 700"),
            ("fallback folder is a link", linked_fallback, "is a symbolic link"),
            ("cache folder others can write to", open_cache, ".cache is writable by others and not sticky"),
            ("home others can write to", open_home, "is writable by others and not sticky"),
            ("relative runtime folder", relative_runtime, "not an absolute path"),
            ("relative home", relative_home, "HOME is not an absolute path"),
        ]
        for label, arrange, reason in cases:
            with self.subTest(label):
                exe = self.install(label.replace(" ", "-"))
                home = os.path.join(self.workdir, "home-" + label.replace(" ", "-"))
                env = self.fallback_env(private_folder(home))
                arrange(env)
                for _ in range(2):
                    code, out, err = self.run_peer(exe, env=env)
                    self.assertEqual((code, out), (0, ["standalone"]), err)
                    self.assertIn(reason, err)
        self.assertEqual(os.listdir(elsewhere), [], "nothing is made through the link")


SOCKET_TOOL = r"""
import os, socket, sys
action, path = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    if action == "connect":
        s.connect(path)
        s.settimeout(30)
        try:
            s.sendall(bytes.fromhex(sys.argv[3]))
            print("closed" if s.recv(64) == b"" else "answered", flush=True)
        except (BrokenPipeError, ConnectionResetError):
            print("closed", flush=True)
    elif action == "bind":
        s.bind(path)
        print("bound", flush=True)
    elif action == "listen":
        if len(sys.argv) > 3:
            os.makedirs(os.path.dirname(path), mode=0o700)
        s.bind(path)
        s.listen(64)
        print("listening", flush=True)
        while True:
            c, _ = s.accept()
            total = 0
            while data := c.recv(4096):
                total += len(data)
            print("connection", total, flush=True)
except OSError as e:
    print(type(e).__name__, flush=True)
"""


SHM_TOOL = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
IPC_CREAT, IPC_EXCL, SIZE = 0o1000, 0o2000, 152
action, folder, mode = sys.argv[1], sys.argv[2], int(sys.argv[3], 8)
info = os.stat(folder)
# Every key a file in the folder could give ftok() with the project byte of Qt's key files: the
# inode numbers a fresh folder starts at and those near the folder's own.
inodes = set(range(1, 1500)) | {(info.st_ino + d) & 0xFFFF for d in range(-700, 1500)}
keys = [(ord("Q") << 24) | ((info.st_dev & 0xFF) << 16) | inode for inode in sorted(inodes)]
if action == "make":
    print(sum(libc.shmget(key, SIZE, IPC_CREAT | IPC_EXCL | mode) >= 0 for key in keys))
elif action == "take":
    # What someone else wrote into the segments; then they are wiped, as a squatter would.
    written = 0
    for key in keys:
        shmid = libc.shmget(key, 0, 0)
        if shmid < 0:
            continue
        address = libc.shmat(shmid, None, 0)
        if address in (None, ctypes.c_void_p(-1).value):
            continue
        written += any(ctypes.string_at(address, SIZE))
        ctypes.memset(address, 0, SIZE)
        libc.shmdt(ctypes.c_void_p(address))
    print(written)
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("useradd") and shutil.which("setpriv"),
                     "needs root to make a second local user")
class TwoUsers(InstanceTestCase):
    """This account against a second one made for the test: the other user can neither
    reach this user's primary nor stand in for it."""

    def setUp(self):
        self.user = f"tamsopeer{os.getpid() % 100000}"
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", self.user],
                       check=True, capture_output=True)
        # Registered first so it runs last, once the user's processes are gone.
        self.addCleanup(subprocess.run, ["userdel", self.user], check=True, capture_output=True)
        super().setUp()
        entry = pwd.getpwnam(self.user)
        self.as_other = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups"]
        self.other_uid = entry.pw_uid
        # Both users share one temporary folder, as they would share /tmp; each has a home.
        os.chmod(self.workdir, 0o755)
        self.temp = private_folder(os.path.join(self.workdir, "tmp"), 0o1777)
        self.home = private_folder(os.path.join(self.workdir, "home"))
        self.env = dict(self.env, TMPDIR=self.temp, HOME=self.home)
        del self.env["XDG_RUNTIME_DIR"]
        self.runtime = os.path.join(self.home, ".cache", "tamso", "run")
        other_home = private_folder(os.path.join(self.workdir, "other-home"))
        os.chown(other_home, entry.pw_uid, entry.pw_gid)
        self.other_env = dict(self.env, HOME=other_home)
        self.tool = os.path.join(self.workdir, "sockettool.py")
        with open(self.tool, "w") as f:
            f.write(SOCKET_TOOL)
        os.chmod(self.tool, 0o644)
        self.exe = self.install()
        os.chmod(os.path.dirname(self.exe), 0o755)

    def as_other_user(self, *args, env=None):
        """Runs the socket tool as the other user; returns its output lines."""
        done = subprocess.run(self.as_other + [sys.executable, self.tool] + list(args),
                              env=env or self.env, capture_output=True, timeout=DEADLINE)
        return done.stdout.decode().split()

    def other_listener(self, path, *extra):
        """A server of the other user; it reports each connection's bytes when it ends."""
        listener = self.start_peer(self.tool, "listen", path, *extra, prefix=self.as_other + [sys.executable])
        self.assertEqual(listener.next_line(), "listening", listener.stderr)
        return listener

    def test_other_user_can_neither_reach_nor_squat_the_server(self):
        primary = self.start_primary(self.exe)
        path = self.server_path(self.exe)
        greeting = (handshake(server_name(self.exe).encode()) + frame(b"from the other user")).hex()
        self.assertEqual(self.as_other_user("connect", path, greeting), ["PermissionError"])
        self.assertEqual(self.as_other_user("bind", path + ".x"), ["PermissionError"])
        # Where the socket used to be, anyone could listen: nobody talks to it any more.
        squatter = self.other_listener(os.path.join(self.temp, server_name(self.exe)))
        # The other user's own start of the same program is a primary of its own.
        other = self.start_peer(self.exe, env=self.other_env, prefix=self.as_other)
        self.assertEqual(other.next_line(), "primary 0 self-send false", other.stderr)
        sent = self.assert_secondary(self.exe, 1, "tamso://join?multicast=239.255.1.7:5000")
        self.assertEqual(primary.message(), (1, sent))
        self.assertEqual(other.quiet_for(0.3), [])
        self.assertEqual(squatter.quiet_for(0.3), [], "nobody connects to the old place")

    def test_server_turns_away_another_user(self):
        # Even with the folder opened up by mistake, the server checks who connects.
        primary = self.start_primary(self.exe)
        path = self.server_path(self.exe)
        folder = self.runtime
        while folder != self.workdir:
            os.chmod(folder, 0o711)
            folder = os.path.dirname(folder)
        os.chmod(path, 0o777)
        greeting = (handshake(server_name(self.exe).encode()) + frame(b"from the other user")).hex()
        self.assertEqual(self.as_other_user("connect", path, greeting), ["closed"])
        self.assertEqual(primary.quiet_for(0.5), [])
        self.assertTrue(any("Refused a connection" in line and str(self.other_uid) in line
                            for line in primary.stderr), primary.stderr)

    def test_other_users_segments_neither_stop_nor_split_the_viewer(self):
        tool = os.path.join(self.workdir, "shmtool.py")
        with open(tool, "w") as f:
            f.write(SHM_TOOL)
        os.chmod(tool, 0o644)
        for mode in ("600", "666"):
            with self.subTest(mode=mode):
                namespace = self.ipc_namespace()
                runtime = private_folder(os.path.join(self.workdir, f"run-{mode}"))
                os.chmod(self.workdir, 0o755)
                env = dict(self.env, XDG_RUNTIME_DIR=runtime)

                def as_other(action):
                    done = subprocess.run(namespace + self.as_other + [sys.executable, tool, action, runtime, mode],
                                          capture_output=True, text=True, timeout=DEADLINE)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    return int(done.stdout)

                self.assertGreater(as_other("make"), 1000)
                exe = self.install(f"shm-{mode}")
                primary = self.start_primary(exe, env=env, prefix=namespace)
                for number in (1, 2):
                    code, out, err = self.run_peer(exe, f"launch {number}", env=env, prefix=namespace)
                    self.assertEqual((code, out), (0, [f"secondary {number}", "sent true"]), err)
                    self.assertEqual(primary.message()[1], f"{os.path.realpath(exe)} launch {number}".encode())
                    # Nothing of the viewer's is in the other user's segments, and wiping them changes nothing.
                    self.assertEqual(as_other("take"), 0)
                self.assertEqual({uid for uid, _ in self.segments(namespace)}, {self.other_uid})
                self.assertEqual(primary.stop(), 0)

    def test_client_does_not_talk_to_another_users_server(self):
        primary = self.start_primary(self.exe)
        path = self.server_path(self.exe)
        # A server of the other user standing at the primary's path, however it got there.
        planted = os.path.join(self.temp, "planted")
        listener = self.other_listener(planted)
        os.rename(planted, path)
        code, out, err = self.run_peer(self.exe, "tamso://join?secret=meeting-id")
        self.assertEqual((code, out), (0, ["standalone"]), err)
        self.assertIn("Not talking to the instance server", err)
        self.assertEqual(listener.next_line(), "connection 0", "not a byte of the launch")
        self.assertEqual(primary.quiet_for(0.3), [])

    def test_folder_made_by_another_user_in_the_temporary_folder_changes_nothing(self):
        # The other user got to the name the temporary folder's fallback had and listens inside.
        listener = self.other_listener(os.path.join(self.temp, f"tamso-{os.geteuid()}", server_name(self.exe)),
                                       "make-folder")
        primary = self.start_primary(self.exe)
        sent = self.assert_secondary(self.exe, 1, "tamso://join?secret=meeting-id")
        self.assertEqual(primary.message(), (1, sent))
        self.assertEqual(listener.quiet_for(0.3), [], "nobody connects to it")

    def test_cache_folder_of_another_user_is_not_used(self):
        cases = [("fallback folder", ".cache/tamso/run"), ("cache folder", ".cache")]
        for label, taken in cases:
            with self.subTest(label):
                exe = self.install(label.replace(" ", "-"))
                home = private_folder(os.path.join(self.workdir, "home-" + label.replace(" ", "-")))
                folder = private_folder(os.path.join(home, taken))
                os.chown(folder, self.other_uid, -1)
                code, out, err = self.run_peer(exe, env=dict(self.env, HOME=home))
                self.assertEqual((code, out), (0, ["standalone"]), err)
                self.assertIn(f"belongs to user id {self.other_uid}", err)


class SimultaneousStarts(InstanceTestCase):
    STARTS = 30

    def release_starts(self, exe, tag):
        """Starts that all wait at a gate, then go at once; each one's output goes to a file."""
        starts = []
        for i in range(self.STARTS):
            out = os.path.join(self.workdir, f"{tag}-{i}.out")
            with open(out, "wb") as stdout, open(out + ".err", "wb") as stderr:
                proc = subprocess.Popen(["sh", "-c", 'read go; exec "$0" "$@"', exe, f"{tag}-{i}"],
                                        env=self.env, stdin=subprocess.PIPE, stdout=stdout, stderr=stderr)
            starts.append((proc, out))
            # A start that wrongly became a primary would wait for ever.
            self.addCleanup(lambda proc=proc: proc.poll() is None and (proc.kill(), proc.wait()))
        for proc, _ in starts:
            proc.stdin.write(b"go\n")
        for proc, _ in starts:
            proc.stdin.close()
        return starts

    @staticmethod
    def output(start):
        with open(start[1], encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def decisions(self, starts):
        return [(self.output(start) or [None])[0] for start in starts]

    def finish(self, starts):
        codes = [proc.wait(DEADLINE) for proc, _ in starts]
        return [(code, self.output(start)) for code, start in zip(codes, starts)]

    @staticmethod
    def receive(primary, wanted):
        """Messages' arguments until all of `wanted` came."""
        got = set()
        while not wanted <= got:
            got.add(primary.message()[1].split(b" ", 1)[1].decode())
        return got

    @staticmethod
    def dropped(primary):
        """The instance numbers whose messages the primary dropped as withdrawn."""
        return {int(match.group(1)) for line in list(primary.stderr)
                if (match := re.search(r"Dropped the message of instance (\d+)", line))}

    def test_starts_against_a_stopped_primary_find_the_one_primary(self):
        numbers = sorted(f"secondary {n}" for n in range(1, self.STARTS + 1))
        for round in range(5):
            with self.subTest(round=round):
                exe = self.install(f"stopped-{round}")
                primary = self.start_primary(exe)
                primary.proc.send_signal(signal.SIGSTOP)
                starts = self.release_starts(exe, f"s{round}")
                # The primary stays stopped until every start has made its decision.
                self.assertTrue(wait_until(lambda: all(self.decisions(starts)), DEADLINE))
                self.assertEqual(sorted(self.decisions(starts)), numbers)
                primary.proc.send_signal(signal.SIGCONT)
                results = self.finish(starts)
                # A start that could not hand over within its time says so and fails, and
                # the primary drops what it sent; what the others handed over has arrived.
                for code, lines in results:
                    self.assertEqual(lines[1:], ["sent true"] if code == 0 else ["sent false"], results)
                handed = {f"s{round}-{i}" for i, (code, _) in enumerate(results) if code == 0}
                shown = self.receive(primary, handed)
                given_up = {int(lines[0].split()[1]) for code, lines in results if code != 0}
                self.assertTrue(wait_until(lambda: given_up <= self.dropped(primary), DEADLINE), primary.stderr)
                self.assertEqual(primary.stop(), 0)
                while not primary.lines.empty():
                    if (line := primary.lines.get()).startswith("message "):
                        shown.add(bytes.fromhex(line.split(" ")[2]).split(b" ", 1)[1].decode())
                self.assertEqual(shown, handed)

    def test_starts_against_a_healthy_primary_all_arrive(self):
        for round in range(3):
            with self.subTest(round=round):
                exe = self.install(f"healthy-{round}")
                primary = self.start_primary(exe)
                results = self.finish(self.release_starts(exe, f"h{round}"))
                self.assertEqual([code for code, _ in results], [0] * self.STARTS, results)
                everything = {f"h{round}-{i}" for i in range(self.STARTS)}
                self.assertEqual(self.receive(primary, everything), everything)
                self.assertEqual(primary.stop(), 0)


class ViewerHandOver(tamsotest.TamsoTestCase):
    """The viewer itself: a launch that cannot be handed over is not lost in silence."""

    needs_display = True

    def test_launch_not_taken_by_a_stopped_viewer_is_reported(self):
        first = self.tamso(ini="appLog\n").start()
        self.assertTrue(first.wait_for_log("Load root qml file from", DEADLINE), first.log())
        first.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(first.proc.send_signal, signal.SIGCONT)
        second = tamsotest.Tamso(first.workdir, display=self.x.display)
        self.runs.append(second)
        code = second.run("tamso://play?globalUrl=rtp://239.255.10.9:5004", timeout=DEADLINE)
        with open(second.stderr_path, encoding="utf-8", errors="replace") as f:
            stderr = f.read()
        self.assertEqual(code, 1)
        self.assertIn("could not hand this launch to the running viewer", stderr)
        self.assertIn("The launch could not be handed to the running viewer", first.log())
        # Going on, the viewer drops the launch its sender gave up on.
        first.proc.send_signal(signal.SIGCONT)
        self.assertTrue(first.wait_for_log("Dropped the message of instance 1", DEADLINE), first.log())
        self.assertNotIn("239.255.10.9", first.log().split("Dropped the message")[1])
        self.assertEqual(first.stop(), 0)


if __name__ == "__main__":
    # Had the stopped viewer taken up the launch, its multicast stays on this machine.
    tamsotest.main(private_network=True)
