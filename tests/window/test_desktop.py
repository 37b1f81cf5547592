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
# The 832 x 348 logo fills the strip's height less a 10 px margin: 167.4 x 70 at (10, 10).
LOGO_W, LOGO_H, LOGO_LEFT, LOGO_TOP = 167, 70, 10, 10
# Its second line, "HEALTH NETWORK", whose thin strokes go missing when it is sampled coarsely.
TAGLINE = (56, 40, 161, 52)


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
            return sum(abs(blurred_grey(image, WIN_X + LOGO_LEFT + x, WIN_Y + top + y) - blurred_grey(reference, x, y))
                       for y in range(y0, y1) for x in range(x0, x1)) / ((x1 - x0) * (y1 - y0))
        # Drawn coarsely the line differs by 7 grey levels on average, filtered by under 3.
        self.assertLess(min(error(int(LOGO_TOP)), error(int(LOGO_TOP) + 1)), 5)
        self.assertEqual(run.stop(), 0)

    def test_a_wide_logo_fills_the_strip(self):
        logo = os.path.join(self.workdir, "wide.png")
        subprocess.run(["convert", "-size", "360x70", "xc:#7b1fa2", logo], check=True)
        run = self.start_window("tamso://play?globalUrl=rtp://239.255.23.1:5004&logo=file://" + logo)
        purple = lambda p: tamsotest.near(p, (0x7b, 0x1f, 0xa2), 12)
        strip = (WIN_X, WIN_Y, WIN_X + 800, WIN_Y + 90)
        self.assertTrue(wait_until(lambda: self.shot().count(purple, strip, step=2) > 1000, 20), run.log())
        image = self.shot("wide-logo")
        xs = [x for x in range(strip[0], strip[2]) if purple(image.pixel(x, WIN_Y + 45))]
        ys = [y for y in range(strip[1], strip[3]) if purple(image.pixel(WIN_X + 100, y))]
        # As high as the strip less its margins, as wide as that height makes it.
        self.assertEqual((xs[0] - WIN_X, xs[-1] - WIN_X + 1), (10, 370))
        self.assertEqual((ys[0] - WIN_Y, ys[-1] - WIN_Y + 1), (10, 80))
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
