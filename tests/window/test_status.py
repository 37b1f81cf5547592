"""The status line over the picture: drawn in the skin's colours while a group is silent,
gone when a broadcast's picture shows, back when it is lost."""

import tamsotest
from tamsotest import near, wait_until
from windowrig import WIN_W, WIN_X, WIN_Y, WindowTestCase, span, video_box

GROUP = "239.255.27.1"
PORT = 5004
URL = "tamso://play?globalUrl=rtp://%s:%d&skin=google" % (GROUP, PORT)
# The google skin: white picture area, the line's shade and ink are those of its button marks.
BACKGROUND = (0xff, 0xff, 0xff)
SHADE = (0xe8, 0xea, 0xed)
INK = (0x3c, 0x40, 0x43)
GREEN = (0x00, 0xff, 0x00)
BOX = video_box()
MIDDLE_Y = (BOX[1] + BOX[3]) // 2


def shade(p):
    return near(p, SHADE, 3)


def ink(p):
    return near(p, INK, 25)


class StatusLineTest(WindowTestCase):

    def line(self):
        """The line's extent on the middle row of the picture area and its ink pixels,
        or None when there is no line."""
        image = self.shot()
        found = span(image, MIDDLE_Y, shade, BOX[0], BOX[2])
        if not found:
            return None
        box = (found[0], MIDDLE_Y - 30, found[1] + 1, MIDDLE_Y + 30)
        return found, image.count(ink, box, step=1)

    def shows_green(self):
        return self.shot().count(lambda p: near(p, GREEN, 60), BOX) > 20000

    def test_silence_then_a_broadcast(self):
        # With a sound server: without one the line would say so over the picture.
        sound = tamsotest.SoundServer(self.workdir)
        self.addCleanup(sound.stop)
        run = self.start_window(URL, env=dict(sound.env, TAMSO_PASSTHROUGH_TIMEOUT_MS="3000"))
        self.assertTrue(run.wait_for_log("Status: connecting - Connecting to %s:%d ..." % (GROUP, PORT)),
                        run.log())
        self.assertTrue(wait_until(self.line, 10), run.log())
        (left, right), inked = self.line()
        # Centred over the picture, text in the skin's ink, the rest of the area untouched.
        self.assertAlmostEqual((left + right) / 2, WIN_X + WIN_W / 2, delta=3)
        self.assertGreater(inked, 100)
        image = self.shot("silent")
        self.assertTrue(near(image.pixel(BOX[0] + 20, BOX[1] + 20), BACKGROUND, 3))
        self.assertTrue(near(image.pixel(BOX[2] - 20, BOX[3] - 20), BACKGROUND, 3))

        # The silence times out: the line says so and stays up.
        self.assertTrue(run.wait_for_log("Status: nosignal - No signal from %s:%d for 3 s - trying again" % (GROUP, PORT),
                                         20), run.log())
        self.assertTrue(self.line())

        broadcaster = self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", "green",
                                     "--width", "640", "--height", "360")
        self.assertTrue(wait_until(self.shows_green, 30), run.log())
        self.assertTrue(run.wait_for_log("Status: playing - "), run.log())
        self.assertIsNone(self.line())
        self.assertEqual(self.shot("playing").count(ink, BOX), 0)

        # The picture is lost: the line comes back.
        broadcaster.stop()
        self.assertTrue(wait_until(self.line, 30), run.log())
        self.assertEqual(run.stop(), 0)

    def test_the_box_fits_its_text(self):
        # A link without a source: two lines, the second the longer.
        run = self.start_window("tamso://play?skin=google")
        self.assertTrue(run.wait_for_log("Status: nosource"), run.log())
        self.assertTrue(wait_until(self.line, 10), run.log())
        image = self.shot("nosource")
        left, right = span(image, MIDDLE_Y, shade, BOX[0], BOX[2])
        inked = [x for y in range(MIDDLE_Y - 40, MIDDLE_Y + 40) for x in range(left, right + 1)
                 if ink(image.pixel(x, y))]
        # The padding on either side (16 px at this size) and no more, give or take the
        # letters' soft edges.
        self.assertLessEqual((right - left + 1) - (max(inked) - min(inked) + 1), 2 * 16 + 12)

    def test_no_sound_server_is_said_and_the_picture_plays(self):
        run = self.start_window(URL, env={"PULSE_SERVER": "unix:" + self.workdir + "/no-such-server"})
        self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", "green", "--width", "640", "--height", "360",
                       "--tone-freq", "440")
        self.assertTrue(wait_until(self.shows_green, 30), run.log())
        self.assertTrue(run.wait_for_log("Status: nosound - No sound: no audio output could be opened", 20),
                        run.log())
        # The line over the picture says it, and goes again.
        self.assertTrue(wait_until(lambda: self.line() is not None, 10), run.log())
        self.assertTrue(wait_until(lambda: self.line() is None, 30), run.log())
        self.assertTrue(self.shows_green())
        log = run.log()
        self.assertEqual(log.count("Status: nosound - "), 1, log)
        # The sink's complaint is one line of the log, with its debug text, and no critical one.
        self.assertRegex(log, r"WARNING from element .*audio.*: .+ \(.*pulsesink\.c")
        with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
            self.assertNotIn("Additional debug info", f.read())
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
