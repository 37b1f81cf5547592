"""A bad day on the sending side, through the real binary: a sender that restarts with a
new SSRC and another resolution, and a stray burst of a foreign SSRC before the real
sender. Each ends in the new picture, without a failover."""

import random
import struct

import tamsotest
from tamsotest import TamsoTestCase, send_datagrams
from baddaychecks import GRACE, GREEN, RED, SMALL, error_lines, launch_url, shows

GROUP = "239.255.51.1"
PORT = 5004


class SenderTest(TamsoTestCase):
    needs_display = True

    def test_sender_restarts_with_a_new_ssrc_and_size(self):
        for kind, scheme in (("passthrough", "rtp"), ("fec", "fec")):
            with self.subTest(kind):
                first = self.broadcast(GROUP, PORT, "--kind", kind, "--ssrc", "1111", "--pattern", "red", *SMALL)
                run = self.tamso(name=kind, ini="appLog\n")
                run.start(launch_url("%s://%s:%d" % (scheme, GROUP, PORT)))
                self.assertTrue(shows(self, RED, 30), run.log())
                # A normal start has nothing to report.
                self.assertEqual(error_lines(run.log()), [])

                first.stop()
                second = self.broadcast(GROUP, PORT, "--kind", kind, "--ssrc", "2222", "--pattern", "green",
                                        "--width", "320", "--height", "240")
                self.assertTrue(shows(self, GREEN, GRACE), run.log())
                log = run.log()
                self.assertNotIn("timed out. Try failover", log)
                self.assertEqual(error_lines(log), [])
                second.stop()
                self.assertEqual(run.stop(), 0)

    def test_foreign_ssrc_burst_before_the_fec_sender(self):
        run = self.tamso(ini="appLog\n").start(launch_url("fec://%s:%d" % (GROUP, PORT)))
        self.assertTrue(run.wait_for_log("got STATE_CHANGED  READY - PAUSED", timeout=30), run.log())
        rng = random.Random(5)
        # VP8's payload type on the video port, from an SSRC no sender uses, carrying junk.
        burst = [struct.pack("!BBHII", 0x80, 96, seq, seq * 3000, 0xDEADBEEF) + rng.randbytes(800)
                 for seq in range(60)]
        send_datagrams(GROUP, PORT, burst)
        self.assertTrue(run.wait_for_log("pad_added_cb() - media type:  video", timeout=10), run.log())

        self.broadcast(GROUP, PORT, "--kind", "fec", "--pattern", "red", *SMALL)
        self.assertTrue(shows(self, RED, GRACE), run.log())
        self.assertIn("takes the video depayloader over", run.log())
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
