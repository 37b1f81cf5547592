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

# name, tamso.ini beside appLog, sources, lines while it plays (waited for), lines once it has
# stopped, lines never written, the levels written. A live source keeps the usual time to
# its first picture; only the failover's is shortened.
CASES = [
    ("every level", "", [LIVE],
     ["Processing: ", "Creating passthrough pipeline", "Final pipeline: ", "Has ulp fec at", "Status: playing",
      "First decoded audio buffer"],
     [], [], "DI"),
    ("info", "logLevel=info\n", [LIVE],
     ["Tamso app started at", 'Processing:  "globalUrl"  ->  "rtp://%s"' % LIVE,
      'switching to "rtp://%s"' % LIVE, "Creating passthrough pipeline", "Status: playing",
      "First decoded audio buffer"],
     ["Video sink: "], ["Has ulp fec at", "Final pipeline: ", "Setup logging handler"], "I"),
    ("warning, after a failover", "logLevel=warning\nTAMSO_PASSTHROUGH_TIMEOUT_MS=3000\n", [SILENT, LIVE],
     [FAILED + " ( PipelineManager::Failure::Silence ): \"no packet within the time-out\""],
     [], ["timed out. Try failover", "Processing: "], "W"),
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
        env = dict(sound.env, XDG_RUNTIME_DIR=runtime)
        for number, (name, ini, sources, playing, stopped, absent, written) in enumerate(CASES):
            with self.subTest(name):
                url = "tamso://play?globalUrl=rtp://%s" % sources[0]
                url += "".join("&failoverUrl=rtp://%s" % source for source in sources[1:])
                run = self.tamso(name="case%d" % number, ini="appLog\n" + ini, env=env).start(url)
                self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 30, interval=0.5),
                                "no picture\n" + run.log())
                self.assertTrue(wait_until(lambda: all(text in run.log() for text in playing), 20), run.log())
                self.assertEqual(run.stop(), 0)
                log = run.log()
                for text in stopped:
                    self.assertIn(text, log)
                for text in absent:
                    self.assertNotIn(text, log)
                self.assertEqual(levels(log), set(written), log)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
