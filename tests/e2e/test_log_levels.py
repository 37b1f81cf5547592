"""The text log at each lowest level, through the real binary in the private network: a
normal start and broadcast write no warning, and each level keeps what an administrator
reads while it leaves out what lies below it."""

import os
import re

import tamsotest
from tamsotest import SoundServer, TamsoTestCase, shows_bars, wait_until

LIVE = "239.255.91.1:5004"
SILENT = "239.255.91.2:5004"
LEVEL = re.compile(r"^\S+ \( [0-9a-f]{8} :([DIWCF])\) ")
FAILED = 'Source "rtp://%s" failed' % SILENT

# name, tamso.ini's level line, sources, the line to wait for once the picture shows, lines
# there, lines not there, the levels written
CASES = [
    ("every level", "", [LIVE], "First decoded audio buffer",
     ["Processing: ", "Creating passthrough pipeline", "Status: playing", "Final pipeline: ", "Has ulp fec at"],
     [], "DI"),
    ("info", "logLevel=info\n", [LIVE], "First decoded audio buffer",
     ["Tamso app started at", 'Processing:  "globalUrl"  ->  "rtp://%s"' % LIVE,
      'switching to "rtp://%s"' % LIVE, "Creating passthrough pipeline", "Status: playing",
      "First decoded audio buffer", "Video sink: "],
     ["Has ulp fec at", "Final pipeline: ", "Setup logging handler"], "I"),
    ("warning, after a failover", "logLevel=warning\n", [SILENT, LIVE], FAILED,
     [FAILED + " ( PipelineManager::Failure::Silence ): \"no packet within the time-out\""],
     ["timed out. Try failover", "Processing: "], "W"),
]


def levels(log):
    found = set()
    for line in log.splitlines():
        m = LEVEL.match(line)
        found.add(m.group(1) if m else "?")
    return found


class LogLevelTest(TamsoTestCase):
    needs_display = True

    def test_each_level_keeps_its_lines(self):
        sound = SoundServer(self.workdir)
        self.addCleanup(sound.stop)
        self.broadcast(*LIVE.split(":"), "--width", "640", "--height", "360")
        # A desktop session has its own runtime folder; without one Qt warns.
        runtime = os.path.join(self.workdir, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(sound.env, XDG_RUNTIME_DIR=runtime, TAMSO_PASSTHROUGH_TIMEOUT_MS="1000")
        for number, (name, level, sources, wanted, there, absent, written) in enumerate(CASES):
            with self.subTest(name):
                url = "tamso://play?globalUrl=rtp://%s" % sources[0]
                url += "".join("&failoverUrl=rtp://%s" % source for source in sources[1:])
                run = self.tamso(name="case%d" % number, ini="appLog\n" + level, env=env).start(url)
                self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 30, interval=0.5),
                                "no picture\n" + run.log())
                self.assertTrue(run.wait_for_log(wanted), run.log())
                self.assertEqual(run.stop(), 0)
                log = run.log()
                for text in there:
                    self.assertIn(text, log)
                for text in absent:
                    self.assertNotIn(text, log)
                self.assertEqual(levels(log), set(written), log)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
