"""The sound plays at the level the window's slider shows, from the start."""

import re
import time

import tamsotest
from tamsotest import shows_bars, wait_until
from windowrig import WindowTestCase, video_box

GROUP = "239.255.28.1"
PORT = 5004
URL = "tamso://play?globalUrl=rtp://%s:%d" % (GROUP, PORT)


class StatusSoundTest(WindowTestCase):

    def playing(self, run):
        self.broadcast(GROUP, PORT, "--kind", "passthrough", "--pattern", "smpte",
                       "--width", "640", "--height", "360", "--tone-freq", "440")
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 30), run.log())


    def test_untouched_volume_is_the_slider_level(self):
        sound = tamsotest.SoundServer(self.workdir)
        self.addCleanup(sound.stop)
        run = self.start_window(URL, env=sound.env)
        self.playing(run)
        self.assertTrue(wait_until(lambda: sound.mean_level(0.5) > 100, 20), "no sound")
        before = sound.mean_level(1.5)

        # Up then Down brings the slider back to 50, where it started.
        self.keys("Up")
        self.assertTrue(run.wait_for_log(re.compile(r"Setting volume inside PipelineManager\s+60\s")), run.log())
        self.keys("Down")
        self.assertTrue(run.wait_for_log(re.compile(r"Setting volume inside PipelineManager\s+50\s")), run.log())
        time.sleep(0.5)
        after = sound.mean_level(1.5)
        self.assertGreater(after, 100)
        self.assertAlmostEqual(before / after, 1, delta=0.15)
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
