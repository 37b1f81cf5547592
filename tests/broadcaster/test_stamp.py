"""The stamp of tamso-broadcaster --stamp, read back the bench's way while the real program
plays it: the strip found on the screen across Tamso's video area, frame numbers that go
up, plausible latencies, the sender's rate lines, and a sound of one burst a second."""

import array
import os
import re
import sys
import time

import tamsotest
from tamsotest import TamsoTestCase, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
import stamp  # noqa: E402
import xdisplay  # noqa: E402
from windowrig import TOOLBAR_H, window_geometry  # noqa: E402

GROUP, PORT = "239.255.50.1", 5004
RATE_LINE = re.compile(r"^stamp-rate (\d+) (\d+)$", re.M)
RATE = 48000
WINDOW = RATE // 100  # 10 ms of sound


def burst_onsets(recording):
    """Starts (in 10 ms windows) of the loud stretches that follow silence, and the length
    of each, from a recording of 48 kHz stereo S16."""
    with open(recording, "rb") as f:
        data = f.read()
    samples = array.array("h", data[:len(data) - len(data) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    levels = [sum(abs(v) for v in samples[i:i + 2 * WINDOW:8]) / (WINDOW / 4)
              for i in range(0, len(samples) - 2 * WINDOW, 2 * WINDOW)]
    bursts, start, quiet = [], None, 0
    for i, level in enumerate(levels):
        if level > 1000:
            if start is None and quiet >= 20:
                start = i
            quiet = 0
        elif level < 100:
            if start is not None:
                bursts.append((start, i - start))
                start = None
            quiet += 1
    return bursts


class StampTest(TamsoTestCase):
    needs_display = True

    def send(self):
        path = os.path.join(self.workdir, "broadcaster.txt")
        self.broadcast(GROUP, PORT, "--stamp", "--width", "640", "--height", "360", "--fps", "30",
                       output=path)
        return path

    def test_stamp_reads_back_from_the_screen_and_the_sound(self):
        sound = tamsotest.SoundServer(self.workdir)
        self.addCleanup(sound.stop)
        output = self.send()
        run = self.tamso(ini="appLog\n", env=sound.env)
        run.start("tamso://play?globalUrl=rtp://%s:%d" % (GROUP, PORT))
        screen = xdisplay.Screen(self.x.display)
        self.addCleanup(screen.close)

        strip = wait_until(lambda: stamp.locate(screen), 60, interval=0.5)
        self.assertIsNotNone(strip, "no stamp on the screen\n" + run.log())
        # The 16:9 picture fills the video area above the toolbar, 1280 x 720.
        x, y, width, height = window_geometry(self.x.display)
        picture = (height - TOOLBAR_H, width)
        self.assertLessEqual(abs(strip.x0 - x), 3, strip)
        self.assertLessEqual(abs(strip.width - width), 4, strip)
        self.assertLessEqual(abs(strip.y - (y + picture[0] * 3 // 8)), 4, (strip, picture))

        decoded = []

        def read():
            row = screen.row(strip.y, strip.x0, strip.width)
            now = time.time()
            found = stamp.decode(row, strip)
            if found:
                decoded.append((found[0], stamp.latency_ms(found[1], now)))
            return len({frame for frame, _ in decoded}) >= 30

        self.assertTrue(wait_until(read, 60, interval=0.01), decoded[-10:])
        frames = [frame for frame, _ in decoded]
        self.assertEqual(frames, sorted(frames), frames)
        for _, latency in decoded:
            self.assertTrue(0 < latency < 10000, latency)

        def rates():
            with open(output) as f:
                return [(int(ms), int(count)) for ms, count in RATE_LINE.findall(f.read())]

        self.assertTrue(wait_until(lambda: len(rates()) >= 3, 20), rates())
        lines = rates()
        counts = [count for _, count in lines]
        self.assertEqual(counts, sorted(counts), lines)
        self.assertGreater(counts[-1], counts[0], lines)
        self.assertLess(abs(lines[-1][0] - time.time() * 1000), 10000, lines)

        # One 100 ms burst a second, after silence, once the sound has settled (the first
        # seconds of playing can cut or stretch a burst).
        def steady():
            bursts = burst_onsets(sound.recording)
            return [b for b in bursts if b[0] >= bursts[0][0] + 200] if bursts else []

        self.assertTrue(wait_until(lambda: len(steady()) >= 3, 30, interval=0.5),
                        burst_onsets(sound.recording))
        bursts = steady()
        for start, length in bursts:
            self.assertTrue(7 <= length <= 13, burst_onsets(sound.recording))
        for (first, _), (second, _) in zip(bursts, bursts[1:]):
            self.assertLessEqual(abs(second - first - 100), 6, burst_onsets(sound.recording))
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
