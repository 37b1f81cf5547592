"""The popup's loss count on a network that duplicates or reorders packets but loses none:
a gst-launch-1.0 sender, a relay of the test's own between two groups that copies or
reorders what it forwards, and the real binary on the relay's group."""

import re
import socket
import struct
import subprocess
import threading

import tamsotest
from tamsotest import TamsoTestCase, end_process, shows_bars, wait_until
from test_forms import AAC, BARS, H264, PORT, TONE, gst_sender

SHOWN = re.compile(r"Loss statistics shown: (\d+) \(")


class Relay:
    """Forwards the datagrams of `source` to `target` (groups on the namespace's loopback),
    each as `shape` says: a list of (delay, datagram) pairs for each datagram that arrives,
    where delay is how many later datagrams it waits for."""

    def __init__(self, source, target, shape):
        assert source.startswith("239.255.") and target.startswith("239.255.") and tamsotest.in_private_network()
        self.shape = shape
        self.inbound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.inbound.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.inbound.bind((source, PORT))
        self.inbound.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                struct.pack("4s4s", socket.inet_aton(source), socket.inet_aton("127.0.0.1")))
        self.inbound.settimeout(0.2)
        self.outbound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.outbound.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.outbound.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.target = target
        self.forwarded = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        waiting = []  # [datagrams still to wait for, datagram]
        while not self.stopping.is_set():
            try:
                datagram = self.inbound.recv(65536)
            except socket.timeout:
                continue
            for entry in waiting:
                entry[0] -= 1
            waiting.extend([delay, copy] for delay, copy in self.shape(datagram))
            for entry in [e for e in waiting if e[0] <= 0]:
                self.outbound.sendto(entry[1], (self.target, PORT))
                self.forwarded += 1
                waiting.remove(entry)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.inbound.close()
        self.outbound.close()


def duplicated(datagram):
    return [(0, datagram), (0, datagram)]


def duplicated_late(datagram):
    # A second path, some half a second behind the first.
    return [(0, datagram), (100, datagram)]


def swapped_pairs():
    count = [0]

    def shape(datagram):
        count[0] += 1
        # Every other datagram waits for the next one.
        return [(1 if count[0] % 2 else 0, datagram)]
    return shape


class CountersTest(TamsoTestCase):
    needs_display = True

    def send(self, command):
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)
        self.addCleanup(end_process, proc)
        return proc

    def test_duplicates_and_reordering_are_no_loss(self):
        cases = [
            ("duplicates", duplicated),
            ("late duplicates", duplicated_late),
            ("swapped pairs", swapped_pairs()),
        ]
        for number, (name, shape) in enumerate(cases):
            with self.subTest(name):
                sent, relayed = "239.255.71.%d" % (2 * number + 1), "239.255.71.%d" % (2 * number + 2)
                sender = self.send(gst_sender(sent, "%s ! %s" % (BARS, H264), "%s ! %s" % (TONE, AAC), rtp=True))
                relay = Relay(sent, relayed, shape)
                self.addCleanup(relay.stop)
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n")
                run.start("tamso://play?globalUrl=rtp://%s:%d&timeout=60" % (relayed, PORT))
                try:
                    self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 30, interval=0.5),
                                    "no colour bars in the window\n" + run.log())
                    # Ten seconds or so more of the stream, each second read by the popup.
                    enough = relay.forwarded + 3000
                    self.assertTrue(wait_until(lambda: relay.forwarded >= enough, 60), run.log())
                    self.assertTrue(run.wait_for_log(SHOWN), run.log())
                    self.assertEqual(set(SHOWN.findall(run.log())), {"0"}, run.log())
                finally:
                    self.assertEqual(run.stop(), 0)
                    relay.stop()
                    end_process(sender)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
