"""A web stream from a hostile server, the fall-back of a silent multicast source: whatever the
server does, the viewer moves on to the multicast source once it is back, its window thread
keeps answering, its memory stays bounded and SIGTERM still ends it."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))

import tamsotest  # noqa: E402
from tamsotest import shows_bars, wait_until  # noqa: E402
from hostilerun import Watch, launch_url, terminate_seconds  # noqa: E402
from hostileserver import HostileServer  # noqa: E402
from windowrig import WindowTestCase, video_box  # noqa: E402

SMALL = ("--width", "640", "--height", "360")
TIMEOUT_MS = 1500
# The viewer with its window and software GL takes about 200 MB; a web stream it plays
# needs far less than this on top.
MEMORY_BOUND_MB = 700


class HostileWebStreamTest(WindowTestCase):

    def serve(self, **kwargs):
        server = HostileServer(**kwargs)
        self.addCleanup(server.stop)
        return server

    def falls_back(self, server, path, group, name="run", env=None, ini="appLog\n"):
        """Starts the viewer on a silent group with `path` of `server` as its fall-back and
        waits for the fall-back; returns the run and its watch."""
        run = self.start_window(launch_url(group, server.url(path)), name=name, ini=ini,
                                env=dict(env or {}, TAMSO_PASSTHROUGH_TIMEOUT_MS=str(TIMEOUT_MS)))
        watch = Watch(run)
        self.addCleanup(watch.stop)
        self.assertTrue(run.wait_for_log("Creating web stream pipeline", 30), run.log())
        return run, watch

    def recovers(self, run, watch, group):
        """The broadcaster starts: the viewer must show its picture, having answered all along."""
        self.broadcast(group, 5004, "--pattern", "smpte", *SMALL)
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5),
                        "the multicast picture did not come back\n" + run.log())
        self.assertTrue(run.alive(), run.log())
        watch.stop()
        sys.stderr.write("%s: %s\n" % (self.id(), watch))
        self.assertEqual(watch.unanswered, 0, "the window thread stopped answering: %s" % watch)
        self.assertGreater(watch.probes, 0)
        self.assertLess(watch.peak_mb, MEMORY_BOUND_MB, str(watch))
        code, seconds = terminate_seconds(run)
        sys.stderr.write("%s: SIGTERM ended the viewer in %.2f s\n" % (self.id(), seconds))
        self.assertEqual(code, 0, "SIGTERM did not end the viewer\n" + run.log())

    def test_a_segment_that_never_ends(self):
        for name, rate in (("fast", 0), ("slow", 1 << 20)):
            with self.subTest(name):
                server = self.serve(rate=rate)
                group = "239.255.62.%d" % (1 if rate else 2)
                run, watch = self.falls_back(server, "endless.m3u8", group, name=name)
                self.assertTrue(wait_until(lambda: "/endless.ts" in server.requests, 30), run.log())
                # Long enough for the segment to pile up where nothing bounds it.
                wait_until(lambda: not run.alive(), 4)
                self.recovers(run, watch, group)

    def test_a_playlist_that_unpacks_to_gigabytes(self):
        pages = os.path.join(self.workdir, "pages")
        os.makedirs(pages)
        server = self.serve(folder=pages)
        server.bomb()
        with open(os.path.join(pages, "master.m3u8"), "w") as f:
            f.write("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n%s\n" % server.url("bomb.m3u8"))
        for number, (name, path) in enumerate((("first playlist", "bomb.m3u8"),
                                                ("variant playlist", "page/master.m3u8"))):
            with self.subTest(name):
                group = "239.255.62.%d" % (3 + number)
                asked = server.requests.count("/bomb.m3u8")
                run, watch = self.falls_back(server, path, group, name=name.replace(" ", "-"))
                self.assertTrue(wait_until(lambda: server.requests.count("/bomb.m3u8") > asked, 30), run.log())
                self.recovers(run, watch, group)
                self.assertRegex(run.log(), r"refused a playlist[ a-z]* larger than")


if __name__ == "__main__":
    tamsotest.main(private_network=True)
