"""Packet trace mode and the network-interface dump, through the real binary, with real
multicast inside the test's own network namespace."""

import os
import re
import signal
import socket
import subprocess
import time

import tamsotest
from tamsotest import TamsoTestCase, send_datagrams, wait_until

INVALID = "Invalid trace, needs to be trace=239.0.0.1:1234"
# The trace window sits at 0,30 with its size of 400 by 200: the grey title row above,
# the packet text below.
TITLE_BOX = (20, 50, 380, 120)
TEXT_BOX = (0, 140, 400, 230)
# Below them the summary: counts, or in red why nothing can arrive.
SUMMARY_BOX = (0, 235, 400, 325)



def send_from(source, group, port, payloads):
    """Multicast on the loopback from one of its addresses."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    for payload in payloads:
        sock.sendto(payload, (group, port))
    sock.close()


def send6(interface, group, port):
    """One IPv6 datagram out of `interface`; False, so a wait may call it again."""
    sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, socket.if_nametoindex(interface))
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 1)
    try:
        sock.sendto(b"six", (group, port))
    except OSError:
        pass
    sock.close()
    return False


def packet_line(number, sender="127.0.0.1"):
    # The window's own console line, written as it sets its text.
    return "Packet received Got packet #%d from: %s" % (number, sender)


class TraceTest(TamsoTestCase):
    needs_display = True

    def start_trace(self, url_trace=None, ini_trace=None, name="run", env=None, workdir=None):
        ini = "appLog\n" + ("trace=%s\n" % ini_trace if ini_trace else "")
        url = "tamso://play?globalUrl=rtp://239.255.20.1:5004"
        if url_trace:
            url += "&trace=" + url_trace
        if workdir:
            # Beside an earlier run: the same copy of the binary and HOME, so the same instance key.
            run = tamsotest.Tamso(workdir, display=self.x.display, env=env)
            self.runs.append(run)
            run.start(url)
        else:
            run = self.tamso(name=name, ini=ini, env=env).start(url)
        self.assertTrue(run.wait_for_log("Splitting the trace: "), run.log())
        self.assertTrue(wait_until(self.trace_window_shown, 20), "no trace window")
        return run

    def trace_window_shown(self):
        image = self.x.screenshot()
        grey = image.count(lambda p: tamsotest.near(p, (128, 128, 128), 8), box=TITLE_BOX)
        return image if grey > 1000 else None

    def text_area(self):
        image = self.x.screenshot()
        x0, y0, x1, y1 = TEXT_BOX
        return b"".join(image.pixels[(y * image.width + x0) * 3:(y * image.width + x1) * 3]
                        for y in range(y0, y1))

    @staticmethod
    def red_text(image):
        return image.count(lambda p: tamsotest.near(p, (0xb0, 0x00, 0x20), 25), box=SUMMARY_BOX, step=1)

    def dark_pixels(self, area):
        return sum(1 for i in range(0, len(area), 3) if max(area[i:i + 3]) < 100)

    def test_datagrams_counted_one_by_one_and_in_one_read(self):
        run = self.start_trace(url_trace="239.255.20.2:6000")
        log = run.log()
        self.assertIn('Load root qml file from  QUrl("qrc:/trace.qml")', log)
        self.assertNotIn("qrc:/main.qml", log)
        waiting = self.text_area()
        self.assertGreater(self.dark_pixels(waiting), 50, "no waiting text")

        shown = [waiting]
        packets = b"".join(b"\x47" + bytes(187) for _ in range(7))
        # Each line says the datagram's form, as the viewer's receive front would tell it.
        for number, (datagram, form) in enumerate([
                (b"x" * 100, "neither RTP nor a transport stream"),
                (packets, "a transport stream without RTP"),
                (bytes([0x80, 96]) + bytes(10) + packets, "a transport stream in RTP")], 1):
            send_datagrams("239.255.20.2", 6000, [datagram])
            self.assertTrue(run.wait_for_log("%s (%s)" % (packet_line(number), form)), run.log())
            area = wait_until(lambda: (lambda a: a if a != shown[-1] else None)(self.text_area()), 5)
            self.assertTrue(area, "window text did not change for packet %d" % number)
            shown.append(area)

        # Two datagrams waiting when the program wakes are read in one go.
        reads = run.log().count("Inside process pending datagrams")
        os.kill(run.proc.pid, signal.SIGSTOP)
        try:
            send_datagrams("239.255.20.2", 6000, [b"four", b"five"])
        finally:
            os.kill(run.proc.pid, signal.SIGCONT)
        self.assertTrue(run.wait_for_log(packet_line(5)), run.log())
        log = run.log()
        self.assertIn(packet_line(4), log)
        self.assertEqual(log.count("Inside process pending datagrams"), reads + 1)
        self.assertNotIn("#6", log)
        self.assertEqual(run.stop(), 0)

    def test_failed_join_is_shown_and_idle_logs_no_warning(self):
        # Without a multicast route the join itself fails: the window says so.
        subprocess.run(["ip", "route", "del", "224.0.0.0/4", "dev", "lo"], check=True)
        try:
            run = self.start_trace(url_trace="239.255.20.7:6003", name="noroute")
            self.assertTrue(run.wait_for_log("Trace socket:  \"Cannot receive 239.255.20.7:6003: "), run.log())
            shot = wait_until(lambda: (lambda i: i if self.red_text(i) > 20 else None)(self.x.screenshot()), 10)
            if not shot:
                self.x.screenshot().save(os.path.join(self.workdir, "noroute.ppm"))
            self.assertTrue(shot, "no reason shown")
            self.assertEqual(run.stop(), 0)
        finally:
            subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"], check=True)

        # With the route, an idle trace (its link naming a source too) logs no warnings.
        run = self.start_trace(url_trace="239.255.20.7:6003", name="idle")
        time.sleep(5)  # several statistics periods of a pipeline, had one been started
        log = run.log()
        warnings = [l for l in log.splitlines() if ":W)" in l and "XDG_RUNTIME_DIR" not in l]
        self.assertEqual(warnings, [])
        self.assertEqual(self.red_text(self.x.screenshot()), 0)
        self.assertEqual(run.stop(), 0)

    def test_source_specific_trace_counts_only_its_source(self):
        run = self.start_trace(url_trace="127.0.0.2@239.255.20.8:6004", name="ssm")
        send_from("127.0.0.1", "239.255.20.8", 6004, [b"other sender"])
        send_from("127.0.0.2", "239.255.20.8", 6004, [b"the source"])
        self.assertTrue(run.wait_for_log(packet_line(1, "127.0.0.2")), run.log())
        self.assertFalse(wait_until(lambda: "#2" in run.log(), 1.0), run.log())
        self.assertNotIn("from: 127.0.0.1", run.log())
        self.assertEqual(run.stop(), 0)

    def test_ipv6_group(self):
        tamsotest.add_ipv6_link(self)
        run = self.start_trace(url_trace="[ff15::20:9]:6005", name="ipv6")
        self.assertTrue(wait_until(lambda: send6("tamso6a", "ff15::20:9", 6005)
                                   or "Got packet #1" in run.log(), 10), run.log())
        self.assertTrue(run.wait_for_log(packet_line(1, "fd00::1")), run.log())
        self.assertEqual(run.stop(), 0)

    def test_configuration_trace_wins_over_launch_url(self):
        run = self.start_trace(url_trace="239.255.20.2:6000", ini_trace="239.255.20.3:6001")
        self.assertIn('Trace is:  "239.255.20.3:6001"', run.log())
        send_datagrams("239.255.20.2", 6000, [b"url group"])
        send_datagrams("239.255.20.3", 6001, [b"ini group"])
        self.assertTrue(run.wait_for_log(packet_line(1)), run.log())
        self.assertFalse(wait_until(lambda: "#2" in run.log(), 1.0), run.log())
        self.assertNotIn("qrc:/main.qml", run.log())
        self.assertEqual(run.stop(), 0)

    def test_port_above_65535_keeps_its_low_16_bits(self):
        run = self.start_trace(ini_trace="239.255.20.5:71536")
        send_datagrams("239.255.20.5", 71536 - 65536, [b"cut"])
        self.assertTrue(run.wait_for_log(packet_line(1)), run.log())
        self.assertEqual(run.stop(), 0)

    def test_fec_source_as_a_link_writes_it_counts_its_four_ports(self):
        run = self.start_trace(url_trace="fec://239.255.20.10:6010", env={"TAMSO_QML_VERBOSE": "1"})
        for offset in range(4):
            send_datagrams("239.255.20.10", 6010 + offset, [b"p"] * (offset + 1))
        self.assertTrue(run.wait_for_log(packet_line(10)), run.log())
        counts = ["6010 video RTP: 1 received", "6011 video RTCP: 2 received", "6012 audio RTP: 3 received",
                  "6013 audio RTCP: 4 received"]
        shown = lambda: [l for l in run.log().splitlines()
                         if "tamso_set_trace_ports" in l and all(c in l for c in counts)]
        self.assertTrue(wait_until(shown, 10), run.log())
        self.assertNotIn("#11", run.log())
        self.assertEqual(run.stop(), 0)

    def test_reason_replaces_the_waiting_text(self):
        waiting = self.start_trace(url_trace="239.255.20.11:6020", name="waiting")
        waiting_text = self.text_area()
        self.assertEqual(waiting.stop(), 0)

        run = self.start_trace(url_trace="fec://239.255.20.11:6020&multicastIface=tamsonone0", name="noiface")
        self.assertTrue(run.wait_for_log('Trace socket:  "Cannot receive fec://239.255.20.11:6020: '
                                         'there is no network interface tamsonone0"'), run.log())
        self.assertTrue(wait_until(lambda: self.red_text(self.x.screenshot()) > 20, 10), "no reason shown")
        area = self.text_area()
        self.assertGreater(self.dark_pixels(area), 50, "no state text")
        self.assertNotEqual(area, waiting_text, "still waiting beside the reason")
        self.assertEqual(run.stop(), 0)

    def test_trace_runs_beside_a_running_viewer_and_takes_no_links(self):
        viewer = self.tamso(name="viewer", ini="appLog\n").start("tamso://play?globalUrl=rtp://239.255.20.12:5004")
        self.assertTrue(viewer.wait_for_log("Load root qml file from"), viewer.log())
        trace = self.start_trace(url_trace="239.255.20.13:6030", workdir=viewer.workdir)
        send_datagrams("239.255.20.13", 6030, [b"traced"])
        self.assertTrue(trace.wait_for_log(packet_line(1)), trace.log())
        self.assertTrue(trace.alive())
        self.assertNotIn("Message received", viewer.log())

        # A later link goes to the viewer, not to the trace window.
        later = tamsotest.Tamso(viewer.workdir, display=self.x.display)
        self.runs.append(later)
        self.assertEqual(later.run("tamso://play?globalUrl=rtp://239.255.20.14:5004", timeout=30), 0)
        self.assertTrue(viewer.wait_for_log("Message received: "), viewer.log())
        self.assertEqual(viewer.log().count("Message received: "), 1)
        self.assertNotIn("handed to the trace window", viewer.log())
        self.assertEqual(trace.stop(), 0)
        self.assertEqual(viewer.stop(), 0)

    def test_configuration_trace_leaves_later_links_to_the_viewer(self):
        link = "tamso://play?globalUrl=rtp://239.255.20.15:5004"
        viewer = self.tamso(name="viewer", ini="appLog\n").start(link)
        self.assertTrue(viewer.wait_for_log("Load root qml file from"), viewer.log())
        with open(os.path.join(viewer.home, "tamso.ini"), "w") as f:
            f.write("appLog\ntrace=239.255.20.16:6040\n")
        later = tamsotest.Tamso(viewer.workdir, display=self.x.display)
        self.runs.append(later)
        self.assertEqual(later.run(link, timeout=30), 0)
        self.assertTrue(viewer.wait_for_log("Message received: "), viewer.log())
        self.assertIn("The trace of tamso.ini is not used", viewer.log())
        self.assertNotIn("qrc:/trace.qml", viewer.log())
        self.assertEqual(viewer.stop(), 0)

        # With no viewer running the file's trace holds for that start; a link handed to it
        # later is said in its window, not swallowed.
        trace = tamsotest.Tamso(viewer.workdir, display=self.x.display)
        self.runs.append(trace)
        trace.start(link)
        self.assertTrue(trace.wait_for_log("Splitting the trace:  \"239.255.20.16:6040\""), trace.log())
        self.assertTrue(wait_until(self.trace_window_shown, 20), "no trace window")
        summary = self.x.screenshot()
        self.assertEqual(later.run(link, timeout=30), 0)
        self.assertTrue(trace.wait_for_log("A link was handed to the trace window"), trace.log())
        self.assertTrue(wait_until(lambda: self.x.screenshot().pixels != summary.pixels, 10),
                        "the window says nothing of the link")
        self.assertEqual(trace.stop(), 0)

    def test_unusable_specification_keeps_waiting(self):
        cases = [
            # trace, where a sender would aim, whether the form itself is refused
            ("239.255.20.6", ("239.255.20.6", 6002), True),
            ("239.255.20.6:6002:7", ("239.255.20.6", 6002), True),
            (":6002", ("239.255.20.6", 6002), False),
        ]
        for index, (trace, (group, port), refused) in enumerate(cases):
            with self.subTest(trace=trace):
                run = self.start_trace(ini_trace=trace, name="case%d" % index)
                self.assertEqual(INVALID in run.log(), refused, run.log())
                waiting = self.text_area()
                self.assertGreater(self.dark_pixels(waiting), 50, "no waiting text")
                send_datagrams(group, port, [b"a", b"b"])
                send_datagrams(group, 7, [b"c"])
                self.assertFalse(wait_until(lambda: "Got packet" in run.log(), 1.5), run.log())
                self.assertEqual(self.text_area(), waiting)
                self.assertEqual(run.stop(), 0)


def interface_names():
    out = subprocess.run(["ip", "-o", "link"], check=True, capture_output=True, text=True).stdout
    return sorted(re.match(r"\d+: ([^:@]+)", line).group(1) for line in out.splitlines())


class InterfaceDumpTest(TamsoTestCase):
    needs_display = True

    def setUp(self):
        super().setUp()
        # A pair without addresses, kept down, beside the loopback of the namespace.
        subprocess.run(["ip", "link", "add", "tamsov0", "type", "veth", "peer", "name", "tamsov1"],
                       check=True)
        self.addCleanup(subprocess.run, ["ip", "link", "del", "tamsov0"])

    def test_every_interface_listed(self):
        run = self.tamso(ini="appLog\n", env={"TAMSO_PRINT_NETWORKING": "1"}).start()
        self.assertTrue(run.wait_for_log(re.compile(r"There are  (\d+)  network interfaces\.")), run.log())
        names = interface_names()
        self.assertTrue(wait_until(
            lambda: run.log().count("   Address(es)=") == len(names), 10), run.log())
        log = run.log()
        self.assertIn("There are  %d  network interfaces." % len(names), log)

        # One block of four lines per interface, numbered from 0.
        messages = [re.sub(r" \[[^\]]*\]$", "", line.split(") ", 1)[1]) for line in log.splitlines()
                    if ") " in line]
        start = next(i for i, m in enumerate(messages) if m.startswith("There are "))
        blocks = {}
        for number in range(len(names)):
            head = messages[start + 1 + 4 * number]
            match = re.fullmatch(r'%d :  "(.+)"' % number, head)
            self.assertTrue(match, head)
            blocks[match.group(1)] = messages[start + 2 + 4 * number:start + 5 + 4 * number]
        self.assertEqual(sorted(blocks), names)

        self.assertEqual(blocks["lo"], [
            "   Type= QNetworkInterface::Loopback",
            '   Flags= " Up  Running  Loopback  CanMultiCast "',
            '   Address(es)= "127.0.0.1, ::1"'])
        self.assertEqual(blocks["tamsov0"], [
            "   Type= QNetworkInterface::Ethernet",
            '   Flags= " CanBroadcast  CanMultiCast "',
            '   Address(es)= " None "'])
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
