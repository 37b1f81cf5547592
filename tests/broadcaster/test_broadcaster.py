#!/usr/bin/env python3
"""End-to-end checks of tamso-broadcaster: what it sends must decode in the
viewer's receiving chains.

Runs itself inside a private network namespace (multicast on loopback only). The
receiving chain for fec is the program named by TAMSO_FEC_RECEIVER.
"""

import os
import re
import shlex
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

import tamsotest

FECRECEIVER = os.environ.get("TAMSO_FEC_RECEIVER", "")

PASSTHROUGH_CAPS = ("application/x-rtp, media=(string)video, clock-rate=(int)90000, "
                    "encoding-name=(string)MP2T, payload=(int)33")


def count_datagrams(group, port, stop_event, result):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((group, port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
    s.settimeout(0.2)
    while not stop_event.is_set():
        try:
            s.recv(65536)
            result.append(time.monotonic())
        except socket.timeout:
            pass
    s.close()


def tone_frequency(samples, rate):
    """Estimate a sine's frequency from its rising zero crossings."""
    crossings = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def types_text(nal_types):
    """"|" for each access unit delimiter, "I" for an IDR slice."""
    return ["|" if t == 9 else "I" if t == 5 else "" for t in nal_types]


class BroadcasterTest(tamsotest.TamsoTestCase):

    def start(self, group, port, *args):
        """The broadcaster on the loopback, what it prints kept for the failure messages."""
        output = os.path.join(self.workdir, "broadcaster-%s-%d.txt" % (group, port))
        return self.broadcast(group, port, "--iface", "lo", *args, output=output)

    def receive_passthrough(self, group, port, workdir):
        """The viewer's passthrough chain; keeps the last frame and some audio."""
        pipeline = (
            f'udpsrc address={group} port={port} auto-multicast=true caps="{PASSTHROUGH_CAPS}" '
            "! rtpjitterbuffer ! rtpmp2tdepay ! tsdemux name=d "
            "d. ! queue ! h264parse ! avdec_h264 ! identity eos-after=45 "
            "! video/x-raw,format=I420 "
            f"! multifilesink location={workdir}/frame%05d.yuv max-files=1 "
            "d. ! queue ! aacparse ! avdec_aac ! identity eos-after=100 ! audioconvert "
            "! audio/x-raw,format=S16LE,channels=1,layout=interleaved "
            f"! filesink location={workdir}/audio.raw")
        # One token per argument, as a shell would split it.
        return subprocess.run(["gst-launch-1.0", "-v", *shlex.split(pipeline)], capture_output=True,
                              text=True, timeout=60)

    def test_passthrough(self):
        # (options, width, height, pattern check, tone)
        cases = [
            ([], 1920, 1080, "smpte", 440),
            (["--pattern", "4", "--width", "1280", "--height", "720", "--tone-freq", "1000"],
             1280, 720, "red", 1000),
        ]
        for i, (options, width, height, pattern, tone) in enumerate(cases):
            group, port = "239.255.10.%d" % (i + 1), 5100 + 10 * i
            with self.subTest(options=options), tempfile.TemporaryDirectory() as workdir, \
                    self.start(group, port, *options) as bc:
                rx = self.receive_passthrough(group, port, workdir)
                rc = bc.stop(timeout=10)
                self.assertEqual(rx.returncode, 0, rx.stdout[-2000:] + rx.stderr[-2000:])
                self.assertEqual(rc, 0, bc.printed())

                # The decoded caps as any element after the decoder reports them: gst-launch
                # now and then misses one element's notification.
                video_caps = re.search(r"(?:avdec_h264|identity0|capsfilter0|multifilesink0).*: caps = (video/x-raw.*)",
                                       rx.stdout)
                self.assertIsNotNone(video_caps, rx.stdout[-2000:])
                self.assertIn("format=(string)I420", video_caps.group(1))
                self.assertIn("width=(int)%d" % width, video_caps.group(1))
                self.assertIn("height=(int)%d" % height, video_caps.group(1))
                self.assertIn("framerate=(fraction)30/1", video_caps.group(1))
                audio_caps = re.search(r"avdec_aac.*src: caps = (audio/x-raw.*)", rx.stdout)
                self.assertIsNotNone(audio_caps, rx.stdout[-2000:])
                self.assertIn("rate=(int)48000", audio_caps.group(1))

                frames = sorted(f for f in os.listdir(workdir) if f.startswith("frame"))
                with open(os.path.join(workdir, frames[-1]), "rb") as f:
                    frame = f.read()
                self.assertEqual(len(frame), width * height * 3 // 2)
                if pattern == "smpte":
                    # Upper two thirds: seven bars, luma falling from white to blue.
                    row = height // 3
                    luma = [frame[row * width + (2 * b + 1) * width // 14] for b in range(7)]
                    self.assertEqual(luma, sorted(luma, reverse=True), luma)
                    self.assertGreater(luma[0] - luma[-1], 100, luma)
                else:
                    y = frame[(height // 2) * width + width // 2]
                    u = frame[width * height + (height // 4) * (width // 2) + width // 4]
                    v = frame[width * height * 5 // 4 + (height // 4) * (width // 2) + width // 4]
                    self.assertTrue(50 <= y <= 95 and u < 115 and v > 200, (y, u, v))

                with open(os.path.join(workdir, "audio.raw"), "rb") as f:
                    pcm = f.read()
                samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
                self.assertGreater(max(samples), 3000)
                # The first frames after joining are the decoder settling in.
                steady = samples[len(samples) // 4:]
                self.assertAlmostEqual(tone_frequency(steady, 48000), tone, delta=tone * 0.02)

    def receive_fec(self, group, port, frames, audio_buffers):
        rx = subprocess.run([FECRECEIVER, group, str(port), str(frames), str(audio_buffers), "60"],
                            capture_output=True, text=True, timeout=90)
        report = dict(re.findall(r"^([\w-]+): (.*)$", rx.stdout, re.M))
        return rx, report

    def test_fec(self):
        # (options, recovery expected)
        cases = [
            ([], None),
            (["--loss", "5"], True),
            (["--loss", "5", "--fec-percentage", "0"], False),
        ]
        for i, (options, recovers) in enumerate(cases):
            group, port = "239.255.20.%d" % (i + 1), 5200 + 10 * i
            with self.subTest(options=options), \
                    self.start(group, port, "--kind", "fec", "--width", "640", "--height", "360",
                               *options) as bc:
                rx, report = self.receive_fec(group, port, 120, 250)
                rc = bc.stop(timeout=10)
                self.assertEqual(rc, 0, bc.printed())
                self.assertEqual(report.get("fec-decoder"), "yes", rx.stdout + rx.stderr)
                self.assertIn("video/x-raw", report.get("video-caps", ""), rx.stdout + rx.stderr)
                self.assertIn("width=(int)640", report["video-caps"])
                self.assertIn("height=(int)360", report["video-caps"])
                self.assertIn("rate=(int)48000", report.get("audio-caps", ""))
                self.assertIn("channels=(int)2", report["audio-caps"])
                recovered = int(report["fec-recovered"])
                unrecovered = int(report["fec-unrecovered"])
                if recovers is None:
                    self.assertEqual(rx.returncode, 0, rx.stdout + rx.stderr)
                elif recovers:
                    # Loss after protection, so FEC repairs a good share of it. Not
                    # all: a lost FEC packet, or two losses in one group, stay lost.
                    self.assertEqual(rx.returncode, 0, rx.stdout + rx.stderr)
                    self.assertGreater(recovered, 0.3 * (recovered + unrecovered), report)
                else:
                    self.assertEqual(recovered, 0, report)
                    self.assertGreater(unrecovered, 0, report)

    def test_duration(self):
        # (kind, duration, signal to stop with)
        cases = [
            ("passthrough", 3, None),
            ("fec", 3, None),
            ("passthrough", 0, signal.SIGTERM),
            ("fec", 0, signal.SIGINT),
        ]
        for i, (kind, duration, sig) in enumerate(cases):
            group, port = "239.255.30.%d" % (i + 1), 5300 + 10 * i
            stop_event, arrivals = threading.Event(), []
            counter = threading.Thread(target=count_datagrams,
                                       args=(group, port, stop_event, arrivals))
            counter.start()
            try:
                with self.subTest(kind=kind, duration=duration, sig=sig), \
                        self.start(group, port, "--kind", kind, "--width", "320", "--height", "240",
                                   "--duration", str(duration)) as bc:
                    started = time.monotonic()
                    if sig is None:
                        rc = bc.wait(timeout=duration + 30)
                    else:
                        time.sleep(2)
                        rc = bc.stop(sig, timeout=10)
                    self.assertEqual(rc, 0, bc.printed())
                    self.assertTrue(arrivals, "nothing was sent")
                    if sig is None:
                        # It sent for the whole time, not just at start-up.
                        self.assertGreater(arrivals[-1] - started, duration - 1)
            finally:
                stop_event.set()
                counter.join()

    def test_clock_rate_and_key_frames(self):
        # (--clock-ppm, check the key frames too)
        cases = [(0, True), (50000, False), (-50000, False)]
        senders = []
        for i, (ppm, _) in enumerate(cases):
            group = "239.255.31.%d" % (i + 1)
            senders.append((group, self.start(group, 5004, "--stamp", "--width", "320", "--height", "240",
                                              "--clock-ppm", str(ppm))))
        for (ppm, key_frames), (group, bc) in zip(cases, senders):
            with self.subTest(ppm=ppm):
                if key_frames:
                    stream = os.path.join(self.workdir, "video.h264")
                    pipeline = (f'udpsrc address={group} port=5004 caps="{PASSTHROUGH_CAPS}" '
                                "! rtpjitterbuffer ! rtpmp2tdepay ! tsdemux ! h264parse "
                                "! video/x-h264,stream-format=byte-stream,alignment=au "
                                f"! identity eos-after=95 ! filesink location={stream}")
                    run = subprocess.run(["gst-launch-1.0", "-q", *shlex.split(pipeline)],
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    with open(stream, "rb") as f:
                        data = f.read()
                    # Access units start with a delimiter (type 9); key frames carry IDR slices (5).
                    types = [data[m.end()] & 0x1F for m in re.finditer(b"\x00\x00\x01", data)
                             if m.end() < len(data)]
                    frames = "".join(types_text(types)).split("|")[1:]
                    keys = [n for n, frame in enumerate(frames) if "I" in frame]
                    self.assertGreaterEqual(len(keys), 2, frames)
                    self.assertEqual({b - a for a, b in zip(keys, keys[1:])}, {30}, keys)
                # Frames the encoder made against the wall clock, over the rate lines printed.
                tamsotest.wait_until(lambda: bc.printed().count("stamp-rate") >= 12, 60, 0.2)
                points = [(int(ms), int(n)) for ms, n in re.findall(r"stamp-rate (\d+) (\d+)", bc.printed())]
                (t0, n0), (t1, n1) = points[2], points[-1]
                rate = (n1 - n0) * 1000.0 / (t1 - t0)
                self.assertAlmostEqual(rate / (30 * (1 + ppm / 1e6)), 1.0, delta=0.01, msg=points)

    def test_options(self):
        # (arguments, text expected in the error)
        cases = [
            (["--group", "127.0.0.1"], "--group"),
            (["--group", "240.0.0.1"], "--group"),
            (["--group", "239.255.0"], "--group"),
            (["--kind", "rtp"], "--kind"),
            (["--pattern", "nosuch"], "pattern"),
            (["--kind", "fec", "--port", "65533"], "--port"),
            (["--ttl", "256"], "--ttl"),
            (["--iface", "nosuch0"], "--iface"),
            (["--loss", "101"], "--loss"),
            (["--width", "many"], "width"),
            (["--clock-ppm", "200000"], "--clock-ppm"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                run = subprocess.run([tamsotest.broadcaster_binary(), "--duration", "1", *args],
                                     capture_output=True, text=True, timeout=20)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(text, run.stderr)
                self.assertNotIn("sending", run.stdout)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
