"""Playing a multicast broadcast through the real binary: the picture in the window, the
sound reaching the volume element, failover between sources, the failure limit, refused
sources and broken descriptions, and garbage on the port."""

import os
import random
import re
import time

import tamsotest
from tamsotest import TamsoTestCase, send_datagrams, shows_bars, wait_until
from mediachecks import share

RED = (1, 0, 0)
SMALL = ("--width", "640", "--height", "360")
FIRST_AUDIO = "First decoded audio buffer left the volume element"
TIMED_OUT = re.compile(r'busCallback\(\) - element  "udpvideo"  timed out\. Try failover\.\.\.')


def launch_url(*sources, extra=""):
    url = "tamso://play?globalUrl=rtp://%s" % sources[0]
    for source in sources[1:]:
        url += "&failoverUrl=rtp://%s" % source
    return url + extra


def pipeline_addresses(log):
    return re.findall(r"Final pipeline: .* address=(\S+) ", log)


class PlaybackTest(TamsoTestCase):
    needs_display = True

    def test_broadcast_shows_its_picture_and_plays_its_sound(self):
        self.broadcast("239.255.40.1", 5004, *SMALL)
        run = self.tamso(ini="appLog\n").start(launch_url("239.255.40.1:5004"))
        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 30, interval=0.5),
                        "no colour bars in the window\n" + run.log())
        self.assertTrue(run.wait_for_log(FIRST_AUDIO, timeout=10), run.log())
        self.assertTrue(run.alive())
        self.assertEqual(run.stop(), 0)

    def test_silent_source_fails_over_to_the_next(self):
        self.broadcast("239.255.40.3", 5004, "--pattern", "red", *SMALL)
        run = self.tamso(ini="appLog\n", env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "1000"})
        run.start(launch_url("239.255.40.2:5004", "239.255.40.3:5004"))
        self.assertTrue(run.wait_for_log(TIMED_OUT, timeout=20), run.log())
        self.assertTrue(wait_until(lambda: share(self.x.screenshot(), RED) > 0.9, 30, interval=0.5),
                        "the second source's picture did not appear\n" + run.log())
        log = run.log()
        self.assertEqual(pipeline_addresses(log)[:2], ["239.255.40.2", "239.255.40.3"])
        self.assertIn("udpsrc timeout=1000000000 ", log)
        self.assertEqual(run.stop(), 0)

    def test_failure_limit_reaches_the_application(self):
        run = self.tamso(ini="appLog\n", env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "500"})
        run.start(launch_url("239.255.40.4:5004", "239.255.40.5:5004",
                             extra="&maximumFailureCount=2&failureMessageUrl=http://127.0.0.1:9/failed"))
        self.assertTrue(run.wait_for_log(
            "Failure max tolerance reached, opening user action URL:  \"http://127.0.0.1:9/failed\"",
            timeout=30), run.log())
        # Further time-outs of the source that stays only repeat the notice.
        self.assertTrue(wait_until(lambda: run.log().count("Got limit of failures, notifying user") >= 3, 10),
                        run.log())
        log = run.log()
        self.assertEqual(pipeline_addresses(log), ["239.255.40.4", "239.255.40.5", "239.255.40.4"])
        self.assertEqual(log.count("Failure max tolerance reached"), 1)
        self.assertEqual(run.stop(), 0)

    def test_refused_sources_build_nothing_and_the_program_goes_on(self):
        cases = [
            # An address form that lets text other than an address through.
            ("refused host", {}, launch_url("[v1.x!fakesink]:5004"),
             'Refusing to build a pipeline for the source host  "v1.x!fakesink"'),
            ("bad override", {"TAMSO_PIPELINE": "udpsrc ! nosuchelementanywhere"},
             launch_url("239.255.40.6:5004"), "Error creating pipeline: "),
        ]
        for name, env, url, expected in cases:
            with self.subTest(name):
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n", env=env).start(url)
                self.assertTrue(run.wait_for_log(expected), run.log())
                # A source that cannot be built counts as a failure; alone, it is tried
                # again after growing pauses, unless it can never play: then the failure page.
                after = "Failure max tolerance reached" if name == "refused host" \
                    else "Every source failed; trying again in 2000 ms"
                self.assertTrue(run.wait_for_log(after), run.log())
                self.assertTrue(run.alive(), run.log())
                if name == "refused host":
                    self.assertNotIn("Final pipeline", run.log())
                self.assertEqual(run.stop(), 0)

    def test_garbage_on_the_port_then_the_real_broadcast(self):
        group, port = "239.255.40.7", 5004
        run = self.tamso(ini="appLog\n").start(launch_url("%s:%d" % (group, port)))
        self.assertTrue(run.wait_for_log("Done with setupGstPipelineAndConnect", timeout=20), run.log())
        rng = random.Random(7)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            payloads = [rng.randbytes(rng.randrange(1, 1400)) for _ in range(20)]
            # RTP headers that claim MPEG-TS, followed by broken transport packets.
            for seq in range(20):
                header = bytes([0x80, 0x21]) + seq.to_bytes(2, "big") + rng.randbytes(8)
                packets = b"".join(b"\x47" + rng.randbytes(187) for _ in range(7))
                payloads.append(header + packets)
            send_datagrams(group, port, payloads)
            time.sleep(0.02)
        self.assertTrue(run.alive(), run.log())
        self.broadcast(group, port, *SMALL)
        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 40, interval=0.5),
                        "no colour bars after the garbage\n" + run.log())
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
