"""The passthrough pipeline's tuning settings through the real binary: the built-in
description by default, colour conversion on the GPU, a receive latency, its floor, values
that make no sense, and the video sink's frame counts in the log."""

import re

import tamsotest
from tamsotest import TamsoTestCase, shows_bars, wait_until

GROUP, PORT = "239.255.41.1", 5004
SMALL = ("--width", "640", "--height", "360")
URL = "tamso://play?globalUrl=rtp://%s:%d" % (GROUP, PORT)
BUILT_IN = (
    "udpsrc timeout=5000000000 name=udpvideo address=239.255.41.1 port=5004 auto-multicast=true "
    "caps=\"application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)MP2T\""
    "         ! rtpjitterbuffer ! rtpmp2tdepay"
    "         ! tsdemux name=demux demux. ! video/x-h264 ! queue ! h264parse ! avdec_h264 ! videoconvert"
    "         ! glupload ! qmlglsink name=\"glsink\" sync=true async=false demux."
    "         ! audio/mpeg ! queue ! aacparse ! avdec_aac ! audioconvert ! volume name=volume ! autoaudiosink")
GPU = BUILT_IN.replace("videoconvert         ! glupload", "glupload ! glcolorconvert")
SINK_COUNTS = re.compile(r"Video sink: (\d+) frames arrived, rendered (\d+), dropped (\d+)")
FINAL = re.compile(r'Final pipeline:  "(.*)"')


def description(log):
    found = FINAL.search(log)
    return found.group(1).replace('\\"', '"') if found else None


class TuningTest(TamsoTestCase):
    needs_display = True

    def test_settings_shape_the_description_and_the_picture_stays(self):
        self.broadcast(GROUP, PORT, *SMALL)
        no_latency = "Receive latency:"
        cases = [
            # name, environment, description, lines the log holds, lines it must not hold
            ("default", {}, BUILT_IN, [], [no_latency, "TAMSO_"]),
            ("gpu conversion", {"TAMSO_GPU_COLOR_CONVERSION": "1"}, GPU, [], [no_latency]),
            ("gpu conversion off", {"TAMSO_GPU_COLOR_CONVERSION": "0"}, BUILT_IN, [], [no_latency]),
            ("receive latency", {"TAMSO_RECEIVE_LATENCY_MS": "300"}, BUILT_IN,
             ["Receive latency: demux 100 ms, jitter buffer 200 ms"], []),
            ("short receive latency", {"TAMSO_RECEIVE_LATENCY_MS": "150"}, BUILT_IN,
             ["Receive latency: demux 0 ms, jitter buffer 150 ms"], []),
            ("below the floor", {"TAMSO_RECEIVE_LATENCY_MS": "20"}, BUILT_IN,
             ["TAMSO_RECEIVE_LATENCY_MS=20 is below the floor of 50 ms: using 50 ms",
              "Receive latency: demux 0 ms, jitter buffer 50 ms"], []),
            ("junk", {"TAMSO_GPU_COLOR_CONVERSION": "yes", "TAMSO_RECEIVE_LATENCY_MS": "fast"}, BUILT_IN,
             ["TAMSO_GPU_COLOR_CONVERSION=yes is neither 1 nor 0",
              "TAMSO_RECEIVE_LATENCY_MS=fast is no number of milliseconds"], [no_latency]),
        ]
        for name, env, expected, present, absent in cases:
            with self.subTest(name):
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n", env=env).start(URL)
                try:
                    self.assertTrue(run.wait_for_log(FINAL), run.log())
                    self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 30, interval=0.5),
                                    "no colour bars in the window\n" + run.log())
                finally:
                    self.assertEqual(run.stop(), 0)
                log = run.log()
                self.assertEqual(description(log), expected)
                for line in present:
                    self.assertIn(line, log)
                for line in absent:
                    self.assertNotIn(line, log)
                # Written when the pipeline goes: the frames that reached the sink and its own counts.
                counts = [tuple(map(int, found)) for found in SINK_COUNTS.findall(log)]
                self.assertEqual(len(counts), 1, log)
                arrived, rendered, dropped = counts[0]
                self.assertGreaterEqual(arrived, 1, log)
                self.assertLessEqual(rendered + dropped, arrived, log)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
