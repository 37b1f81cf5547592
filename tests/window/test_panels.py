"""The captions and Q&A panels: real web pages from a local server, their buttons and
animations, certificate handling, and links meant for the system browser."""

import os
import time
import urllib.parse

import tamsotest
from tamsotest import near, wait_until
from windowrig import (SKINS, TOOLBAR_H, WIN_H, WIN_W, WIN_X, WIN_Y, WindowTestCase,
                       colour_page, middle_buttons, self_signed_cert, span, window_geometry, window_id)

GREEN = (0x00, 0xc8, 0x53)
MAGENTA = (0xd5, 0x00, 0xf9)
YELLOW = (0xff, 0xd6, 0x00)
BLUE = (0x29, 0x62, 0xff)
# The zoom buttons' active images are drawn in this blue; the plain ones are grey.
ZOOM_ACTIVE = (0x2d, 0x8c, 0xff)
ORANGE = (0xff, 0x6d, 0x00)

BASE = "tamso://play?globalUrl=rtp://239.255.22.1:5004"
ANIMATION = 0.5


def hexcolour(rgb):
    return "#%02x%02x%02x" % rgb


def q(value):
    return urllib.parse.quote(value, safe=":/")


class PanelTest(WindowTestCase):

    def wait_for_colour(self, colour, box, minimum=50, timeout=20):
        return wait_until(lambda: self.shot().count(lambda p: near(p, colour, 12), box) >= minimum,
                          timeout, interval=0.2)

    def qa_width(self, image, colour):
        found = span(image, WIN_Y + 200, lambda p: near(p, colour, 12), WIN_X, WIN_X + WIN_W)
        return 0 if not found else found[1] - found[0] + 1

    def cc_height(self, image, colour, x=WIN_X + 200):
        rows = [y for y in range(WIN_Y, WIN_Y + WIN_H) if near(image.pixel(x, y), colour, 12)]
        return (len(rows), rows[-1] if rows else None)

    def lit(self, image, cc, qa):
        """Whether the captions and the Q&A button show their active image."""
        y0 = WIN_Y + WIN_H - TOOLBAR_H
        return tuple(image.count(lambda p: near(p, ZOOM_ACTIVE, 20), (x - 25, y0, x + 25, y0 + TOOLBAR_H),
                                 step=1) > 100 for x in (cc, qa))

    def test_panels_open_and_close(self):
        web = self.web({"/qa.html": colour_page(hexcolour(GREEN)),
                        "/cc.html": colour_page(hexcolour(MAGENTA))})
        url = BASE + "&qaUrl:on=" + q(web.url("/qa.html")) + "&ccUrl=" + q(web.url("/cc.html"))
        run = self.start_window(url)
        self.assertTrue(run.wait_for_log("Final state for qa webview open"), run.log())
        whole = (WIN_X, WIN_Y, WIN_X + WIN_W, WIN_Y + WIN_H)
        self.assertTrue(self.wait_for_colour(GREEN, whole), "Q&A page not shown")
        time.sleep(ANIMATION + 0.5)
        image = self.shot("open-qa")
        self.assertAlmostEqual(self.qa_width(image, GREEN), 300, delta=2)
        # It runs from the window's top down to the toolbar, at the right edge.
        self.assertTrue(near(image.pixel(WIN_X + WIN_W - 5, WIN_Y + 2), GREEN, 12))
        self.assertTrue(near(image.pixel(WIN_X + WIN_W - 5, WIN_Y + WIN_H - TOOLBAR_H - 3), GREEN, 12))
        self.assertFalse(near(image.pixel(WIN_X + WIN_W - 5, WIN_Y + WIN_H - TOOLBAR_H + 3), GREEN, 12))
        # The captions page loaded but its panel stays closed.
        self.assertEqual(web.asked("/cc.html"), 1)
        self.assertEqual(image.count(lambda p: near(p, MAGENTA, 12)), 0)

        cc, qa = middle_buttons(image, SKINS["zoom"][0])
        # Opened by its link, the Q&A panel lights its button as a click would.
        self.assertEqual(self.lit(image, cc, qa), (False, True))
        self.click(cc, WIN_Y + WIN_H - TOOLBAR_H // 2)
        time.sleep(ANIMATION + 0.7)
        image = self.shot("open-both")
        self.assertEqual(self.cc_height(image, MAGENTA), (150, WIN_Y + WIN_H - TOOLBAR_H - 1))
        # The captions panel ends where the Q&A panel begins.
        found = span(image, WIN_Y + WIN_H - TOOLBAR_H - 50, lambda p: near(p, MAGENTA, 12),
                     WIN_X, WIN_X + WIN_W)
        self.assertEqual(found, (WIN_X, WIN_X + WIN_W - 300 - 1))
        self.assertEqual(self.lit(image, cc, qa), (True, True))

        self.click(qa, WIN_Y + WIN_H - TOOLBAR_H // 2)
        time.sleep(ANIMATION + 0.7)
        image = self.shot("closed-qa")
        self.assertEqual(self.qa_width(image, GREEN), 0)
        found = span(image, WIN_Y + WIN_H - TOOLBAR_H - 50, lambda p: near(p, MAGENTA, 12),
                     WIN_X, WIN_X + WIN_W)
        self.assertEqual(found, (WIN_X, WIN_X + WIN_W - 1))
        self.assertEqual(self.lit(image, cc, qa), (True, False))

        self.click(cc, WIN_Y + WIN_H - TOOLBAR_H // 2)
        time.sleep(ANIMATION + 0.7)
        image = self.shot("closed-both")
        self.assertEqual(image.count(lambda p: near(p, MAGENTA, 12)), 0)
        self.assertEqual(self.lit(image, cc, qa), (False, False))
        self.assertIn("Window width:  1280", run.log())
        self.assertEqual(run.stop(), 0)

    def test_self_signed_page_needs_the_switch(self):
        web = self.web({"/qa.html": colour_page(hexcolour(GREEN))},
                       https_cert=self_signed_cert(self.workdir))
        qa_box = (WIN_X + WIN_W - 290, WIN_Y + 10, WIN_X + WIN_W - 10, WIN_Y + 500)
        for switch, shown in (("&ignoreCertificateErrors=true", True),
                              ("&ignoreCertificateErrors=false", False), ("", False)):
            with self.subTest(switch=switch):
                run = self.start_window(BASE + "&qaUrl:on=" + q(web.url("/qa.html")) + switch,
                                        name="cert" + switch.replace("&", "_"))
                self.assertTrue(run.wait_for_log("Certificate error in QA view"), run.log())
                if shown:
                    self.assertTrue(self.wait_for_colour(GREEN, qa_box, minimum=500))
                else:
                    time.sleep(3)
                    self.assertEqual(self.shot().count(lambda p: near(p, GREEN, 12), qa_box), 0)
                self.assertEqual(run.stop(), 0)

    def external_stub(self):
        """A stand-in for the system's URL opener, first on PATH: it notes what it got."""
        folder = os.path.join(self.workdir, "stubbin")
        os.makedirs(folder, exist_ok=True)
        record = os.path.join(self.workdir, "opened.txt")
        stub = os.path.join(folder, "xdg-open")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % record)
        os.chmod(stub, 0o755)
        env = {"PATH": folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}
        return env, record

    @staticmethod
    def opened(record):
        try:
            with open(record) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def test_external_links(self):
        env, record = self.external_stub()
        pages = {"/ext.html": colour_page(hexcolour(YELLOW))}
        web = self.web(pages)
        external = web.url("/ext.html?TAMSO_EXTERNAL=1")
        pages["/qa.html"] = colour_page(
            "#000000",
            '<a style="background:%s;height:33vh" href="%s"></a>'
            '<a style="background:%s;height:33vh" href="smb://127.0.0.1/share?TAMSO_EXTERNAL=1"></a>'
            '<a style="background:%s;height:33vh" href="smb://127.0.0.1/plain"></a>'
            % (hexcolour(BLUE), external, hexcolour(ORANGE), hexcolour(ORANGE)))
        pages["/redirect.html"] = colour_page(
            "#000000", "<script>location.replace(%r)</script>" % external)
        pages["/autoclick.html"] = colour_page(
            hexcolour(BLUE), '<a id="x" href="%s">x</a>'
            "<script>setTimeout(function () { document.getElementById('x').click() }, 300)</script>"
            % external)

        run = self.start_window(BASE + "&qaUrl:on=" + q(web.url("/qa.html")), env=env)
        qa_box = (WIN_X + WIN_W - 290, WIN_Y + 10, WIN_X + WIN_W - 10, WIN_Y + 200)
        self.assertTrue(self.wait_for_colour(BLUE, qa_box, minimum=500), run.log())
        time.sleep(ANIMATION)

        # A clicked link marked for outside goes to the system browser; the view stays.
        self.click(WIN_X + WIN_W - 150, WIN_Y + 100)
        self.assertTrue(wait_until(lambda: self.opened(record), 10), run.log())
        self.assertEqual(self.opened(record), [external])
        self.assertTrue(run.wait_for_log("Opening URL in external browser"))
        time.sleep(1)
        self.assertGreater(self.shot().count(lambda p: near(p, BLUE, 12), qa_box), 500)
        self.assertEqual(web.asked("/ext.html"), 0)

        # Other schemes are never handed to the system, marked or not.
        self.click(WIN_X + WIN_W - 150, WIN_Y + 350)
        self.assertTrue(run.wait_for_log("Refusing to open a non-web URL in the external browser"),
                        run.log())
        self.click(WIN_X + WIN_W - 150, WIN_Y + 600)
        self.assertTrue(run.wait_for_log("Refusing to hand a URL to the system smb://127.0.0.1/plain"),
                        run.log())
        time.sleep(1.5)
        self.assertEqual(self.opened(record), [external])
        self.assertEqual(run.stop(), 0)

        # The same address reached without a click opens in the view itself.
        run = self.start_window(BASE + "&qaUrl:on=" + q(web.url("/redirect.html")), name="redirect",
                                env=env)
        self.assertTrue(self.wait_for_colour(YELLOW, qa_box, minimum=500), run.log())
        self.assertEqual(web.asked("/ext.html"), 1)
        self.assertIn("Handling URL navigation normally", run.log())
        self.assertEqual(self.opened(record), [external])
        self.assertEqual(run.stop(), 0)

        # A marked link clicked by the page's own script is not the user's doing.
        run = self.start_window(BASE + "&qaUrl:on=" + q(web.url("/autoclick.html")), name="autoclick",
                                env=env)
        self.assertTrue(run.wait_for_log("Refusing to open a link the user did not click"), run.log())
        self.assertEqual(self.opened(record), [external])
        self.assertEqual(run.stop(), 0)

    def web_engine_processes(self, run):
        """The web engine's helper processes below the run's process."""
        found = []
        for pid in tamsotest.child_processes(run.proc.pid):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"QtWebEngineProcess" in f.read():
                        found.append(pid)
            except OSError:
                continue
        return found

    def test_web_engine_starts_only_with_a_panel_page(self):
        run = self.start_window(BASE)
        time.sleep(3)
        self.assertEqual(self.web_engine_processes(run), [])
        with open("/proc/%d/maps" % run.proc.pid) as f:
            self.assertNotIn("libQt5WebEngineCore", f.read())
        self.assertNotIn("Final state for qa webview open", run.log())
        self.assertEqual(run.stop(), 0)

        web = self.web({"/qa.html": colour_page(hexcolour(GREEN))})
        run = self.start_window(BASE + "&qaUrl:on=" + q(web.url("/qa.html")), name="with-page")
        self.assertTrue(wait_until(lambda: self.web_engine_processes(run), 20),
                        "no web engine for a panel page")
        self.assertEqual(run.stop(), 0)

    def test_a_narrow_window_keeps_the_picture(self):
        web = self.web({"/qa.html": colour_page(hexcolour(GREEN))})
        run = self.start_window(BASE + "&skin=google&qaUrl:on=" + q(web.url("/qa.html")))
        whole = (WIN_X, WIN_Y, WIN_X + WIN_W, WIN_Y + WIN_H)
        self.assertTrue(self.wait_for_colour(GREEN, whole), "Q&A page not shown")
        self.xdotool("windowsize", window_id(self.x.display), 460, WIN_H)
        self.assertTrue(wait_until(lambda: window_geometry(self.x.display)[2] == 460, 10))
        # A third for the panel, the rest for the picture (white in this skin).
        third = lambda: abs(self.qa_width(self.shot(), GREEN) - 153) <= 2
        self.assertTrue(wait_until(third, 10), self.qa_width(self.shot("narrow"), GREEN))
        image = self.shot()
        picture = span(image, WIN_Y + 200, lambda p: near(p, (255, 255, 255), 3), WIN_X, WIN_X + 460)
        self.assertEqual(picture, (WIN_X, WIN_X + 460 - 153 - 1))
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
