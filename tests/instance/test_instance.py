"""The single-instance guard and its messaging, end to end: several processes of the
peer program (which sets up the guard as the viewer does), the real shared memory block
and the real local socket, plus a raw socket client that speaks the handshake by hand.

Each test copies the peer into a folder of its own: the key includes the executable's
path, so no two tests (and no running viewer) share a block or a server.
"""

import base64
import hashlib
import os
import pwd
import queue
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from tamsotest import wait_until

PEER = os.environ["INSTANCE_PEER"]
MESSAGE_CHANNEL, ANNOUNCE_NEW, ANNOUNCE_SECONDARY = 3, 1, 2


def crc16_iso3309(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return ~crc & 0xFFFF


def server_name(exe):
    """The key as the guard builds it for the peer: no version, organisation "Tamso",
    the executable's path in lower case and the user."""
    exe = os.path.realpath(exe)
    digest = hashlib.sha256()
    for part in ("InstanceGuard", os.path.basename(exe), "Tamso", "", "", exe.lower(),
                 pwd.getpwuid(os.geteuid()).pw_name):
        digest.update(part.encode("utf-8"))
    return base64.b64encode(digest.digest()).decode("ascii").replace("/", "_")


def server_path(exe):
    temp = os.path.normpath(os.environ.get("TMPDIR") or "/tmp")
    return os.path.join(temp, server_name(exe))


def handshake(name, kind=MESSAGE_CHANNEL, instance=7, checksum_xor=0, length=None, extra=b""):
    body = struct.pack(">I", len(name)) + name + struct.pack(">bi", kind, instance)
    body += struct.pack(">H", crc16_iso3309(body) ^ checksum_xor) + extra
    return struct.pack(">q", len(body) if length is None else length) + body


class Peer:
    """One running peer process; its stdout lines are collected as they come."""

    def __init__(self, exe, *args):
        self.exe = exe
        self.proc = subprocess.Popen([exe] + list(args), env=peer_env(), stdin=subprocess.DEVNULL,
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

    def next_line(self, timeout=5.0):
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

    def message(self, timeout=5.0):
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
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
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


def peer_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("QT_")}
    env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def run_secondary(exe, *args):
    """Runs a later start to its end; the time-out only guards against a hang."""
    done = subprocess.run([exe] + list(args), env=peer_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=5)
    return done.returncode, done.stdout.decode("utf-8").splitlines()


class InstanceTestCase(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tamso-instance-")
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

    def start_primary(self, exe, *args):
        peer = Peer(exe, *args)
        self.peers.append(peer)
        self.assertEqual(peer.next_line(), "primary 0 self-send false")
        return peer

    def assert_secondary(self, exe, number, *args):
        code, out = run_secondary(exe, *args)
        self.assertEqual(code, 0)
        self.assertEqual(out, [f"secondary {number}", "sent true"])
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
        # its unreachable server shows it is gone.
        exe = self.install()
        crashed = self.start_primary(exe)
        crashed.proc.send_signal(signal.SIGKILL)
        self.assertTrue(wait_until(lambda: open(f"/proc/{crashed.proc.pid}/stat").read()
                                   .split(") ")[1].startswith("Z"), 5))
        successor = self.start_primary(exe)
        sent = self.assert_secondary(exe, 1, "after")
        self.assertEqual(successor.message(), (1, sent))
        crashed.kill()

    def test_unreachable_primary_is_replaced_and_does_not_clear_the_successor(self):
        exe = self.install()
        stranded = self.start_primary(exe)
        os.unlink(server_path(exe))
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
        client.settimeout(5)
        client.connect(server_path(self.exe))
        return client

    @staticmethod
    def closed_by_server(client):
        try:
            return client.recv(1) == b""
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
            "garbage": b"GET / HTTP/1.1\r\nHost: tamso\r\n\r\n",
        }
        baseline = self.primary.open_fds()
        for label, payload in rejected.items():
            with self.subTest(label), self.connect() as client:
                client.sendall(payload + b"tamso://join?multicast=239.255.9.9:5000")
                self.assertTrue(self.closed_by_server(client), "connection left open")
        truncated = {"header cut": valid[:5], "body cut": valid[:30]}
        for label, payload in truncated.items():
            with self.subTest(label), self.connect() as client:
                client.sendall(payload)
        self.assertEqual(self.primary.quiet_for(0.5), [], "nothing from a bad peer is a message")
        self.assertTrue(self.primary.alive())
        self.assertTrue(wait_until(lambda: self.primary.open_fds() <= baseline, 5),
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
                client.sendall(greeting + b"hello")
                if announced:
                    self.assertEqual(self.primary.next_line(), "started")
                self.assertEqual(self.primary.message(), (instance, b"hello"))

    def test_pieces_are_delivered_as_they_come(self):
        greeting = handshake(self.name, MESSAGE_CHANNEL, 21)
        with self.connect() as client:
            for piece in (greeting[:3], greeting[3:8], greeting[8:20], greeting[20:]):
                client.sendall(piece)
                time.sleep(0.1)
            self.assertEqual(self.primary.quiet_for(0.1), [])
            pieces = [b"tamso://join?", b"multicast=239.255.1.5:5000", b"&skin=webex"]
            for piece in pieces:
                client.sendall(piece)
                self.assertEqual(self.primary.message(), (21, piece))
            client.sendall(b" last words")
        # Sent just before the close: delivered once, still under the sender's number.
        self.assertEqual(self.primary.message(), (21, b" last words"))
        self.assertEqual(self.primary.quiet_for(0.3), [])

    def test_bytes_sent_with_the_handshake_are_delivered(self):
        message = "tamso://join?multicast=239.255.1.6:5000&title=Grüße".encode("utf-8")
        with self.connect() as client:
            client.sendall(handshake(self.name, MESSAGE_CHANNEL, 31) + message)
            received = b""
            while len(received) < len(message):
                instance, data = self.primary.message()
                self.assertEqual(instance, 31)
                received += data
            self.assertEqual(received, message)


if __name__ == "__main__":
    unittest.main(verbosity=2)
