"""Sources that keep failing open the failure page in the Q&A panel, once; it closes when the
picture comes."""

import time
import urllib.parse

import tamsotest
from tamsotest import near, wait_until
from windowrig import WIN_W, WIN_X, WIN_Y, WindowTestCase, colour_page, span

ORANGE = (0xff, 0x6d, 0x00)
GREEN = (0x00, 0xff, 0x00)


class FailurePageTest(WindowTestCase):

    def test_failure_page_opens_once(self):
        web = self.web({"/failed.html": colour_page("#ff6d00")})
        url = ("tamso://play?globalUrl=rtp://239.255.24.1:5004&failoverUrl=rtp://239.255.24.2:5004"
               "&maximumFailureCount=3&failureMessageUrl="
               + urllib.parse.quote(web.url("/failed.html"), safe=":/"))
        run = self.start_window(url, env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "500"})
        self.assertTrue(run.wait_for_log("Failure max tolerance reached, opening user action URL: ", 30),
                        run.log())
        orange = lambda p: near(p, ORANGE, 12)
        self.assertTrue(wait_until(lambda: self.shot().count(orange) > 5000, 20), run.log())
        time.sleep(3)
        image = self.shot("failed")
        found = span(image, WIN_Y + 200, orange, WIN_X, WIN_X + WIN_W)
        self.assertEqual(found, (WIN_X + WIN_W - 300, WIN_X + WIN_W - 1))
        self.assertEqual(run.log().count("Failure max tolerance reached"), 1)
        self.assertEqual(web.asked("/failed.html"), 1)
        self.assertEqual(run.stop(), 0)

    def test_failure_page_closes_when_the_picture_comes(self):
        web = self.web({"/failed.html": colour_page("#ff6d00")})
        group, port = "239.255.24.3", 5004
        url = ("tamso://play?globalUrl=rtp://%s:%d&maximumFailureCount=2&failureMessageUrl=%s"
               % (group, port, urllib.parse.quote(web.url("/failed.html"), safe=":/")))
        run = self.start_window(url, env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "500"})
        orange = lambda p: near(p, ORANGE, 12)
        self.assertTrue(wait_until(lambda: self.shot().count(orange) > 5000, 30), run.log())
        self.broadcast(group, port, "--kind", "passthrough", "--pattern", "green", "--width", "640",
                       "--height", "360")
        green = lambda p: near(p, GREEN, 60)
        # The picture takes the whole width again: no page beside it.
        row = WIN_Y + 200
        whole = lambda: span(self.shot(), row, green, WIN_X, WIN_X + WIN_W) == (WIN_X, WIN_X + WIN_W - 1)
        self.assertTrue(wait_until(whole, 40), run.log())
        self.assertEqual(self.shot("playing").count(orange), 0)
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
