"""The viewer as a desktop program: its icon, and a later link bringing it to the front."""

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


class DesktopTest(WindowTestCase):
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
