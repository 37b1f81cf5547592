"""Captions a broadcast encoder puts in the H.264 user data, shown over the picture by the
real binary when the link, tamso.ini or the captions button turns them on. The sender is
gst-launch-1.0: a blue picture with CEA-608 pop-on captions combined into it and B-frames,
so the captions arrive out of display order, as real encoders send them."""

import os
import re
import subprocess
import sys

import tamsotest
from tamsotest import end_process, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from windowrig import WindowTestCase, window_geometry, window_id, TOOLBAR_H  # noqa: E402

PORT = 5004
CAPTION = "HELLO CAPTIONS"


def odd_parity(byte):
    byte &= 0x7F
    return byte | 0x80 if bin(byte).count("1") % 2 == 0 else byte


def caption_pairs(text, frames=90):
    """One pop-on caption as CEA-608 byte pairs, one a frame, padded to `frames`: load, place
    on the last row, the text, show; each control code twice, as encoders send them."""
    pairs = [(0x14, 0x20)] * 2 + [(0x14, 0x60)] * 2
    text += " " * (len(text) % 2)
    pairs += [(ord(text[i]), ord(text[i + 1])) for i in range(0, len(text), 2)]
    pairs += [(0x14, 0x2F)] * 2
    pairs += [(0, 0)] * (frames - len(pairs))
    return bytes(odd_parity(b) for pair in pairs for b in pair)


def sender(group, caption_file=None):
    video = ("videotestsrc is-live=true pattern=blue ! video/x-raw,format=I420,width=640,height=360,framerate=30/1")
    encode = "x264enc tune=zerolatency speed-preset=ultrafast bframes=2 key-int-max=30 bitrate=800"
    out = ("mpegtsmux alignment=7 ! rtpmp2tpay ! udpsink host=%s port=%d auto-multicast=true ttl-mc=0 sync=false"
           % (group, PORT))
    if not caption_file:
        return ["gst-launch-1.0", "-q"] + ("%s ! %s ! %s" % (video, encode, out)).split()
    # The caption bytes as one 30 Hz "sample" each, so that each gets a frame's time stamp.
    captions = ("filesrc location=%s ! rawaudioparse format=pcm pcm-format=s16le sample-rate=30 num-channels=1 "
                "! audiobuffersplit output-buffer-duration=1/30 "
                "! capssetter join=false replace=true caps=closedcaption/x-cea-608,format=(string)raw,"
                "framerate=(fraction)30/1 ! ccconverter ! closedcaption/x-cea-708,format=cc_data ! c.caption"
                % caption_file)
    line = "cccombiner name=c ! %s ! %s %s ! c.sink %s" % (encode, out, video, captions)
    return ["gst-launch-1.0", "-q"] + line.split()


def mpeg2_sender(group, fixture):
    """ffmpeg re-encoding an H.264 fixture with captions as MPEG-2, the captions carried over
    into its user data, sent in a loop as bare UDP transport stream."""
    return ["ffmpeg", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", fixture,
            "-c:v", "mpeg2video", "-a53cc", "1", "-b:v", "2M", "-g", "15",
            "-f", "mpegts", "udp://%s:%d?pkt_size=1316&ttl=0" % (group, PORT)]


def white(p):
    return all(v >= 200 for v in p)


def black(p):
    return all(v <= 40 for v in p)


class CaptionsTest(WindowTestCase):

    def setUp(self):
        super().setUp()
        self.captions = os.path.join(self.workdir, "captions.raw")
        with open(self.captions, "wb") as f:
            # Ten minutes of the caption sent again every three seconds.
            f.write(caption_pairs(CAPTION) * 200)

    def h264_fixture(self):
        """Six seconds of the captioned H.264 stream in a file: two rounds of the caption."""
        path = os.path.join(self.workdir, "captions-h264.ts")
        command = sender("0.0.0.0", self.captions)
        line = " ".join(command[2:])
        line = line.replace("is-live=true", "is-live=true num-buffers=180")
        line = re.sub(r"rtpmp2tpay ! udpsink .*? sync=false", "filesink location=%s" % path, line)
        subprocess.run(["gst-launch-1.0", "-q"] + line.split(), check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return path

    def send(self, group, with_captions, mpeg2=False):
        log = open(os.path.join(self.workdir, "sender-%s.txt" % group), "ab")
        self.addCleanup(log.close)
        command = sender(group, self.captions if with_captions else None)
        if mpeg2:
            command = mpeg2_sender(group, self.h264_fixture())
        proc = subprocess.Popen(command, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        self.addCleanup(end_process, proc)
        return proc

    def caption_pixels(self):
        """White letters and the black box behind them in the lower part of the picture,
        which is otherwise all blue."""
        geometry = window_geometry(self.x.display)
        if geometry is None:  # not mapped yet
            return 0, 0
        x, y, w, h = geometry
        image = self.shot()
        box = (x + w // 8, y + (h - TOOLBAR_H) * 2 // 3, x + w * 7 // 8, y + h - TOOLBAR_H - 4)
        return image.count(white, box, step=2), image.count(black, box, step=2)

    def blue_picture(self):
        geometry = window_geometry(self.x.display)
        if geometry is None:  # not mapped yet
            return False
        x, y, w, h = geometry
        pixel = self.shot().pixel(x + w // 2, y + (h - TOOLBAR_H) // 3)
        return pixel[2] >= 150 and pixel[0] <= 70 and pixel[1] <= 70

    def shows_caption(self):
        letters, box = self.caption_pixels()
        return letters > 30 and box > 100

    def button_pixels(self):
        """Lit pixels where the captions button sits, the middle of the toolbar."""
        x, y, w, h = window_geometry(self.x.display)
        box = (x + w // 2 - 40, y + h - TOOLBAR_H + 4, x + w // 2 + 40, y + h - 4)
        return self.shot().count(lambda p: max(p) >= 120, box, step=1)

    def caption_box_height(self):
        """Rows of the picture's lower half in which the caption's box shows."""
        x, y, w, h = window_geometry(self.x.display)
        image = self.shot()
        bottom = y + h - TOOLBAR_H
        rows = [row for row in range(y + (h - TOOLBAR_H) // 2, bottom)
                if sum(black(image.pixel(col, row)) for col in range(x, x + w, 2)) > 10]
        return rows[-1] - rows[0] + 1 if rows else 0

    def play(self, name, group, link="", ini=""):
        return self.start_window("tamso://play?globalUrl=rtp://%s:%d%s" % (group, PORT, link), name=name,
                                 ini="appLog\n" + ini)

    def test_captions_on_by_default_show_over_the_picture(self):
        cases = [
            # name, link items, tamso.ini lines, MPEG-2 video (else H.264)
            ("link", "&captions=on", "", False),
            ("ini", "", "captions=on\n", False),
            ("mpeg2", "&captions=on", "", True),
        ]
        for number, (name, link, ini, mpeg2) in enumerate(cases):
            with self.subTest(name):
                group = "239.255.71.%d" % (number + 1)
                proc = self.send(group, True, mpeg2)
                run = self.play(name, group, link, ini)
                self.assertTrue(run.wait_for_log("The stream carries captions", 30), run.log())
                self.assertTrue(wait_until(self.shows_caption, 30, interval=0.5),
                                "no caption over the picture: %s\n%s" % (self.caption_pixels(), run.log()))
                # Letters of a 720-pixel picture are a fifteenth of four fifths of it high.
                self.assertGreater(self.caption_box_height(), 40)
                self.assertEqual(run.stop(), 0)
                end_process(proc)

    def test_captions_stay_readable_in_the_smallest_window(self):
        group = "239.255.71.5"
        self.send(group, True)
        run = self.play("small", group, "&captions=on")
        self.assertTrue(wait_until(self.shows_caption, 30, interval=0.5), run.log())
        self.xdotool("windowsize", window_id(self.x.display), 400, 300)
        self.assertTrue(wait_until(lambda: window_geometry(self.x.display)[2] == 400, 10))
        # Scaled with the picture the letters would be 10 pixels high; they keep 13 and their box.
        self.assertTrue(wait_until(lambda: self.shows_caption() and 17 <= self.caption_box_height() < 40, 20,
                                   interval=0.5), (self.caption_pixels(), self.caption_box_height()))
        self.assertEqual(run.stop(), 0)

    def test_the_button_turns_the_captions_on_and_off(self):
        group = "239.255.71.10"
        self.send(group, True)
        run = self.play("button", group)
        self.assertTrue(run.wait_for_log("The stream carries captions", 30), run.log())
        self.assertTrue(wait_until(self.blue_picture, 30, interval=0.5), run.log())
        # Off until asked: the caption is sent every 3 s, so 7 s would have shown it twice.
        self.assertFalse(wait_until(self.shows_caption, 7, interval=0.5), self.caption_pixels())
        x, y, w, h = window_geometry(self.x.display)
        self.click(x + w // 2, y + h - TOOLBAR_H // 2)
        self.assertTrue(wait_until(self.shows_caption, 20, interval=0.5), self.caption_pixels())
        self.click(x + w // 2, y + h - TOOLBAR_H // 2)
        self.assertTrue(wait_until(lambda: not self.shows_caption(), 10, interval=0.5), self.caption_pixels())
        self.assertEqual(run.stop(), 0)

    def test_a_stream_without_captions_leaves_no_trace(self):
        group = "239.255.71.20"
        self.send(group, False)
        run = self.play("none", group, "&captions=on")
        self.assertTrue(wait_until(self.blue_picture, 30, interval=0.5), run.log())
        self.assertFalse(wait_until(self.shows_caption, 5, interval=0.5), self.caption_pixels())
        # No button to switch what is not there, and not a word of captions in the log.
        self.assertEqual(self.button_pixels(), 0)
        self.assertEqual(run.stop(), 0)
        said = [line for line in run.log().splitlines()
                if "caption" in line.lower() and "captions=on" not in line and '"captions"' not in line]
        self.assertEqual(said, [])


if __name__ == "__main__":
    tamsotest.main(private_network=True)
