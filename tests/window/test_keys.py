"""The keyboard, the mouse wheel and full screen, on the real window with a broadcast
playing inside the test's own network."""

import re
import urllib.parse

import tamsotest
from tamsotest import near, wait_until
from windowrig import (SCREEN, TOOLBAR_H, WIN_H, WIN_W, WIN_X, WIN_Y, WindowTestCase, colour_page,
                       is_red, toolbar_row, video_box, window_geometry)

GROUP = "239.255.26.1"
PORT = 5004
URL = "tamso://play?globalUrl=rtp://%s:%d" % (GROUP, PORT)
GREEN = (0x00, 0xff, 0x00)
WINDOWED = (WIN_X, WIN_Y, WIN_W, WIN_H)
SW, SH = SCREEN
# Beside the window's usual place: only a full-screen window covers it.
OUTSIDE = (WIN_X + WIN_W + 20, SH // 3, SW, 2 * SH // 3)
# The bottom of the screen, where the toolbar shows in full screen.
SCREEN_BOTTOM = (0, SH - TOOLBAR_H, SW, SH)
POPUP_BOX = (WIN_X + 100, WIN_Y + 100, WIN_X + 300, WIN_Y + 350)
# The full-screen button's centre from the right edge: 6 margin, zoom's 60 exit, 6 apart, 51 wide.
BUTTON_FROM_RIGHT = 6 + 60 + 6 + 51 // 2


def green(p):
    return near(p, GREEN, 60)


def white(p):
    return near(p, (255, 255, 255), 6)


class KeysTest(WindowTestCase):

    def new_log(self, run, pattern):
        """A check: the pattern shows in the log after the mark the step set."""
        return lambda: re.search(pattern, run.log()[self.mark:])

    def walk(self, run, steps):
        """Runs each (what, action, checks) step; every check must come true after its action."""
        for what, action, checks in steps:
            with self.subTest(what):
                self.mark = len(run.log())
                action()
                for check in checks:
                    self.assertTrue(wait_until(check, 15), "%s: %s" % (what, run.log()[self.mark:]))

    def windowed(self):
        return window_geometry(self.x.display) == WINDOWED and self.toolbar_in(
            (WIN_X, WIN_Y + WIN_H - TOOLBAR_H, WIN_X + WIN_W, WIN_Y + WIN_H))

    def full(self):
        image = self.shot()
        return (window_geometry(self.x.display) == (0, 0, SW, SH)
                and image.count(green, OUTSIDE) > 0.9 * image.count(lambda p: True, OUTSIDE))

    def toolbar_in(self, box):
        """The exit button's red shows in the box."""
        return self.shot().count(is_red, box, step=2) > 50

    def test_keys_and_full_screen(self):
        run = self.start_window(URL)
        self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", "green",
                       "--width", "640", "--height", "360")
        self.assertTrue(wait_until(lambda: self.shot().count(green, video_box()) > 20000, 30), run.log())
        slider = (WIN_X + 115, toolbar_row())
        volume = lambda n: [self.new_log(run, r"Mute value via slider:\s+%d\s" % n),
                            self.new_log(run, r"Setting volume inside PipelineManager\s+%d\s" % n)]
        hidden = lambda: self.full() and not self.toolbar_in(SCREEN_BOTTOM)
        shown = lambda: self.full() and self.toolbar_in(SCREEN_BOTTOM)

        popup_shown = lambda: self.shot().count(white, POPUP_BOX) > 1000
        open_popup = lambda: self.click(WIN_X + 640, WIN_Y + 300)

        steps = [
            # (what, how, what must follow)
            ("Up", lambda: self.keys("Up"), volume(60)),
            ("Down", lambda: self.keys("Down"), volume(50)),
            ("wheel up over the slider", lambda: self.xdotool("mousemove", *slider, "click", "4"), volume(60)),
            ("wheel down over the slider", lambda: self.xdotool("mousemove", *slider, "click", "5"), volume(50)),
            ("M mutes", lambda: self.keys("m"),
             [self.new_log(run, "toggleMute()"), self.new_log(run, "Muting it"),
              self.new_log(run, re.escape("::mute( true ) - volume element found"))] + volume(0)),
            ("M unmutes at 50", lambda: self.keys("m"),
             [self.new_log(run, re.escape("::mute( false ) - volume element found"))] + volume(50)),
            ("F11 fills the screen", lambda: self.keys("F11"), [hidden]),
            ("the bottom edge brings the toolbar", lambda: self.hover(SW // 2, SH - 1), [shown]),
            ("and it goes again", lambda: self.hover(SW // 2, SH // 2), [hidden]),
            ("a key brings it too", lambda: self.keys("Down"), [shown] + volume(40)),
            ("Escape leaves full screen", lambda: self.keys("Escape"), [self.windowed]),
            ("F fills the screen", lambda: self.keys("f"), [hidden]),
            ("F leaves full screen", lambda: self.keys("f"), [self.windowed]),
            ("the first click opens the popup", open_popup, [popup_shown]),
            # The popup dims the rest: only the window's place tells.
            ("F11 fills the screen with the popup open", lambda: self.keys("F11"),
             [lambda: window_geometry(self.x.display) == (0, 0, SW, SH)]),
            ("and F11 leaves it", lambda: self.keys("F11"),
             [lambda: window_geometry(self.x.display) == WINDOWED]),
            ("Escape closes the popup", lambda: self.keys("Escape"),
             [lambda: self.shot().count(white, POPUP_BOX) == 0, self.windowed]),
            ("the popup again", open_popup, [popup_shown]),
        ]
        self.walk(run, steps)

        # Ctrl+Q quits with the popup open.
        self.keys("ctrl+q")
        self.assertEqual(run.proc.wait(15), 0)
        self.assertNotIn("setVolume", run.log())

    def test_full_screen_by_mouse(self):
        run = self.start_window(URL)
        self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", "green",
                       "--width", "640", "--height", "360")
        self.assertTrue(wait_until(lambda: self.shot().count(green, video_box()) > 20000, 30), run.log())
        button = (WIN_X + WIN_W - BUTTON_FROM_RIGHT, toolbar_row())
        # Resting on the button shows its tip above it, over the picture.
        tip_box = (button[0] - 150, WIN_Y + WIN_H - TOOLBAR_H - 40, WIN_X + WIN_W, WIN_Y + WIN_H - TOOLBAR_H)
        self.hover(*button)
        tip = lambda: self.shot().count(lambda p: min(p) > 200, tip_box, step=2) > 100
        self.assertTrue(wait_until(tip, 10), run.log())
        self.shot("tip")
        hidden = lambda: self.full() and not self.toolbar_in(SCREEN_BOTTOM)
        no_popup = lambda: self.shot().count(white, POPUP_BOX) == 0

        def leave_by_button():
            self.hover(SW // 2, SH - 1)
            self.assertTrue(wait_until(lambda: self.toolbar_in(SCREEN_BOTTOM), 10))
            self.click(SW - BUTTON_FROM_RIGHT, SH - TOOLBAR_H // 2)

        def double_click(x, y):
            self.xdotool("mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1")

        steps = [
            ("the button fills the screen", lambda: self.click(*button), [hidden]),
            ("the button in full screen leaves it", leave_by_button, [self.windowed]),
            ("a double-click fills the screen", lambda: double_click(WIN_X + 640, WIN_Y + 300),
             [hidden, no_popup]),
            ("a double-click leaves it", lambda: double_click(SW // 2, SH // 2), [self.windowed, no_popup]),
            ("a single click still opens the popup", lambda: self.click(WIN_X + 640, WIN_Y + 300),
             [lambda: self.shot().count(white, POPUP_BOX) > 1000]),
        ]
        self.walk(run, steps)
        self.assertEqual(run.stop(), 0)

    def test_open_captions_stay_in_full_screen(self):
        blue = (0x29, 0x62, 0xff)
        web = self.web({"/cc.html": colour_page("#2962ff")})
        run = self.start_window(URL + "&ccUrl:on=" + urllib.parse.quote(web.url("/cc.html"), safe=":/"))
        self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", "green",
                       "--width", "640", "--height", "360")
        self.assertTrue(wait_until(lambda: self.shot().count(green, video_box()) > 20000, 30), run.log())
        is_blue = lambda p: near(p, blue, 12)
        band = (WIN_X, WIN_Y + WIN_H - TOOLBAR_H - 140, WIN_X + WIN_W, WIN_Y + WIN_H - TOOLBAR_H - 10)
        self.assertTrue(wait_until(lambda: self.shot().count(is_blue, band) > 0.9 * (WIN_W // 4) * (130 // 4), 20),
                        run.log())
        self.keys("F11")
        hidden = lambda: self.full() and not self.toolbar_in(SCREEN_BOTTOM)
        self.assertTrue(wait_until(hidden, 15), run.log())
        # The toolbar hides; the captions keep the bottom of the screen, the whole width.
        screen_band = (0, SH - 140, SW, SH - 10)
        whole = lambda: self.shot().count(is_blue, screen_band) > 0.95 * (SW // 4) * (130 // 4)
        self.assertTrue(wait_until(whole, 10), run.log())
        self.shot("captions")
        self.assertEqual(run.stop(), 0)

    def test_a_note_answers_the_sound_keys(self):
        run = self.start_window(URL)
        self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", "green",
                       "--width", "640", "--height", "360")
        self.assertTrue(wait_until(lambda: self.shot().count(green, video_box()) > 20000, 30), run.log())
        # Zoom's shade and ink, near the top of the picture.
        note_box = (WIN_X + WIN_W // 2 - 150, WIN_Y + 10, WIN_X + WIN_W // 2 + 150, WIN_Y + 90)
        shade = lambda p: near(p, (0x3a, 0x3a, 0x3a), 4)
        ink = lambda p: near(p, (0xd9, 0xd9, 0xd9), 30)
        shown = lambda: self.shot().count(shade, note_box, step=2) > 500
        gone = lambda: self.shot().count(lambda p: not green(p), note_box, step=2) == 0
        slider = (WIN_X + 115, toolbar_row())
        for what, action, words in [
                ("m mutes", lambda: self.keys("m"), "Muted"),
                ("m unmutes", lambda: self.keys("m"), "Unmuted"),
                ("Up", lambda: self.keys("Up"), "Volume 60 %"),
                ("the wheel", lambda: self.xdotool("mousemove", *slider, "click", "5"), "Volume 50 %")]:
            with self.subTest(what):
                mark = len(run.log())
                action()
                self.assertTrue(wait_until(shown, 10), what)
                image = self.shot("note")
                self.assertGreater(image.count(ink, note_box, step=1), 20)
                self.assertIn("On-screen note: " + words, run.log()[mark:])
                # It fades on its own.
                self.assertTrue(wait_until(gone, 15), what)
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
