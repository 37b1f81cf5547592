"""Floods through the real binary: garbage datagrams on the port cost one warning and a
count in the text log, and the lines held before the log starts are capped."""

import os
import random
import re
import time

import tamsotest
from tamsotest import TamsoTestCase, send_datagrams, wait_until

HELD_LINES = 5000
FULL_WARNING = re.compile(r'WARNING from element  /GstPipeline:\w+/GstRtpJitterBuffer:\w+ :  "Could not decode stream\."')
REPEATS = re.compile(r"WARNING from element /GstPipeline:\w+/GstRtpJitterBuffer:\w+: Could not decode stream\. "
                     r"\.\.\. repeated (\d+) times")


def flood(group, port, seconds, per_second=3000):
    """Random datagrams at a steady rate; returns how many were sent."""
    rng = random.Random(11)
    batch = per_second // 100
    sent = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        send_datagrams(group, port, [rng.randbytes(rng.randrange(1, 1400)) for _ in range(batch)])
        sent += batch
        # Paced against the clock, so a slow loop catches up instead of sending less.
        ahead = sent / per_second - (time.monotonic() - start)
        if ahead > 0:
            time.sleep(ahead)
    return sent


class FloodTest(TamsoTestCase):
    needs_display = True

    def test_garbage_datagrams_make_one_warning_and_a_count(self):
        group, port = "239.255.51.1", 5004
        run = self.tamso(ini="appLog\n").start("tamso://play?globalUrl=rtp://%s:%d" % (group, port))
        self.assertTrue(run.wait_for_log("Done with setupGstPipelineAndConnect", timeout=30), run.log())
        sent = flood(group, port, 10)
        self.assertTrue(run.alive(), run.log())
        # The count comes at most a minute after the first warning, from the timer if need be.
        self.assertTrue(run.wait_for_log(REPEATS, timeout=120), run.log()[-3000:])
        self.assertEqual(run.stop(), 0)

        log = run.log()
        self.assertEqual(len(FULL_WARNING.findall(log)), 1, log[-3000:])
        self.assertEqual(len(re.findall(r"Additional debug info:  \S*gstrtpjitterbuffer\.c", log)), 1)
        repeats = [int(n) for n in REPEATS.findall(log)]
        self.assertEqual(len(repeats), 1, repeats)
        self.assertTrue(0 < repeats[0] < sent, (repeats, sent))

    def test_lines_held_before_the_log_starts_are_capped(self):
        # Each key of the launch URL is logged while the log is still off.
        keys = "".join("&k%04d=1" % i for i in range(6000))
        run = self.tamso().start("tamso://play?globalUrl=rtp://239.255.51.2:5004" + keys)
        self.assertTrue(wait_until(lambda: self.x.window_ids("Tamso"), 30), "no main window")
        self.assertFalse(os.path.exists(run.log_path()))

        # A second launch asks for the log: the running instance starts it.
        second = tamsotest.Tamso(run.workdir, display=self.x.display)
        self.runs.append(second)
        self.assertEqual(second.run("tamso://play?appLog=1", timeout=20), 0)
        self.assertTrue(run.wait_for_log("Tamso app path "), run.log()[-2000:])
        self.assertEqual(run.stop(), 0)

        lines = run.log().splitlines()
        self.assertIn("Setup logging handler", lines[0])
        self.assertTrue(any('Processing:  "k0000"' in l for l in lines[:HELD_LINES]))
        self.assertGreater(len(lines), HELD_LINES, "fewer lines than the cap")
        dropped = re.search(r":W\) Dropped (\d+) lines logged before the text log started", lines[HELD_LINES])
        self.assertTrue(dropped, [l[:200] for l in lines[HELD_LINES - 1:HELD_LINES + 2]])
        self.assertGreater(int(dropped.group(1)), 1000)
        self.assertTrue(any("Tamso app started at " in l for l in lines[HELD_LINES + 1:HELD_LINES + 5]))


if __name__ == "__main__":
    tamsotest.main(private_network=True)
