"""Links from any web page: none may make the viewer run a pipeline, read a local
source or set what only the program sets."""

import os
import time
from urllib.parse import quote

import tamsotest
from tamsotest import TamsoTestCase


def q(value):
    return quote(value, safe="")


class HostileLinksTest(TamsoTestCase):
    needs_display = True

    def test_hostile_links_run_nothing(self):
        canary = os.path.join(self.workdir, "canary")
        writer = "videotestsrc num-buffers=3 ! jpegenc ! filesink location=" + canary
        refused_scheme = "Refusing globalUrl with the scheme "
        refused_key = "Refusing the launch URL key "
        cases = [
            ("pipeline", "globalUrl=" + q("gst-pipeline:" + writer), refused_scheme),
            ("pipeline slashes", "globalUrl=" + q("gst-pipeline://" + writer), refused_scheme),
            ("pipeline upper case", "globalUrl=" + q("GST-PIPELINE:" + writer), refused_scheme),
            ("file", "globalUrl=" + q("file:///etc/hostname"), refused_scheme),
            ("fd", "globalUrl=" + q("fd://0"), refused_scheme),
            ("v4l2", "globalUrl=" + q("v4l2:///dev/video0"), refused_scheme),
            ("smb", "globalUrl=" + q("smb://127.0.0.1/share/a.mp4"), refused_scheme),
            ("player source key", "native_player_source=" + q("gst-pipeline:" + writer),
             refused_key + ' "native_player_source"'),
            ("player key", "player=native", refused_key + ' "player"'),
            ("build keys", "sha=deadbeef&version=9.9.9&protocol=fec", refused_key + ' "sha"'),
        ]
        for name, query, refusal in cases:
            with self.subTest(name):
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n")
                run.start("tamso://play?" + query)
                # The window's first push is the last place a setting could take effect.
                self.assertTrue(run.wait_for_log("Using default zoom skin"), run.log())
                self.assertTrue(run.wait_for_log(refusal), run.log())
                time.sleep(1.5)  # a pipeline, had one started, writes its file at once
                log = run.log()
                self.assertFalse(os.path.exists(canary), name)
                self.assertNotIn("Creating web stream pipeline", log)
                self.assertEqual(run.stop(), 0)

    def test_web_address_still_reaches_the_web_stream(self):
        run = self.tamso(ini="appLog\n")
        run.start("tamso://play?globalUrl=" + q("https://127.0.0.1:9/live.mp4"))
        self.assertTrue(run.wait_for_log("Creating web stream pipeline for"), run.log())
        self.assertNotIn("Refusing", run.log())
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main()
