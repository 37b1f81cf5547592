"""Streams as other senders make them, played by the real binary: a transport stream bare or
in RTP, the codecs broadcast encoders use, audio or video alone, interlaced video, and
datagrams that are no stream at all. Every sender is gst-launch-1.0 or ffmpeg, never the
project's own broadcaster, so each row shows that Tamso plays what others send."""

import os
import random
import re
import subprocess
import sys
import time

import tamsotest
from tamsotest import TamsoTestCase, end_process, send_datagrams, shows_bars, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))
from mediachecks import VIDEO_BOX  # noqa: E402

PORT = 5004
TIMEOUT_MS = 3000
FIRST_AUDIO = "First decoded audio buffer left the volume element"
FAILED = re.compile(r"Source .* failed \(.*")

BARS = "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width=640,height=360,framerate=25/1"
TONE = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audio/x-raw,rate=48000,channels=2"
H264 = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=1500"
AAC = "avenc_aac ! aacparse"


def gst_sender(group, video=None, audio=None, rtp=False):
    """A gst-launch-1.0 line sending `video` and `audio` (source ! encoder) muxed in a
    transport stream, bare (7 packets a datagram) or in RTP."""
    out = "mpegtsmux name=mux alignment=7 ! "
    out += "rtpmp2tpay ! " if rtp else ""
    out += "udpsink host=%s port=%d auto-multicast=true ttl-mc=0 sync=false" % (group, PORT)
    line = out
    if video:
        line += " %s ! queue ! mux." % video
    if audio:
        line += " %s ! queue ! mux." % audio
    return ["gst-launch-1.0", "-q"] + line.split()


def ffmpeg_sender(group, video_codec, audio_codec):
    """ffmpeg sending colour bars and a tone in the codecs given as bare UDP TS."""
    return ["ffmpeg", "-loglevel", "error", "-re",
            "-f", "lavfi", "-i", "smptebars=size=640x360:rate=25",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
            "-c:v", video_codec, "-g", "25", "-b:v", "3M",
            "-c:a", audio_codec, "-b:a", "192k", "-ac", "2",
            "-f", "mpegts", "udp://%s:%d?pkt_size=1316&ttl=0" % (group, PORT)]


def comb(image, box=VIDEO_BOX):
    """How much neighbouring lines disagree beyond what their neighbours say: near 0 for a
    picture without combing, large where the two fields of a moving picture interleave."""
    x0, y0, x1, y1 = box
    total = count = 0
    for y in range(y0 + 1, y1 - 1):
        for x in range(x0, x1, 3):
            above, here, below = image.pixel(x, y - 1), image.pixel(x, y), image.pixel(x, y + 1)
            total += sum(abs(2 * h - a - b) for a, h, b in zip(above, here, below))
            count += 1
    return total / count


class FormsTest(TamsoTestCase):
    needs_display = True



    def send(self, command):
        log = open(os.path.join(self.workdir, "sender-%s.txt" % os.path.basename(command[-1])), "ab")
        proc = subprocess.Popen(command, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        self.addCleanup(log.close)
        self.addCleanup(end_process, proc)
        return proc

    def play(self, name, group, sound, scheme="rtp"):
        run = self.tamso(name=name, ini="appLog\n",
                         env=dict(sound.env, TAMSO_PASSTHROUGH_TIMEOUT_MS=str(TIMEOUT_MS)))
        return run.start("tamso://play?globalUrl=%s://%s:%d" % (scheme, group, PORT))

    def test_each_form_shows_its_picture_and_plays_its_sound(self):
        cases = [
            # name, sender, picture expected, sound expected, the form the log names; a row
            # without picture or sound also shows that it is not failed for the want of it
            ("udp ts h264 aac", lambda g: gst_sender(g, "%s ! %s" % (BARS, H264), "%s ! %s" % (TONE, AAC)),
             True, True, "without RTP"),
            ("rtp ts h264 aac", lambda g: gst_sender(g, "%s ! %s" % (BARS, H264), "%s ! %s" % (TONE, AAC), rtp=True),
             True, True, "in RTP"),
            ("hevc aac", lambda g: gst_sender(
                g, "%s ! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
                "! h265parse config-interval=-1" % BARS,
                "%s ! %s" % (TONE, AAC)), True, True, "without RTP"),
            ("mpeg2 mp2", lambda g: ffmpeg_sender(g, "mpeg2video", "mp2"), True, True, "without RTP"),
            ("h264 ac3", lambda g: gst_sender(
                g, "%s ! %s" % (BARS, H264), "%s ! avenc_ac3 ! ac3parse" % TONE), True, True, "without RTP"),
            ("h264 eac3", lambda g: ffmpeg_sender(g, "libx264", "eac3"), True, True, "without RTP"),
            ("h264 opus", lambda g: gst_sender(
                g, "%s ! %s" % (BARS, H264), "%s ! opusenc ! opusparse" % TONE, rtp=True), True, True, "in RTP"),
            ("video only", lambda g: gst_sender(g, "%s ! %s" % (BARS, H264)), True, False, "without RTP"),
            ("audio only", lambda g: gst_sender(g, audio="%s ! %s" % (TONE, AAC)), False, True, "without RTP"),
        ]
        for number, (name, sender, picture, audible, form) in enumerate(cases):
            with self.subTest(name):
                group = "239.255.70.%d" % (number + 1)
                sound = self.sound()
                proc = self.send(sender(group))
                run = self.play(name.replace(" ", "-"), group, sound)
                try:
                    self.assertTrue(run.wait_for_log("The source sends a transport stream " + form, 20), run.log())
                    if picture:
                        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 30, interval=0.5),
                                        "no colour bars in the window\n" + run.log())
                    if audible:
                        self.assertTrue(run.wait_for_log(FIRST_AUDIO, 20), run.log())
                        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) > 100, 20),
                                        "no sound\n" + run.log())
                    if not (picture and audible):
                        # Three time-outs pass without a failure.
                        self.assertFalse(wait_until(lambda: FAILED.search(run.log()), 3 * TIMEOUT_MS / 1000 + 1),
                                         run.log())
                    self.assertIsNone(FAILED.search(run.log()), run.log())
                finally:
                    self.assertEqual(run.stop(), 0)
                    # One encoder at a time: the rows before must not load the machine.
                    end_process(proc)
                self.assertNotIn("ERROR from element", run.log())

    def test_bare_stream_plays_from_every_link_form(self):
        group = "239.255.70.40"
        self.send(gst_sender(group, "%s ! %s" % (BARS, H264)))
        silent = "rtp://239.255.70.41:%d" % PORT
        cases = [
            # name, the link's query
            ("udp with @", "globalUrl=udp://@%s:%d" % (group, PORT)),
            ("udp", "globalUrl=udp://%s:%d" % (group, PORT)),
            ("rtp with @", "globalUrl=rtp://@%s:%d" % (group, PORT)),
            ("passthrough", "globalUrl=passthrough://%s:%d" % (group, PORT)),
            ("udp from one sender", "globalUrl=udp://127.0.0.1@%s:%d" % (group, PORT)),
            ("udp as the failover", "globalUrl=%s&failoverUrl=udp://@%s:%d" % (silent, group, PORT)),
        ]
        for name, query in cases:
            with self.subTest(name):
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n",
                                 env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": str(TIMEOUT_MS)})
                run.start("tamso://play?" + query)
                try:
                    self.assertTrue(run.wait_for_log("The source sends a transport stream without RTP", 30),
                                    run.log())
                    self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 30, interval=0.5),
                                    "no colour bars in the window\n" + run.log())
                finally:
                    self.assertEqual(run.stop(), 0)

    def test_interlaced_video_is_shown_without_combing(self):
        group = "239.255.70.20"
        # 50 moving frames a second woven into 25 interlaced ones: each field shows the bars elsewhere.
        video = ("videotestsrc is-live=true pattern=smpte horizontal-speed=6 "
                 "! video/x-raw,format=I420,width=1920,height=1080,framerate=50/1 ! interlace field-pattern=1:1 "
                 "! x264enc interlaced=true tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=4000")
        sound = self.sound()
        self.send(gst_sender(group, video, "%s ! %s" % (TONE, AAC)))
        run = self.play("interlaced", group, sound)
        try:
            # The bars scroll, so one wraps round the edges: their colours, not their order.
            self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot(), ordered=False), 60, interval=0.5),
                            "no colour bars in the window\n" + run.log())
            # Woven fields leave about 7 here; a deinterlaced picture leaves well under 1. The
            # first frames after the join may still be woven: the median of the next readings.
            readings = sorted(comb(self.x.screenshot()) for _ in range(5))
            self.assertLess(readings[2], 2, "%s\n%s" % (readings, run.log()))
        finally:
            self.assertEqual(run.stop(), 0)

    def test_what_cannot_play_is_named_in_the_failure(self):
        rng = random.Random(3)
        junk = lambda group: send_datagrams(group, PORT, [rng.randbytes(1316) for _ in range(20)])
        cases = [
            # name, sender (a command, or a function sending a burst), what the failure says
            ("junk datagrams", junk, "packets arrive but are not RTP or a transport stream"),
            ("dirac video", ["ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "smptebars=size=320x240:rate=25",
                             "-c:v", "vc2", "-f", "mpegts", "udp://{group}:%d?pkt_size=1316&ttl=0" % PORT],
             "the stream's format video/x-dirac is not supported"),
        ]
        for number, (name, sender, reason) in enumerate(cases):
            with self.subTest(name):
                group = "239.255.70.%d" % (30 + number)
                run = self.play(name.replace(" ", "-"), group, self.sound())
                proc = None
                if not callable(sender):
                    proc = self.send([part.format(group=group) for part in sender])
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and not FAILED.search(run.log()):
                    if callable(sender):
                        sender(group)
                    time.sleep(0.05)
                failure = FAILED.search(run.log())
                self.assertIsNotNone(failure, run.log())
                self.assertIn(reason, failure.group(0))
                self.assertNotIn("Internal data stream error", failure.group(0))
                # The status line says it too, not only "an error".
                self.assertTrue(run.wait_for_log("Status: error - Cannot play %s:%d: %s" % (group, PORT, reason)),
                                run.log())
                self.assertEqual(run.stop(), 0)
                if proc:
                    end_process(proc)

if __name__ == "__main__":
    tamsotest.main(private_network=True)
