"""A window that fits: on screens too small for its usual size, and with a scale factor, the
whole window and its toolbar are on the screen."""

import tamsotest
from tamsotest import near, wait_until
from windowrig import SKINS, TOOLBAR_H, WindowTestCase, is_red, window_geometry

URL = "tamso://play?globalUrl=rtp://239.255.28.1:5004"
ZOOM = SKINS["zoom"][0]
# The zoom skin's button marks.
MARK = (0xd9, 0xd9, 0xd9)

SCREENS = [
    # (screen, scale factor)
    ((1366, 768), None),
    ((1920, 1080), "2"),
]


class FitTest(WindowTestCase):

    def test_small_and_scaled_screens(self):
        for (sw, sh), scale in SCREENS:
            with self.subTest(screen="%dx%d" % (sw, sh), scale=scale):
                self.x.close()
                self.x = tamsotest.Xvfb(sw, sh)
                env = {"QT_SCALE_FACTOR": scale} if scale else {}
                run = self.start_window(URL, name="run%dx%d" % (sw, sh), env=env)
                factor = int(scale or 1)
                self.assertTrue(wait_until(lambda: window_geometry(self.x.display), 10))
                x, y, w, h = window_geometry(self.x.display)
                self.assertGreaterEqual(x, 0)
                self.assertGreaterEqual(y, 0)
                self.assertLessEqual(x + w, sw)
                self.assertLessEqual(y + h, sh)

                # The toolbar at the window's bottom: the mute mark at its left, the exit
                # button whole at its right, the toolbar colour right of it.
                row = y + h - TOOLBAR_H * factor // 2

                def toolbar_shows():
                    image = self.shot()
                    reds = [i for i in range(x, x + w) if is_red(image.pixel(i, row))]
                    marks = image.count(lambda p: near(p, MARK, 30),
                                        (x, row - 10 * factor, x + 51 * factor, row + 10 * factor), step=1)
                    return (reds and marks > 10 and reds[-1] < x + w - 1
                            and near(image.pixel(reds[-1] + 2, row), ZOOM, 3))
                self.assertTrue(wait_until(toolbar_shows, 20), (x, y, w, h))
                self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
