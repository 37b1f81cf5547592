"""The viewer as a desktop program: its icon, a later link bringing it to the front, and a
logo drawn cleanly at a fraction of its size."""

import os
import subprocess

import tamsotest
from tamsotest import wait_until
from windowrig import WIN_X, WIN_Y, WindowTestCase

RED = (0xff, 0x00, 0x00)
BLUE = (0x00, 0x00, 0xff)
LOGO_BOX = (WIN_X + 400, WIN_Y + 10, WIN_X + 900, WIN_Y + 80)


def url(colour):
    return ("tamso://play?globalUrl=rtp://239.255.23.1:5004&logo=qrc:/images/tamso_logo.png"
            "&headerColor=" + colour)


LOGO = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "qml", "images", "customer_logo.png")
# The 832 x 348 logo fits the strip's 150 x 90 left end as 150 x 62.7, 13.6 from its top.
LOGO_W, LOGO_H, LOGO_TOP = 150, 63, 13.6
# Its second line, "HEALTH NETWORK", whose thin strokes go missing when it is sampled coarsely.
TAGLINE = (50, 36, 145, 47)


def blurred_grey(image, x, y, dy=0):
    return sum(sum(image.pixel(x + i, y + dy + j)) for i in (-1, 0, 1) for j in (-1, 0, 1)) / 27


class DesktopTest(WindowTestCase):
    def test_logo_is_drawn_smoothly(self):
        run = self.start_window("tamso://play?globalUrl=rtp://239.255.23.1:5004"
                                "&logo=qrc:/images/customer_logo.png")
        # The image as a box filter brings it down: every pixel the mean of what it covers.
        reference = tamsotest.Image.from_ppm(subprocess.run(
            ["convert", LOGO, "-background", "white", "-flatten", "-filter", "box",
             "-resize", "%dx%d!" % (LOGO_W, LOGO_H), "ppm:-"], capture_output=True, check=True).stdout)
        teal = lambda p: tamsotest.near(p, (0x12, 0x4a, 0x48), 40)
        self.assertTrue(wait_until(lambda: self.shot().count(teal, (WIN_X, WIN_Y, WIN_X + 150, WIN_Y + 90),
                                                             step=1) > 300, 20), run.log())
        image = self.shot("logo")
        x0, y0, x1, y1 = TAGLINE

        def error(top):
            return sum(abs(blurred_grey(image, WIN_X + x, WIN_Y + top + y) - blurred_grey(reference, x, y))
                       for y in range(y0, y1) for x in range(x0, x1)) / ((x1 - x0) * (y1 - y0))
        # Drawn coarsely the line differs by 7 grey levels on average, filtered by under 3.
        self.assertLess(min(error(int(LOGO_TOP)), error(int(LOGO_TOP) + 1)), 5)
        self.assertEqual(run.stop(), 0)

    def strip_is(self, colour):
        return self.shot().count(lambda p: tamsotest.near(p, colour, 30), LOGO_BOX) > 500

    def test_icon_and_raise_on_a_later_link(self):
        first = self.start_window(url("red"), name="first")
        self.assertTrue(wait_until(lambda: self.strip_is(RED), 20))
        window = self.x.window_ids("Tamso")[0]
        props = subprocess.run(["xprop", "-id", str(window), "_NET_WM_ICON"], capture_output=True,
                               text=True, env={"DISPLAY": self.x.display}).stdout
        self.assertTrue("Icon (64 x 64)" in props, "no application icon on the window")

        # Another program (here a second copy of the viewer) covers it.
        other = self.start_window(url("blue"), name="other")
        self.assertTrue(wait_until(lambda: self.strip_is(BLUE), 20))

        # A link for the first copy brings it back on top.
        again = tamsotest.Tamso(first.workdir, display=self.x.display)
        self.runs.append(again)
        self.assertEqual(again.run(url("red"), timeout=20), 0)
        self.assertTrue(first.wait_for_log("Window raised for the new link"), first.log())
        self.assertTrue(wait_until(lambda: self.strip_is(RED), 20), "the first viewer stayed behind")
        self.assertEqual(other.stop(), 0)
        self.assertEqual(first.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
