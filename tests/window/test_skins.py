"""Each skin word gives its toolbar colour and exit-button width; a bad word changes nothing."""

import time

import tamsotest
from tamsotest import near
from windowrig import (SKINS, WIN_W, WIN_X, WIN_Y, WindowTestCase, exit_button_span,
                       toolbar_row)

URL = "tamso://play?globalUrl=rtp://239.255.21.1:5004"

# The red part of each exit image, in display pixels (the images are stored at twice that).
RED_WIDTH = {60: 54, 110: 102, 51: 43}


class SkinTest(WindowTestCase):

    def look(self):
        """Toolbar colour (sampled between the groups) and the exit button's red span."""
        image = self.shot()
        toolbar = image.pixel(WIN_X + WIN_W * 3 // 4, toolbar_row())
        return toolbar, exit_button_span(image), image

    def assert_skin(self, word, run):
        colour, width = SKINS[word]
        self.assertTrue(tamsotest.wait_until(lambda: near(self.look()[0], colour, 3), 10),
                        "%s: toolbar %s" % (word, self.look()[0]))
        toolbar, red, image = self.look()
        self.assertIsNotNone(red, word)
        self.assertAlmostEqual(red[1] - red[0] + 1, RED_WIDTH[width], delta=3, msg=word)
        # The exit button sits at the right, 6 pixels in.
        self.assertAlmostEqual(WIN_X + WIN_W - 6 - (red[1] + 1), (width - RED_WIDTH[width]) / 2,
                               delta=3, msg=word)
        # The video area takes the toolbar colour too.
        self.assertTrue(near(image.pixel(WIN_X + 400, WIN_Y + 300), colour, 3), word)

    def test_each_skin_word(self):
        for word in SKINS:
            with self.subTest(skin=word):
                run = self.start_window(URL + "&skin=" + word, name=word)
                self.assertTrue(run.wait_for_log("skin value is " + word), run.log())
                self.assert_skin(word, run)
                if word == "microsoft":
                    log = run.log()
                    self.assertLess(log.index("Inside microsoft"), log.index("Inside setupMicrosoft"))
                self.assertEqual(run.stop(), 0)

    def test_no_skin_is_zoom_and_the_exit_button_quits(self):
        run = self.start_window(URL)
        self.assertTrue(run.wait_for_log("Using default zoom skin"), run.log())
        self.assert_skin("zoom", run)
        red = exit_button_span(self.look()[2])
        self.click((red[0] + red[1]) // 2, toolbar_row())
        self.assertEqual(run.proc.wait(15), 0)

    def test_bad_skin_changes_nothing(self):
        first = self.start_window(URL + "&skin=google")
        self.assertTrue(first.wait_for_log("skin value is google"), first.log())
        self.assert_skin("google", first)
        # A later launch with a bad word reaches the running window, which keeps its look.
        second = tamsotest.Tamso(first.workdir, display=self.x.display)
        self.runs.append(second)
        self.assertEqual(second.run(URL + "&skin=purple", timeout=20), 0)
        self.assertTrue(first.wait_for_log("Incorrect skin value:  purple  must be one of:  "
                                           "zoom, microsoft, webex, google, webcast"), first.log())
        time.sleep(1)
        self.assert_skin("google", first)
        self.assertEqual(first.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
