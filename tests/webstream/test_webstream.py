"""A multicast source that stays silent falls back to a web stream served on 127.0.0.1, and
the program goes back to multicast once packets arrive steadily again: what the window
shows, what is played, what the JSON log records, and which failovers count as failures."""

import json
import os
import random
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "media"))

import tamsotest  # noqa: E402
from tamsotest import end_process, send_datagrams, shows_bars, wait_until  # noqa: E402
from mediachecks import share  # noqa: E402
from webfixtures import LiveHls, finished_hls, mp4_file, serve_media  # noqa: E402
from windowrig import WIN_X, WindowTestCase, toolbar_row, video_box  # noqa: E402

SMALL = ("--width", "640", "--height", "360")
BLUE = (0, 0, 1)
GREEN = (0, 1, 0)
FIRST_AUDIO = "First decoded audio buffer left the volume element"
FAILED_PAGE = "Failure max tolerance reached"


def launch_url(group, failover, extra=""):
    return ("tamso://play?globalUrl=rtp://%s:5004&failoverUrl=%s%s"
            % (group, urllib.parse.quote(failover, safe=""), extra))


def switch_records(run):
    path = os.path.join(run.home, "tamso-app.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        records = [json.loads(line) for line in f if line.strip()]
    return [r for r in records if r.get("record_type") == "source_switch"]


def after(text, marker):
    return text[text.rindex(marker):]


class WebStreamTest(WindowTestCase):

    def setUp(self):
        super().setUp()
        self.media, self.server = serve_media(self)



    def shows(self, channels):
        return share(self.shot(), channels) > 0.9

    def test_silent_multicast_falls_back_to_the_web_stream_and_comes_back(self):
        group = "239.255.61.1"
        sound = self.sound()
        live = LiveHls(self.media, "live", "blue")
        self.addCleanup(live.stop)
        playlist = self.server.url(live.name)
        run = self.start_window(
            launch_url(group, playlist, "&webinar_id=town-hall&perfLog"),
            env=dict(sound.env, TAMSO_PASSTHROUGH_TIMEOUT_MS="1500", USERNAME="ana"))

        self.assertTrue(wait_until(lambda: self.shows(BLUE), 60, 0.5),
                        "the web stream's picture did not appear\n" + run.log())
        self.assertTrue(run.wait_for_log(FIRST_AUDIO, 20), run.log())
        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) > 100, 20), "the web stream plays no sound")

        self.broadcast(group, 5004, "--pattern", "smpte", *SMALL)
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5),
                        "the multicast picture did not come back\n" + run.log())
        records = wait_until(lambda: len(switch_records(run)) >= 2 and switch_records(run), 20)
        self.assertTrue(records, run.log())
        multicast = "rtp://%s:5004" % group
        self.assertEqual([(r["from_source"], r["to_source"], r["direction"]) for r in records],
                         [(multicast, playlist, "multicast_to_web"),
                          (playlist, multicast, "web_to_multicast")])
        for record in records:
            self.assertEqual(record["webinar_id"], "town-hall")
            self.assertEqual(record["user_id"], "ana")
            self.assertRegex(record["date_stamp"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
            self.assertRegex(record["version"], r"^4\.8\.0 \( [0-9a-f]{8} \)$")
        self.assertIn("Multicast source \"%s\" is back" % multicast, run.log())
        self.assertEqual(run.stop(), 0)

    def test_mute_set_before_the_fall_back_holds_for_a_progressive_file(self):
        sound = self.sound()
        clip = mp4_file(self.media, "clip.mp4", "green", 60)
        run = self.start_window(launch_url("239.255.61.2", self.server.url(clip)),
                                env=dict(sound.env, TAMSO_PASSTHROUGH_TIMEOUT_MS="8000"))
        self.click(WIN_X + 25, toolbar_row())
        self.assertTrue(run.wait_for_log("Got toggleMute inside PipelineManager"), run.log())

        self.assertTrue(wait_until(lambda: self.shows(GREEN), 60, 0.5),
                        "the file's picture did not appear\n" + run.log())
        self.assertTrue(run.wait_for_log(FIRST_AUDIO, 20), run.log())
        log = run.log()
        self.assertLess(log.index("Got toggleMute inside PipelineManager"),
                        log.index("Creating web stream pipeline"), "muted too late to show anything")
        self.assertLess(sound.mean_level(2), 5, "the mute did not hold for the web stream")
        self.assertIn("Sound of the new pipeline: muted true", after(run.log(), "Creating web stream pipeline"))

        self.click(WIN_X + 25, toolbar_row())
        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) > 100, 20), "no sound after unmuting\n" + run.log())
        self.assertEqual(run.stop(), 0)

    def playing_the_web_stream(self, group, name="live"):
        """A silent group whose live web stream shows its blue picture; `name` is the stream's
        and the run's."""
        live = LiveHls(self.media, name, "blue")
        self.addCleanup(live.stop)
        run = self.start_window(launch_url(group, self.server.url(live.name)), name=name,
                                env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "1500"})
        self.assertTrue(wait_until(lambda: self.shows(BLUE), 60, 0.5), run.log())
        return run

    def keep_sending(self, group, datagram, interval):
        """Sends `datagram(rng, number)` to the group every `interval` seconds until the
        returned event is set."""
        stop = threading.Event()
        self.addCleanup(stop.set)

        def send():
            rng = random.Random(3)
            number = 0
            while not stop.is_set():
                number = (number + 1) % 65536
                send_datagrams(group, 5004, [datagram(rng, number)])
                time.sleep(interval)
        threading.Thread(target=send, daemon=True).start()
        return stop

    def test_packets_that_do_not_play_make_the_next_switch_back_wait_longer(self):
        group = "239.255.61.4"
        run = self.playing_the_web_stream(group)
        # Steady datagrams that look like the broadcast but hold no picture.
        stop = self.keep_sending(
            group, lambda rng, seq: (bytes([0x80, 0x21]) + seq.to_bytes(2, "big") + rng.randbytes(8)
                                     + b"".join(b"\x47" + rng.randbytes(187) for _ in range(7))), 0.02)

        self.assertTrue(run.wait_for_log("is back: leaving the web stream", 30), run.log())
        self.assertTrue(run.wait_for_log("the next one waits for 6000 ms of steady packets", 30), run.log())
        self.assertTrue(wait_until(lambda: self.shows(BLUE), 60, 0.5),
                        "the web stream did not come back\n" + run.log())
        stop.set()
        self.assertEqual(run.stop(), 0)

    def test_a_neighbour_on_the_group_does_not_end_the_web_stream(self):
        group = "239.255.61.5"
        run = self.playing_the_web_stream(group)
        # Twenty datagrams a second of anything but the broadcast.
        stop = self.keep_sending(group, lambda rng, number: rng.randbytes(rng.randrange(1, 1400)), 0.05)

        # The watch wants 3 s of steady packets: four times that must not be enough.
        self.assertFalse(run.wait_for_log("is back: leaving the web stream", 12), run.log())
        self.assertTrue(self.shows(BLUE), "the web stream was left\n" + run.log())

        self.broadcast(group, 5004, "--pattern", "smpte", *SMALL)
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5),
                        "the multicast picture did not come back\n" + run.log())
        self.assertIn("is back: leaving the web stream", run.log())
        stop.set()
        self.assertEqual(run.stop(), 0)

    def test_a_transport_stream_in_any_form_is_returned_to(self):
        # gst-launch-1.0, not the broadcaster: the forms other encoders send.
        cases = [
            ("bare", ""),
            ("rtp, a dynamic payload type", "rtpmp2tpay pt=96 !"),
        ]
        for number, (name, payloader) in enumerate(cases):
            with self.subTest(name):
                group = "239.255.61.%d" % (20 + number)
                run = self.playing_the_web_stream(group, "live%d" % number)
                sender = subprocess.Popen(
                    ("gst-launch-1.0 -q videotestsrc is-live=true pattern=smpte ! video/x-raw,width=640,height=360 "
                     "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! mpegtsmux alignment=7 "
                     "! %s udpsink host=%s port=5004 auto-multicast=true ttl-mc=0 sync=false"
                     % (payloader, group)).split(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                self.addCleanup(end_process, sender)
                self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5),
                                "the multicast picture did not come back\n" + run.log())
                self.assertIn("is back: leaving the web stream", run.log())
                self.assertEqual(run.stop(), 0)
                end_process(sender)

    def test_a_silent_fec_source_is_watched_for_its_own_datagrams(self):
        group = "239.255.61.6"
        live = LiveHls(self.media, "live", "blue")
        self.addCleanup(live.stop)
        run = self.start_window("tamso://play?globalUrl=fec://%s:5004&timeout=2&failoverUrl=%s"
                                % (group, urllib.parse.quote(self.server.url(live.name), safe="")))
        self.assertTrue(wait_until(lambda: self.shows(BLUE), 60, 0.5), run.log())
        self.broadcast(group, 5004, "--kind", "fec", "--pattern", "smpte", *SMALL)
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.5),
                        "the FEC picture did not come back\n" + run.log())
        self.assertIn("is back: leaving the web stream", run.log())
        self.assertEqual(run.stop(), 0)

    def test_failovers_that_cannot_play_count_as_failures(self):
        ended = finished_hls(self.media, "ended", "white", 3)
        hostile = "clip.m3u8 ! filesrc location=/etc/passwd"
        cases = [
            ("ended playlist", self.server.url(ended), "the web stream ended"),
            ("missing playlist", self.server.url("missing.m3u8"), "ERROR from element"),
            # Text of the address stays an address: the server is asked for it.
            ("pipeline text", self.server.url(urllib.parse.quote(hostile)), "ERROR from element"),
            ("file", "file:///etc/passwd", "Refusing failoverUrl with the scheme"),
            ("gst-pipeline", "gst-pipeline:videotestsrc ! autovideosink", "Refusing failoverUrl with the scheme"),
            ("smb", "smb://fileserver:445/share/talk.mp4", "Refusing failoverUrl with the scheme"),
        ]
        for name, failover, expected in cases:
            with self.subTest(name):
                run = self.start_window(
                    launch_url("239.255.61.3", failover,
                               "&maximumFailureCount=1&failureMessageUrl=http://127.0.0.1:9/failed"),
                    name=name.replace(" ", "-"), env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "1000"})
                # The silent source fails once, the failover once more: the limit of one is
                # passed before the silent source is tried again.
                self.assertTrue(run.wait_for_log(FAILED_PAGE, 60), run.log())
                log = run.log()
                self.assertIn(expected, log)
                self.assertEqual(log.count("Creating passthrough pipeline"), 1, log)
                if name == "pipeline text":
                    self.assertTrue(any("filesrc" in path for path in self.server.requests), self.server.requests)
                if expected.startswith("Refusing"):
                    self.assertNotIn("Creating web stream pipeline", log)
                self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
