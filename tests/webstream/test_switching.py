"""Many switches between a multicast source and its web stream, each back to multicast while
a slow server is still sending a segment: nothing of the dropped web streams stays open."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))

import tamsotest  # noqa: E402
from tamsotest import shows_bars, wait_until  # noqa: E402
from hostilerun import descriptors, launch_url  # noqa: E402
from hostileserver import HostileServer  # noqa: E402
from webfixtures import LiveHls  # noqa: E402
from windowrig import WindowTestCase, video_box  # noqa: E402

SMALL = ("--width", "640", "--height", "360")
SWITCHES = 20
# The rate the fault was seen at: segments take a good part of their length to arrive.
SEGMENT_RATE = 150000


class SwitchingTest(WindowTestCase):

    def test_leaving_a_web_stream_mid_segment_leaves_nothing_open(self):
        group = "239.255.63.1"
        media = os.path.join(self.workdir, "media")
        os.makedirs(media)
        live = LiveHls(media, "live", "blue")
        self.addCleanup(live.stop)
        server = HostileServer(folder=media, rate=SEGMENT_RATE)
        self.addCleanup(server.stop)
        run = self.start_window(launch_url(group, server.url("slow/" + live.name)),
                                env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "1500"})

        def segments():
            return sum(1 for path in server.requests if path.endswith(".ts"))

        counts = []
        for switch in range(SWITCHES):
            webs = run.log().count("Creating web stream pipeline")
            self.assertTrue(wait_until(lambda: run.log().count("Creating web stream pipeline") > webs, 60),
                            "switch %d: no fall-back to the web stream\n%s" % (switch, run.log()))
            asked = segments()
            self.assertTrue(wait_until(lambda: segments() > asked, 30),
                            "switch %d: no segment asked for\n%s" % (switch, run.log()))
            broadcaster = self.broadcast(group, 5004, "--pattern", "smpte", *SMALL)
            self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5),
                            "switch %d: the multicast picture did not come back\n%s" % (switch, run.log()))
            # The dropped pipeline stops on a thread of its own.
            wait_until(lambda: run.log().count("\"web stream\" pipeline has stopped") >= webs + 1, 30)
            counts.append(descriptors(run))
            broadcaster.stop()
            self.helpers.remove(broadcaster)
        sys.stderr.write("descriptors after each switch back: %s\n" % counts)
        # The first switches open what stays open for the whole run (sound, sockets); one
        # reading may fall between a close and an open, so the early level is a median.
        early = sorted(counts[1:6])[2]
        self.assertLessEqual(counts[-1] - early, 6, counts)
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
