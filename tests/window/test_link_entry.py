"""Starting without a link: the window offers a field for one. A tamso:// link or a
multicast address typed there plays like a launched link; a link the launch refuses is
refused there too, with its reason in the field and nothing played."""

import re

import tamsotest
from tamsotest import near, wait_until
from windowrig import WindowTestCase, span, video_box

PORT = 5004
GREEN = (0x00, 0xff, 0x00)
BOX = video_box()
# The entry's text field and button on the dark picture area of the default skin, and the
# skin's ink, which the refusal is written in.
FIELD = (0xff, 0xff, 0xff)
BUTTON = (0xe0, 0xe0, 0xe0)
INK = (0xd9, 0xd9, 0xd9)


def refused(text):
    return re.compile(r'Refusing the typed link\s+"%s"' % re.escape(text))


# (typed, the log lines that say why it is refused)
REFUSALS = [
    # The launch's own check: no pipeline description from a link.
    ("tamso://play?globalUrl=gst-pipeline:videotestsrc",
     [re.compile(r'Refusing globalUrl with the scheme\s+"gst-pipeline"'),
      refused("tamso://play?globalUrl=gst-pipeline:videotestsrc")]),
    ("rtp://239.255.29.1:5004", [refused("rtp://239.255.29.1:5004")]),
    ("udp://@10.1.2.3:5004", [refused("udp://@10.1.2.3:5004")]),
]


class LinkEntryTest(WindowTestCase):

    def start_without_link(self):
        run = self.tamso(ini="appLog\n")
        run.start()
        self.assertTrue(run.wait_for_log("Status: nosource - This link names no broadcast", 30), run.log())
        self.assertTrue(wait_until(self.field_drawn, 20), run.log())
        return run

    def green_broadcast(self, group):
        self.broadcast(group, PORT, "--kind", "passthrough", "--pattern", "green", "--width", "640",
                       "--height", "360")

    def field_drawn(self):
        return self.shot().count(lambda p: near(p, FIELD, 10), BOX) > 400

    def green_shown(self):
        return self.shot().count(lambda p: near(p, GREEN, 60), BOX) > 20000

    def field_rows(self, image):
        """The first and last row of the text field."""
        rows = [y for y in range(BOX[1], BOX[3])
                if span(image, y, lambda p: near(p, FIELD, 3), BOX[0], BOX[2])]
        return rows[0], rows[-1]

    def reason_written(self):
        """Ink in the strip right under the text field, where the entry writes a refusal."""
        image = self.shot()
        bottom = self.field_rows(image)[1]
        return image.count(lambda p: near(p, INK, 40), (BOX[0], bottom + 4, BOX[2], bottom + 30), step=1) > 50

    def enter(self, text, key="Return"):
        """Replaces what the field holds with `text`, then presses `key` (None: none)."""
        self.keys("ctrl+a")
        self.xdotool("type", "--delay", "5", text)
        if key:
            self.xdotool("key", key)

    def play_button(self):
        """The centre of the Play button, on the middle row of the text field."""
        image = self.shot()
        row = sum(self.field_rows(image)) // 2
        left, right = span(image, row, lambda p: near(p, BUTTON, 3), BOX[0], BOX[2])
        return (left + right) // 2, row

    def test_refusals_then_a_tamso_link(self):
        group = "239.255.29.2"
        self.green_broadcast(group)
        run = self.start_without_link()
        self.assertFalse(self.reason_written())
        for typed, lines in REFUSALS:
            with self.subTest(typed=typed):
                self.enter(typed)
                for line in lines:
                    self.assertTrue(run.wait_for_log(line), run.log())
                # The reason is written under the field, which stays for another try.
                self.assertTrue(wait_until(self.reason_written, 10))
                self.assertTrue(self.field_drawn())
        # Nothing was tried.
        self.assertNotIn("Status: connecting", run.log())

        self.enter("tamso://play?globalUrl=rtp://%s:%d" % (group, PORT))
        self.assertTrue(wait_until(self.green_shown, 30), run.log())
        self.assertFalse(self.field_drawn())
        self.assertEqual(run.stop(), 0)

    def test_multicast_address_with_the_play_button(self):
        group = "239.255.29.3"
        self.green_broadcast(group)
        run = self.start_without_link()
        self.enter("rtp://@%s:%d" % (group, PORT), key=None)
        self.click(*self.play_button())
        self.assertTrue(run.wait_for_log("globalUrl=rtp://%s:%d" % (group, PORT)), run.log())
        self.assertTrue(wait_until(self.green_shown, 30), run.log())
        self.assertFalse(self.field_drawn())
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
