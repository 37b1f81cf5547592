"""The simulation and test switches of the configuration file, through the real binary:
invented statistics, the test-pattern fallback and the protocol-handler simulator."""

import datetime
import re
import subprocess
import time

import tamsotest
from tamsotest import TamsoTestCase, shows_bars, wait_until

ITERATION = re.compile(r"^(\S+) .*Simulating statistics, iteration:  (\d)  of 4 ", re.M)
RESTART = "PipelineManager::restartPipeline() - stop pipeline..."
# Well inside the picture whatever the skin puts around it.
VIDEO_BOX = (440, 200, 840, 440)
# The top of the picture, across its whole width: where the colour bars stand.
BARS_BOX = (10, 60, 1270, 400)
# The statistics popup: 200 by 250 at 100,100 in the window, which stands at 0,30.
POPUP_BOX = (100, 130, 300, 380)



def region(image, box):
    x0, y0, x1, y1 = box
    return b"".join(image.pixels[(y * image.width + x0) * 3:(y * image.width + x1) * 3]
                    for y in range(y0, y1))


def click(x, px, py):
    subprocess.run(["xdotool", "mousemove", str(px), str(py), "click", "1"], check=True,
                   env={"DISPLAY": x.display, "PATH": "/usr/bin:/bin"})


def stamp(line):
    return datetime.datetime.strptime(line.split(" ", 1)[0], "%Y-%m-%d.%H:%M:%S")


def line_with(log, text):
    return next(line for line in log.splitlines() if text in line)


def after(log, text):
    """The part of the log that follows the first line holding `text`."""
    return log[log.index(text):].split("\n", 1)[1]


def shows_colour_bars(x):
    return shows_bars(x.screenshot(), BARS_BOX)


def shows_snow(x):
    """Grey noise that moves: most pixels grey, dark and bright ones both common, and two
    pictures a moment apart differ almost everywhere."""
    first = x.screenshot()
    time.sleep(0.3)
    second = x.screenshot()
    points = [(px, py) for py in range(VIDEO_BOX[1], VIDEO_BOX[3], 7)
              for px in range(VIDEO_BOX[0], VIDEO_BOX[2], 7)]
    pixels = [first.pixel(px, py) for px, py in points]
    grey = sum(1 for p in pixels if max(p) - min(p) < 24)
    dark = sum(1 for p in pixels if max(p) < 90)
    bright = sum(1 for p in pixels if min(p) > 165)
    moved = sum(1 for pt, p in zip(points, pixels) if max(abs(a - b) for a, b in zip(p, second.pixel(*pt))) > 40)
    n = len(points)
    return grey > 0.9 * n and dark > 0.15 * n and bright > 0.15 * n and moved > 0.5 * n


class SimulationTest(TamsoTestCase):
    needs_display = True

    def test_statistics_simulation_four_iterations_four_seconds_apart(self):
        run = self.tamso(ini="appLog\nsimulateStats\n").start()
        self.assertTrue(run.wait_for_log("Seeing about simulating stats:  true"), run.log())
        self.assertTrue(run.wait_for_log("Using default zoom skin"), run.log())
        # The picture's click area starts as if the popup were open: the second click opens it.
        for _ in range(2):
            click(self.x, 640, 400)
            time.sleep(0.5)
        shown = region(self.x.screenshot(), POPUP_BOX)
        self.assertGreater(shown.count(b"\xff\xff\xff"), 10000, "no statistics popup")
        for number in (1, 2):
            self.assertTrue(run.wait_for_log("Simulating statistics, iteration:  %d  of 4" % number,
                                             timeout=10), run.log())
            changed = wait_until(lambda: region(self.x.screenshot(), POPUP_BOX) != shown, 3)
            self.assertTrue(changed, "statistics did not change with iteration %d" % number)
            shown = region(self.x.screenshot(), POPUP_BOX)
        self.assertTrue(run.wait_for_log("Simulating statistics, iteration:  4  of 4", timeout=30), run.log())
        time.sleep(5)
        log = run.log()
        found = ITERATION.findall(log)
        self.assertEqual([int(n) for _, n in found], [1, 2, 3, 4], log)
        # Iteration k fires 4k seconds after the call; the log counts whole seconds, and a
        # busy machine may start the event loop late.
        called = stamp(line_with(log, "Seeing about simulating stats:  true"))
        offsets = [(stamp(s) - called).total_seconds() for s, _ in found]
        for k, offset in enumerate(offsets, 1):
            self.assertGreaterEqual(offset, 4 * k - 1, offsets)
            self.assertLessEqual(offset, 4 * k + 3, offsets)
        self.assertEqual(run.stop(), 0)

    def test_switches_off_schedule_nothing(self):
        run = self.tamso(ini="appLog\n").start()
        self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
        time.sleep(5)
        log = run.log()
        self.assertEqual(log.count("Seeing about simulating stats:  false"), 1)
        self.assertIn("Use test pattern:  false", log)
        for text in ("Simulating statistics, iteration", "Establishing timer for test pattern",
                     "Running the test pattern", "Using protocol handler simulator"):
            self.assertNotIn(text, log)
        self.assertEqual(run.stop(), 0)


class PatternAndHandlerTest(TamsoTestCase):
    """Needs real pipelines: the test pattern and a multicast source in the namespace."""
    needs_display = True

    def test_pattern_restart_without_source_plays_the_test_pattern(self):
        run = self.tamso(ini="appLog\nuseTestPattern\n").start()
        self.assertTrue(run.wait_for_log("Running the test pattern", timeout=30), run.log())
        self.assertTrue(wait_until(lambda: RESTART in after(run.log(), "Running the test pattern"), 10),
                        run.log())
        log = run.log()
        waited = stamp(line_with(log, "Running the test pattern")) - stamp(
            line_with(log, "Establishing timer for test pattern"))
        self.assertGreaterEqual(waited.total_seconds(), 1)
        self.assertLessEqual(waited.total_seconds(), 6)
        self.assertTrue(wait_until(lambda: shows_snow(self.x), 20), "no test pattern on screen")
        self.assertEqual(run.stop(), 0)

    def test_pattern_restart_keeps_a_working_source(self):
        self.broadcast("239.255.21.1", 5004, "--pattern", "smpte")
        run = self.tamso(ini="appLog\nuseTestPattern\n").start(
            "tamso://play?globalUrl=rtp://239.255.21.1:5004")
        self.assertTrue(run.wait_for_log("Running the test pattern", timeout=30), run.log())
        self.assertTrue(wait_until(lambda: RESTART in after(run.log(), "Running the test pattern"), 10),
                        run.log())
        self.assertTrue(wait_until(
            lambda: "Creating passthrough pipeline" in after(run.log(), "Running the test pattern"), 10),
            run.log())
        self.assertTrue(wait_until(lambda: shows_colour_bars(self.x), 20),
                        "the source is not shown after the restart")
        # The test pattern would invent statistics within four seconds.
        time.sleep(5)
        self.assertTrue(shows_colour_bars(self.x))
        self.assertNotIn("Simulating statistics in test pattern", run.log())
        self.assertEqual(run.stop(), 0)

    def test_pattern_switch_acts_in_trace_mode_too(self):
        run = self.tamso(ini="appLog\nuseTestPattern\ntrace=239.255.21.2:6004\n").start()
        self.assertTrue(run.wait_for_log("Running the test pattern", timeout=30), run.log())
        # Only the switch turns the fallback on here; the pattern then invents its statistics.
        self.assertTrue(run.wait_for_log("Simulating statistics in test pattern", timeout=10), run.log())
        self.assertNotIn("qrc:/main.qml", run.log())
        self.assertEqual(run.stop(), 0)

    def test_protocol_handler_simulation_launches_its_url(self):
        url = "tamso://sim?globalUrl=rtp://239.255.22.1:5004&headerColor=red&skin=webex"
        self.broadcast("239.255.22.1", 5004, "--pattern", "smpte")
        run = self.tamso(ini="appLog\nsimulateProtocolHandler=%s\n" % url,
                         env={"TAMSO_QML_VERBOSE": "1"}).start()
        parse = 'TamsoApp::parseUrlQuery( "%s" )' % url
        self.assertTrue(run.wait_for_log(parse), run.log())
        self.assertTrue(wait_until(lambda: after(run.log(), parse).count(RESTART) >= 2, 10), run.log())
        self.assertTrue(wait_until(lambda: shows_colour_bars(self.x), 20),
                        "the simulated launch's source is not shown")
        time.sleep(2)
        log = run.log()
        self.assertIn("Using protocol handler simulator", log)
        # Run from the event loop, after the window was loaded.
        self.assertLess(log.index("Load root qml file from"), log.index(parse))
        since = after(log, parse)
        self.assertIn('PipelineManager::addHostPortSettings  "239.255.22.1"  :  5004', since)
        self.assertIn('Updating QML with  "headerColor"  information:  "red"', since)
        self.assertIn('Updating QML with  "skin"  information:  "webex"', since)
        # The window's own word that it took the setting.
        self.assertIn("Header color is:  red [qrc:/main.qml:", since)
        self.assertEqual(since.count(RESTART), 2, since)
        self.assertEqual(log.count(parse), 1)
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
