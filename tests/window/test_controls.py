"""The toolbar's sound controls, the statistics popup and a web file as the source, with a real
stream from the broadcaster inside the test's own network."""

import os
import re
import subprocess
import time

import tamsotest
from tamsotest import near, shows_bars, wait_until
from windowrig import (SKINS, TOOLBAR_H, WIN_H, WIN_W, WIN_X, WIN_Y, WindowTestCase,
                       is_red, toolbar_row, video_box, window_id)

GROUP = "239.255.23.1"
PORT = 5004
URL = "tamso://play?globalUrl=rtp://%s:%d" % (GROUP, PORT)
ZOOM = SKINS["zoom"][0]
SLIDER_ACCENT = (0x2d, 0x8c, 0xff)
MUTE_BOX = (WIN_X, WIN_Y + WIN_H - TOOLBAR_H, WIN_X + 51, WIN_Y + WIN_H)
SLIDER_BOX = (WIN_X + 55, WIN_Y + WIN_H - TOOLBAR_H, WIN_X + 175, WIN_Y + WIN_H)
RED = (255, 0, 0)
POPUP_BOX = (WIN_X + 100, WIN_Y + 100, WIN_X + 300, WIN_Y + 350)


def white(p):
    return near(p, (255, 255, 255), 6)


class ControlsTest(WindowTestCase):

    def playing(self, run, pattern="smpte"):
        self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", pattern,
                       "--width", "640", "--height", "360", "--tone-freq", "440")
        if pattern == "smpte":
            shown = lambda: shows_bars(self.shot(), video_box())
        else:
            shown = lambda: self.shot().count(lambda p: near(p, RED, 40), video_box()) > 20000
        self.assertTrue(wait_until(shown, 30), run.log())


    def slider_handle_x(self):
        image = self.shot()
        row = toolbar_row()
        xs = [x for x in range(SLIDER_BOX[0], SLIDER_BOX[2]) if white(image.pixel(x, row))]
        return (xs[0] + xs[-1]) // 2 if xs else None

    def test_volume_and_mute(self):
        sound = tamsotest.SoundServer(self.workdir)
        self.addCleanup(sound.stop)
        run = self.start_window(URL, env=sound.env)
        self.playing(run)
        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) > 100, 20), "no sound")

        # Dragging the handle to the left end mutes.
        handle = self.slider_handle_x()
        self.assertIsNotNone(handle)
        self.assertAlmostEqual(handle, (SLIDER_BOX[0] + SLIDER_BOX[2]) // 2, delta=6)
        self.drag(handle, toolbar_row(), WIN_X + 40, toolbar_row())
        self.assertTrue(run.wait_for_log("Muting it"), run.log())
        self.assertTrue(run.wait_for_log(re.compile(r"Setting volume inside PipelineManager\s+0\s")),
                        run.log())
        self.assertTrue(run.wait_for_log("Got toggleMute inside PipelineManager"))
        self.hover(WIN_X + 640, WIN_Y + 300)
        time.sleep(0.5)
        self.assertGreater(self.shot().count(is_red, MUTE_BOX, step=1), 20, "no muted image")
        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) < 5, 10), "still sounding")

        # The mute image brings back 50, whatever the slider showed before.
        self.click(WIN_X + 25, toolbar_row())
        self.assertTrue(run.wait_for_log(re.compile(r"Mute value via slider:\s+50")), run.log())
        self.assertTrue(run.wait_for_log(re.compile(r"::volume\(\s*0\.5\s*\) - volume element found")),
                        run.log())
        self.hover(WIN_X + 640, WIN_Y + 300)
        time.sleep(0.5)
        self.assertEqual(self.shot().count(is_red, MUTE_BOX, step=1), 0)
        self.assertAlmostEqual(self.slider_handle_x(), handle, delta=3)
        time.sleep(0.5)
        at_half = sound.mean_level(1.5)
        self.assertGreater(at_half, 100)

        # The right end is twice as loud.
        self.drag(handle, toolbar_row(), SLIDER_BOX[2] + 30, toolbar_row())
        self.assertTrue(run.wait_for_log(re.compile(r"::volume\(\s*1\s*\) - volume element found")),
                        run.log())
        self.assertTrue(wait_until(lambda: abs(sound.mean_level(1.5) / at_half - 2) < 0.3, 10))
        self.assertNotIn("setVolume", run.log())

        # A narrow window has no room for the slider.
        wid = window_id(self.x.display)
        self.xdotool("windowsize", wid, 470, WIN_H)
        self.assertTrue(run.wait_for_log("Hiding volume slider"), run.log())
        time.sleep(0.5)
        accent = lambda p: near(p, SLIDER_ACCENT, 20)
        self.assertEqual(self.shot().count(accent, SLIDER_BOX, step=1), 0)
        self.xdotool("windowsize", wid, 475, WIN_H)
        time.sleep(0.8)
        self.assertGreater(self.shot().count(accent, SLIDER_BOX, step=1), 20)
        self.assertEqual(run.stop(), 0)

    def test_statistics_popup(self):
        run = self.start_window(URL)
        self.playing(run, pattern="red")
        self.assertEqual(self.shot().count(white, POPUP_BOX), 0)
        # The first click opens it.
        self.click(WIN_X + 640, WIN_Y + 400)
        self.assertTrue(wait_until(lambda: self.shot().count(white, POPUP_BOX) > 1000, 10), run.log())
        time.sleep(2.5)
        image = self.shot("popup")
        inside = (POPUP_BOX[0] + 8, POPUP_BOX[1] + 8, POPUP_BOX[2] - 8, POPUP_BOX[3] - 8)
        self.assertGreater(image.count(white, inside, step=2),
                           0.6 * ((inside[2] - inside[0]) // 2) * ((inside[3] - inside[1]) // 2))
        # Rows 2 to 4 (version, commit, bitrate) carry text in their value cells.
        dark = lambda p: p[0] < 120 and p[1] < 120 and p[2] < 120
        for row in (1, 2, 3):
            y0 = POPUP_BOX[1] + 10 + row * 30
            cell = (POPUP_BOX[0] + 90, y0, POPUP_BOX[0] + 190, y0 + 20)
            self.assertGreater(image.count(dark, cell, step=1), 10, "row %d empty" % (row + 1))
        # What the picture is, how many frames were shown, and where it comes from.
        self.assertTrue(run.wait_for_log("Statistics picture: 640 x 360, 30 fps"), run.log())
        self.assertTrue(run.wait_for_log("Statistics source: %s:%d by multicast" % (GROUP, PORT)), run.log())
        # The popup's own button closes it.
        self.click(POPUP_BOX[0] + 140, POPUP_BOX[1] + 20)
        time.sleep(1)
        self.assertEqual(self.shot().count(white, POPUP_BOX), 0)
        self.assertEqual(run.stop(), 0)

    def test_a_web_file_as_the_links_source(self):
        clip = os.path.join(self.workdir, "clip.mp4")
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=900", "pattern=smpte",
                        "!", "video/x-raw,width=320,height=240,framerate=30/1", "!", "x264enc",
                        "speed-preset=ultrafast", "!", "mp4mux", "faststart=true", "!", "filesink",
                        "location=" + clip], check=True, capture_output=True, timeout=120)
        with open(clip, "rb") as f:
            web = self.web({"/clip.mp4": f.read()})
        run = self.start_window("tamso://play?globalUrl=" + web.url("/clip.mp4"))
        self.assertTrue(run.wait_for_log("Creating web stream pipeline for"), run.log())
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 30), run.log())
        self.assertGreaterEqual(web.asked("/clip.mp4"), 1)
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
