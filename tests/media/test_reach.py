"""Network reach through the real binary: groups of one source only, IPv6 groups, and the
loss and repair figures of the statistics popup, with real multicast inside the test's own
network namespace."""

import re

import tamsotest
from tamsotest import TamsoTestCase, add_ipv6_link, wait_until
from baddaychecks import GREEN, RED, SMALL, launch_url, shows
from mediachecks import share

GROUP = "239.255.60.1"
PORT = 5004
GROUP6 = "ff15::60:1"
KINDS = (("passthrough", "rtp"), ("fec", "fec"))


def stays(test, colour, seconds):
    """True when no screenshot of the next `seconds` shows `colour` over a tenth of the picture."""
    return not wait_until(lambda: share(test.x.screenshot(), colour) > 0.1, seconds, interval=0.5)


class ReachTest(TamsoTestCase):
    needs_display = True

    def send6(self, *args):
        """The broadcaster on the IPv6 group, out of tamso6a; one hop reaches only its peer.
        It stops before the link goes."""
        sender = self.broadcast(GROUP6, PORT, "--iface", "tamso6a", *args, ttl=1)
        self.addCleanup(sender.stop)
        return sender

    def test_source_specific_link_shows_only_its_sender(self):
        for kind, scheme in KINDS:
            with self.subTest(kind):
                green = self.broadcast(GROUP, PORT, "--kind", kind, "--pattern", "green",
                                       "--source-address", "127.0.0.2", *SMALL)
                run = self.tamso(name=kind + "-ssm", ini="appLog\n")
                run.start(launch_url("%s://127.0.0.2@%s:%d" % (scheme, GROUP, PORT)))
                self.assertTrue(shows(self, GREEN, 30), run.log())
                # A second sender to the same group and port would take the picture over.
                red = self.broadcast(GROUP, PORT, "--kind", kind, "--pattern", "red", *SMALL)
                self.assertTrue(stays(self, RED, 8), run.log())
                self.assertTrue(shows(self, GREEN, 1), run.log())
                if kind == "passthrough":
                    # The description names no address: the socket comes after parsing.
                    line = re.search(r"Final pipeline: .*", run.log()).group(0)
                    self.assertNotIn("address=", line)
                    self.assertIn("auto-multicast=false", line)
                self.assertEqual(run.stop(), 0)

                # Any source, as before.
                green.stop()
                run = self.tamso(name=kind + "-any", ini="appLog\n")
                run.start(launch_url("%s://%s:%d" % (scheme, GROUP, PORT)))
                self.assertTrue(shows(self, RED, 30), run.log())
                self.assertEqual(run.stop(), 0)
                red.stop()

    def test_ipv6_group_plays_on_the_named_interface(self):
        add_ipv6_link(self)
        # The interface named by the link for one kind, by the environment for the other.
        for (kind, scheme), extra, env in ((KINDS[0], "&multicastIface=tamso6b", {}),
                                           (KINDS[1], "", {"TAMSO_MULTICAST_INTERFACE": "tamso6b"})):
            with self.subTest(kind):
                sender = self.send6("--kind", kind, "--pattern", "red", *SMALL)
                run = self.tamso(name=kind, ini="appLog\n", env=env)
                run.start(launch_url("%s://[%s]:%d" % (scheme, GROUP6, PORT), extra=extra))
                self.assertTrue(shows(self, RED, 30), run.log())
                self.assertEqual(run.stop(), 0)
                sender.stop()

    def test_ipv6_source_specific_link(self):
        add_ipv6_link(self)
        self.send6("--kind", "fec", "--pattern", "red", "--source-address", "fd00::1", *SMALL)
        run = self.tamso(ini="appLog\n", env={"TAMSO_MULTICAST_INTERFACE": "tamso6b"})
        run.start(launch_url("fec://[fd00::1]@[%s]:%d" % (GROUP6, PORT)))
        self.assertTrue(shows(self, RED, 30), run.log())
        self.assertEqual(run.stop(), 0)

    def test_popup_shows_loss_and_repair_of_the_fec_decoder(self):
        # Per-minute counts need a source that stays: a long time-out outlasts the stopped sender.
        extra = "&timeout=120"
        # Ports of their own: a sender left behind by a failure must not add to the next case.
        for loss, nonzero, port in (("5", True, PORT + 10), ("0", False, PORT + 20)):
            with self.subTest(loss=loss):
                sender = self.broadcast(GROUP, port, "--kind", "fec", "--loss", loss, "--pattern", "red", *SMALL)
                run = self.tamso(name="loss" + loss, ini="appLog\n")
                run.start(launch_url("fec://%s:%d" % (GROUP, port), extra=extra))
                self.assertTrue(shows(self, RED, 30), run.log())
                if nonzero:
                    self.assertTrue(run.wait_for_log(SHOWN_NONZERO, timeout=60), run.log())
                else:
                    # Three ticks of 5 s with the picture playing.
                    self.assertTrue(wait_until(lambda: len(DECODER.findall(run.log())) >= 4, 40), run.log())
                # Once nothing comes, the counts stand still: the popup's last figures are the decoder's.
                sender.stop()
                count = len(DECODER.findall(run.log()))
                self.assertTrue(wait_until(lambda: len(DECODER.findall(run.log())) >= count + 2, 30), run.log())
                lost, recovered, unrecovered = (int(v) for v in DECODER.findall(run.log())[-1])
                shown = [int(v) for v in SHOWN.findall(run.log())[-1]]
                self.assertEqual(shown, [lost, recovered, unrecovered], run.log())
                if nonzero:
                    self.assertTrue(lost > 0 and recovered > 0 and unrecovered > 0, (lost, recovered, unrecovered))
                    self.assertLessEqual(recovered + unrecovered, lost)
                else:
                    self.assertEqual(shown, [0, 0, 0])
                self.assertEqual(run.stop(), 0)


SHOWN = re.compile(r"Loss statistics shown: (\d+) \(\d+/min\) (\d+) \(\d+/min\) (\d+) \(\d+/min\)")
SHOWN_NONZERO = re.compile(r"Loss statistics shown: [1-9]\d* \(\d+/min\) [1-9]\d* \(\d+/min\) [1-9]\d* \(")
DECODER = re.compile(r"- packets lost, recovered, unrecovered: (\d+) (\d+) (\d+)")

if __name__ == "__main__":
    tamsotest.main(private_network=True)
