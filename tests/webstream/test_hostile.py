"""A web stream from a hostile server, the fall-back of a silent multicast source: whatever the
server does, the viewer moves on to the multicast source once it is back, its window thread
keeps answering, its memory stays bounded and SIGTERM still ends it."""

import os
import sys
import threading
import time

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
        started = time.monotonic()
        self.broadcast(group, 5004, "--pattern", "smpte", *SMALL)
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5),
                        "the multicast picture did not come back\n" + run.log())
        sys.stderr.write("%s: the multicast picture showed %.1f s after its broadcast started\n"
                         % (self.id(), time.monotonic() - started))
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
    def test_addresses_of_files_in_a_playlist_are_not_read(self):
        pages = os.path.join(self.workdir, "pages")
        os.makedirs(pages)
        server = self.serve(folder=pages)
        # Opening a pipe for reading waits for a writer: the test sees every open.
        secret = os.path.join(self.workdir, "secret")
        os.mkfifo(secret)
        opens = FifoOpens(secret)
        self.addCleanup(opens.stop)
        target = "file://" + secret
        head = "#EXTM3U\n#EXT-X-VERSION:3\n"
        playlists = {
            "variant": head + "#EXT-X-STREAM-INF:BANDWIDTH=100000\n%s\n" % target,
            "key": head + ("#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                           "#EXT-X-KEY:METHOD=AES-128,URI=\"%s\"\n#EXTINF:2.0,\n%s\n"
                           % (target, server.url("endless.ts"))),
            "rendition": head + ("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",DEFAULT=YES,"
                                 "AUTOSELECT=YES,URI=\"%s\"\n"
                                 "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\n%s\n"
                                 % (target, server.url("endless.m3u8"))),
        }
        for number, (name, text) in enumerate(playlists.items()):
            with self.subTest(name):
                with open(os.path.join(pages, name + ".m3u8"), "w") as f:
                    f.write(text)
                group = "239.255.62.%d" % (10 + number)
                before = opens.count
                # The older demuxer first, as a user's tamso.ini may rank it.
                run, watch = self.falls_back(server, "page/%s.m3u8" % name, group, name=name,
                                             ini="appLog\nGST_PLUGIN_FEATURE_RANK=hlsdemux2:0\n")
                self.assertTrue(wait_until(lambda: "/page/%s.m3u8" % name in server.requests, 30), run.log())
                wait_until(lambda: opens.count > before or "refused" in run.log(), 20)
                self.recovers(run, watch, group)
                self.assertEqual(opens.count, before, "the viewer opened a file a playlist named")
                self.assertIn("only http and https", run.log())


class FifoOpens:
    """Counts the times something opens the named pipe at `path` for reading."""

    def __init__(self, path):
        self.path = path
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.wait(0.02):
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                continue
            self.count += 1
            os.close(fd)

    def stop(self):
        self._stop.set()
        self._thread.join(5)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
