"""`tamso --check LINK`: the network test that needs no display, through the real binary,
with real multicast inside the test's own network namespace."""

import json
import re
import socket
import struct
import subprocess

import tamsotest
from tamsotest import TamsoTestCase, send_datagrams, wait_until

NO_DISPLAY = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")


def joined(group, members=1):
    """The group has `members` sockets joined on the namespace's loopback (the check's)."""
    number = "%08X" % struct.unpack("<I", socket.inet_aton(group))[0]
    with open("/proc/net/igmp") as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == number:
                return int(fields[1]) >= members
    return False


def receives(group, port):
    """A datagram of the group arrives here: its sender is up."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((group, port))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(group) + socket.inet_aton("0.0.0.0"))
    sock.settimeout(30)
    try:
        return bool(sock.recv(65536))
    except socket.timeout:
        return False
    finally:
        sock.close()


def rtp(sequence, payload_type=96, ssrc=0x5eed):
    return struct.pack("!BBHII", 0x80, payload_type, sequence, 0, ssrc) + b"x" * 100


def rtcp():
    # A sender report's first word: version 2, packet type 200.
    return struct.pack("!BBH", 0x80, 200, 6) + b"\0" * 24


class CheckTest(TamsoTestCase):
    def check(self, link, *options, run=None):
        """Starts the check without any display; returns the run."""
        run = run or self.tamso(name="check%d" % len(self.runs))
        for name in NO_DISPLAY:
            run.env.pop(name, None)
        return run.start("--check", link, *options)

    def finish(self, run, timeout=60):
        code = run.proc.wait(timeout)
        run.stop()
        with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
            return code, run.output(), f.read()

    def test_live_group_received_while_a_viewer_runs(self):
        self.broadcast("239.255.60.1", 5004)
        self.assertTrue(receives("239.255.60.1", 5004), "the broadcaster sends nothing")
        self.x = tamsotest.Xvfb()  # the viewer's, not the check's
        viewer = self.tamso(name="viewer", ini="appLog\n")
        viewer.start("tamso://play?globalUrl=rtp://239.255.60.9:5004")
        self.assertTrue(viewer.wait_for_log("Load root qml file from"), viewer.log())

        # The same copy of the binary and HOME as the viewer: the same single-instance key.
        link = ("tamso://play?globalUrl=rtp://239.255.60.1:5004"
                "&failoverUrl=https://broadcast.invalid/live.m3u8?token=secret")
        run = self.check(link, "--seconds", "3", run=tamsotest.Tamso(viewer.workdir, display=self.x.display))
        self.runs.append(run)
        code, out, err = self.finish(run)
        self.assertEqual(code, 0, out + err)
        line = re.search(r"^rtp://239\.255\.60\.1:5004: received, ([\d.]+) packets/s, (\d+) bytes/s, "
                         r"RTP loss \d+ of (\d+), first packet after (\d+) ms$", out, re.M)
        self.assertTrue(line, out)
        self.assertGreater(float(line.group(1)), 10)
        self.assertGreater(int(line.group(2)), 10000)
        self.assertGreater(int(line.group(3)), 30)
        self.assertIn("https://broadcast.invalid/live.m3u8: web source, not checked\n", out)
        self.assertNotIn("secret", out)
        self.assertIn("Result: every multicast source received", out)
        # Nothing was handed to the viewer, which plays on.
        self.assertNotIn("Message received", viewer.log())
        self.assertTrue(viewer.alive())
        self.assertEqual(viewer.stop(), 0)

    def test_failures_give_their_status_and_reason(self):
        cases = [
            # link, what is sent once the check has joined, status, the source's line
            ("tamso://play?globalUrl=rtp://239.255.61.1:5010", {}, 1,
             "rtp://239.255.61.1:5010: silent: nothing arrived"),
            ("tamso://play?globalUrl=fec://239.255.61.2:6000&multicastIface=tamsonone0", {}, 2,
             "fec://239.255.61.2:6000: not joined: there is no network interface tamsonone0"),
            # Three of the four ports of a FEC source; 10 of the video's 100 packets lost.
            ("tamso://play?globalUrl=fec://239.255.61.3:6000",
             {6000: [rtp(n) for n in range(100) if n % 10 != 5], 6001: [rtcp()],
              6002: [rtp(n, 111) for n in range(20)]}, 1,
             "fec://239.255.61.3:6000: silent on port 6003 (audio RTCP); "),
            # A good source does not hide a bad one.
            ("tamso://play?globalUrl=rtp://239.255.61.4:5010&failoverUrl=rtp://10.1.2.3:5010",
             {5010: [rtp(1)]}, 2, "rtp://10.1.2.3:5010: not joined: 10.1.2.3 is not a multicast group"),
        ]
        for link, sends, status, reason in cases:
            with self.subTest(link=link):
                group = re.search(r"239\.255\.61\.\d+", link).group(0)
                run = self.check(link, "--seconds", "3")
                if sends:
                    members = 4 if "fec://" in link else 1
                    self.assertTrue(wait_until(lambda: joined(group, members), 20), "never joined")
                    for port, payloads in sends.items():
                        send_datagrams(group, port, payloads)
                code, out, err = self.finish(run)
                self.assertEqual(code, status, out + err)
                self.assertIn(reason, out)
                self.assertIn("(exit status %d)" % status, out)
                if 6000 in sends:
                    self.assertRegex(out, r"\n  port 6000 \(video RTP\): [\d.]+ packets/s, \d+ bytes/s, "
                                          r"RTP loss 10 of 100, first packet after \d+ ms\n")
                    self.assertIn("\n  port 6001 (video RTCP): ", out)
                    self.assertRegex(out, r"\n  port 6001 \(video RTCP\): [^\n]*, not RTP")
                    self.assertIn("\n  port 6003 (audio RTCP): silent\n", out)

    def test_json_summary(self):
        link = ("tamso://play?globalUrl=fec://239.255.62.1:6100"
                "&failoverUrl=rtp://127.0.0.2@239.255.62.2:5100&failoverUrl=https://broadcast.invalid/x")
        run = self.check(link, "--json", "--seconds", "3")
        self.assertTrue(wait_until(lambda: joined("239.255.62.1", 4) and joined("239.255.62.2"), 20))
        for port in range(6100, 6104):
            send_datagrams("239.255.62.1", port, [rtp(n) for n in range(3)])
        send_datagrams("239.255.62.2", 5100, [b"from another sender"])  # not its one source
        code, out, err = self.finish(run)
        self.assertEqual(code, 1, out + err)
        report = json.loads(out)
        self.assertEqual(report["status"], 1)
        self.assertGreater(report["seconds"], 2.5)
        fec, ssm, web = report["sources"]
        self.assertEqual((fec["source"], fec["protocol"], fec["checked"], fec["joined"], fec["received"]),
                         ("fec://239.255.62.1:6100", "fec", True, True, True))
        self.assertEqual((fec["packets"], fec["bytes"], fec["rtp"], fec["rtpExpected"], fec["rtpLost"]),
                         (12, 12 * 112, True, 12, 0))
        self.assertGreaterEqual(fec["firstPacketMs"], 0)
        self.assertGreater(fec["packetsPerSecond"], 0)
        self.assertGreater(fec["bytesPerSecond"], 0)
        self.assertEqual([(p["port"], p["role"], p["joined"], p["packets"]) for p in fec["ports"]],
                         [(6100, "video RTP", True, 3), (6101, "video RTCP", True, 3),
                          (6102, "audio RTP", True, 3), (6103, "audio RTCP", True, 3)])
        self.assertEqual((ssm["source"], ssm["joined"], ssm["received"], ssm["packets"], ssm["error"]),
                         ("rtp://127.0.0.2@239.255.62.2:5100", True, False, 0, ""))
        self.assertEqual((ssm["firstPacketMs"], ssm["rtpLost"]), (None, None))
        self.assertEqual((web["source"], web["protocol"], web["checked"], web["ports"]),
                         ("https://broadcast.invalid/x", "https", False, []))

    def test_usage_errors(self):
        cases = [
            (["--check"], "--check needs a value"),
            (["--check", "tamso://play?globalUrl=rtp://239.255.63.1:5004", "--seconds", "0"],
             "--seconds takes a whole number"),
            (["--check", "tamso://play?globalUrl=rtp://239.255.63.1:5004", "--fast"], "unknown argument"),
            (["--check", "tamso://play?globalUrl=https://broadcast.invalid/x"], "names no multicast source"),
            (["--check", "tamso://play"], "names no source"),
        ]
        run = self.tamso()
        env = {k: v for k, v in run.env.items() if k not in NO_DISPLAY}
        for arguments, reason in cases:
            with self.subTest(arguments):
                done = subprocess.run([run.exe] + arguments, env=env, capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertIn(reason, done.stderr)
                self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    tamsotest.main(private_network=True)
