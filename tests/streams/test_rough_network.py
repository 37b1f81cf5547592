"""Streams from other senders (gst-launch-1.0, ffmpeg) through a rough network or onto a
desktop that cannot keep up, played by the real binary: the share of the time the window shows
the sent picture, moving, and the sound plays, against floors a 2-core machine keeps. Loss and
jitter come from the test's own relay between two groups inside the namespace."""

import os
import re
import subprocess
import sys
import time

import tamsotest
from tamsotest import SMPTE_BARS, TamsoTestCase, end_process, lit, wait_until
from relay import Relay

PORT = 5004
FAILED = re.compile(r"Source .* failed \(.*")
# Slowly moving bars, so a frozen picture shows as one.
BARS = ("videotestsrc is-live=true pattern=smpte horizontal-speed=2 "
        "! video/x-raw,format=I420,width=640,height=360,framerate=25/1")
TONE = "audiotestsrc is-live=true freq=440 volume=0.5 ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! aacparse"
H264 = "x264enc tune=zerolatency speed-preset=ultrafast"
# Frames of many datagrams each, as broadcast pictures are: a loss hits most of them.
LARGE_BARS = BARS.replace("width=640,height=360", "width=1280,height=720")
# The top of the bars, inside the picture whatever the window puts around it.
BAR_BOX = (200, 150, 1080, 300)


def rtp_sender(group, video):
    line = ("mpegtsmux name=mux alignment=7 ! rtpmp2tpay ! udpsink host=%s port=%d auto-multicast=true "
            "ttl-mc=0 sync=false %s ! queue ! mux. %s ! queue ! mux." % (group, PORT, video, TONE))
    return ["gst-launch-1.0", "-q"] + line.split()


def fec_sender(group):
    """VP8 with ULP FEC and Opus on four ports, as the FEC kind is sent."""
    line = ("rtpbin name=r %s ! vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=2000000 "
            "keyframe-max-dist=50 lag-in-frames=0 error-resilient=default ! rtpvp8pay pt=96 "
            "! rtpulpfecenc pt=100 percentage=20 ! r.send_rtp_sink_0 "
            "r.send_rtp_src_0 ! udpsink host={g} port={p0} auto-multicast=true ttl-mc=0 sync=false "
            "r.send_rtcp_src_0 ! udpsink host={g} port={p1} auto-multicast=true ttl-mc=0 sync=false async=false "
            "audiotestsrc is-live=true freq=440 volume=0.5 ! audio/x-raw,rate=48000,channels=2 "
            "! opusenc inband-fec=true packet-loss-percentage=10 ! rtpopuspay pt=97 ! r.send_rtp_sink_1 "
            "r.send_rtp_src_1 ! udpsink host={g} port={p2} auto-multicast=true ttl-mc=0 sync=false "
            "r.send_rtcp_src_1 ! udpsink host={g} port={p3} auto-multicast=true ttl-mc=0 sync=false async=false"
            % BARS).format(g=group, p0=PORT, p1=PORT + 1, p2=PORT + 2, p3=PORT + 3)
    return ["gst-launch-1.0", "-q"] + line.split()


def bar_share(image, step=6):
    """The part of the top of the picture that shows a bar colour: near 1 for the bars,
    whichever way they have moved, less where a picture is grey, smeared or missing."""
    x0, y0, x1, y1 = BAR_BOX
    samples = [lit(image.pixel(x, y)) for y in range(y0, y1, step) for x in range(x0, x1, step)]
    return sum(sample in SMPTE_BARS for sample in samples) / len(samples)


def differs(a, b, step=8):
    x0, y0, x1, y1 = BAR_BOX
    changed = sum(a.pixel(x, y) != b.pixel(x, y) for y in range(y0, y1, step) for x in range(x0, x1, step))
    return changed > 20


class RoughNetworkTest(TamsoTestCase):
    needs_display = True

    def send(self, command):
        log = open(os.path.join(self.workdir, "sender.txt"), "ab")
        proc = subprocess.Popen(command, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        self.addCleanup(log.close)
        self.addCleanup(end_process, proc)
        return proc

    def relay(self, source, target, ports=(PORT,), **impairment):
        relay = Relay(source, target, ports, **impairment)
        self.addCleanup(relay.stop)
        return relay

    def join_late(self, video, sent, received):
        """Sends `video` to `sent`, relayed to `received` untouched, and returns once more than
        a second of it has passed: a viewer started then has missed the first key frame."""
        relay = self.relay(sent, received)
        self.send(rtp_sender(sent, video))
        self.assertTrue(wait_until(lambda: relay.received > 200, 20), "the sender sends nothing")

    def play(self, group, sound, env=None, scheme="rtp"):
        run = self.tamso(ini="appLog\n", env=dict(sound.env, **(env or {})))
        return run.start("tamso://play?globalUrl=%s://%s:%d" % (scheme, group, PORT))

    def watch(self, run, sound, seconds):
        """From the first sound on, for `seconds`: the shares of samples with the bars whole
        and moving, and with sound."""
        self.assertTrue(wait_until(lambda: sound.mean_level(0.3) > 100, 30), "no sound\n" + run.log())
        pictures = sounds = samples = 0
        last = None
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            image = self.x.screenshot()
            moving = last is not None and differs(image, last)
            pictures += bar_share(image) > 0.9 and moving
            last = image
            sounds += sound.mean_level(0.3) > 100
            samples += 1
        shares = pictures / samples, sounds / samples
        sys.stderr.write("picture %.2f, sound %.2f of %d samples\n" % (shares + (samples,)))
        return shares

    def test_loss_and_jitter_keep_a_moving_picture_and_the_sound(self):
        ts = lambda group: rtp_sender(group, "%s ! %s key-int-max=50 bitrate=4000" % (LARGE_BARS, H264))
        cases = [
            # name, sender, scheme, relay settings, environment, floors for the picture and the sound
            ("1 % loss", ts, "rtp", dict(loss=0.01), {}, 0.6, 0.75),
            ("5 % loss", ts, "rtp", dict(loss=0.05), {}, 0.5, 0.75),
            ("jitter 0-200 ms at a 300 ms latency", ts, "rtp", dict(jitter_ms=200),
             {"TAMSO_RECEIVE_LATENCY_MS": "300"}, 0.6, 0.75),
            # All four ports through one queue: RTCP, FEC and media overtake each other.
            ("FEC kind, jitter 0-200 ms", fec_sender, "fec", dict(jitter_ms=200, ports=range(PORT, PORT + 4)),
             {}, 0.6, 0.75),
        ]
        for number, (name, make_sender, scheme, impairment, env, picture_floor, sound_floor) in enumerate(cases):
            with self.subTest(name):
                sent, received = "239.255.71.%d" % (2 * number + 1), "239.255.71.%d" % (2 * number + 2)
                relay = self.relay(sent, received, **impairment)
                sender = self.send(make_sender(sent))
                sound = self.sound()
                run = self.play(received, sound, env, scheme)
                try:
                    picture, audible = self.watch(run, sound, 20)
                    self.assertGreaterEqual(picture, picture_floor, run.log())
                    self.assertGreaterEqual(audible, sound_floor, run.log())
                    # A source that still sends what can be decoded is never failed over.
                    self.assertIsNone(FAILED.search(run.log()), run.log())
                    if impairment.get("loss"):
                        self.assertGreater(relay.dropped, 0)
                finally:
                    self.assertEqual(run.stop(), 0)
                    end_process(sender)
                    relay.stop()

    def test_a_desktop_that_cannot_keep_up_drops_frames_and_keeps_the_sound(self):
        # 1080p60 made once, then sent as it is: the sender costs next to nothing.
        stream = os.path.join(self.workdir, "1080p60.ts")
        subprocess.run(["nice", "ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "smptebars=size=1920x1080:rate=60",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "12",
                        "-vf", "scroll=h=0.002", "-c:v", "libx264", "-preset", "veryfast", "-g", "60",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-f", "mpegts", stream], check=True)
        group = "239.255.71.20"
        self.send(["ffmpeg", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", stream, "-c", "copy",
                   "-f", "mpegts", "udp://%s:%d?pkt_size=1316&ttl=0" % (group, PORT)])
        sound = self.sound()
        run = self.play(group, sound)
        # One core for the whole viewer: 1080p60 then cannot be decoded and shown in real time.
        subprocess.run(["taskset", "-a", "-p", "-c", str(min(os.sched_getaffinity(0))), str(run.proc.pid)],
                       check=True, stdout=subprocess.DEVNULL)
        try:
            _, audible = self.watch(run, sound, 25)
            self.assertGreaterEqual(audible, 0.9, run.log())
            self.assertIsNone(FAILED.search(run.log()), run.log())
        finally:
            self.assertEqual(run.stop(), 0)
        log = run.log()
        self.assertRegex(log, r"Video sink: \d+ frames arrived, rendered \d+, dropped \d+; "
                              r"(dropping late frames since|showing every)", log)
        sys.stderr.write("".join(re.findall(r".*(?:Video sink|behind|cannot keep up).*\n", log)))

    def test_intra_refresh_joins_without_half_painted_frames(self):
        group = "239.255.71.31"
        # A 4 s refresh cycle and no key frame after the first: a late joiner never gets one.
        self.join_late("%s ! %s key-int-max=100 intra-refresh=true bitrate=1500" % (BARS, H264), "239.255.71.30", group)
        sound = self.sound()
        run = self.play(group, sound)
        partial = []

        def whole_picture():
            share = bar_share(self.x.screenshot())
            if 0.05 < share <= 0.9:
                partial.append(share)
            return share > 0.9

        try:
            self.assertTrue(wait_until(whole_picture, 30, interval=0.2), run.log())
            self.assertEqual(partial, [], "part of a picture was shown first\n" + run.log())
        finally:
            self.assertEqual(run.stop(), 0)

    def test_a_long_key_frame_interval_waits_for_the_key_frame(self):
        group = "239.255.71.41"
        # A key frame every 10 s; the time-out is 3 s.
        self.join_late("%s ! %s key-int-max=250 bitrate=1500" % (BARS, H264), "239.255.71.40", group)
        sound = self.sound()
        run = self.play(group, sound, {"TAMSO_PASSTHROUGH_TIMEOUT_MS": "3000"})
        try:
            waiting = "Status: waiting - Waiting for the first key frame from %s:%d ..." % (group, PORT)
            shown = wait_until(lambda: bar_share(self.x.screenshot()) > 0.9, 30, interval=0.3)
            self.assertTrue(shown, run.log())
            self.assertIsNone(FAILED.search(run.log()), run.log())
            self.assertNotIn("No signal", run.log())
            self.assertIn(waiting, run.log())
        finally:
            self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
