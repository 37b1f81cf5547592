"""Sources that keep failing open the failure page in the Q&A panel, once."""

import time
import urllib.parse

import tamsotest
from tamsotest import near, wait_until
from windowrig import WIN_W, WIN_X, WIN_Y, WindowTestCase, colour_page, span

ORANGE = (0xff, 0x6d, 0x00)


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


if __name__ == "__main__":
    tamsotest.main(private_network=True)
