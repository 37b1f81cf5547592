"""The window a remote-desktop session gets in place of the player: its words and its button."""

import os
import subprocess

import tamsotest
from tamsotest import TamsoTestCase, wait_until

URL = "tamso://play?globalUrl=rtp://239.255.26.1:5004"
# The window asks for (0, 30); without a window manager it stays there.
WIN_X, WIN_Y, WIN_W, WIN_H = 0, 30, 520, 250


def is_ink(pixel):
    return max(pixel) < 110


def text_lines(image, box):
    """Bands of rows holding dark pixels that are not part of a filled block."""
    x0, y0, x1, y1 = box
    lines, inside = 0, False
    for y in range(y0, y1):
        inked = sum(1 for x in range(x0, x1) if is_ink(image.pixel(x, y)))
        has_text = 0 < inked < (x1 - x0) // 2
        if has_text and not inside:
            lines += 1
        inside = has_text
    return lines


def dark_block(image, box):
    """The bounding box of the rows that are mostly dark, as a filled button is; None if none."""
    x0, y0, x1, y1 = box
    rows = []
    for y in range(y0, y1):
        xs = [x for x in range(x0, x1) if is_ink(image.pixel(x, y))]
        if len(xs) >= 40 and xs[-1] - xs[0] + 1 - len(xs) < len(xs) // 2:
            rows.append((y, xs[0], xs[-1]))
    if len(rows) < 15:
        return None
    return (min(r[1] for r in rows), rows[0][0], max(r[2] for r in rows), rows[-1][0])


class RemoteWarningTest(TamsoTestCase):
    needs_display = True

    def warning_window(self, run):
        self.assertTrue(run.wait_for_log("Tamso Multicast App cannot run under remote sessions"), run.log())
        self.assertTrue(wait_until(lambda: self.x.window_ids("Tamso"), 20), "no warning window")

        def drawn():
            image = self.x.screenshot()
            # The window's white face first: before it is drawn the screen there is black.
            white = image.count(lambda p: min(p) > 240, box=(WIN_X, WIN_Y, WIN_X + WIN_W, WIN_Y + WIN_H), step=10)
            if white < WIN_W * WIN_H // 100 // 2:
                return None
            button = dark_block(image, (WIN_X, WIN_Y + WIN_H // 2, WIN_X + WIN_W, WIN_Y + WIN_H))
            return (image, button) if button else None
        found = wait_until(drawn, 20, interval=0.2)
        self.assertTrue(found, "no button drawn")
        return found

    def test_says_why_and_what_to_do_and_closes_by_its_button(self):
        run = self.tamso(ini="appLog\n", env={"XRDP_SESSION": "1"}).start(URL)
        image, button = self.warning_window(run)
        if os.environ.get("TAMSO_KEEP_TEST_DIRS"):
            image.save(os.path.join(self.workdir, "warning.ppm"))
        x0, y0, x1, y1 = button
        self.assertGreater(x1 - x0, 50)
        self.assertGreater(y1 - y0, 20)
        # The button sits at the bottom right; the words above it fill several lines: what
        # happened, why, and what to do.
        self.assertGreater(x0, WIN_X + WIN_W // 2)
        self.assertGreater(text_lines(image, (WIN_X + 10, WIN_Y + 10, WIN_X + WIN_W - 10, y0 - 5)), 4)
        # The button's caption is light on the dark face.
        self.assertGreater(image.count(lambda p: min(p) > 200, box=(x0, y0, x1, y1), step=1), 20)

        subprocess.run(["xdotool", "mousemove", str((x0 + x1) // 2), str((y0 + y1) // 2), "click", "1"],
                       check=True, env=dict(os.environ, DISPLAY=self.x.display))
        self.assertEqual(run.proc.wait(20), 0)
        self.assertEqual(self.x.window_ids("Tamso"), [])
        self.assertNotIn("Creating pipeline manager", run.log())


if __name__ == "__main__":
    tamsotest.main(private_network=True)
